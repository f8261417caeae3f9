#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

namespace airdeck {

// The console's theme: the dark colour scheme, the scroll bars and the monospaced font. The UI kit
// draws with it; the application object applies it to the whole program (Application::apply).
class Theme {
public:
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

    // The widget palette of the dark scheme.
    static QPalette palette();

    // Scroll bars: thickness 12, corner radius 4, thumb 0xFF47B2CD, minimum thumb length 100.
    static QString scrollBarStyleSheet();

    // The monospaced font: Noto Mono when installed, else the system fixed font.
    static QString monoFontFamily();
};

} // namespace airdeck
