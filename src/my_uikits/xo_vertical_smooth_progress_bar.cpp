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
    _animate(old, value);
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
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setClipPath(clipShape());
    p.fillRect(boxRect(), XoKitStyle::levelGrey());
    p.fillRect(visibleFillRect(), XoKitStyle::levelCyan());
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
    // Repaint only when the fill edge moves by at least one device pixel.
    if (_fillDevicePixels(next) != before) {
        update();
    }
}

int XoVerticalSmoothProgressBar::_fillDevicePixels(qreal fraction) const
{
    const qreal clamped = qMin(nonNegative(fraction), 1.0);
    return qRound(clamped * _height * devicePixelRatioF());
}
