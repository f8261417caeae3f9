/*
 * Implements a button that, once pressed, runs its action and then counts down in whole seconds on
 * a timer, refusing further presses until the countdown resets. handleClick starts the timer and
 * _onTick steps the remaining seconds. Both record the label before changing state and pass it to
 * _changed, which repaints and emits labelChanged only when the visible text actually differs. The
 * label, fill and text colour all derive from _counting and _remainingSeconds.
 */
#include "uikit/countdown_button.h"

#include "l10n/app_localizations.h"
#include "uikit/kit_style.h"
#include "uikit/theme.h"

#include <QPainter>
#include <QPainterPath>

namespace airdeck {

namespace {
constexpr qreal kCornerRadius = 6.0;
constexpr qreal kFontSize = 14.0;
} // namespace

CountdownButton::CountdownButton(const QString &title, int countdownSeconds, Action action, QWidget *parent)
    : ActionButton(parent), _title(title), _countdownSeconds(countdownSeconds), _remainingSeconds(countdownSeconds)
{
    setFixedSize(kWidth, kHeight);
    setText(title);
    setRippleEnabled(true);
    _timer.setInterval(1000);
    connect(&_timer, &QTimer::timeout, this, &CountdownButton::_onTick);
    setAction(std::move(action));
}

CountdownButton::~CountdownButton()
{
    _timer.stop();
}

QString CountdownButton::label() const
{
    if (_counting && _remainingSeconds > 0) {
        return QString::number(_remainingSeconds) + AppLocalizations::of().countdownSecondsSuffix();
    }
    return _title;
}

void CountdownButton::handleClick()
{
    // A press during a countdown, or without an action, does nothing.
    if (!hasAction() || _counting) {
        return;
    }
    const QString before = label();
    _counting = true;
    _timer.start();
    // The label switches to the full count at once, before the action runs.
    _changed(before);
    runAction();
}

void CountdownButton::_onTick()
{
    const QString before = label();
    // With 5 seconds: the press shows 5, and ticks one to four show 4 down to 1. Tick five reaches
    // 0, and the label returns to the title while _counting is still true. Tick six resets and
    // stops the timer, so a new press is accepted six seconds after the first.
    if (_remainingSeconds < 1) {
        _counting = false;
        _remainingSeconds = _countdownSeconds;
        _timer.stop();
    } else {
        _remainingSeconds -= 1;
    }
    _changed(before);
}

void CountdownButton::_changed(const QString &labelBefore)
{
    const QString now = label();
    if (now != labelBefore) {
        update();
        Q_EMIT labelChanged(now);
    }
}

QColor CountdownButton::fillColor() const
{
    if (!isEnabled()) {
        return KitStyle::disabledFill();
    }
    // While counting down the button turns dark, so the running countdown stands out.
    return _counting && _remainingSeconds > 0 ? Theme::onPrimaryContainer() : Theme::primaryContainer();
}

QColor CountdownButton::textColor() const
{
    if (!isEnabled()) {
        return KitStyle::disabledForeground();
    }
    return _counting && _remainingSeconds > 0 ? Theme::onSurface() : Theme::onPrimaryContainer();
}

void CountdownButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    p.fillPath(shape, fillColor());
    // The ripple goes between fill and text so the label stays on top of it.
    paintRipple(p, shape);
    p.setPen(textColor());
    p.setFont(KitStyle::font(kFontSize, QFont::Medium));
    // Padding 14 × 6 around the label.
    p.drawText(QRectF(rect()).adjusted(14, 6, -14, -6), Qt::AlignCenter | Qt::TextSingleLine, label());
}

} // namespace airdeck
