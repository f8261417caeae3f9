#include "uikit/button_factory.h"

#include "uikit/floating_action_button.h"
#include "uikit/kit_style.h"
#include "uikit/svg_painter.h"
#include "uikit/theme.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {
constexpr qreal kCornerRadius = 6.0;
constexpr qreal kPadH = 14.0;
constexpr qreal kPadV = 6.0;
constexpr qreal kIconGap = 8.0;
} // namespace

VokraButton::VokraButton(Look look, const QString &text, const QString &icon, qreal fontSize, Action action,
                         QWidget *parent)
    : XoActionButton(parent), _look(look), _icon(icon), _fontSize(fontSize)
{
    setText(text);
    setRippleEnabled(true);
    setRippleColor(look == Look::filled ? QColor(0, 0, 0, 40) : QColor(77, 217, 230, 60));
    setHoverRepaints(look != Look::filled);
    setAction(std::move(action));
}

void VokraButton::setLabel(const QString &text)
{
    if (text == this->text()) {
        return;
    }
    setText(text);
    if (_look != Look::filled) {
        setFixedSize(sizeHint());
    }
    update();
}

void VokraButton::setIcon(const QString &icon)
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

QColor VokraButton::backgroundColor() const
{
    const bool enabled = isEnabled();
    switch (_look) {
    case Look::filled:
        return enabled ? XoTheme::primaryContainer() : XoKitStyle::disabledFill();
    case Look::outlined:
        return enabled ? XoTheme::onPrimaryContainer() : XoKitStyle::disabledFill();
    case Look::text:
        return enabled && isHovered() ? QColor(77, 217, 230, 30) : QColor(Qt::transparent);
    }
    return Qt::transparent;
}

QColor VokraButton::foregroundColor() const
{
    if (!isEnabled()) {
        return XoKitStyle::disabledForeground();
    }
    switch (_look) {
    case Look::filled:
        return XoTheme::onPrimaryContainer();
    case Look::outlined:
        return XoTheme::primaryContainer();
    case Look::text:
        return XoTheme::primary();
    }
    return XoTheme::primary();
}

QList<XoDrawnText> VokraButton::drawnTexts() const
{
    // A translucent fill lies over what the parents paint.
    const QColor under = XoKitStyle::fillBehind(this);
    return {{text(), foregroundColor(), XoKitStyle::composite(backgroundColor(), under)}};
}

int VokraButton::horizontalPadding()
{
    return static_cast<int>(kPadH);
}

QSize VokraButton::sizeHint() const
{
    const QFontMetricsF fm(XoKitStyle::font(_fontSize, QFont::Medium));
    qreal w = fm.horizontalAdvance(text()) + 2 * kPadH;
    if (!_icon.isEmpty()) {
        w += _fontSize + kIconGap;
    }
    const qreal h = fm.height() + 2 * kPadV;
    return QSize(static_cast<int>(std::ceil(w)), static_cast<int>(std::ceil(h)));
}

void VokraButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    shape.addRoundedRect(box, kCornerRadius, kCornerRadius);
    p.fillPath(shape, backgroundColor());
    if (_look == Look::outlined) {
        p.setPen(QPen(isEnabled() ? XoTheme::primaryContainer() : XoKitStyle::disabledForeground(), 1.0));
        p.setBrush(Qt::NoBrush);
        p.drawPath(shape);
    }
    paintRipple(p, shape);

    const QColor fg = foregroundColor();
    const QFont f = XoKitStyle::font(_fontSize, QFont::Medium);
    const QFontMetricsF fm(f);
    const qreal textWidth = fm.horizontalAdvance(text());
    const qreal iconSize = _icon.isEmpty() ? 0.0 : _fontSize * 1.25;
    const qreal gap = _icon.isEmpty() ? 0.0 : kIconGap;
    const qreal contentWidth = qMin(iconSize + gap + textWidth, width() - 4.0);
    qreal x = (width() - contentWidth) / 2;
    if (!_icon.isEmpty()) {
        XoSvgPainter::paint(p, _icon, QRectF(x, (height() - iconSize) / 2, iconSize, iconSize), fg);
        x += iconSize + gap;
    }
    p.setFont(f);
    p.setPen(fg);
    const QRectF textRect(x, 0, qMax(0.0, width() - x - 2.0), height());
    p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               fm.elidedText(text(), Qt::ElideRight, textRect.width()));
}

XoColorBlockButton::XoColorBlockButton(const QColor &color, Action action, QWidget *parent)
    : XoActionButton(parent), _color(color)
{
    setFixedSize(kSize, kSize);
    setAction(std::move(action));
}

void XoColorBlockButton::setColor(const QColor &color)
{
    if (color == _color) {
        return;
    }
    _color = color;
    update();
}

void XoColorBlockButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(_color);
    p.drawRoundedRect(QRectF(rect()), 4.5, 4.5);
    if (!isEnabled()) {
        p.setBrush(XoKitStyle::disabledFill());
        p.drawRoundedRect(QRectF(rect()), 4.5, 4.5);
    }
}

VokraButton *VokraButtonFactory::buildFilledButton(QWidget *parent, const QString &text, QSize size,
                                                   const QString &icon, XoActionButton::Action action)
{
    auto *b = new VokraButton(VokraButton::Look::filled, text, icon, 16, std::move(action), parent);
    b->setFixedSize(size);
    return b;
}

VokraButton *VokraButtonFactory::buildOutlinedButton(QWidget *parent, const QString &text, const QString &icon,
                                                     XoActionButton::Action action)
{
    auto *b = new VokraButton(VokraButton::Look::outlined, text, icon, 16, std::move(action), parent);
    b->setFixedSize(b->sizeHint());
    return b;
}

VokraButton *VokraButtonFactory::buildTextButton(QWidget *parent, const QString &text, qreal fontSize,
                                                 XoActionButton::Action action)
{
    auto *b = new VokraButton(VokraButton::Look::text, text, QString(), fontSize, std::move(action), parent);
    b->setFixedSize(b->sizeHint());
    return b;
}

XoFloatingActionButton *VokraButtonFactory::buildIconFAB(int size, const QString &icon, XoActionButton::Action action,
                                                         QWidget *parent)
{
    return new XoFloatingActionButton(size, std::move(action), icon, parent);
}

XoColorBlockButton *VokraButtonFactory::buildColorBlockButton(const QColor &color, XoActionButton::Action action,
                                                              QWidget *parent)
{
    return new XoColorBlockButton(color, std::move(action), parent);
}
