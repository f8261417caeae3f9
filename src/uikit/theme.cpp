/*
 * Builds the dark scheme's widget palette from Theme's colour accessors plus a few fixed shades, a
 * style sheet for scroll bars, and the monospaced font family. Every function is static and builds
 * a fresh value on each call.
 */
#include "uikit/theme.h"

#include <QFontDatabase>

namespace airdeck {

QPalette Theme::palette()
{
    // Starts from a default QPalette, so roles not set here keep Qt's defaults.
    QPalette p;
    // setColor without a group sets every colour group, Disabled included. The Disabled calls at
    // the end come after these so that they override them.
    p.setColor(QPalette::Window, background());
    p.setColor(QPalette::Base, QColor::fromRgba(0xFF202526));
    p.setColor(QPalette::AlternateBase, QColor::fromRgba(0xFF252B2C));
    p.setColor(QPalette::WindowText, onSurface());
    p.setColor(QPalette::Text, onSurface());
    p.setColor(QPalette::Button, QColor::fromRgba(0xFF2B3133));
    p.setColor(QPalette::ButtonText, onSurface());
    p.setColor(QPalette::Highlight, primary());
    p.setColor(QPalette::HighlightedText, onPrimaryContainer());
    p.setColor(QPalette::ToolTipBase, QColor::fromRgba(0xFF2B3133));
    p.setColor(QPalette::ToolTipText, onSurface());
    p.setColor(QPalette::PlaceholderText, QColor::fromRgba(0xFF8A9293));
    p.setColor(QPalette::Link, primary());
    // Disabled texts stay readable (at least 4.5:1 on the dialogs and cards).
    p.setColor(QPalette::Disabled, QPalette::Text, QColor::fromRgba(0xFF9AA2A3));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor::fromRgba(0xFF9AA2A3));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor::fromRgba(0xFF9AA2A3));
    return p;
}

QString Theme::scrollBarStyleSheet()
{
    // Zero-size add-line and sub-line rules remove the arrow buttons, and the page areas show the
    // transparent track.
    return QStringLiteral("QScrollBar:vertical { width: 12px; background: transparent; margin: 0; }"
                          "QScrollBar:horizontal { height: 12px; background: transparent; margin: 0; }"
                          "QScrollBar::handle:vertical { background: #47B2CD; border-radius: 4px; min-height: 100px; }"
                          "QScrollBar::handle:horizontal { background: #47B2CD; border-radius: 4px; min-width: 100px; }"
                          "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }"
                          "QScrollBar::add-page, QScrollBar::sub-page { background: none; }");
}

QString Theme::monoFontFamily()
{
    const QStringList families = QFontDatabase::families();
    for (const QString &f : families) {
        // The case-insensitive match returns the family as the font database spells it.
        if (f.compare(QLatin1String("Noto Mono"), Qt::CaseInsensitive) == 0) {
            return f;
        }
    }
    // This is also used when the family list is empty.
    return QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
}

} // namespace airdeck
