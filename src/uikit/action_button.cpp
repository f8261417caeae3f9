/*
 * Base button that holds an optional action, is enabled only while it has one, and runs that
 * action from the clicked signal through the virtual handleClick. When the ripple is on, a left
 * press restarts a 350 ms animation whose frames repaint the widget, and subclasses draw it with
 * paintRipple. Enter and leave keep a hover flag, emit hoveredChanged once per change, and repaint
 * only on request.
 */
#include "uikit/action_button.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <cmath>

namespace airdeck {

namespace {
constexpr int kRippleMs = 350;
}

ActionButton::ActionButton(QWidget *parent) : QAbstractButton(parent)
{
    // Starts disabled because no action is set yet; setAction enables it.
    setEnabled(false);
    setCursor(Qt::PointingHandCursor);
    _ripple.setStartValue(0.0);
    _ripple.setEndValue(1.0);
    _ripple.setDuration(kRippleMs);
    _ripple.setEasingCurve(QEasingCurve::OutCubic);
    connect(&_ripple, &QVariantAnimation::valueChanged, this, [this] { update(); });
    // The final repaint clears the ripple, since paintRipple draws nothing once the animation has
    // stopped.
    connect(&_ripple, &QVariantAnimation::finished, this, [this] { update(); });
    connect(this, &QAbstractButton::clicked, this, [this] { handleClick(); });
}

void ActionButton::setAction(Action action)
{
    _action = std::move(action);
    setEnabled(hasAction());
}

void ActionButton::handleClick()
{
    runAction();
}

void ActionButton::runAction()
{
    if (!_action || !isEnabled()) {
        return;
    }
    // The action may replace itself or delete the button: run a copy.
    const Action action = _action;
    action();
}

void ActionButton::paintRipple(QPainter &painter, const QPainterPath &shape) const
{
    if (!_rippleEnabled || _ripple.state() != QAbstractAnimation::Running) {
        return;
    }
    const qreal t = _ripple.currentValue().toReal();
    const QRectF r = rect();
    // reach is the distance from the press point to the farthest corner, so the circle covers the
    // widget at t = 1: on 100 x 40 pressed at (30, 10), reach = hypot(70, 30) ≈ 76.2.
    const qreal reach = std::hypot(qMax(_rippleCenter.x(), r.width() - _rippleCenter.x()),
                                   qMax(_rippleCenter.y(), r.height() - _rippleCenter.y()));
    QColor c = _rippleColor;
    // Alpha fades linearly: the default alpha 60 drops to 30 at t = 0.5.
    c.setAlphaF(c.alphaF() * (1.0 - t));
    painter.save();
    painter.setClipPath(shape, Qt::IntersectClip);
    painter.setPen(Qt::NoPen);
    painter.setBrush(c);
    painter.drawEllipse(_rippleCenter, reach * t, reach * t);
    painter.restore();
}

void ActionButton::enterEvent(QEnterEvent *event)
{
    QAbstractButton::enterEvent(event);
    if (!_hovered) {
        _hovered = true;
        if (_hoverRepaints) {
            update();
        }
        Q_EMIT hoveredChanged(true);
    }
}

void ActionButton::leaveEvent(QEvent *event)
{
    QAbstractButton::leaveEvent(event);
    if (_hovered) {
        _hovered = false;
        if (_hoverRepaints) {
            update();
        }
        Q_EMIT hoveredChanged(false);
    }
}

void ActionButton::mousePressEvent(QMouseEvent *event)
{
    if (_rippleEnabled && event->button() == Qt::LeftButton && isEnabled()) {
        _rippleCenter = event->position();
        // Stopping first makes a new press restart the ripple from zero at the new point.
        _ripple.stop();
        _ripple.start();
    }
    QAbstractButton::mousePressEvent(event);
}

void ActionButton::changeEvent(QEvent *event)
{
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        // Subclasses draw the disabled look from isEnabled, so a change of enabled state needs a
        // repaint.
        update();
    }
}

} // namespace airdeck
