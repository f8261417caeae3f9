/*
 * FlowLayout places items left to right in rows, with a gap before each item, and wraps when the
 * next item would pass the right edge. ReorderableFlow owns one and turns a left-button press and
 * drag on a child into a live preview. During the drag the layout keeps its item order and only
 * changes the display order through setDrag: the dragged item is reinserted at the target slot,
 * the others take their slots, and the dragged widget follows the pointer. On release the flow
 * restores the layout and emits reordered(from, to); the new order applies only once setWidgets is
 * called with it.
 */
#include "views/monitor/reorderable_flow.h"

#include <QApplication>
#include <QMouseEvent>
#include <QScrollArea>
#include <QWidgetItem>

#include <limits>

namespace airdeck {

// ---- FlowLayout ----

FlowLayout::FlowLayout(int gap, QWidget *parent) : QLayout(parent), _gap(gap)
{
    // The page later sets the bottom margin to leave room below the last row.
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    // Deletes the layout items, not the widgets they hold.
    while (QLayoutItem *item = takeAt(0)) {
        delete item;
    }
}

void FlowLayout::addItem(QLayoutItem *item)
{
    _items.append(item);
    invalidate();
}

QLayoutItem *FlowLayout::takeAt(int index)
{
    if (index < 0 || index >= _items.size()) {
        return nullptr;
    }
    // Removing an item shifts the indices, so any drag preview is dropped.
    _dragged = -1;
    _target = -1;
    QLayoutItem *item = _items.takeAt(index);
    invalidate();
    return item;
}

void FlowLayout::moveItem(int from, int to)
{
    if (from == to || from < 0 || to < 0 || from >= _items.size() || to >= _items.size()) {
        return;
    }
    _items.move(from, to);
    invalidate();
}

int FlowLayout::heightForWidth(int width) const
{
    return _doLayout(QRect(0, 0, width, 0), false);
}

int FlowLayout::contentHeightForWidth(int width) const
{
    // The height without the bottom margin; the page compares this value with its own height.
    return heightForWidth(width) - contentsMargins().bottom();
}

QSize FlowLayout::sizeHint() const
{
    return minimumSize();
}

QSize FlowLayout::minimumSize() const
{
    // One item per row at the least.
    QSize size;
    for (const QLayoutItem *item : _items) {
        size = size.expandedTo(item->minimumSize());
    }
    const QMargins m = contentsMargins();
    return size + QSize(_gap + m.left() + m.right(), _gap + m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    _doLayout(rect, true);
}

void FlowLayout::setDrag(int draggedIndex, int targetIndex)
{
    // An invalid dragged index clears the drag. The target is clamped to [0, count − 1], and the
    // layout is redone at once with the current geometry.
    if (draggedIndex < 0 || draggedIndex >= _items.size()) {
        draggedIndex = -1;
        targetIndex = -1;
    }
    if (draggedIndex == _dragged && targetIndex == _target) {
        return;
    }
    _dragged = draggedIndex;
    _target = draggedIndex < 0 ? -1 : qBound(0, targetIndex, int(_items.size()) - 1);
    _doLayout(geometry(), true);
}

// For example, with items 0–4, dragged 1 and target 3: the others are [0, 2, 3, 4], and inserting
// 1 at 3 gives [0, 2, 3, 1, 4].
QList<int> FlowLayout::_displayOrder() const
{
    QList<int> order;
    order.reserve(_items.size());
    for (int i = 0; i < _items.size(); ++i) {
        if (i != _dragged) {
            order.append(i);
        }
    }
    if (_dragged >= 0) {
        order.insert(qBound(0, _target, int(order.size())), _dragged);
    }
    return order;
}

// Returns one slot per item in display order, not item order. With width 500, gap 6 and items 160
// wide, items go to x = 6, 172 and 338, and the fourth wraps because 498 + 166 > 500.
QList<QRect> FlowLayout::slotRects(const QRect &rect) const
{
    const QRect area = rect.marginsRemoved(contentsMargins());
    QList<QRect> rects;
    int x = area.x();
    int y = area.y();
    int rowHeight = 0;
    for (int index : _displayOrder()) {
        const QSize s = _items[index]->sizeHint();
        // The rowHeight > 0 test puts an item wider than the area on a row of its own instead of
        // wrapping before it forever.
        if (x + _gap + s.width() > area.right() + 1 && rowHeight > 0) {
            x = area.x();
            y += _gap + rowHeight;
            rowHeight = 0;
        }
        rects.append(QRect(QPoint(x + _gap, y + _gap), s));
        x += _gap + s.width();
        rowHeight = qMax(rowHeight, s.height());
    }
    return rects;
}

// The dragged item is not placed because it follows the pointer. The result is the lowest slot
// bottom plus one gap and the bottom margin; with no items it is the top margin, one gap and the
// bottom margin.
int FlowLayout::_doLayout(const QRect &rect, bool apply) const
{
    const QList<QRect> rects = slotRects(rect);
    if (apply) {
        const QList<int> order = _displayOrder();
        for (int position = 0; position < order.size(); ++position) {
            if (order[position] != _dragged) {
                _items[order[position]]->setGeometry(rects[position]);
            }
        }
    }
    int bottom = rect.y() + contentsMargins().top();
    for (const QRect &r : rects) {
        bottom = qMax(bottom, r.bottom() + 1);
    }
    return bottom - rect.y() + _gap + contentsMargins().bottom();
}

// ---- ReorderableFlow ----

ReorderableFlow::ReorderableFlow(QWidget *parent) : QWidget(parent), _layout(new FlowLayout(kGap, this))
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Height-for-width lets the resizable scroll area give the flow the height its rows need at
    // its width.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Item order, not the order shown during a drag preview.
QList<QWidget *> ReorderableFlow::widgets() const
{
    QList<QWidget *> list;
    for (int i = 0; i < _layout->count(); ++i) {
        list.append(_layout->itemAt(i)->widget());
    }
    return list;
}

int ReorderableFlow::indexOf(QWidget *widget) const
{
    return _layout->indexOf(widget);
}

void ReorderableFlow::setWidgets(const QList<QWidget *> &list)
{
    // Otherwise the indices shift, so any drag ends and the press is forgotten.
    if (list == widgets()) {
        return;
    }
    if (_dragging) {
        _endDrag();
    }
    _pressed = nullptr;
    _pressedIndex = -1;
    // Drop the widgets left out, then add the new ones and put every one at its position.
    for (int i = _layout->count() - 1; i >= 0; --i) {
        QWidget *w = _layout->itemAt(i)->widget();
        if (!list.contains(w)) {
            delete _layout->takeAt(i);
            if (w && w->parentWidget() == this) {
                w->hide();
            }
        }
    }
    for (int position = 0; position < list.size(); ++position) {
        QWidget *w = list[position];
        int index = _layout->indexOf(w);
        if (index < 0) {
            _layout->addWidget(w);
            // Tracking on each added widget lets moves over a card reach the page's filter without
            // a pressed button.
            w->setMouseTracking(true);
            index = _layout->count() - 1;
        }
        _layout->moveItem(index, position);
    }
    _layout->invalidate();
    updateGeometry();
}

// Returns the first visible widget in item order whose geometry contains pos, or −1.
int ReorderableFlow::_indexAt(const QPoint &pos) const
{
    for (int i = 0; i < _layout->count(); ++i) {
        const QWidget *w = _layout->itemAt(i)->widget();
        if (w && w->isVisible() && w->geometry().contains(pos)) {
            return i;
        }
    }
    return -1;
}

// Picks the slot whose centre is nearest the dragged rectangle's centre, by squared distance in 64
// bits; ties go to the lower index. The index is a display position, as setDrag expects.
int ReorderableFlow::_targetFor(const QRect &draggedRect) const
{
    const QList<QRect> cells = _layout->slotRects(rect());
    int best = -1;
    qint64 bestDistance = std::numeric_limits<qint64>::max();
    for (int i = 0; i < cells.size(); ++i) {
        const QPoint d = cells[i].center() - draggedRect.center();
        const qint64 distance = qint64(d.x()) * d.x() + qint64(d.y()) * d.y();
        if (distance < bestDistance) {
            bestDistance = distance;
            best = i;
        }
    }
    return best;
}

void ReorderableFlow::mousePressEvent(QMouseEvent *event)
{
    const int index = event->button() == Qt::LeftButton ? _indexAt(event->position().toPoint()) : -1;
    // Presses off a card, presses with other buttons and presses during a drag are ignored so that
    // the parent can handle them.
    if (index < 0 || _dragging) {
        event->ignore();
        return;
    }
    _pressed = _layout->itemAt(index)->widget();
    _pressedIndex = index;
    _pressPos = event->position().toPoint();
    event->accept();
}

void ReorderableFlow::mouseMoveEvent(QMouseEvent *event)
{
    if (!_pressed || !(event->buttons() & Qt::LeftButton)) {
        event->ignore();
        return;
    }
    const QPoint pos = event->position().toPoint();
    if (!_dragging) {
        // The drag starts only after the Manhattan distance from the press reaches the platform's
        // drag distance, so a click on a card stays a click.
        if ((pos - _pressPos).manhattanLength() < QApplication::startDragDistance()) {
            return;
        }
        _dragging = true;
        // The offset keeps the pointer on the same spot of the card, and raise draws the card
        // above its neighbours.
        _grabOffset = _pressPos - _pressed->pos();
        _target = _pressedIndex;
        _pressed->raise();
        _layout->setDrag(_pressedIndex, _target);
    }
    _pressed->move(pos - _grabOffset);
    const int target = _targetFor(_pressed->geometry());
    if (target >= 0 && target != _target) {
        _target = target;
        _layout->setDrag(_pressedIndex, _target);
    }
    // Scrolls the nearest enclosing scroll area so the pointer stays in view; pos is in the flow's
    // coordinates, which are the contents coordinates when the flow is the scroll area's widget.
    for (QWidget *p = parentWidget(); p; p = p->parentWidget()) {
        if (auto *scroll = qobject_cast<QScrollArea *>(p)) {
            scroll->ensureVisible(pos.x(), pos.y(), 20, 40);
            break;
        }
    }
    event->accept();
}

void ReorderableFlow::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !_pressed) {
        event->ignore();
        return;
    }
    // from is the pressed item index and to is the last target slot; a click without a drag emits
    // nothing.
    const bool dropped = _dragging;
    const int from = _pressedIndex;
    const int to = _target;
    // The drag ends before the signal so that a handler calling setWidgets finds no drag in
    // progress.
    _endDrag();
    event->accept();
    if (dropped && from >= 0 && to >= 0 && from != to) {
        Q_EMIT reordered(from, to);
    }
}

void ReorderableFlow::_endDrag()
{
    _dragging = false;
    _pressed = nullptr;
    _pressedIndex = -1;
    _target = -1;
    _layout->setDrag(-1, -1);
    // Relaying out with the whole rect returns the dragged widget to its slot in item order.
    _layout->setGeometry(rect());
}

} // namespace airdeck
