#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QPointF>
#include <QVariantAnimation>

#include <functional>

class QPainterPath;

namespace airdeck {

// The base of the kit's buttons: a button painted by its subclass that runs an action when it
// is clicked (a press released over it, or the space key while it has focus).
//
// The disabled rule: a button without an action is disabled, so it ignores presses and its
// subclass draws it greyed (black at 26 %). Subclasses draw `isEnabled()` as that state.
class ActionButton : public QAbstractButton {
    Q_OBJECT
public:
    using Action = std::function<void()>;

    explicit ActionButton(QWidget *parent = nullptr);

    // Replaces the action; an empty action disables the button.
    void setAction(Action action);
    bool hasAction() const { return static_cast<bool>(_action); }

    bool isHovered() const { return _hovered; }

Q_SIGNALS:
    void hoveredChanged(bool hovered);

protected:
    // Runs the action. Subclasses may gate or extend it; the button may be deleted by the action,
    // so nothing may touch `this` after it without a guard.
    virtual void handleClick();
    void runAction();

    // Whether hovering changes the look (the button then repaints on enter and leave).
    void setHoverRepaints(bool repaints) { _hoverRepaints = repaints; }

    // The touch ripple: an expanding, fading circle from the press point, clipped to `shape`.
    void setRippleColor(const QColor &color) { _rippleColor = color; }
    void setRippleEnabled(bool enabled) { _rippleEnabled = enabled; }
    void paintRipple(QPainter &painter, const QPainterPath &shape) const;

    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    Action _action;
    bool _hovered = false;
    bool _hoverRepaints = false;
    bool _rippleEnabled = false;
    QColor _rippleColor = QColor(255, 255, 255, 60);
    QPointF _rippleCenter;
    QVariantAnimation _ripple;
};

} // namespace airdeck
