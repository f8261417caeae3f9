#pragma once

#include "uikit/action_button.h"

namespace airdeck {

// A square icon button: size × size, corner radius 6, filled with the primary-container colour
// (black 26 % without an action), the icon centred, a touch ripple, the action on tap.
class FloatingActionButton : public ActionButton {
    Q_OBJECT
public:
    static constexpr qreal kCornerRadius = 6.0;

    FloatingActionButton(int size, Action action, const QString &icon, QWidget *parent = nullptr);

    QString icon() const { return _icon; }
    void setIconPath(const QString &icon);
    QColor fillColor() const;

    QSize sizeHint() const override { return QSize(_size, _size); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int _size;
    QString _icon;
};

} // namespace airdeck
