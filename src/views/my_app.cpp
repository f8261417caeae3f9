/*
 * Sets the application's fixed identity and look: a localized title, the offered locales in a
 * fixed order, and, in apply, the names, version, Fusion style, palette and scroll-bar style sheet
 * on the QApplication.
 */
#include "views/my_app.h"

#include "l10n/app_localizations.h"

#include <QApplication>
#include <QStyleFactory>

QString MyApp::title()
{
    return AppLocalizations::of().appTitle();
}

QList<QLocale> MyApp::supportedLocales()
{
    // The third entry differs from the second only by naming the simplified Han script.
    return {QLocale(QLocale::English), QLocale(QLocale::Chinese),
            QLocale(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::AnyTerritory)};
}

void MyApp::apply(QApplication &app)
{
    app.setApplicationName(QStringLiteral("Airdeck"));
    app.setApplicationDisplayName(title());
    app.setOrganizationName(QStringLiteral("VOKRA"));
    app.setApplicationVersion(QStringLiteral(AIRDECK_VERSION));
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    app.setPalette(XoTheme::palette());
    app.setStyleSheet(XoTheme::scrollBarStyleSheet());
}
