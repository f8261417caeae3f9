#pragma once

#include "uikit/action_button.h"
#include "uikit/kit_style.h"

#include <QColor>
#include <QSize>
#include <QString>

namespace airdeck {

class FloatingActionButton;

// A flat button with a text and an optional icon before it, in one of the kit's looks.
class KitButton : public ActionButton, public DrawsText {
    Q_OBJECT
public:
    enum class Look {
        filled,   // on-colour text on the primary-container colour
        outlined, // primary-container text and border on the on-colour
        text,     // primary-colour text on nothing (dialog buttons, links)
    };

    KitButton(Look look, const QString &text, const QString &icon, qreal fontSize, Action action,
              QWidget *parent = nullptr);

    Look look() const { return _look; }
    QString icon() const { return _icon; }
    qreal fontSize() const { return _fontSize; }
    void setLabel(const QString &text);
    // Another icon (a path, empty for none) in place of the current one.
    void setIcon(const QString &icon);

    QColor backgroundColor() const;
    QColor foregroundColor() const;
    QList<DrawnText> drawnTexts() const override;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    // The room between the button's edge and its text (left and right), for aligning the text
    // with labels beside it.
    static int horizontalPadding();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Look _look;
    QString _icon;
    qreal _fontSize;
};

// An 18 × 18 colour swatch (corner radius 4.5) that runs its action when tapped.
class ColorBlockButton : public ActionButton {
    Q_OBJECT
public:
    static constexpr int kSize = 18;

    ColorBlockButton(const QColor &color, Action action, QWidget *parent = nullptr);

    QColor color() const { return _color; }
    void setColor(const QColor &color);

    QSize sizeHint() const override { return QSize(kSize, kSize); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor _color;
};

// The program's button builders. An absent (empty) action gives a disabled button; an empty
// icon path gives no icon.
class ButtonFactory {
public:
    // A flat filled button of exactly `size`: text size 16 in the on-colour on the
    // primary-container colour, the icon (if any) before the text.
    static KitButton *buildFilledButton(QWidget *parent, const QString &text, QSize size, const QString &icon,
                                        ActionButton::Action action);
    // An outlined button: primary-container border and text, corner radius 6, padding 14 × 6,
    // text size 16 on the on-colour.
    static KitButton *buildOutlinedButton(QWidget *parent, const QString &text, const QString &icon,
                                          ActionButton::Action action);
    // A flat text button in the primary colour (dialog buttons, links).
    static KitButton *buildTextButton(QWidget *parent, const QString &text, qreal fontSize,
                                      ActionButton::Action action);
    static FloatingActionButton *buildIconFAB(int size, const QString &icon, ActionButton::Action action,
                                              QWidget *parent = nullptr);
    static ColorBlockButton *buildColorBlockButton(const QColor &color, ActionButton::Action action,
                                                   QWidget *parent = nullptr);
};

} // namespace airdeck
