/*
 * Implements the QAV group and its progress line. CtrlProgressLine runs a looping 0-to-1 animation
 * over kPeriodMs and repaints on every value. It always draws a faint track and, while running, a
 * stripe that sweeps across it. CtrlQavGroup lays out the QAV button, the receiver picture, the
 * line and the microphone picture, with the pictures sized from the dialog height. sync() starts
 * or stops the line from the state's QAV flag, and rebuilds the button's action when the busy flag
 * changes; that action launches the state's qav with the shared busy address.
 */
#include "views/control/ctrl_qav_group.h"

#include "l10n/app_localizations.h"
#include "platform/async_task.h"
#include "state/channel_state.h"
#include "state/observable_value.h"
#include "uikit/blinking_button.h"
#include "uikit/icons.h"
#include "uikit/svg_painter.h"
#include "uikit/theme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace airdeck {

// ---- CtrlProgressLine ----

CtrlProgressLine::CtrlProgressLine(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ctrlQavLine"));
    setFixedHeight(4);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    _animation.setStartValue(0.0);
    _animation.setEndValue(1.0);
    _animation.setDuration(kPeriodMs);
    // A loop count of -1 repeats until stop() is called.
    _animation.setLoopCount(-1);
    connect(&_animation, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void CtrlProgressLine::setRunning(bool running)
{
    // Starting an animation that is already running would restart it from 0 and make the stripe
    // jump back to the left.
    if (running == isRunning()) {
        return;
    }
    if (running) {
        _animation.start();
    } else {
        _animation.stop();
    }
    // The repaint clears the stripe as soon as the animation stops.
    update();
}

void CtrlProgressLine::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect());
    QPainterPath shape;
    shape.addRoundedRect(track, track.height() / 2, track.height() / 2);
    QColor trackColor = Theme::primary();
    // The track is the primary colour at 25% opacity, and the stripe is drawn in full primary over
    // it.
    trackColor.setAlphaF(0.25);
    p.fillPath(shape, trackColor);
    if (!isRunning()) {
        return;
    }
    // A stripe a third of the track long running from the left edge out past the right one.
    const qreal t = _animation.currentValue().toReal();
    const qreal length = track.width() / 3;
    // For a 120 px track the stripe is 40 long, so its left edge moves from -40 at t=0 to 120 at
    // t=1. It enters fully hidden and leaves fully past the right end, and the clip keeps it
    // inside the rounded track.
    const qreal left = -length + t * (track.width() + length);
    p.setClipPath(shape);
    p.fillRect(QRectF(left, track.top(), length, track.height()), Theme::primary());
}

// ---- CtrlQavGroup ----

CtrlQavGroup::CtrlQavGroup(ObservableInt &busyAddress, int dialogHeight, QWidget *parent)
    : CtrlChannelView(parent), _busyAddress(busyAddress)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(12);
    _button = new BlinkingButton(AppLocalizations::of().btnQav(), false, {}, QSizeF(96, 40), this);
    _button->setObjectName(QStringLiteral("ctrlQavButton"));
    row->addWidget(_button);
    // At a height of 750, pictureHeight is 37.5, which rounds to 38. That makes the receiver
    // 101x38 (160:60) and the microphone 21x53.
    const int pictureHeight = qRound(0.05 * dialogHeight);
    auto *receiver = new SvgImage(icons::receiver(), QSize(qRound(pictureHeight * 160.0 / 60.0), pictureHeight), this);
    receiver->setObjectName(QStringLiteral("ctrlQavReceiver"));
    row->addWidget(receiver, 0, Qt::AlignVCenter);
    _line = new CtrlProgressLine(this);
    row->addWidget(_line, 1, Qt::AlignVCenter);
    auto *microphone =
        new SvgImage(icons::microphone(), QSize(qRound(pictureHeight * 0.4 * 1.4), qRound(pictureHeight * 1.4)), this);
    microphone->setObjectName(QStringLiteral("ctrlQavMicrophone"));
    row->addWidget(microphone, 0, Qt::AlignVCenter);
}

void CtrlQavGroup::sync()
{
    const auto s = state();
    // With no state the line is stopped.
    _line->setRunning(s && s->isQAVing());
    if (_shownBusy != isBusy()) {
        _shownBusy = isBusy();
        // _shownBusy starts empty, so the first sync always sets an action. The lambda reads the
        // _busyAddress reference when clicked, not when built.
        _button->setInputs(false, stateAction([this](ChannelState &n) { launchDetached(n.qav(_busyAddress), "qav"); }));
    }
}

} // namespace airdeck
