/*
 * Implements the kit's concrete buttons and the factory that creates them. KitButton draws one of
 * three looks (filled, outlined, text) from the same data: a label, an optional icon and a font
 * size, with colours chosen by the look and by the enabled and hover states. ColorBlockButton
 * paints a rounded square in one colour. Both inherit action handling, enabling and the ripple
 * from ActionButton. ButtonFactory fixes the sizes: a filled button gets the caller's size, while
 * outlined and text buttons are sized to their content and are resized when their label or icon
 * changes.
 */
#include "uikit/button_factory.h"

#include "uikit/floating_action_button.h"
#include "uikit/kit_style.h"
#include "uikit/svg_painter.h"
#include "uikit/theme.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace airdeck {

namespace {
constexpr qreal kCornerRadius = 6.0;
constexpr qreal kPadH = 14.0;
constexpr qreal kPadV = 6.0;
constexpr qreal kIconGap = 8.0;
} // namespace

KitButton::KitButton(Look look, const QString &text, const QString &icon, qreal fontSize, Action action,
                     QWidget *parent)
    : ActionButton(parent), _look(look), _icon(icon), _fontSize(fontSize)
{
    setText(text);
    setRippleEnabled(true);
    // Filled buttons get a dark translucent ripple; the other looks get a light cyan one.
    setRippleColor(look == Look::filled ? QColor(0, 0, 0, 40) : QColor(77, 217, 230, 60));
    // Only non-filled looks repaint on hover; of these, only the text look changes its fill.
    setHoverRepaints(look != Look::filled);
    setAction(std::move(action));
}

void KitButton::setLabel(const QString &text)
{
    if (text == this->text()) {
        return;
    }
    setText(text);
    // Filled buttons keep the size they were given; only the content-sized looks follow a new
    // label.
    if (_look != Look::filled) {
        setFixedSize(sizeHint());
    }
    update();
}

void KitButton::setIcon(const QString &icon)
{
    if (icon == _icon) {
        return;
    }
    const bool sized = _look != Look::filled;
    _icon = icon;
    if (sized) {
        setFixedSize(sizeHint());
    }
    update();
}

QColor KitButton::backgroundColor() const
{
    const bool enabled = isEnabled();
    switch (_look) {
    case Look::filled:
        return enabled ? Theme::primaryContainer() : KitStyle::disabledFill();
    case Look::outlined:
        return enabled ? Theme::onPrimaryContainer() : KitStyle::disabledFill();
    case Look::text:
        // The text look has no fill, except a faint cyan tint while it is hovered and enabled.
        return enabled && isHovered() ? QColor(77, 217, 230, 30) : QColor(Qt::transparent);
    }
    return Qt::transparent;
}

QColor KitButton::foregroundColor() const
{
    if (!isEnabled()) {
        return KitStyle::disabledForeground();
    }
    switch (_look) {
    case Look::filled:
        return Theme::onPrimaryContainer();
    case Look::outlined:
        return Theme::primaryContainer();
    case Look::text:
        return Theme::primary();
    }
    return Theme::primary();
}

QList<DrawnText> KitButton::drawnTexts() const
{
    // A translucent fill lies over what the parents paint.
    const QColor under = KitStyle::fillBehind(this);
    return {{text(), foregroundColor(), KitStyle::composite(backgroundColor(), under)}};
}

int KitButton::horizontalPadding()
{
    return static_cast<int>(kPadH);
}

QSize KitButton::sizeHint() const
{
    const QFontMetricsF fm(KitStyle::font(_fontSize, QFont::Medium));
    // The width is the text advance plus 14 on each side, plus the font size and an 8-pixel gap
    // when there is an icon: at size 16 with a 60-pixel label and an icon, that is 60 + 28 + 16 +
    // 8 = 112. The height is the font height plus 6 above and below.
    qreal w = fm.horizontalAdvance(text()) + 2 * kPadH;
    if (!_icon.isEmpty()) {
        w += _fontSize + kIconGap;
    }
    const qreal h = fm.height() + 2 * kPadV;
    return QSize(static_cast<int>(std::ceil(w)), static_cast<int>(std::ceil(h)));
}

void KitButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The half-pixel inset puts the 1-pixel outline on pixel centres, so it is drawn sharp and
    // fully inside the widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    shape.addRoundedRect(box, kCornerRadius, kCornerRadius);
    p.fillPath(shape, backgroundColor());
    if (_look == Look::outlined) {
        p.setPen(QPen(isEnabled() ? Theme::primaryContainer() : KitStyle::disabledForeground(), 1.0));
        p.setBrush(Qt::NoBrush);
        p.drawPath(shape);
    }
    paintRipple(p, shape);

    const QColor fg = foregroundColor();
    const QFont f = KitStyle::font(_fontSize, QFont::Medium);
    const QFontMetricsF fm(f);
    const qreal textWidth = fm.horizontalAdvance(text());
    // The icon is drawn at 1.25 times the font size, so 20 at size 16.
    const qreal iconSize = _icon.isEmpty() ? 0.0 : _fontSize * 1.25;
    const qreal gap = _icon.isEmpty() ? 0.0 : kIconGap;
    const qreal contentWidth = qMin(iconSize + gap + textWidth, width() - 4.0);
    // Icon and text are centred as one block whose width is capped at the widget width less 4: on
    // a 112-wide button with a 20-pixel icon, an 8-pixel gap and 60 pixels of text, the block is
    // 88 wide and starts at x = 12, with the text at 40.
    qreal x = (width() - contentWidth) / 2;
    if (!_icon.isEmpty()) {
        SvgPainter::paint(p, _icon, QRectF(x, (height() - iconSize) / 2, iconSize, iconSize), fg);
        x += iconSize + gap;
    }
    p.setFont(f);
    p.setPen(fg);
    // The text rectangle stops 2 pixels before the right edge, and the label is elided with an
    // ellipsis when it does not fit.
    const QRectF textRect(x, 0, qMax(0.0, width() - x - 2.0), height());
    p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               fm.elidedText(text(), Qt::ElideRight, textRect.width()));
}

ColorBlockButton::ColorBlockButton(const QColor &color, Action action, QWidget *parent)
    : ActionButton(parent), _color(color)
{
    setFixedSize(kSize, kSize);
    setAction(std::move(action));
}

void ColorBlockButton::setColor(const QColor &color)
{
    if (color == _color) {
        return;
    }
    _color = color;
    update();
}

void ColorBlockButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(_color);
    p.drawRoundedRect(QRectF(rect()), 4.5, 4.5);
    // A disabled block keeps its colour, covered by the disabled fill.
    if (!isEnabled()) {
        p.setBrush(KitStyle::disabledFill());
        p.drawRoundedRect(QRectF(rect()), 4.5, 4.5);
    }
}

KitButton *ButtonFactory::buildFilledButton(QWidget *parent, const QString &text, QSize size, const QString &icon,
                                            ActionButton::Action action)
{
    auto *b = new KitButton(KitButton::Look::filled, text, icon, 16, std::move(action), parent);
    // Filled buttons take the caller's fixed size, whatever their content.
    b->setFixedSize(size);
    return b;
}

KitButton *ButtonFactory::buildOutlinedButton(QWidget *parent, const QString &text, const QString &icon,
                                              ActionButton::Action action)
{
    auto *b = new KitButton(KitButton::Look::outlined, text, icon, 16, std::move(action), parent);
    // sizeHint sets the size once here; setLabel and setIcon resize the button again later.
    b->setFixedSize(b->sizeHint());
    return b;
}

KitButton *ButtonFactory::buildTextButton(QWidget *parent, const QString &text, qreal fontSize,
                                          ActionButton::Action action)
{
    // Text buttons have no icon and take the caller's font size; the other looks use 16.
    auto *b = new KitButton(KitButton::Look::text, text, QString(), fontSize, std::move(action), parent);
    b->setFixedSize(b->sizeHint());
    return b;
}

FloatingActionButton *ButtonFactory::buildIconFAB(int size, const QString &icon, ActionButton::Action action,
                                                  QWidget *parent)
{
    return new FloatingActionButton(size, std::move(action), icon, parent);
}

ColorBlockButton *ButtonFactory::buildColorBlockButton(const QColor &color, ActionButton::Action action,
                                                       QWidget *parent)
{
    return new ColorBlockButton(color, std::move(action), parent);
}

} // namespace airdeck
