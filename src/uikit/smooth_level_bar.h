#pragma once

#include <QPainterPath>
#include <QWidget>

namespace airdeck {

class BarFrameClock;

// A fraction 0..1 as a continuously filled column inside a rounded grey box, with a red marker
// line (the squelch threshold) at its own fraction of the height.
//
// A new value animates from the previous input to the new one in 100 ms (ease-in-out); the
// marker is drawn at once. All bars share one frame clock, and a bar repaints only the rows its
// fill edge moved across, only when it moved by a whole device pixel. The fill and the marker are clipped to the
// rounded box, so a value above 1 shows a full box and a marker above 1 is not seen.
class SmoothLevelBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kAnimationMs = 100;
    static constexpr qreal kMarkerHeight = 2.0;

    SmoothLevelBar(qreal width, qreal height, qreal value, qreal marker, QWidget *parent = nullptr);
    ~SmoothLevelBar() override;

    // The update hook: animates from the current input to `value`.
    void setValue(qreal value);
    qreal value() const { return _value; }
    void setMarker(qreal marker);
    qreal marker() const { return _marker; }

    // The colour the bar sits on. When it is opaque the bar paints its whole rectangle (the
    // corners outside the rounded box in this colour), so that a repaint of the bar does not
    // repaint the widgets behind it. Transparent (the default): the bar is drawn over its parent.
    void setBackdrop(const QColor &color);
    QColor backdrop() const { return _backdrop; }

    // The fraction drawn now (animated).
    qreal animatedValue() const { return _shown; }
    bool isAnimating() const { return _animating; }

    qreal borderRadius() const { return _borderRadius; }
    QRectF boxRect() const { return QRectF(0, 0, _width, _height); }
    // The rounded shape everything is clipped to.
    QPainterPath clipShape() const;
    // The fill and the marker line before clipping (the fill may reach above the box).
    QRectF fillRect() const;
    QRectF markerRect() const;
    // What remains of them inside the box (empty when clipped away).
    QRectF visibleFillRect() const { return fillRect().intersected(boxRect()); }
    QRectF visibleMarkerRect() const { return markerRect().intersected(boxRect()); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

Q_SIGNALS:
    void animationFinished();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    friend class BarFrameClock;
    // Eases from `from` to the input value.
    void _animate(qreal from);
    // A frame of the shared clock, `elapsedMs` after the animation started.
    void _advance(qint64 nowMs);
    void _show(qreal fraction);
    qreal _devicePixelRatio() const;
    int _fillDevicePixels(qreal fraction) const;
    // The device-pixel rows between two fill edges, as a widget rectangle to repaint.
    QRect _bandBetween(int edgeA, int edgeB) const;

    qreal _width;
    qreal _height;
    qreal _value;
    qreal _marker;
    qreal _borderRadius;
    qreal _shown = 0;
    mutable qreal _dpr = 0; // the device pixel ratio last painted at; 0 until then
    QColor _backdrop = Qt::transparent;
    bool _animating = false;
    qreal _from = 0;
    qint64 _startMs = 0;
};

} // namespace airdeck
