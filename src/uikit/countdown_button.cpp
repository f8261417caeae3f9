#include "uikit/countdown_button.h"

#include "l10n/app_localizations.h"
#include "uikit/kit_style.h"
#include "uikit/theme.h"

#include <QPainter>
#include <QPainterPath>

namespace {
constexpr qreal kCornerRadius = 6.0;
constexpr qreal kFontSize = 14.0;
} // namespace

XoCountdownButton::XoCountdownButton(const QString &title, int countdownSeconds, Action action, QWidget *parent)
    : XoActionButton(parent), _title(title), _countdownSeconds(countdownSeconds), _remainingSeconds(countdownSeconds)
{
    setFixedSize(kWidth, kHeight);
    setText(title);
    setRippleEnabled(true);
    _timer.setInterval(1000);
    connect(&_timer, &QTimer::timeout, this, &XoCountdownButton::_onTick);
    setAction(std::move(action));
}

XoCountdownButton::~XoCountdownButton()
{
    _timer.stop();
}

QString XoCountdownButton::label() const
{
    if (_counting && _remainingSeconds > 0) {
        return QString::number(_remainingSeconds) + AppLocalizations::of().countdownSecondsSuffix();
    }
    return _title;
}

void XoCountdownButton::handleClick()
{
    if (!hasAction() || _counting) {
        return;
    }
    const QString before = label();
    _counting = true;
    _timer.start();
    _changed(before);
    runAction();
}

void XoCountdownButton::_onTick()
{
    const QString before = label();
    if (_remainingSeconds < 1) {
        _counting = false;
        _remainingSeconds = _countdownSeconds;
        _timer.stop();
    } else {
        _remainingSeconds -= 1;
    }
    _changed(before);
}

void XoCountdownButton::_changed(const QString &labelBefore)
{
    const QString now = label();
    if (now != labelBefore) {
        update();
        Q_EMIT labelChanged(now);
    }
}

QColor XoCountdownButton::fillColor() const
{
    if (!isEnabled()) {
        return XoKitStyle::disabledFill();
    }
    // While counting down the button turns dark, so the running countdown stands out.
    return _counting && _remainingSeconds > 0 ? XoTheme::onPrimaryContainer() : XoTheme::primaryContainer();
}

QColor XoCountdownButton::textColor() const
{
    if (!isEnabled()) {
        return XoKitStyle::disabledForeground();
    }
    return _counting && _remainingSeconds > 0 ? XoTheme::onSurface() : XoTheme::onPrimaryContainer();
}

void XoCountdownButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    p.fillPath(shape, fillColor());
    paintRipple(p, shape);
    p.setPen(textColor());
    p.setFont(XoKitStyle::font(kFontSize, QFont::Medium));
    // Padding 14 × 6 around the label.
    p.drawText(QRectF(rect()).adjusted(14, 6, -14, -6), Qt::AlignCenter | Qt::TextSingleLine, label());
}
