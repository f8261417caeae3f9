/*
 * Extends Qt's accessibility tree with the kit's roles and with the open pop-up menus. install
 * registers kitFactory once. Qt then asks the factory for an interface per object: it answers the
 * application object with AccessibleApplication, GroupWidget and SnackBar widgets with fixed
 * roles, and anything else with null. AccessibleApplication puts the visible pop-ups after the
 * base class's windows and finds them again through openPopups on each call, so child and
 * indexOfChild share one numbering.
 */
#include "uikit/accessibility.h"
#include "uikit/group_widget.h"
#include "uikit/snack_bar.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QApplication>
#include <QWidget>

namespace airdeck {

namespace {

// The open pop-up windows (menus) that are shown now, in the order Qt lists the top-level widgets.
QList<QWidget *> openPopups()
{
    QList<QWidget *> popups;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        // Hidden pop-ups are skipped, so a menu drops out of the tree as soon as it closes.
        if (w->windowType() == Qt::Popup && w->isVisible()) {
            popups.append(w);
        }
    }
    return popups;
}

// The program's entry on the bus: its windows as Qt lists them, then the open pop-up menus.
class AccessibleApplication : public QAccessibleApplication {
public:
    int childCount() const override { return QAccessibleApplication::childCount() + int(openPopups().size()); }

    QAccessibleInterface *child(int index) const override
    {
        const int windows = QAccessibleApplication::childCount();
        if (index < windows) {
            return QAccessibleApplication::child(index);
        }
        const QList<QWidget *> popups = openPopups();
        // Pop-ups are numbered after the windows: with 2 windows and 1 open menu, index 2 maps to
        // the menu and index 3 to null.
        const int at = index - windows;
        return at >= 0 && at < popups.size() ? QAccessible::queryAccessibleInterface(popups[at]) : nullptr;
    }

    int indexOfChild(const QAccessibleInterface *child) const override
    {
        const int index = QAccessibleApplication::indexOfChild(child);
        // A child the base class already knows, or a null child, keeps the base answer; only
        // unknown children are looked up among the pop-ups.
        if (index >= 0 || !child) {
            return index;
        }
        const int at = int(openPopups().indexOf(qobject_cast<QWidget *>(child->object())));
        return at < 0 ? -1 : QAccessibleApplication::childCount() + at;
    }
};

QAccessibleInterface *kitFactory(const QString &className, QObject *object)
{
    // Comparing with qApp limits the custom interface to the one application object.
    if (className == QLatin1String("QApplication") && object == qApp) {
        return new AccessibleApplication;
    }
    // Returning null lets Qt fall back to its other factories and its default interfaces.
    if (!object || !object->isWidgetType()) {
        return nullptr;
    }
    auto *widget = static_cast<QWidget *>(object);
    if (className == QLatin1String(GroupWidget::staticMetaObject.className())) {
        return new QAccessibleWidget(widget, QAccessible::Grouping);
    }
    if (className == QLatin1String(SnackBar::staticMetaObject.className())) {
        return new QAccessibleWidget(widget, QAccessible::AlertMessage);
    }
    return nullptr;
}

} // namespace

void Accessibility::install()
{
    // A function-local static is initialised exactly once, even with concurrent callers, so the
    // factory is installed only by the first call.
    static const bool installed = [] {
        QAccessible::installFactory(kitFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

void Accessibility::announceAlert(QWidget *widget)
{
    if (!widget) {
        return;
    }
    QAccessibleEvent event(widget, QAccessible::Alert);
    QAccessible::updateAccessibility(&event);
}

} // namespace airdeck
