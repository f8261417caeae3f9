/*
 * Renders SVG files into device-pixel images and draws them fitted inside a rectangle. rendererFor
 * keeps one parsed renderer per path for the life of the process. paint fits the picture, looks up
 * a QPixmapCache entry keyed by path, fitted size, device ratio and tint, renders through render
 * on a miss, then blits the result. SvgImage is a fixed-size widget that repaints through paint
 * whenever its path or tint changes.
 */
#include "uikit/svg_painter.h"

#include "platform/log.h"

#include <QHash>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

#include <memory>

namespace airdeck {

namespace {
const Logger &log()
{
    static const Logger l = Log::getLogger(QStringLiteral("airdeck.uikit"));
    return l;
}

// One parsed renderer per file, for the life of the process (pictures are compiled in).
QSvgRenderer *rendererFor(const QString &path)
{
    static QHash<QString, std::shared_ptr<QSvgRenderer>> renderers;
    auto it = renderers.find(path);
    if (it == renderers.end()) {
        auto renderer = std::make_shared<QSvgRenderer>(path);
        if (!renderer->isValid()) {
            log().w(QStringLiteral("cannot read picture %1").arg(path));
        }
        // Unreadable files are stored too, so a bad path is parsed and warned about only once.
        it = renderers.insert(path, renderer);
    }
    // An invalid renderer yields null, which every caller here treats as nothing to draw.
    return it.value()->isValid() ? it.value().get() : nullptr;
}

// Scales with the aspect ratio kept and centres the result. For example, a 24x12 picture in a
// 48x48 target gives 48x24 at y 12. An empty default size uses the whole target.
QRectF fitted(QSizeF picture, const QRectF &target)
{
    if (picture.isEmpty()) {
        return target;
    }
    const QSizeF size = picture.scaled(target.size(), Qt::KeepAspectRatio);
    return QRectF(target.center() - QPointF(size.width() / 2, size.height() / 2), size);
}
} // namespace

QImage SvgPainter::render(const QString &path, QSizeF logicalSize, qreal devicePixelRatio, std::optional<QColor> tint)
{
    QSvgRenderer *renderer = rendererFor(path);
    if (!renderer || logicalSize.isEmpty()) {
        return {};
    }
    // For example, 24x24 logical at ratio 1.5 gives 36x36 pixels. Very small sizes can round to
    // empty, which the next check rejects.
    const QSize pixels((logicalSize * devicePixelRatio).toSize());
    if (pixels.isEmpty()) {
        return {};
    }
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage is uninitialised. The tint step relies on alpha, so everything outside the
    // picture must start fully transparent.
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        renderer->render(&p, fitted(renderer->defaultSize(), QRectF(QPointF(0, 0), QSizeF(pixels))));
        if (tint) {
            // SourceIn keeps the alpha drawn so far and takes the colour from the tint.
            p.setCompositionMode(QPainter::CompositionMode_SourceIn);
            p.fillRect(image.rect(), *tint);
        }
    }
    // With the ratio set on the image, a painter draws it at logicalSize rather than at its pixel
    // size.
    image.setDevicePixelRatio(devicePixelRatio);
    return image;
}

void SvgPainter::paint(QPainter &painter, const QString &path, const QRectF &target, std::optional<QColor> tint)
{
    QSvgRenderer *renderer = rendererFor(path);
    if (!renderer || target.isEmpty()) {
        return;
    }
    const QRectF rect = fitted(renderer->defaultSize(), target);
    // A painter without a device falls back to ratio 1.
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // The key uses the full ARGB value, so tints differing only in alpha get separate entries.
    const QString tintKey = tint ? QString::number(tint->rgba(), 16) : QStringLiteral("none");
    const QString key =
        QStringLiteral("xo-svg|%1|%2x%3|%4|%5").arg(path).arg(rect.width()).arg(rect.height()).arg(ratio).arg(tintKey);
    QPixmap pixmap;
    if (!QPixmapCache::find(key, &pixmap)) {
        pixmap = QPixmap::fromImage(render(path, rect.size(), ratio, tint));
        QPixmapCache::insert(key, pixmap);
    }
    // The pixmap carries the ratio, so drawing it at the top-left covers exactly rect.
    painter.drawPixmap(rect.topLeft(), pixmap);
}

bool SvgPainter::isValid(const QString &path)
{
    return rendererFor(path) != nullptr;
}

SvgImage::SvgImage(const QString &path, QSize size, QWidget *parent, std::optional<QColor> tint)
    : QWidget(parent), _path(path), _size(size), _tint(tint)
{
    setFixedSize(size);
    setAttribute(Qt::WA_TranslucentBackground);
}

void SvgImage::setPath(const QString &path)
{
    if (path == _path) {
        return;
    }
    _path = path;
    update();
}

void SvgImage::setTint(std::optional<QColor> tint)
{
    if (tint == _tint) {
        return;
    }
    _tint = tint;
    update();
}

void SvgImage::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // rect() is the widget's logical rectangle, so the picture fits the widget's size.
    SvgPainter::paint(p, _path, rect(), _tint);
}

} // namespace airdeck
