#include "views/shell/application.h"

#include "l10n/app_localizations.h"
#include "uikit/accessibility.h"
#include "uikit/icons.h"
#include "uikit/scroll_bar_style.h"
#include "uikit/svg_painter.h"

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QStyleFactory>

namespace airdeck {

QString Application::title()
{
    return AppLocalizations::of().appTitle();
}

QIcon Application::windowIcon()
{
    // Rendered from the program's own picture at the sizes window managers ask for, so no image
    // plug-in is needed.
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        icon.addPixmap(QPixmap::fromImage(SvgPainter::render(icons::appIcon(), QSizeF(size, size), 1.0)));
    }
    return icon;
}

QString Application::demoTitle()
{
    return title() + QStringLiteral(" \u2014 ") + AppLocalizations::of().demoMark();
}

QList<QLocale> Application::supportedLocales()
{
    return {QLocale(QLocale::English), QLocale(QLocale::Chinese),
            QLocale(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::AnyTerritory)};
}

void Application::apply(QApplication &app)
{
    app.setApplicationName(QStringLiteral("Airdeck"));
    app.setApplicationDisplayName(title());
    app.setWindowIcon(windowIcon());
    app.setOrganizationName(QStringLiteral("VOKRA"));
    app.setApplicationVersion(QStringLiteral(AIRDECK_VERSION));
    // The installed desktop entry's name (without ".desktop"): the window system matches the
    // window to the menu entry and its icon by it.
    app.setDesktopFileName(QStringLiteral("com.vokra.airdeck"));
    // Fusion with the theme's scroll bars drawn by the style (no application-wide style sheet:
    // see ScrollBarStyle).
    app.setStyle(new ScrollBarStyle(QStyleFactory::create(QStringLiteral("Fusion"))));
    app.setPalette(Theme::palette());
    // Menus on the accessibility bus, group frames and alerts with their roles.
    Accessibility::install();
}

} // namespace airdeck
