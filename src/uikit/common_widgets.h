#pragma once

#include "uikit/action_button.h"
#include "uikit/kit_style.h"
#include "uikit/state_binding.h"

#include <QColor>
#include <QList>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>

class QMenu;
class QPainter;

namespace airdeck {

class ChannelState;
class LoadingText;

// A channel address ("01".."64") in bold monospace on a rounded box, scaled to fit: white, or
// black on a fill too light for white (the offline slot's error colour).

class AddressLabel : public QWidget, public DrawsText {
    Q_OBJECT
public:
    AddressLabel(const QString &text, int width, int height, const QColor &background, QWidget *parent = nullptr);

    QString text() const { return _text; }
    void setText(const QString &text);
    QColor background() const { return _background; }
    void setBackground(const QColor &background);
    // The colour the text is drawn in on the background.
    QColor textColor() const { return KitStyle::readableOn(_background); }
    QList<DrawnText> drawnTexts() const override { return {{_text, textColor(), _background}}; }
    // The pixel size the text is drawn at: as high as the box allows, shrunk to fit its width.
    qreal fittedFontSize() const;
    static qreal fittedFontSize(QSizeF box, const QString &text);
    // Draws a label as this widget does, into a box of another widget (which then needs no child
    // widget for it).
    static void paint(QPainter &painter, const QRectF &box, const QString &text, const QColor &background);

    QSize sizeHint() const override { return size(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _text;
    QColor _background;
};

// A text centred in black on a coloured box; a rolling digit (LoadingText) while the text is
// not known yet.
class ColorBackgroundLabel : public QWidget, public DrawsText {
    Q_OBJECT
public:
    ColorBackgroundLabel(int width, const std::optional<QString> &text, const QColor &color, QWidget *parent = nullptr);

    std::optional<QString> text() const { return _text; }
    // Absent text shows the loading placeholder.
    void setText(const std::optional<QString> &text);
    QColor color() const { return _color; }
    void setColor(const QColor &color);
    // Black, or white on a colour too dark for black.
    QColor textColor() const { return KitStyle::readableOn(_color, Qt::black); }
    QList<DrawnText> drawnTexts() const override;
    // The placeholder while the text is absent, else null.
    LoadingText *loadingText() const { return _loading; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void _placeLoading();
    void _syncLoading();

    int _width;
    std::optional<QString> _text;
    QColor _color;
    LoadingText *_loading = nullptr;
};

// A square button showing the muted-speaker picture. Busy: greyed, no action. Muted: amber.
// Otherwise the primary-container colour.
class MuteButton : public ActionButton {
    Q_OBJECT
public:
    MuteButton(bool muted, bool busy, int size, Action action, QWidget *parent = nullptr);

    // The rebuild hook.
    void setState(bool muted, bool busy, Action action);
    bool isMuted() const { return _muted; }
    bool isBusy() const { return _busy; }
    QColor fillColor() const;

    QSize sizeHint() const override { return QSize(_size, _size); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool _muted;
    bool _busy;
    int _size;
};

// An antenna choice ("A", "B", "Diversity"): highlighted when selected, optionally with the
// text turned a quarter turn (clockwise).
class AntennaButton : public ActionButton, public DrawsText {
    Q_OBJECT
public:
    AntennaButton(const QString &text, QSize size, bool selected, bool rotated, Action action,
                  QWidget *parent = nullptr);

    bool isSelected() const { return _selected; }
    void setSelected(bool selected);
    bool isRotated() const { return _rotated; }
    QColor fillColor() const;
    QColor textColor() const;
    QList<DrawnText> drawnTexts() const override { return {{text(), textColor(), fillColor()}}; }

    QSize sizeHint() const override { return size(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool _selected;
    bool _rotated;
};

// The antenna choice of a QAV-8 channel: "A", the turned "Diversity", "B" in a column. It
// follows the antenna setting of the channel state it is given (held weakly) and writes the
// choice through it. Without a channel state, "Diversity" is highlighted and the buttons do
// nothing.
class AntennaGroup : public QWidget {
    Q_OBJECT
public:
    AntennaGroup(int address, std::weak_ptr<ChannelState> channelState, QWidget *parent = nullptr);

    int address() const { return _address; }
    // Whether a channel state backs the group (else it only shows "Diversity").
    bool isLive() const { return _binding.isBound(); }
    AntennaButton *buttonA() const { return _a; }
    AntennaButton *buttonDiversity() const { return _diversity; }
    AntennaButton *buttonB() const { return _b; }

private:
    void _sync();

    int _address;
    AntennaButton *_a = nullptr;
    AntennaButton *_diversity = nullptr;
    AntennaButton *_b = nullptr;
    StateBinding<ChannelState> _binding{this, [this] { _sync(); }};
};

// One entry of a pop-up menu: the value it stands for and its text.
struct PopupMenuItem {
    int value;
    QString text;
    bool operator==(const PopupMenuItem &) const = default;
};

// The shared control builders of the screens. A builder with an action gives a disabled control
// when the action is empty.
class CommonWidgets {
public:
    static constexpr int kPopupItemHeight = 48;

    // A width × height box (corner radius 6) in `background`, the text white, bold, monospace,
    // scaled to fit.
    static AddressLabel *buildAddressLabel(const QString &text, int width, int height,
                                           const QColor &background = Qt::black, QWidget *parent = nullptr);

    // A box of that width (corner radius 4, padding 6 × 2) in `color`, the text centred in black
    // 16; a rolling digit while the text is absent.
    static ColorBackgroundLabel *buildColorBgLabel(int width, const std::optional<QString> &text, const QColor &color,
                                                   QWidget *parent = nullptr);

    // size × size, corner radius size / 6, the muted-speaker picture.
    static MuteButton *buildMuteButton(QWidget *parent, bool muted, bool busy, int size, ActionButton::Action action);

    // A box of `size` (corner radius 6) with the text (16) centred; selected: primary container
    // with the on-colour, otherwise light grey with dark teal.
    static AntennaButton *buildAntennaButton(QWidget *parent, const QString &text, QSize size, bool selected,
                                             ActionButton::Action action);
    // As buildAntennaButton, 27 × 120, with "Diversity" turned a quarter turn.
    static AntennaButton *buildRotate90AntennaButton(QWidget *parent, bool selected, ActionButton::Action action);
    // A column: "A" (27 × 27), 4 px, "Diversity", 4 px, "B" (27 × 27), 20 px, bound to the
    // channel state of `address` that the caller hands in (none: inert, "Diversity" shown).
    static AntennaGroup *buildVerticalAntennaGroupForModel8(int address, std::weak_ptr<ChannelState> channelState,
                                                            QWidget *parent = nullptr);

    // One entry per text, in order, valued 1, 2, 3 …. With a selected number (not -1) the entry
    // of that value is prefixed "⦿ " and every other one with the ideographic space U+3000 so
    // that the texts line up.
    static QList<PopupMenuItem> createPopupMenuItems(const QStringList &items, int selected = -1);
    // Adds the entries to `menu` (each action's data() is its value) in the menu's look: 48 high,
    // bold black 16 on white.
    static void fillPopupMenu(QMenu *menu, const QList<PopupMenuItem> &items);
    // Shows the entries at a pointer position and waits; the chosen value, or nothing.
    static std::optional<int> showPopupMenu(QWidget *parent, const QPoint &globalPos, const QStringList &items,
                                            int selected = -1);
    // Where a menu opened from a button appears: under the button's bottom-left corner (global).
    static QPoint popupPositionUnder(const QWidget *anchor);
    // Shows a menu of entries under its button, whether it was opened with the mouse or the
    // keyboard, named for screen readers; the chosen value, or nothing.
    static std::optional<int> showMenuUnder(QWidget *anchor, const QList<PopupMenuItem> &items,
                                            const QString &accessibleName);
};

} // namespace airdeck
