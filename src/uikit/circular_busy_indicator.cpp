/*
 * Draws a ring arc that turns, grows and shrinks, with a text centred inside it, and repaints on a
 * frame timer. The arc depends only on the elapsed time of a clock started at construction, so
 * each paint asks arcAt for the start and span at that moment. The repaint timer runs only between
 * show and hide events while the clock keeps running, so a shown-again ring continues from its
 * current point in the cycle.
 */
#include "uikit/circular_busy_indicator.h"

#include "uikit/kit_style.h"

#include <QPainter>

#include <cmath>

namespace airdeck {

namespace {
// A repaint about every 16 ms, near 60 frames a second.
constexpr int kFrameMs = 16;
constexpr qint64 kSweepCycleMs = 1500; // one grow-and-shrink of the arc
// The arc shrinks to 12 degrees and grows to 270, so it never vanishes and never closes into a
// full ring.
constexpr qreal kMinSpan = 12.0;
constexpr qreal kMaxSpan = 270.0;

// Cubic ease-in-out on 0..1 that moves slowly at both ends: 0 gives 0, 0.5 gives 0.5 and 1 gives
// 1.
qreal easeInOut(qreal t)
{
    return t < 0.5 ? 4 * t * t * t : 1 - std::pow(-2 * t + 2, 3) / 2;
}
} // namespace

CircularBusyIndicator::CircularBusyIndicator(int size, const QColor &ringColor, qreal ringWidth, const QString &text,
                                             qreal fontSize, const QColor &textColor, QWidget *parent)
    : QWidget(parent), _size(size), _ringColor(ringColor), _ringWidth(ringWidth), _text(text), _fontSize(fontSize),
      _textColor(textColor)
{
    setFixedSize(size, size);
    setAttribute(Qt::WA_TranslucentBackground);
    _frameTimer.setInterval(kFrameMs);
    connect(&_frameTimer, &QTimer::timeout, this, [this] { update(); });
    _animationController.start();
}

CircularBusyIndicator::~CircularBusyIndicator()
{
    _frameTimer.stop();
}

void CircularBusyIndicator::setText(const QString &text)
{
    if (text == _text) {
        return;
    }
    _text = text;
    update();
}

std::pair<qreal, qreal> CircularBusyIndicator::arcAt(qint64 ms)
{
    // The whole ring turns twice per controller cycle; within each sweep cycle the head runs
    // ahead in the first half and the tail catches up in the second.
    const qreal turn = static_cast<qreal>(ms % kControllerMs) / kControllerMs * 720.0;
    const qint64 cycle = ms / kSweepCycleMs;
    const qreal t = static_cast<qreal>(ms % kSweepCycleMs) / kSweepCycleMs;
    const qreal grow = kMaxSpan - kMinSpan;
    qreal head = 0;
    qreal tail = 0;
    if (t < 0.5) {
        head = easeInOut(t * 2) * grow;
    } else {
        head = grow;
        tail = easeInOut((t - 0.5) * 2) * grow;
    }
    // Each sweep cycle moves the base on by the full growth of 258 degrees, which is where the
    // tail ended. At ms 1499 the start is about 180 + 0 + 258, and at ms 1500 it is 180 + 258 + 0,
    // so the arc does not jump.
    const qreal base = std::fmod(cycle * grow, 360.0);
    const qreal start = turn + base + tail;
    const qreal span = kMinSpan + head - tail;
    return {start, span};
}

void CircularBusyIndicator::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The pen is centred on the path, so an inset of half its width keeps the whole stroke inside
    // the widget.
    const qreal inset = _ringWidth / 2;
    const QRectF ring = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    const auto [start, span] = arcAt(_animationController.elapsed());
    QPen pen(_ringColor, _ringWidth);
    pen.setCapStyle(Qt::SquareCap);
    p.setPen(pen);
    // Qt angles run counter-clockwise in 1/16 degree; the ring turns clockwise from the top.
    p.drawArc(ring, qRound((90 - start) * 16), qRound(-span * 16));

    p.setPen(_textColor);
    p.setFont(KitStyle::font(_fontSize));
    p.drawText(rect(), Qt::AlignCenter, _text);
}

void CircularBusyIndicator::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    _frameTimer.start();
}

void CircularBusyIndicator::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    _frameTimer.stop();
}

} // namespace airdeck
