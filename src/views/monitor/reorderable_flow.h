#pragma once

#include <QLayout>
#include <QList>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QWidget>

namespace airdeck {

// A layout that places its items in rows from left to right and wraps to the next row when the
// width runs out, every item with a fixed gap on its left and above it. Its height follows its
// width (heightForWidth), so a scroll area around it scrolls vertically only.
//
// While an item is dragged (setDrag), the layout shows the order the drop would give: the dragged
// item left out of its place and the others making room at the target position; the dragged item
// itself is left where its owner puts it.
class FlowLayout : public QLayout {
public:
    explicit FlowLayout(int gap, QWidget *parent = nullptr);
    ~FlowLayout() override;

    int gap() const { return _gap; }

    void addItem(QLayoutItem *item) override;
    int count() const override { return int(_items.size()); }
    QLayoutItem *itemAt(int index) const override { return _items.value(index); }
    QLayoutItem *takeAt(int index) override;
    // Moves the item at `from` to `to` (both positions in the current order).
    void moveItem(int from, int to);

    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    // The height the items take at that width, without the bottom margin.
    int contentHeightForWidth(int width) const;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect &rect) override;

    // The dragged item (by position) and the position it would be dropped at; -1 ends the drag.
    void setDrag(int draggedIndex, int targetIndex);
    // The rectangles of the positions 0..count-1 inside `rect`, in order.
    QList<QRect> slotRects(const QRect &rect) const;

private:
    // Lays the items out (or only measures when `apply` is false); the height used.
    int _doLayout(const QRect &rect, bool apply) const;
    QList<int> _displayOrder() const;

    QList<QLayoutItem *> _items;
    int _gap;
    int _dragged = -1;
    int _target = -1;
};

// A wrapping flow of equally treated widgets that the user reorders by dragging one with the
// left mouse button: the widget follows the pointer, the others make room where it would land,
// and on release the flow reports the old and the new position (reordered). The flow does not
// keep the new order by itself: its owner applies it (setWidgets) or the old order stays.
// A press on a child that takes presses itself (a button) starts no drag.
class ReorderableFlow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kGap = 10;

    explicit ReorderableFlow(QWidget *parent = nullptr);

    // Shows exactly these widgets in this order: widgets not yet in the flow are adopted, those
    // left out are removed from the flow (not deleted). Nothing is laid out again when the order
    // is already this one.
    void setWidgets(const QList<QWidget *> &widgets);
    QList<QWidget *> widgets() const;
    int indexOf(QWidget *widget) const;
    bool isDragging() const { return _dragging; }

    FlowLayout *flowLayout() const { return _layout; }

Q_SIGNALS:
    void reordered(int from, int to);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    int _indexAt(const QPoint &pos) const;
    int _targetFor(const QRect &draggedRect) const;
    void _endDrag();

    FlowLayout *_layout;
    QPointer<QWidget> _pressed;
    int _pressedIndex = -1;
    QPoint _pressPos;
    QPoint _grabOffset;
    bool _dragging = false;
    int _target = -1;
};

} // namespace airdeck
