#include "my_uikits/xo_vertical_smooth_progress_bar.h"

#include "my_uikits/xo_kit_style.h"

#include <QPainter>

#include <cmath>

namespace {
// The standard ease-in-out curve: cubic Bézier (0.42, 0) (0.58, 1).
QEasingCurve easeInOut()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.42, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    return curve;
}

// Negative fractions draw as empty.
qreal nonNegative(qreal v)
{
    return std::isfinite(v) ? qMax(0.0, v) : 0.0;
}
} // namespace

XoVerticalSmoothProgressBar::XoVerticalSmoothProgressBar(qreal width, qreal height, qreal value, qreal marker,
                                                         QWidget *parent)
    : QWidget(parent), _width(width), _height(height), _value(value), _marker(marker), _borderRadius(width / 8)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TranslucentBackground);
    _animation.setDuration(kAnimationMs);
    _animation.setEasingCurve(easeInOut());
    connect(&_animation, &QVariantAnimation::valueChanged, this, &XoVerticalSmoothProgressBar::_onFrame);
    connect(&_animation, &QVariantAnimation::finished, this, &XoVerticalSmoothProgressBar::animationFinished);
    _animate(0.0, value);
}

XoVerticalSmoothProgressBar::~XoVerticalSmoothProgressBar()
{
    _animation.stop();
}

void XoVerticalSmoothProgressBar::setValue(qreal value)
{
    const qreal old = _value;
    _value = value;
    if (value == old && !isAnimating()) {
        return; // already shown: no animation that would draw nothing
    }
    _animate(old, value);
}

void XoVerticalSmoothProgressBar::setBackdrop(const QColor &color)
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

void XoVerticalSmoothProgressBar::setMarker(qreal marker)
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

QPainterPath XoVerticalSmoothProgressBar::clipShape() const
{
    QPainterPath path;
    path.addRoundedRect(boxRect(), _borderRadius, _borderRadius);
    return path;
}

QRectF XoVerticalSmoothProgressBar::fillRect() const
{
    const qreal h = nonNegative(_shown) * _height;
    return QRectF(0, _height - h, _width, h);
}

QRectF XoVerticalSmoothProgressBar::markerRect() const
{
    // Snapped to whole device pixels, so the mark stays a crisp line at every scale instead of a
    // blurred band across two pixel rows.
    const qreal dpr = devicePixelRatioF() > 0 ? devicePixelRatioF() : 1.0;
    const qreal bottom = std::round((_height - nonNegative(_marker) * _height) * dpr) / dpr;
    const qreal height = qMax(1.0, std::round(kMarkerHeight * dpr)) / dpr;
    return QRectF(0, bottom - height, _width, height);
}

QSize XoVerticalSmoothProgressBar::sizeHint() const
{
    return QSize(static_cast<int>(std::ceil(_width)), static_cast<int>(std::ceil(_height)));
}

void XoVerticalSmoothProgressBar::paintEvent(QPaintEvent *)
{
    _dpr = devicePixelRatioF(); // a move to another screen repaints the whole window
    QPainter p(this);
    if (_backdrop.alpha() > 0) {
        p.fillRect(rect(), _backdrop);
    }
    p.setRenderHint(QPainter::Antialiasing);
    p.setClipPath(clipShape());
    p.fillRect(boxRect(), XoKitStyle::levelGrey());
    // The fill is as many device pixels high as _fillDevicePixels() says, so that the picture
    // changes exactly when a frame asks for a repaint.
    const int fillPixels = _fillDevicePixels(_shown);
    if (fillPixels > 0) {
        const qreal dpr = _devicePixelRatio();
        const qreal top = qMax(0.0, _height - fillPixels / dpr);
        p.fillRect(QRectF(0, top, _width, _height - top), XoKitStyle::levelCyan());
    }
    p.fillRect(visibleMarkerRect(), XoKitStyle::markerRed());
}

void XoVerticalSmoothProgressBar::_animate(qreal from, qreal to)
{
    _animation.stop();
    _animation.setStartValue(from);
    _animation.setEndValue(to);
    _animation.start();
}

void XoVerticalSmoothProgressBar::_onFrame(const QVariant &value)
{
    const qreal next = value.toReal();
    const int before = _fillDevicePixels(_shown);
    _shown = next;
    // Repaint only when the fill edge moves by at least one device pixel, and only the rows it
    // moved across.
    const int after = _fillDevicePixels(next);
    if (after != before) {
        update(_bandBetween(before, after));
    }
}

QRect XoVerticalSmoothProgressBar::_bandBetween(int edgeA, int edgeB) const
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

qreal XoVerticalSmoothProgressBar::_devicePixelRatio() const
{
    // Asking the widget walks up to its screen; the animation asks every frame, so the last
    // painted ratio stands in once the bar has been painted.
    if (_dpr <= 0) {
        _dpr = devicePixelRatioF() > 0 ? devicePixelRatioF() : 1.0;
    }
    return _dpr;
}

int XoVerticalSmoothProgressBar::_fillDevicePixels(qreal fraction) const
{
    const qreal clamped = qMin(nonNegative(fraction), 1.0);
    return qRound(clamped * _height * _devicePixelRatio());
}
