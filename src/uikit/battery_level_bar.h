#pragma once

#include <QColor>
#include <QWidget>

namespace airdeck {

// The transmitter battery level (0..5) as five stacked cells in a battery outline with a
// terminal cap on top. The lit cells are the bottom `level` ones, all in one colour chosen by
// the level (1 red, 2 yellow, 3..5 green); a level outside 1..5 lights none.
class BatteryLevelBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCellCount = 5;

    BatteryLevelBar(qreal blockHeight, int level, qreal width, QWidget *parent = nullptr);

    int level() const { return _level; }
    // Repaints only when the level changes.
    void setLevel(int level);

    qreal blockHeight() const { return _blockHeight; }
    qreal blockWidth() const { return _width; }
    qreal blockPadding() const { return _width * 0.118; }
    qreal blockBorderRadius() const { return _width * 0.118; }
    qreal contactWidth() const { return _width * 0.176; }
    qreal marginContact() const { return (_width - contactWidth()) / 2; }

    // Whether cell `cell` (0 = bottom .. 4 = top) is lit at `level`.
    static bool isCellLit(int cell, int level);
    // The colour of the lit cells at `level` (transparent when none is lit).
    static QColor levelColor(int level);
    // The colour cell `cell` is drawn in now (transparent when unlit).
    QColor cellColor(int cell) const;
    int litCellCount() const;

    // Geometry, in widget coordinates: the outline, a cell, and the terminal cap.
    QRectF outlineRect() const;
    QRectF cellRect(int cell) const;
    QRectF capRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qreal _blockHeight;
    int _level;
    qreal _width;
};

} // namespace airdeck
