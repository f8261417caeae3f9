#pragma once

#include <QColor>
#include <QFont>
#include <QString>

// Colours and fonts shared by the kit's components. Theme colours come from XoTheme; the fixed
// colours of the level bars, labels and buttons live here so that every screen draws them alike.
class XoKitStyle {
public:
    // The disabled rule: a control without an action is filled black at 26 % opacity.
    static QColor disabledFill() { return QColor(0, 0, 0, 66); }
    // Text and icons of a disabled control.
    static QColor disabledForeground() { return QColor::fromRgba(0xFF8A9293); }

    static QColor levelCyan() { return QColor::fromRgba(0xFF38DCF9); }
    static QColor levelGrey() { return QColor::fromRgba(0xFF848485); }
    static QColor markerRed() { return QColor::fromRgba(0xFFF44336); }
    static QColor amber() { return QColor::fromRgba(0xFFFF6F00); }
    static QColor messageGrey() { return QColor::fromRgba(0xFF9E9E9E); }
    static QColor lightGrey() { return QColor::fromRgba(0xFFD9D9D9); }
    static QColor darkTeal() { return QColor::fromRgba(0xFF1E4D54); }

    // Text on a coloured fill: the contrast ratio of two colours as the web accessibility guidelines
    // define it (1 to 21; 4.5 is the least for normal text). A translucent colour is first laid over
    // the colour below it (composite()).
    static double contrastRatio(const QColor &a, const QColor &b);
    static QColor composite(const QColor &over, const QColor &under);

    // A font of the given pixel size and weight in the application's sans-serif family.
    static QFont font(qreal pixelSize, QFont::Weight weight = QFont::Normal);
    // The same in the monospaced family ("NotoMono" when installed).
    static QFont monoFont(qreal pixelSize, QFont::Weight weight = QFont::Normal);
};
