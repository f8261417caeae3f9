// Renders the program's icon (an SVG picture) as PNG files of the sizes a desktop's icon theme
// asks for, with the same renderer as the window icon, so that the menu shows what the window
// shows. A build-time tool: no display is needed.
//
//   airdeck-render-icon SVG OUTPUT_DIR NAME SIZE...
//
// writes OUTPUT_DIR/<SIZE>x<SIZE>/apps/NAME.png for every SIZE. Exit status 1 when the picture
// cannot be read or a file cannot be written, 2 on a usage error.

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

int main(int argc, char *argv[])
{
    // Drawing into an image needs no window system: a build machine has none.
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 5) {
        std::fprintf(stderr, "usage: airdeck-render-icon SVG OUTPUT_DIR NAME SIZE...\n");
        return 2;
    }
    QSvgRenderer renderer(args.at(1));
    if (!renderer.isValid()) {
        std::fprintf(stderr, "airdeck-render-icon: cannot read %s\n", qPrintable(args.at(1)));
        return 1;
    }
    const QDir out(args.at(2));
    const QString name = args.at(3);
    for (qsizetype i = 4; i < args.size(); ++i) {
        bool ok = false;
        const int size = args.at(i).toInt(&ok);
        if (!ok || size < 8 || size > 1024) {
            std::fprintf(stderr, "airdeck-render-icon: not a size: %s\n", qPrintable(args.at(i)));
            return 2;
        }
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            // Centred and scaled to fit, keeping the picture's proportions.
            const QSizeF picture = QSizeF(renderer.defaultSize()).scaled(size, size, Qt::KeepAspectRatio);
            renderer.render(&painter,
                            QRectF(QPointF((size - picture.width()) / 2, (size - picture.height()) / 2), picture));
        }
        const QString folder = QStringLiteral("%1x%1/apps").arg(size);
        const QString file = out.filePath(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
        if (!out.mkpath(folder) || !image.save(file, "PNG")) {
            std::fprintf(stderr, "airdeck-render-icon: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
