/*
 * Draws a square icon button whose fill and icon tint follow the enabled state, with the ripple
 * painted between fill and icon; click handling comes from ActionButton.
 */
#include "uikit/floating_action_button.h"

#include "uikit/kit_style.h"
#include "uikit/svg_painter.h"
#include "uikit/theme.h"

#include <QPainter>
#include <QPainterPath>

namespace airdeck {

FloatingActionButton::FloatingActionButton(int size, Action action, const QString &icon, QWidget *parent)
    : ActionButton(parent), _size(size), _icon(icon)
{
    setFixedSize(size, size);
    setRippleEnabled(true);
    setRippleColor(QColor(0, 0, 0, 50));
    setAction(std::move(action));
}

void FloatingActionButton::setIconPath(const QString &icon)
{
    // Setting the same path skips the repaint.
    if (icon == _icon) {
        return;
    }
    _icon = icon;
    update();
}

QColor FloatingActionButton::fillColor() const
{
    return isEnabled() ? Theme::primaryContainer() : KitStyle::disabledFill();
}

void FloatingActionButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    p.fillPath(shape, fillColor());
    paintRipple(p, shape);
    // The icon takes 60 % of the side and is centred: a 56-pixel button gets a 33.6-pixel icon
    // inset 11.2 on each side.
    const qreal iconSize = _size * 0.6;
    const QRectF iconRect(QPointF((_size - iconSize) / 2, (_size - iconSize) / 2), QSizeF(iconSize, iconSize));
    SvgPainter::paint(p, _icon, iconRect, isEnabled() ? Theme::onPrimaryContainer() : KitStyle::disabledForeground());
}

} // namespace airdeck
