/*
 * Draws a battery gauge from three numbers: the cell height, the cell width and the level. All
 * other geometry is derived from the width: the padding and the corner radius are 11.8 % of it and
 * the cap 17.6 %. outlineRect, cellRect and capRect compute the shapes, and sizeHint rounds the
 * outline up to whole pixels. paintEvent draws the outline, then the lit cells from the bottom up,
 * then the cap. setLevel compares the old and new lit state, so only a visible change triggers a
 * repaint.
 */
#include "uikit/battery_level_bar.h"

#include "uikit/kit_style.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace airdeck {

namespace {
const QColor kOutlineFill = QColor::fromRgba(0xFFB7B7B7);
const QColor kOutlineBorder = QColor::fromRgba(0xFF848485);
} // namespace

BatteryLevelBar::BatteryLevelBar(qreal blockHeight, int level, qreal width, QWidget *parent)
    : QWidget(parent), _blockHeight(blockHeight), _level(level), _width(width)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TranslucentBackground);
}

void BatteryLevelBar::setLevel(int level)
{
    if (level == _level) {
        return;
    }
    const QColor colorBefore = levelColor(_level);
    const int litBefore = litCellCount();
    _level = level;
    // Repaint when the number of lit cells changes, or when cells are lit and their colour
    // changes: going from 3 to 4 lights one more cell, while going from 6 to 7 lights none before
    // or after and skips the repaint.
    if (litBefore != litCellCount() || (litBefore > 0 && colorBefore != levelColor(_level))) {
        update();
    }
}

bool BatteryLevelBar::isCellLit(int cell, int level)
{
    // A level above 5 lights nothing rather than all five cells, and a level of zero or below
    // lights nothing because no cell index is below it.
    return cell < level && level <= kCellCount;
}

QColor BatteryLevelBar::levelColor(int level)
{
    switch (level) {
    case 1:
        return QColor::fromRgba(0xFFFF370C);
    case 2:
        return QColor::fromRgba(0xFFFCE300);
    case 3:
    case 4:
    case 5:
        return QColor::fromRgba(0xFF26B00E);
    default:
        return Qt::transparent;
    }
}

QColor BatteryLevelBar::cellColor(int cell) const
{
    return isCellLit(cell, _level) ? levelColor(_level) : QColor(Qt::transparent);
}

int BatteryLevelBar::litCellCount() const
{
    int n = 0;
    for (int i = 0; i < kCellCount; ++i) {
        n += isCellLit(i, _level) ? 1 : 0;
    }
    return n;
}

QRectF BatteryLevelBar::outlineRect() const
{
    // Below a top margin of one padding (room for the cap): border and inner padding of one
    // padding each around the column of cells.
    const qreal p = blockPadding();
    const qreal column = kCellCount * _blockHeight + (kCellCount - 1) * p;
    // With width 10 and cell height 4, p = 1.18 and the column is 5 * 4 + 4 * 1.18 = 24.72, which
    // gives an outline of 14.72 x 29.44 starting at y = 1.18.
    return QRectF(0, p, _width + 4 * p, column + 4 * p);
}

QRectF BatteryLevelBar::cellRect(int cell) const
{
    const qreal p = blockPadding();
    const QRectF outline = outlineRect();
    const qreal bottom = outline.bottom() - 2 * p;
    // Cells stack upward from two paddings above the outline's bottom: cell 0 ends there, and each
    // next cell sits one cell height plus one padding higher.
    const qreal top = bottom - (cell + 1) * _blockHeight - cell * p;
    return QRectF(outline.left() + 2 * p, top, _width, _blockHeight);
}

QRectF BatteryLevelBar::capRect() const
{
    const QRectF outline = outlineRect();
    // The cap is one padding tall in the top margin and is inset by marginContact on both sides,
    // so its width is 4 paddings plus contactWidth.
    return QRectF(outline.left() + marginContact(), 0, outline.width() - 2 * marginContact(), blockPadding());
}

QSize BatteryLevelBar::sizeHint() const
{
    const QRectF outline = outlineRect();
    return QSize(static_cast<int>(std::ceil(outline.width())), static_cast<int>(std::ceil(outline.bottom())));
}

void BatteryLevelBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal pad = blockPadding();

    // Outline: the border is drawn inside the outline rectangle.
    const QRectF outline = outlineRect().adjusted(pad / 2, pad / 2, -pad / 2, -pad / 2);
    p.setPen(QPen(kOutlineBorder, pad));
    p.setBrush(kOutlineFill);
    const qreal radius = 2 * blockBorderRadius();
    p.drawRoundedRect(outline, qMax(0.0, radius - pad / 2), qMax(0.0, radius - pad / 2));

    p.setPen(Qt::NoPen);
    for (int i = 0; i < kCellCount; ++i) {
        const QColor c = cellColor(i);
        // Unlit cells are skipped, so the outline's fill shows through.
        if (c.alpha() == 0) {
            continue;
        }
        p.setBrush(c);
        p.drawRoundedRect(cellRect(i), blockBorderRadius(), blockBorderRadius());
    }

    p.fillRect(capRect(), kOutlineBorder);
}

} // namespace airdeck
