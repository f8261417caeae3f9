#pragma once

#include "uikit/theme.h"

#include <QColor>
#include <QList>
#include <QLocale>
#include <QString>

class QApplication;
class QIcon;

namespace airdeck {

// The application object's fixed settings: title, locales, and the UI kit's theme (Theme)
// applied to the whole program.
class Application {
public:
    // The window title, from the text catalogue.
    static QString title();
    // The window title on the simulated receivers: the title with the "DEMO" mark.
    static QString demoTitle();
    // The program's icon, set on every window.
    static QIcon windowIcon();

    // The theme's colours, as the UI kit draws them.
    static QColor primary() { return Theme::primary(); }
    static QColor background() { return Theme::background(); }
    static QColor surface() { return Theme::surface(); }
    static QColor primaryContainer() { return Theme::primaryContainer(); }
    static QColor onPrimaryContainer() { return Theme::onPrimaryContainer(); }
    static QColor onSurface() { return Theme::onSurface(); }
    static QColor secondary() { return Theme::secondary(); }
    static QColor error() { return Theme::error(); }

    // en, zh, zh with script Hans, in this order.
    static QList<QLocale> supportedLocales();

    // Applies the theme's palette and scroll bars, the style and the application name.
    static void apply(QApplication &app);
};

} // namespace airdeck
