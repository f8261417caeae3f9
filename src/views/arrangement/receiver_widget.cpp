/*
 * Shows one receiver: an outlined button with its name that opens a Rename/Delete menu, above a
 * row of RxChannelWidget slots. The number of slots is the receiver's channelType, or 4 when the
 * receiver has already expired at construction. Rack and receiver are both held weakly and locked
 * again at each action. A rename is refused when the rack already has another receiver of that
 * name. A delete first detaches every slot and hands removeReceiver a callback that releases each
 * slot's channel; both report the edit through noteEdited.
 */
#include "views/arrangement/receiver_widget.h"

#include "l10n/app_localizations.h"
#include "state/app_context.h"
#include "state/racks_model.h"
#include "uikit/button_factory.h"
#include "uikit/common_widgets.h"
#include "uikit/input_dialog.h"
#include "uikit/kit_style.h"
#include "uikit/snack_bar.h"
#include "views/arrangement/arrangement_confirm_dialog.h"
#include "views/arrangement/rx_channel_widget.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

namespace airdeck {

namespace {
// How long the warning about a taken name stays on screen, in milliseconds.
constexpr int kNameTakenMs = 3000;
} // namespace

ReceiverWidget::ReceiverWidget(AppContext &context, std::weak_ptr<Rack> rack, std::weak_ptr<Receiver> receiver,
                               const DeviceArrangementSizes &sizes, QWidget *parent)
    : QWidget(parent), _context(context), _rack(std::move(rack)), _receiver(std::move(receiver))
{
    setObjectName(QStringLiteral("receiverWidget"));
    const auto r = _receiver.lock();
    // An expired receiver gives an empty name.
    nameValue.setValue(r ? r->name : QString());

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    // The menu runs its own event loop; the QPointer guards against the widget being deleted
    // before a choice returns, and values 1 and 2 match kRename and kDelete.
    _nameButton = ButtonFactory::buildOutlinedButton(this, nameValue.value(), QString(), [this] {
        const AppLocalizations &texts = AppLocalizations::of();
        // Under its button, also when opened from the keyboard. The menu runs its own loop.
        QPointer<ReceiverWidget> self(this);
        const std::optional<int> chosen = CommonWidgets::showMenuUnder(
            _nameButton, CommonWidgets::createPopupMenuItems({texts.menuRename(), texts.menuDelete()}),
            texts.accessibleReceiverMenu());
        if (chosen && self) {
            self->onMenu(*chosen);
        }
    });
    _nameButton->setObjectName(QStringLiteral("receiverNameButton"));
    _nameButton->setAccessibleName(nameValue.value());
    // Keeps the button's label and accessible name in step with nameValue; updateGeometry lets the
    // layout size the button again for a longer or shorter name.
    connect(&nameValue, &ObservableString::changed, this, [this](const QString &name) {
        _nameButton->setLabel(name);
        _nameButton->setAccessibleName(name);
        _nameButton->updateGeometry();
    });
    auto *titleRow = new QHBoxLayout();
    titleRow->addWidget(_nameButton);
    titleRow->addStretch(1);
    column->addLayout(titleRow);

    auto *slotRow = new QHBoxLayout();
    slotRow->setContentsMargins(0, 0, 0, 0);
    slotRow->setSpacing(4);
    // For example, a channelType of 2 gives two slots; an expired receiver gives four.
    const int count = r ? r->channelType() : 4;
    for (int i = 0; i < count; ++i) {
        // Each slot gets the weak receiver and its index, and reads its own address from that
        // index.
        auto *channel = new RxChannelWidget(context, _receiver, i, sizes, this);
        _channels.append(channel);
        slotRow->addWidget(channel);
    }
    slotRow->addStretch(1);
    column->addLayout(slotRow);
}

void ReceiverWidget::setSizes(const DeviceArrangementSizes &sizes)
{
    // Only forwarded: the slots take the new sizes themselves.
    for (RxChannelWidget *channel : std::as_const(_channels)) {
        channel->setSizes(sizes);
    }
}

void ReceiverWidget::detach()
{
    for (RxChannelWidget *channel : std::as_const(_channels)) {
        channel->detach();
    }
}

void ReceiverWidget::onMenu(int value)
{
    // Any other value is ignored.
    if (value == kRename) {
        rename();
    } else if (value == kDelete) {
        confirmDelete();
    }
}

void ReceiverWidget::rename()
{
    const auto receiver = _receiver.lock();
    if (!receiver) {
        return;
    }
    const std::optional<QString> name = InputDialog::show(this, receiver->name);
    // A cancelled dialog returns nothing.
    if (!name || _receiver.lock() != receiver) {
        return;
    }
    // Names stay unique within a rack.
    const auto rack = _rack.lock();
    // When the rack has expired the uniqueness check is skipped and the rename is applied.
    if (rack && rack->hasReceiverNamed(*name, receiver.get())) {
        SnackBar::showWarning(this, AppLocalizations::of().msgReceiverNameTaken(), kNameTakenMs);
        return;
    }
    // The model is changed first, then nameValue, which updates the button through its connection.
    receiver->name = *name;
    nameValue.setValue(*name);
    _context.racks().noteEdited();
}

void ReceiverWidget::confirmDelete()
{
    const AppLocalizations &texts = AppLocalizations::of();
    const std::optional<int> answer =
        ArrangementConfirmDialog::ask(this, texts.deleteConfirmationTitle(), texts.deleteConfirmationMessage(),
                                      {{texts.btnCancel(), 0}, {texts.btnDelete(), 1, KitStyle::readableRed()}});
    // Only an explicit Delete (answer 1) goes on; Cancel and a closed dialog give 0 or nothing.
    if (answer != 1) {
        return;
    }
    const auto rack = _rack.lock();
    const auto receiver = _receiver.lock();
    if (!rack || !receiver) {
        return;
    }
    // The slots stop their polling and timers before the receiver leaves the rack.
    detach();
    // Releases its slots' channels (their states stay for the other screens), removes it and sets
    // the rack's count, which drops this view.
    RackManager &manager = _context.racks();
    rack->removeReceiver(receiver, [this](int address) { releaseSlotChannel(_context.registry(), address); });
    // Reported after the removal, so the edit covers the changed rack.
    manager.noteEdited();
}

} // namespace airdeck
