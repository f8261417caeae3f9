/*
 * Draws the RF monitor chart's off-scale marker: `placement` moves a point that lies above the
 * plot area down to the top edge plus `kTopInset`, and `draw` paints a filled circle there with
 * the symbol centred over it in white. The text box comes from `getSize`, which builds the same
 * font that `draw` sets.
 */
#include "views/rfmonitor/symbol_painter.h"

#include "uikit/kit_style.h"

#include <QFontMetricsF>
#include <QPainter>

namespace airdeck {

SymbolPainter::SymbolPainter(QString symbol, QColor color, qreal size)
    : _symbol(std::move(symbol)), _color(std::move(color)), _size(size)
{}

QPointF SymbolPainter::placement(const QPointF &position, const QRectF &plotArea) const
{
    // Only y changes and x is kept, e.g. with a plot top of 30 a point at y 12 is drawn at y 40;
    // points inside or below the area stay where they are.
    if (position.y() < plotArea.top()) {
        return QPointF(position.x(), plotArea.top() + kTopInset);
    }
    return position;
}

void SymbolPainter::draw(QPainter &painter, const QPointF &position, const QRectF &plotArea) const
{
    const QPointF at = placement(position, plotArea);
    // Saving and restoring the painter keeps the caller's pen, brush, font and render hints as
    // they were after the marker is drawn.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(_color);
    painter.drawEllipse(at, _size / 2, _size / 2);
    const QFont font = KitStyle::font(_size, QFont::DemiBold);
    painter.setFont(font);
    painter.setPen(Qt::white);
    const QSizeF text = getSize();
    painter.drawText(QRectF(at.x() - text.width() / 2, at.y() - text.height() / 2, text.width(), text.height()),
                     Qt::AlignCenter, _symbol);
    painter.restore();
}

QSizeF SymbolPainter::getSize() const
{
    const QFontMetricsF metrics(KitStyle::font(_size, QFont::DemiBold));
    return QSizeF(metrics.horizontalAdvance(_symbol), metrics.height());
}

} // namespace airdeck
