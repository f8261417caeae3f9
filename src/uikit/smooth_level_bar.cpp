#include "uikit/smooth_level_bar.h"

#include "uikit/kit_style.h"

#include <QCoreApplication>
#include <QEasingCurve>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QTimer>

#include <array>
#include <cmath>
#include <map>
#include <tuple>

namespace airdeck {

namespace {
// The standard ease-in-out curve, cubic Bézier (0.42, 0) (0.58, 1), sampled once: every bar
// asks for it every frame.
qreal easeInOut(qreal progress)
{
    constexpr int kSamples = 256;
    static const std::array<qreal, kSamples + 1> table = [] {
        QEasingCurve curve(QEasingCurve::BezierSpline);
        curve.addCubicBezierSegment(QPointF(0.42, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
        std::array<qreal, kSamples + 1> t{};
        for (int i = 0; i <= kSamples; ++i) {
            t[i] = curve.valueForProgress(qreal(i) / kSamples);
        }
        t[kSamples] = 1.0;
        return t;
    }();
    const qreal x = qBound(0.0, progress, 1.0) * kSamples;
    const int i = qMin(int(x), kSamples - 1);
    return table[i] + (table[i + 1] - table[i]) * (x - i);
}

// The three looks of the box (grey, the fill's cyan, the marker's red), each the rounded box over
// the backdrop, rendered once per size, scale and backdrop and shared by every bar: painting a
// bar is then copying rows out of them.
struct BoxLayers {
    QImage grey, cyan, red;
};

const BoxLayers &boxLayers(qreal width, qreal height, qreal radius, qreal dpr, QRgb backdrop)
{
    using Key = std::tuple<qreal, qreal, qreal, qreal, QRgb>;
    static std::map<Key, BoxLayers> cache;
    const Key key{width, height, radius, dpr, backdrop};
    auto it = cache.find(key);
    if (it != cache.end()) {
        return it->second;
    }
    const QSize size(int(std::ceil(width * dpr)), int(std::ceil(height * dpr)));
    auto render = [&](const QColor &color) {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(QColor::fromRgba(backdrop));
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(dpr, dpr);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawRoundedRect(QRectF(0, 0, width, height), radius, radius);
        return image;
    };
    BoxLayers layers{render(KitStyle::levelGrey()), render(KitStyle::levelCyan()), render(KitStyle::markerRed())};
    return cache.emplace(key, std::move(layers)).first->second;
}

// Negative fractions draw as empty.
qreal nonNegative(qreal v)
{
    return std::isfinite(v) ? qMax(0.0, v) : 0.0;
}
} // namespace

// The one timer that advances every animating bar, at the screen's pace; it runs only while a bar
// animates. Owned by the application, so a new application (tests) gets a new clock.
class BarFrameClock : public QObject {
public:
    static constexpr int kFrameMs = 16;

    static BarFrameClock &instance()
    {
        static QPointer<BarFrameClock> clock;
        if (!clock) {
            clock = new BarFrameClock(QCoreApplication::instance());
        }
        return *clock;
    }

    qint64 now() const { return _clock.elapsed(); }

    void add(SmoothLevelBar *bar)
    {
        if (!_bars.contains(bar)) {
            _bars.append(bar);
        }
        if (!_timer.isActive()) {
            _timer.start();
        }
    }

    void remove(SmoothLevelBar *bar)
    {
        _bars.removeOne(bar);
        if (_bars.isEmpty()) {
            _timer.stop();
        }
    }

private:
    explicit BarFrameClock(QObject *parent) : QObject(parent)
    {
        _clock.start();
        _timer.setInterval(kFrameMs);
        _timer.setTimerType(Qt::PreciseTimer);
        connect(&_timer, &QTimer::timeout, this, [this] {
            const qint64 at = now();
            // A bar that finishes leaves the list (and may be deleted by what its signal runs).
            const QList<QPointer<SmoothLevelBar>> bars(_bars.begin(), _bars.end());
            for (const auto &bar : bars) {
                if (bar) {
                    bar->_advance(at);
                }
            }
        });
    }

    QElapsedTimer _clock;
    QTimer _timer;
    QList<SmoothLevelBar *> _bars;
};

SmoothLevelBar::SmoothLevelBar(qreal width, qreal height, qreal value, qreal marker, QWidget *parent)
    : QWidget(parent), _width(width), _height(height), _value(value), _marker(marker), _borderRadius(width / 8)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TranslucentBackground);
    _animate(0.0);
}

SmoothLevelBar::~SmoothLevelBar()
{
    if (_animating) {
        BarFrameClock::instance().remove(this);
    }
}

void SmoothLevelBar::setValue(qreal value)
{
    const qreal old = _value;
    _value = value;
    if (value == old && !isAnimating()) {
        return; // already shown: no animation that would draw nothing
    }
    _animate(old);
}

void SmoothLevelBar::setBackdrop(const QColor &color)
{
    if (color == _backdrop) {
        return;
    }
    _backdrop = color;
    const bool opaque = color.alpha() == 255;
    setAttribute(Qt::WA_TranslucentBackground, !opaque);
    setAttribute(Qt::WA_OpaquePaintEvent, opaque);
    update();
}

void SmoothLevelBar::setMarker(qreal marker)
{
    if (marker == _marker) {
        return;
    }
    const QRectF before = visibleMarkerRect();
    _marker = marker;
    if (visibleMarkerRect() != before) {
        update();
    }
}

QPainterPath SmoothLevelBar::clipShape() const
{
    QPainterPath path;
    path.addRoundedRect(boxRect(), _borderRadius, _borderRadius);
    return path;
}

QRectF SmoothLevelBar::fillRect() const
{
    const qreal h = nonNegative(_shown) * _height;
    return QRectF(0, _height - h, _width, h);
}

QRectF SmoothLevelBar::markerRect() const
{
    // Snapped to whole device pixels, so the mark stays a crisp line at every scale instead of a
    // blurred band across two pixel rows.
    const qreal dpr = devicePixelRatioF() > 0 ? devicePixelRatioF() : 1.0;
    const qreal bottom = std::round((_height - nonNegative(_marker) * _height) * dpr) / dpr;
    const qreal height = qMax(1.0, std::round(kMarkerHeight * dpr)) / dpr;
    return QRectF(0, bottom - height, _width, height);
}

QSize SmoothLevelBar::sizeHint() const
{
    return QSize(static_cast<int>(std::ceil(_width)), static_cast<int>(std::ceil(_height)));
}

void SmoothLevelBar::paintEvent(QPaintEvent *)
{
    _dpr = devicePixelRatioF(); // a move to another screen repaints the whole window
    const qreal dpr = _dpr > 0 ? _dpr : 1.0;
    const BoxLayers &layers = boxLayers(_width, _height, _borderRadius, dpr, _backdrop.rgba());
    QPainter p(this);
    if (_backdrop.alpha() > 0) {
        p.fillRect(rect(), _backdrop); // the strips outside the box's device pixels
    }
    // Rows of device pixels: grey above the fill edge, cyan below it, red where the marker is.
    const int width = layers.grey.width();
    const int rows = layers.grey.height();
    auto copyRows = [&](const QImage &layer, int from, int to) {
        from = qBound(0, from, rows);
        to = qBound(0, to, rows);
        if (to > from) {
            const QRect source(0, from, width, to - from);
            p.drawImage(QRectF(source.x() / dpr, source.y() / dpr, source.width() / dpr, source.height() / dpr), layer,
                        source);
        }
    };
    const int fillPixels = _fillDevicePixels(_shown);
    const int edge = fillPixels > 0 ? qRound(_height * dpr) - fillPixels : rows;
    copyRows(layers.grey, 0, edge);
    copyRows(layers.cyan, edge, rows);
    const QRectF marker = visibleMarkerRect();
    if (!marker.isEmpty()) {
        copyRows(layers.red, qRound(marker.top() * dpr), qRound(marker.bottom() * dpr));
    }
}

void SmoothLevelBar::_animate(qreal from)
{
    BarFrameClock &clock = BarFrameClock::instance();
    _from = from;
    _startMs = clock.now();
    _animating = true;
    clock.add(this);
    _show(from);
}

void SmoothLevelBar::_advance(qint64 nowMs)
{
    const qreal progress = qreal(nowMs - _startMs) / kAnimationMs;
    if (progress >= 1.0) {
        _animating = false;
        BarFrameClock::instance().remove(this);
        _show(_value);
        Q_EMIT animationFinished();
        return;
    }
    _show(_from + (_value - _from) * easeInOut(progress));
}

void SmoothLevelBar::_show(qreal fraction)
{
    const int before = _fillDevicePixels(_shown);
    _shown = fraction;
    // Repaint only when the fill edge moves by at least one device pixel, and only the rows it
    // moved across.
    const int after = _fillDevicePixels(fraction);
    if (after != before) {
        update(_bandBetween(before, after));
    }
}

QRect SmoothLevelBar::_bandBetween(int edgeA, int edgeB) const
{
    // Edges count device pixels up from the bottom of the box. One row of slack on each side
    // covers the antialiased rounded corners and the rounding to logical pixels.
    const qreal dpr = _devicePixelRatio();
    const qreal low = qMin(edgeA, edgeB) / dpr;
    const qreal high = qMax(edgeA, edgeB) / dpr;
    const int top = int(std::floor(_height - high)) - 1;
    const int bottom = int(std::ceil(_height - low)) + 1;
    return QRect(0, top, width(), bottom - top);
}

qreal SmoothLevelBar::_devicePixelRatio() const
{
    // Asking the widget walks up to its screen; the animation asks every frame, so the last
    // painted ratio stands in once the bar has been painted.
    if (_dpr <= 0) {
        _dpr = devicePixelRatioF() > 0 ? devicePixelRatioF() : 1.0;
    }
    return _dpr;
}

int SmoothLevelBar::_fillDevicePixels(qreal fraction) const
{
    const qreal clamped = qMin(nonNegative(fraction), 1.0);
    return qRound(clamped * _height * _devicePixelRatio());
}

} // namespace airdeck
