/*
 * Shows one rack as a rounded panel: a title row with the rack's name and a menu button, then a
 * column with one ReceiverWidget per receiver, or a fixed-height strip when it has none. The rack
 * is held only weakly, so each action locks it first and does nothing once it has expired. A
 * change of the rack's receiverCount runs _syncReceivers, which reuses, drops or creates receiver
 * views. Menu choices reach onMenu, which adds receivers, renames or deletes, and each of these
 * reports the edit to the racks model through noteEdited. detach runs on every receiver view
 * before the rack is deleted.
 */
#include "views/arrangement/rack_widget.h"

#include "l10n/app_localizations.h"
#include "state/app_context.h"
#include "state/racks_model.h"
#include "uikit/button_factory.h"
#include "uikit/common_widgets.h"
#include "uikit/floating_action_button.h"
#include "uikit/icons.h"
#include "uikit/input_dialog.h"
#include "uikit/kit_style.h"
#include "views/arrangement/arrangement_confirm_dialog.h"
#include "views/arrangement/rx_channel_widget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace airdeck {

namespace {
const QColor kRackBackground = QColor::fromRgba(0xFF1F2526);
const QColor kRackBorder = QColor::fromRgba(0xFF3A4243);
} // namespace

// With a null rack the name stays empty, no count signal is connected and only the empty strip is
// shown.
RackWidget::RackWidget(AppContext &context, std::shared_ptr<Rack> rack, const DeviceArrangementSizes &sizes,
                       QWidget *parent)
    : QWidget(parent), _context(context), _rack(rack), _sizes(sizes)
{
    setObjectName(QStringLiteral("rackWidget"));
    KitStyle::setFill(this, kRackBackground);
    // Set before the label exists so the label starts with it; later names reach the label through
    // the changed connection below.
    nameValue.setValue(rack ? rack->name : QString());

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 10);
    column->setSpacing(10);

    auto *titleRow = new QHBoxLayout();
    titleRow->setSpacing(10);
    _name = new QLabel(nameValue.value(), this);
    _name->setObjectName(QStringLiteral("rackName"));
    _name->setFont(KitStyle::font(20, QFont::Bold));
    connect(&nameValue, &ObservableString::changed, _name, &QLabel::setText);
    // The menu runs its own event loop, so the widget may be deleted while it is open; the
    // QPointer is checked before onMenu is called.
    _menuButton = ButtonFactory::buildIconFAB(
        28, icons::arrowDown(),
        [this] {
            const AppLocalizations &texts = AppLocalizations::of();
            // Under its button, also when opened from the keyboard. The menu runs its own loop.
            QPointer<RackWidget> self(this);
            // onMenu reads the chosen value as a MenuValue, kAdd4 (1) through kDelete (5), and the
            // labels are listed in that same order.
            const std::optional<int> chosen =
                CommonWidgets::showMenuUnder(_menuButton,
                                             CommonWidgets::createPopupMenuItems(
                                                 {texts.menuAdd4ChReceiver(), texts.menuAdd2ChReceiver(),
                                                  texts.menuAdd1ChReceiver(), texts.menuRename(), texts.menuDelete()}),
                                             texts.accessibleRackMenu());
            if (chosen && self) {
                self->onMenu(*chosen);
            }
        },
        this);
    _menuButton->setObjectName(QStringLiteral("rackMenuButton"));
    _menuButton->setAccessibleName(AppLocalizations::of().accessibleRackMenu());
    titleRow->addWidget(_name);
    titleRow->addWidget(_menuButton);
    // The stretch keeps the name and the button packed at the left of the row.
    titleRow->addStretch(1);
    column->addLayout(titleRow);

    _receiverColumn = new QVBoxLayout();
    _receiverColumn->setSpacing(12);
    column->addLayout(_receiverColumn);
    // A placeholder of kEmptyHeight (38 px), so that a rack without receivers keeps a visible
    // body; _syncReceivers shows it only while there are no receiver views.
    _emptyStrip = new QWidget(this);
    _emptyStrip->setFixedHeight(kEmptyHeight);
    _receiverColumn->addWidget(_emptyStrip);

    // Every change of the count rebuilds the receiver views from the rack's current list.
    if (rack) {
        connect(&rack->receiverCount, &ObservableInt::changed, this, [this] { _syncReceivers(); });
    }
    // Builds the views for the receivers the rack already has.
    _syncReceivers();
}

void RackWidget::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(kRackBorder, 1));
    p.setBrush(kRackBackground);
    // Inset by half a pixel so the 1-px border lies on pixel centres and is not clipped at the
    // widget's edge.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

void RackWidget::_syncReceivers()
{
    const auto rack = _rack.lock();
    std::vector<std::shared_ptr<Receiver>> receivers;
    // Shown only while the count says so: after a load the count catches up later.
    if (rack && rack->receiverCount.value() > 0) {
        // A copy of the shared pointers, so the comparisons below work on one fixed snapshot of
        // the rack's list.
        receivers = rack->receivers;
    }
    QList<ReceiverWidget *> kept;
    for (ReceiverWidget *view : std::as_const(_receivers)) {
        const auto receiver = view->receiver();
        // A view whose receiver has expired cannot match and is dropped as well.
        const bool stays = receiver && std::find(receivers.begin(), receivers.end(), receiver) != receivers.end();
        if (stays) {
            kept.append(view);
        } else {
            // Detached first so its slots stop their polling and timers at once; deleteLater then
            // defers the actual deletion to the event loop.
            view->detach();
            view->hide();
            _receiverColumn->removeWidget(view);
            view->deleteLater();
        }
    }
    QList<ReceiverWidget *> ordered;
    for (const auto &receiver : receivers) {
        ReceiverWidget *view = nullptr;
        // Linear search in the kept views. For example, with views for A and B and a rack now
        // holding B and C, A's view is discarded, B's view is reused and a new view is made for C.
        for (ReceiverWidget *k : std::as_const(kept)) {
            if (k->receiver() == receiver) {
                view = k;
                break;
            }
        }
        if (!view) {
            // A new view gets the rack's weak pointer and the current sizes, with this rack as its
            // parent.
            view = new ReceiverWidget(_context, _rack, receiver, _sizes, this);
        }
        ordered.append(view);
    }
    // Several receivers shown at once (a loaded file) are shown with the rack in one step: a
    // child shown inside a visible rack lays the rack out again each time, which for a large file
    // is most of the time the page takes to build.
    int added = 0;
    for (ReceiverWidget *view : std::as_const(ordered)) {
        // Views never shown yet are the new ones. Kept views are visible, so only new receivers
        // count here.
        added += view->isHidden() ? 1 : 0;
    }
    // A single new receiver, as added from the menu, does not batch. Three at once while the rack
    // is visible do, so the rack is hidden for the inserts.
    const bool batch = added > 1 && isVisible();
    if (batch) {
        hide();
    }
    for (int i = 0; i < ordered.size(); ++i) {
        // Inserting at i moves a kept view to its place in the rack's order; the empty strip ends
        // up after all the views.
        _receiverColumn->insertWidget(i, ordered[i]);
        ordered[i]->show();
    }
    _receivers = ordered;
    _emptyStrip->setVisible(_receivers.isEmpty());
    if (batch) {
        show();
    }
}

void RackWidget::setSizes(const DeviceArrangementSizes &sizes)
{
    // Stored so that receiver views created later get the new sizes too.
    _sizes = sizes;
    for (ReceiverWidget *view : std::as_const(_receivers)) {
        view->setSizes(sizes);
    }
}

void RackWidget::detach()
{
    // Also needed before the rack is deleted: the slots must stop their polling before their views
    // go away.
    for (ReceiverWidget *view : std::as_const(_receivers)) {
        view->detach();
    }
}

void RackWidget::onMenu(int value)
{
    const auto rack = _rack.lock();
    if (!rack) {
        return;
    }
    switch (value) {
    case kAdd4:
        // Adds a receiver with four channels, as the menu label says; its view arrives through the
        // count's changed signal connected in the constructor.
        rack->addNewReceiver(4);
        _context.racks().noteEdited();
        break;
    case kAdd2:
        rack->addNewReceiver(2);
        _context.racks().noteEdited();
        break;
    case kAdd1:
        rack->addNewReceiver(1);
        _context.racks().noteEdited();
        break;
    case kRename:
        rename();
        break;
    case kDelete:
        confirmDelete();
        break;
    default:
        break;
    }
}

void RackWidget::rename()
{
    const auto rack = _rack.lock();
    if (!rack) {
        return;
    }
    const std::optional<QString> name = InputDialog::show(this, rack->name);
    if (name && _rack.lock() == rack) {
        // Both the model's name and nameValue are set; the label follows nameValue through its
        // connection.
        rack->name = *name;
        nameValue.setValue(*name);
        _context.racks().noteEdited();
    }
}

void RackWidget::confirmDelete()
{
    const AppLocalizations &texts = AppLocalizations::of();
    const std::optional<int> answer =
        ArrangementConfirmDialog::ask(this, texts.deleteConfirmationTitle(), texts.deleteConfirmationMessage(),
                                      {{texts.btnCancel(), 0}, {texts.btnDelete(), 1, KitStyle::readableRed()}});
    const auto rack = _rack.lock();
    if (answer != 1 || !rack) {
        return;
    }
    // The slots stop first; deleteRack then gets a callback that stops this widget's kind of
    // monitoring for each channel address it hands over.
    detach();
    _context.racks().deleteRack(rack, [this](int address) { releaseSlotChannel(_context.registry(), address); });
}

} // namespace airdeck
