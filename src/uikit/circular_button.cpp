/*
 * Paints the round close button: a circle whose fill follows the enabled and hover state, with the
 * close icon centred on it in white or in the disabled colour.
 */
#include "uikit/circular_button.h"

#include "l10n/app_localizations.h"
#include "uikit/icons.h"
#include "uikit/kit_style.h"
#include "uikit/svg_painter.h"
#include "uikit/theme.h"

#include <QPainter>

namespace airdeck {

CircularButton::CircularButton(Action action, QWidget *parent) : ActionButton(parent)
{
    setFixedSize(kSize, kSize);
    // Hovering changes the fill, so entering and leaving the button must repaint it.
    setHoverRepaints(true);
    setAccessibleName(AppLocalizations::of().btnClose());
    setAction(std::move(action));
}

QColor CircularButton::fillColor() const
{
    if (!isEnabled()) {
        return KitStyle::disabledFill();
    }
    return isHovered() ? Theme::primaryContainer() : QColor(Qt::transparent);
}

void CircularButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(fillColor());
    p.drawEllipse(QRectF(rect()));
    // This leaves (34 − 30) / 2 = 2 px of fill around the icon on each side.
    const qreal inset = (kSize - kIconSize) / 2.0;
    SvgPainter::paint(p, icons::close(), QRectF(rect()).adjusted(inset, inset, -inset, -inset),
                      isEnabled() ? QColor(Qt::white) : KitStyle::disabledForeground());
}

} // namespace airdeck
