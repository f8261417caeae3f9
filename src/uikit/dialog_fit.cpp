/*
 * Computes dialog sizes that fit the screen and provides a drag handle for moving frameless
 * windows. FittedSize::fit clamps a wanted size to the available area less the margins and flags
 * the scrolling directions; availableSizeFor supplies that area from the widget's screen.
 * WindowMover is an event filter parented to its handle, so it is destroyed with it, and it keeps
 * drag state between press, move and release.
 */
#include "uikit/dialog_fit.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace airdeck {

FittedSize FittedSize::fit(const QSize &wanted, const QSize &available, int margin, int scrollBarExtent)
{
    FittedSize fitted;
    fitted.size = wanted;
    // Without a known screen area the wanted size is returned unchanged, with no scrolling.
    if (available.isEmpty()) {
        return fitted;
    }
    // qMax keeps the bound at least 1 even when the margins exceed the area. With 683 × 364
    // available and margin 16, the bound is 651 × 332. Wanting 400 × 800 gives 412 × 332,
    // scrolling vertically; wanting 700 × 300 gives 651 × 300, scrolling horizontally.
    const QSize bound(qMax(1, available.width() - 2 * margin), qMax(1, available.height() - 2 * margin));
    if (wanted.height() > bound.height()) {
        fitted.scrollsVertically = true;
        fitted.size.setHeight(bound.height());
        fitted.size.setWidth(wanted.width() + scrollBarExtent);
    }
    if (fitted.size.width() > bound.width()) {
        fitted.size.setWidth(bound.width());
        // Only when the content itself is wider: the room of a vertical scroll bar may give way.
        fitted.scrollsHorizontally = wanted.width() > bound.width() - (fitted.scrollsVertically ? scrollBarExtent : 0);
    }
    return fitted;
}

QSize FittedSize::availableSizeFor(const QWidget *widget)
{
    QScreen *screen = nullptr;
    if (widget) {
        screen = widget->screen();
        // Falls back to the screen of the parent's window when the widget itself reports none.
        if (!screen && widget->parentWidget()) {
            screen = widget->parentWidget()->window()->screen();
        }
    }
    if (!screen) {
        screen = QGuiApplication::primaryScreen();
    }
    return screen ? screen->availableGeometry().size() : QSize();
}

WindowMover *WindowMover::install(QWidget *handle)
{
    return new WindowMover(handle);
}

WindowMover::WindowMover(QWidget *handle) : QObject(handle), _handle(handle)
{
    handle->installEventFilter(this);
}

bool WindowMover::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != _handle) {
        return false;
    }
    QWidget *window = _handle->window();
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *press = static_cast<QMouseEvent *>(event);
        if (press->button() != Qt::LeftButton) {
            return false;
        }
        // The window system moves it where it can (Wayland allows nothing else).
        if (QWindow *handleWindow = window->windowHandle(); handleWindow && handleWindow->startSystemMove()) {
            return true;
        }
        _dragging = true;
        // The pointer's offset from the window corner stays fixed during the drag. A window at
        // (100, 100) pressed at (150, 110) gives offset (50, 10), so the pointer at (300, 200)
        // puts the window at (250, 190).
        _offset = press->globalPosition().toPoint() - window->pos();
        return true;
    }
    case QEvent::MouseMove: {
        auto *move = static_cast<QMouseEvent *>(event);
        // Moves without the left button held are passed on, so a drag whose release went elsewhere
        // stops moving the window.
        if (!_dragging || !(move->buttons() & Qt::LeftButton)) {
            return false;
        }
        window->move(move->globalPosition().toPoint() - _offset);
        return true;
    }
    case QEvent::MouseButtonRelease:
        if (_dragging && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
            _dragging = false;
            return true;
        }
        return false;
    default:
        return false;
    }
}

} // namespace airdeck
