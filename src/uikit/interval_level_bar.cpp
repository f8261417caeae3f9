/*
 * Draws a vertical level meter of _blockCount rounded cells stacked from the bottom, with the
 * lowest _displayedValue cells lit. A QTimer steps _displayedValue by _step, one unit per tick,
 * toward _value, and _onTick stops it on arrival. setValue, the constructor and the destructor
 * start or cancel that timer. reCalculateSize derives the cell sizes from the bar width, and
 * _setDisplayed repaints only the cells whose state changed before emitting displayedValueChanged.
 */
#include "uikit/interval_level_bar.h"

#include "uikit/kit_style.h"

#include <QPainter>

#include <cmath>

namespace airdeck {

// A negative blockCount becomes 0 cells. The display starts at 0 and climbs to the initial value.
IntervalLevelBar::IntervalLevelBar(int value, int blockCount, qreal width, QWidget *parent)
    : QWidget(parent), _value(value), _blockCount(qMax(0, blockCount)), _width(width)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TranslucentBackground);
    _timer.setInterval(kStepIntervalMs);
    _timer.setTimerType(Qt::PreciseTimer);
    connect(&_timer, &QTimer::timeout, this, &IntervalLevelBar::_onTick);

    reCalculateSize();
    _displayedValue = 0;
    _step = 1;
    if (_value > 0) {
        _startUpdateTimer();
    }
}

IntervalLevelBar::~IntervalLevelBar()
{
    _cancelTimer();
}

void IntervalLevelBar::setValue(int value)
{
    const int old = _value;
    _value = value;
    _cancelTimer();
    reCalculateSize();
    // The display first jumps to the previous target, cutting short any running animation, then
    // steps from there. Going from 3 to 7 shows 3, then 4, 5, 6 and 7 on successive ticks, and the
    // next tick stops the timer.
    _setDisplayed(old);
    if (old > value) {
        _step = -1;
        _startUpdateTimer();
    } else if (old < value) {
        _step = 1;
        _startUpdateTimer();
    } else {
        _setDisplayed(value);
    }
}

void IntervalLevelBar::setBarWidth(qreal width)
{
    if (qFuzzyCompare(width, _width)) {
        return;
    }
    _width = width;
    reCalculateSize();
    updateGeometry();
    update();
}

void IntervalLevelBar::setBackdrop(const QColor &color)
{
    if (color == _backdrop) {
        return;
    }
    _backdrop = color;
    // A fully opaque backdrop is painted over the whole rect, so the widget declares it paints
    // every pixel. Any other backdrop keeps the background translucent.
    const bool opaque = color.alpha() == 255;
    setAttribute(Qt::WA_TranslucentBackground, !opaque);
    setAttribute(Qt::WA_OpaquePaintEvent, opaque);
    update();
}

int IntervalLevelBar::litCellCount() const
{
    // Clamping keeps displayed values below 0 or above the cell count from widening the repaint
    // area.
    return qBound(0, _displayedValue, _blockCount);
}

QRectF IntervalLevelBar::cellRect(int cell) const
{
    // Each cell has one padding above it; cell 0 sits on the bottom edge.
    const qreal pitch = _blockHeight + _blockPadding;
    const qreal total = _blockCount * pitch;
    // With width 10 the cells are 6.05 high with 0.9 padding, a pitch of 6.95. With 5 cells the
    // total is 34.75, and cell 0 spans y 28.7 to 34.75.
    return QRectF(0, total - (cell + 1) * pitch + _blockPadding, _width, _blockHeight);
}

QSize IntervalLevelBar::sizeHint() const
{
    // Rounded up so a partial last pixel row is not clipped: the 5-cell, width-10 bar asks for 10
    // × 35.
    return QSize(static_cast<int>(std::ceil(_width)),
                 static_cast<int>(std::ceil(_blockCount * (_blockHeight + _blockPadding))));
}

void IntervalLevelBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    if (_backdrop.alpha() > 0) {
        p.fillRect(rect(), _backdrop);
    }
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QColor lit = KitStyle::levelCyan();
    const QColor unlit = KitStyle::levelGrey();
    for (int i = 0; i < _blockCount; ++i) {
        p.setBrush(i < _displayedValue ? lit : unlit);
        p.drawRoundedRect(cellRect(i), _blockBorderRadius, _blockBorderRadius);
    }
}

void IntervalLevelBar::reCalculateSize()
{
    _blockHeight = _width * 0.605;
    _blockPadding = _width * 0.09;
    _blockBorderRadius = _width * 0.09;
}

void IntervalLevelBar::_startUpdateTimer()
{
    _timer.start();
}

void IntervalLevelBar::_cancelTimer()
{
    _timer.stop();
}

void IntervalLevelBar::_onTick()
{
    // The direction check also stops the timer if _value was passed or reached.
    if ((_step == 1 && _displayedValue < _value) || (_step == -1 && _displayedValue > _value)) {
        _setDisplayed(_displayedValue + _step);
    } else {
        _cancelTimer();
    }
}

void IntervalLevelBar::_setDisplayed(int displayed)
{
    if (displayed == _displayedValue) {
        return;
    }
    const int litBefore = litCellCount();
    _displayedValue = displayed;
    const int litAfter = litCellCount();
    if (litAfter != litBefore) {
        // Only the cells that changed, with a pixel of slack for their antialiased edges.
        const QRectF changed = cellRect(qMin(litBefore, litAfter)).united(cellRect(qMax(litBefore, litAfter) - 1));
        update(changed.toAlignedRect().adjusted(-1, -1, 1, 1));
    }
    // Emitted on every displayed step, including steps above the cell count that change nothing on
    // screen.
    Q_EMIT displayedValueChanged(displayed);
}

} // namespace airdeck
