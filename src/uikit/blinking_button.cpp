/*
 * A text button whose highlight flips on each 500 ms timer tick while blinking is on. The
 * constructor and setInputs both go through _commonInit, which sets the action first, enabling or
 * disabling the button, and then the blinking state. Turning blinking off stops the timer and
 * resets the highlight. handleClick runs the action only while the timer is idle. The colours
 * follow the enabled and highlighted states, and the label size comes from an optional fixed size,
 * capped at 50 pixels high, and is shrunk at paint time to fit the width.
 */
#include "uikit/blinking_button.h"

#include "uikit/kit_style.h"
#include "uikit/theme.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <cmath>

namespace airdeck {

namespace {
constexpr qreal kNaturalFontSize = 14.0;
constexpr qreal kNaturalHeight = 40.0;
constexpr qreal kNaturalMinWidth = 64.0;
constexpr qreal kCornerRadius = 6.0;
} // namespace

BlinkingButton::BlinkingButton(const QString &label, bool blinking, Action onPressed, std::optional<QSizeF> size,
                               QWidget *parent)
    : ActionButton(parent), _label(label), _size(size)
{
    setText(label);
    setAccessibleName(label);
    _blinkTimer.setInterval(kBlinkPeriodMs);
    connect(&_blinkTimer, &QTimer::timeout, this, [this] { _setHighlighted(!_highlighted); });
    if (_size) {
        // Only a caller-given size fixes the widget's size; otherwise layouts use sizeHint freely.
        setFixedSize(sizeHint());
    }
    setRippleEnabled(true);
    _commonInit(blinking, std::move(onPressed));
}

BlinkingButton::~BlinkingButton()
{
    _cancelTimer();
}

void BlinkingButton::setInputs(bool blinking, Action onPressed)
{
    _commonInit(blinking, std::move(onPressed));
}

void BlinkingButton::setBlinking(bool blinking)
{
    _blinking = blinking;
    if (blinking) {
        _startTimer();
    } else {
        // Clearing the highlight first leaves the button in its normal colours when blinking stops
        // mid-cycle.
        _setHighlighted(false);
        _cancelTimer();
    }
}

void BlinkingButton::_commonInit(bool blinking, Action onPressed)
{
    setAction(std::move(onPressed));
    setBlinking(blinking);
}

void BlinkingButton::_startTimer()
{
    // Restarting an active timer would reset its phase, so a running timer is left alone.
    if (_blinkTimer.isActive()) {
        return;
    }
    _blinkTimer.start();
}

void BlinkingButton::_cancelTimer()
{
    _blinkTimer.stop();
}

void BlinkingButton::_setHighlighted(bool highlighted)
{
    if (highlighted == _highlighted) {
        return;
    }
    _highlighted = highlighted;
    update();
    Q_EMIT highlightedChanged(highlighted);
}

void BlinkingButton::handleClick()
{
    // The action may delete the button; the QPointer then becomes null, so the timer is touched
    // only while the button still exists.
    QPointer<BlinkingButton> self(this);
    // While the timer runs, a press does nothing.
    if (!_blinkTimer.isActive()) {
        runAction();
    }
    if (self && _blinking) {
        _startTimer();
    }
}

qreal BlinkingButton::labelFontSize() const
{
    if (!_size) {
        return kNaturalFontSize;
    }
    // With height 40 the font size is 0.46 * 40 = 18.4; a height of 60 is capped at 50, giving 23.
    return kFontToHeight * qMin(_size->height(), kMaxHeight);
}

QColor BlinkingButton::backgroundColor() const
{
    if (!isEnabled()) {
        return KitStyle::disabledFill();
    }
    return _highlighted ? Theme::onPrimaryContainer() : Theme::primaryContainer();
}

QColor BlinkingButton::labelColor() const
{
    // Dark text on the light fill and light text on the dark one: at least 4.5:1 in every state.
    if (!isEnabled()) {
        return KitStyle::disabledForeground();
    }
    return _highlighted ? Theme::onSurface() : Theme::onPrimaryContainer();
}

QSize BlinkingButton::sizeHint() const
{
    if (_size) {
        return QSize(qRound(_size->width()), qRound(qMin(_size->height(), kMaxHeight)));
    }
    const QFontMetricsF fm(KitStyle::font(kNaturalFontSize, QFont::Medium));
    // The natural width is the label's advance plus 16, and at least 64: a 30-pixel label still
    // gives 64.
    const qreal w = qMax(kNaturalMinWidth, fm.horizontalAdvance(_label) + 16);
    return QSize(static_cast<int>(std::ceil(w)), static_cast<int>(kNaturalHeight));
}

void BlinkingButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    p.fillPath(shape, backgroundColor());
    paintRipple(p, shape);

    // The label on one line, shrunk when it would not fit the width.
    QFont f = KitStyle::font(labelFontSize(), QFont::Medium);
    const qreal available = width() - 4.0;
    const qreal advance = QFontMetricsF(f).horizontalAdvance(_label);
    // The font is scaled by the ratio of room to advance: at 18.4 with an advance of 120 and a
    // width of 100 (room 96), it becomes 18.4 * 96 / 120 = 14.72, and never goes below 1. The
    // advance > 0 test avoids dividing by zero when the widget is under 4 pixels wide.
    if (advance > available && advance > 0) {
        f = KitStyle::font(qMax(1.0, labelFontSize() * available / advance), QFont::Medium);
    }
    p.setFont(f);
    p.setPen(labelColor());
    p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, _label);
}

} // namespace airdeck
