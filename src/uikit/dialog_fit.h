#pragma once

#include <QObject>
#include <QPoint>
#include <QSize>

class QWidget;

namespace airdeck {

// Dialogs on small or scaled screens. A dialog takes the size it asks for, limited to the
// available area of its screen (in Qt's logical pixels, so the scale factor is included) less a
// margin on every side; what does not fit scrolls. At 150 % on a 1920 × 1080 screen the area is
// about 1280 × 690, at 200 % on a 1366 × 768 one about 683 × 364.
struct FittedSize {
    static constexpr int kMargin = 16;
    static constexpr int kScrollBarExtent = 12; // the theme's scroll bars

    QSize size;
    bool scrollsVertically = false;
    bool scrollsHorizontally = false;

    bool operator==(const FittedSize &) const = default;

    // The size of a dialog that asks for `wanted` in an available area: `wanted` when it fits;
    // otherwise the area less the margins, the content scrolling in the direction that does not
    // fit (a vertical scroll bar also takes its width, when there is room for it).
    static FittedSize fit(const QSize &wanted, const QSize &available, int margin = kMargin,
                          int scrollBarExtent = kScrollBarExtent);

    // The available area of the screen a widget is on (its window's screen, else the primary
    // screen), in logical pixels; empty without a screen.
    static QSize availableSizeFor(const QWidget *widget);
};

// Lets the user move a window by dragging a handle (the title area of a frameless dialog) with
// the left button: through the window system where it offers that, else by moving the window
// along with the pointer. Presses that a child of the handle takes (a button) move nothing.
class WindowMover : public QObject {
    Q_OBJECT
public:
    // Makes `handle` move its window; the mover is a child of the handle.
    static WindowMover *install(QWidget *handle);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit WindowMover(QWidget *handle);

    QWidget *_handle;
    bool _dragging = false;
    QPoint _offset;
};

} // namespace airdeck
