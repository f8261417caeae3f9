#pragma once

#include <QColor>
#include <QList>
#include <QLocale>
#include <QString>

class QApplication;

// The application object's fixed settings: title, dark colour scheme, scroll bars, locales.
class MyApp {
public:
    static QString title() { return QStringLiteral("VOKRA Airdeck"); }

    // Dark scheme.
    static QColor primary() { return QColor::fromRgba(0xFF4DD9E6); }
    static QColor background() { return QColor::fromRgba(0xFF191C1D); }
    static QColor surface() { return QColor::fromRgba(0xFF191C1D); }
    // The theme has no separate primary container: it falls back to the primary colour.
    static QColor primaryContainer() { return primary(); }
    static QColor onPrimaryContainer() { return QColor::fromRgba(0xFF00363B); }
    static QColor onSurface() { return QColor::fromRgba(0xFFE1E3E3); }
    static QColor secondary() { return QColor::fromRgba(0xFFB1CBCE); }
    static QColor error() { return QColor::fromRgba(0xFFFFB4AB); }
    static constexpr int kThemeAnimationMs = 200;

    // Scroll bars: thickness 12, corner radius 4, thumb 0xFF47B2CD, minimum thumb length 100.
    static QString scrollBarStyleSheet();

    // en, zh, zh with script Hans, in this order.
    static QList<QLocale> supportedLocales();

    // Applies the palette, style sheet and application name.
    static void apply(QApplication &app);

    // The monospaced font: Noto Mono when installed, else the system fixed font.
    static QString monoFontFamily();
};
