#pragma once

#include <QColor>
#include <QRectF>
#include <QSizeF>
#include <QString>

class QPainter;

namespace airdeck {

// The off-scale marker of the RF monitor chart: a filled circle of the marker's size in its
// colour with the symbol ("↑") in white, semi-bold, centred over it. A point above the plot's top
// edge is drawn 10 pixels below that edge instead, so that a value beyond the scale stays in
// sight.
class SymbolPainter {
public:
    static constexpr qreal kDefaultSize = 20;
    static constexpr qreal kTopInset = 10;

    explicit SymbolPainter(QString symbol = QStringLiteral("\u2191"), QColor color = Qt::black,
                           qreal size = kDefaultSize);

    QString symbol() const { return _symbol; }
    QColor color() const { return _color; }
    qreal size() const { return _size; }

    // Where the marker of a point at `position` is drawn within a plot area.
    QPointF placement(const QPointF &position, const QRectF &plotArea) const;
    // Draws the marker of a point at `position` (in the painter's coordinates).
    void draw(QPainter &painter, const QPointF &position, const QRectF &plotArea) const;
    // The size of the symbol's text at the marker's size.
    QSizeF getSize() const;

    bool operator==(const SymbolPainter &other) const
    {
        return _symbol == other._symbol && _color == other._color && _size == other._size;
    }

private:
    QString _symbol;
    QColor _color;
    qreal _size;
};

} // namespace airdeck
