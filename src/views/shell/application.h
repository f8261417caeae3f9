#pragma once

#include "uikit/theme.h"

#include <QColor>
#include <QList>
#include <QLocale>
#include <QString>

class QApplication;
class QIcon;

// The application object's fixed settings: title, locales, and the UI kit's theme (XoTheme)
// applied to the whole program.
class MyApp {
public:
    // The window title, from the text catalogue.
    static QString title();
    // The window title on the simulated receivers: the title with the "DEMO" mark.
    static QString demoTitle();
    // The program's icon, set on every window.
    static QIcon windowIcon();

    // The theme's colours, as the UI kit draws them.
    static QColor primary() { return XoTheme::primary(); }
    static QColor background() { return XoTheme::background(); }
    static QColor surface() { return XoTheme::surface(); }
    static QColor primaryContainer() { return XoTheme::primaryContainer(); }
    static QColor onPrimaryContainer() { return XoTheme::onPrimaryContainer(); }
    static QColor onSurface() { return XoTheme::onSurface(); }
    static QColor secondary() { return XoTheme::secondary(); }
    static QColor error() { return XoTheme::error(); }

    // en, zh, zh with script Hans, in this order.
    static QList<QLocale> supportedLocales();

    // Applies the theme's palette and scroll bars, the style and the application name.
    static void apply(QApplication &app);
};
