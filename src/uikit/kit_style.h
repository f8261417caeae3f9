#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QString>

class QWidget;

namespace airdeck {

// A text that a widget draws itself (not through a QLabel) and the fill it draws it on; an
// invalid fill means what its parents paint behind it (KitStyle::fillBehind).
struct DrawnText {
    QString text;
    QColor color;
    QColor fill;
};

// A widget that draws texts on fills of its own tells what it draws now, so that the texts of a
// screen can be checked for their contrast (KitStyle::contrastRatio).
class DrawsText {
public:
    virtual ~DrawsText() = default;
    virtual QList<DrawnText> drawnTexts() const = 0;
};

// Colours and fonts shared by the kit's components. Theme colours come from Theme; the fixed
// colours of the level bars, labels and buttons live here so that every screen draws them alike.
class KitStyle {
public:
    // The disabled rule: a control without an action is filled black at 26 % opacity.
    static QColor disabledFill() { return QColor(0, 0, 0, 66); }
    // Text and icons of a disabled control (at least 4.5:1 on the disabled fill and the dialogs).
    static QColor disabledForeground() { return QColor::fromRgba(0xFF9AA2A3); }

    static QColor levelCyan() { return QColor::fromRgba(0xFF38DCF9); }
    static QColor levelGrey() { return QColor::fromRgba(0xFF848485); }
    static QColor markerRed() { return QColor::fromRgba(0xFFF44336); }
    static QColor amber() { return QColor::fromRgba(0xFFFF6F00); }
    // Red text on the dark surfaces (an offline address, "Delete"): at least 4.5:1 on the cards
    // and dialogs, where pure red reads at 3.3:1.
    static QColor readableRed() { return QColor::fromRgba(0xFFFF6E5A); }
    static QColor messageGrey() { return QColor::fromRgba(0xFF9E9E9E); }
    static QColor lightGrey() { return QColor::fromRgba(0xFFD9D9D9); }
    static QColor darkTeal() { return QColor::fromRgba(0xFF1E4D54); }

    // Text on a coloured fill: the contrast ratio of two colours as the web accessibility guidelines
    // define it (1 to 21; 4.5 is the least for normal text). A translucent colour is first laid over
    // the colour below it (composite()).
    static double contrastRatio(const QColor &a, const QColor &b);
    static QColor composite(const QColor &over, const QColor &under);
    // The least contrast of a text against its fill on every screen.
    static constexpr double kMinTextContrast = 4.5;
    // The text colour to draw on an opaque fill: `preferred` when it reaches kMinTextContrast
    // there, otherwise whichever of white and black contrasts more.
    static QColor readableOn(const QColor &fill, const QColor &preferred = Qt::white);
    // Marks the colour a widget paints itself in (as its palette window, and for fillBehind), so
    // that the transparent controls on it and the contrast check know what lies behind them.
    // (The application's style sheet stops palettes from passing to children, so a child's own
    // palette does not tell.)
    static void setFill(QWidget *widget, const QColor &fill);
    // What is painted behind a widget: the fill of the nearest of itself and its parents that set
    // one (setFill) or fills its background, else the application's window colour.
    static QColor fillBehind(const QWidget *widget);

    // A font of the given pixel size and weight in the application's sans-serif family.
    static QFont font(qreal pixelSize, QFont::Weight weight = QFont::Normal);
    // The same in the monospaced family ("NotoMono" when installed).
    static QFont monoFont(qreal pixelSize, QFont::Weight weight = QFont::Normal);
};

} // namespace airdeck
