#pragma once

#include <QTimer>
#include <QWidget>

namespace airdeck {

// An integer level as a column of cells that fill from the bottom one cell at a time.
//
// The bar moves its displayed value one cell every 50 ms towards its input value. A new input
// (setValue) restarts the stepping from the PREVIOUS input value, not from what is on screen, so
// a change of k cells always takes k steps; setting the same value again finishes any running
// stepping at once.
class IntervalLevelBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kStepIntervalMs = 50;

    IntervalLevelBar(int value, int blockCount, qreal width, QWidget *parent = nullptr);
    ~IntervalLevelBar() override;

    // The update hook: the parent hands over a new input value; the old one is the current input.
    void setValue(int value);
    int value() const { return _value; }

    // A new cell width (the parent's layout changed); the stepping goes on undisturbed.
    void setBarWidth(qreal width);
    qreal barWidth() const { return _width; }
    int blockCount() const { return _blockCount; }

    // What is on screen: the number of lit cells is min(displayed, block count).
    int displayedValue() const { return _displayedValue; }
    int litCellCount() const;
    int step() const { return _step; }
    bool isStepping() const { return _timer.isActive(); }

    qreal blockHeight() const { return _blockHeight; }
    qreal blockPadding() const { return _blockPadding; }
    qreal blockBorderRadius() const { return _blockBorderRadius; }
    // Cell `cell` (0 = bottom) in widget coordinates.
    QRectF cellRect(int cell) const;

    // The colour the bar sits on. When it is opaque the bar paints its whole rectangle, so that a
    // repaint of the bar does not repaint the widgets behind it. Transparent by default.
    void setBackdrop(const QColor &color);
    QColor backdrop() const { return _backdrop; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

Q_SIGNALS:
    // Every change of the displayed value, in order.
    void displayedValueChanged(int displayed);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void reCalculateSize();
    void _startUpdateTimer();
    void _cancelTimer();
    void _onTick();
    void _setDisplayed(int displayed);

    int _value;
    int _blockCount;
    qreal _width;
    qreal _blockHeight = 0;
    qreal _blockPadding = 0;
    qreal _blockBorderRadius = 0;
    int _displayedValue = 0;
    int _step = 1;
    QColor _backdrop = Qt::transparent;
    QTimer _timer;
};

} // namespace airdeck
