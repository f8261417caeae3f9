#pragma once

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <optional>

class QPainter;

namespace airdeck {

// Draws SVG pictures sharply at any device pixel ratio: the picture is rendered once per size,
// ratio and tint into an image of device pixels and then blitted. A tint replaces every colour
// of the picture (keeping its alpha), which is how the white icons take a button's foreground.
class SvgPainter {
public:
    // Draws the picture scaled to fit `target` (aspect ratio kept, centred).
    static void paint(QPainter &painter, const QString &path, const QRectF &target,
                      std::optional<QColor> tint = std::nullopt);

    // The picture rendered to fit `logicalSize` at the given ratio (the image carries the ratio).
    // A null image when the file cannot be read.
    static QImage render(const QString &path, QSizeF logicalSize, qreal devicePixelRatio,
                         std::optional<QColor> tint = std::nullopt);

    // Whether the file exists and is a valid SVG document.
    static bool isValid(const QString &path);
};

// A widget showing one SVG picture scaled to fit its size (aspect ratio kept).
class SvgImage : public QWidget {
    Q_OBJECT
public:
    SvgImage(const QString &path, QSize size, QWidget *parent = nullptr, std::optional<QColor> tint = std::nullopt);

    QString path() const { return _path; }
    void setPath(const QString &path);
    void setTint(std::optional<QColor> tint);

    QSize sizeHint() const override { return _size; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _path;
    QSize _size;
    std::optional<QColor> _tint;
};

} // namespace airdeck
