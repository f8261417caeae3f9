/*
 * Shows one channel slot of a receiver: an address label that opens a menu of found channels and,
 * once an address is placed, QAV and settings buttons, RF, AF and battery bars, a microphone icon,
 * the channel's name and a paused mark. The slot's address lives in addressValue; each change runs
 * _refresh, which looks the channel state up in the registry, binds it, moves the monitoring rule
 * to the address and starts a presence timer while no state exists. _sync applies a bound state:
 * it tracks offline changes, feeds the bars and buttons and updates name, tooltip and paused mark.
 * detach stops timer, monitoring and binding, and after it _refresh does nothing.
 */
#include "views/arrangement/rx_channel_widget.h"

#include "l10n/app_localizations.h"
#include "platform/async_task.h"
#include "protocol/vokra_wireless_system.h"
#include "state/app_context.h"
#include "state/app_values.h"
#include "state/channel_monitoring_rule.h"
#include "state/channel_state.h"
#include "state/racks_model.h"
#include "state/state_registry.h"
#include "uikit/battery_level_bar.h"
#include "uikit/blinking_button.h"
#include "uikit/button_factory.h"
#include "uikit/icons.h"
#include "uikit/interval_level_bar.h"
#include "uikit/kit_style.h"
#include "uikit/paused_mark.h"
#include "uikit/snack_bar.h"
#include "uikit/theme.h"
#include "views/control/channel_control_dialog.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPointer>
#include <QSvgWidget>

#include <algorithm>
#include <set>

namespace airdeck {

namespace {
// Each RF and AF bar has six cells.
constexpr int kLevelCells = 6;
const QColor kSlotBackground = QColor::fromRgba(0xFF252B2C);
const QColor kSlotBorder = QColor::fromRgba(0xFF3A4243);

QString twoDigits(int address)
{
    // Width 2, base 10, zero fill: 5 gives "05" and 12 gives "12".
    return QStringLiteral("%1").arg(address, 2, 10, QLatin1Char('0'));
}

qreal padding(const DeviceArrangementSizes &s)
{
    // At least 4 px, otherwise 3.5 % of the slot's width: a width of 200 gives 7.
    return qMax<qreal>(4.0, 0.035 * s.channelWidth);
}

qreal titleHeight(const DeviceArrangementSizes &s)
{
    // A width of 200 gives 12; below about 167 the 10-px floor applies.
    return qMax<qreal>(10.0, 0.06 * s.channelWidth);
}

// The name line under the address label.
qreal nameLineHeight(const DeviceArrangementSizes &s)
{
    // A width of 200 gives a 15-px name line.
    return qMax<qreal>(10.0, 0.075 * s.channelWidth);
}

qreal columnGap(const DeviceArrangementSizes &s)
{
    // A width of 200 gives 4; below 150 the 3-px floor applies.
    return qMax<qreal>(3.0, 0.02 * s.channelWidth);
}

QRectF nameRect(const DeviceArrangementSizes &s)
{
    // The box starts 1 px below the address label and is unit + pad - 1 wide, so it ends 1 px left
    // of the divider that paintEvent draws at 2 * pad + unit.
    const qreal pad = padding(s);
    // From the left edge of the label to the divider.
    return QRectF(pad, pad + s.addressHeight + 1, s.unit + pad - 1, nameLineHeight(s));
}
} // namespace

void releaseSlotChannel(StateRegistry &registry, int address)
{
    // Addresses below 1 mean an empty slot and have no channel to release.
    if (address < 1) {
        return;
    }
    if (const auto holder = registry.channelHolder(address)) {
        // Stops only the monitoring requested by slot widgets; the state itself stays in the
        // registry.
        holder->read()->stopMonitoring(ChannelState::kRxChannelWidget);
    }
}

RxAddressButton::RxAddressButton(QWidget *parent) : QAbstractButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    // Strong focus lets the label be reached and pressed from the keyboard.
    setFocusPolicy(Qt::StrongFocus);
}

void RxAddressButton::setLabelSize(QSize size)
{
    setFixedSize(size);
}

void RxAddressButton::setLabelText(const QString &text)
{
    // Repaints only when the text really changes; the same holds for the background below.
    if (text != _labelText) {
        _labelText = text;
        update();
    }
}

void RxAddressButton::setLabelBackground(const QColor &background)
{
    if (background != _labelBackground) {
        _labelBackground = background;
        update();
    }
}

void RxAddressButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    AddressLabel::paint(p, QRectF(rect()), _labelText, _labelBackground);
}

RxChannelWidget::RxChannelWidget(AppContext &context, std::weak_ptr<Receiver> receiver, int slot,
                                 const DeviceArrangementSizes &sizes, QWidget *parent)
    : QWidget(parent), _context(context), _values(context.values()), _receiver(std::move(receiver)), _slot(slot),
      _sizes(sizes)
{
    setObjectName(QStringLiteral("rxChannelWidget"));
    KitStyle::setFill(this, kSlotBackground);

    int initial = 0;
    // An expired receiver or a slot index outside the receiver's address list leaves the slot
    // empty (address 0).
    if (const auto r = _receiver.lock()) {
        if (slot >= 0 && slot < int(r->addressOfChannels().size())) {
            initial = r->addressOfChannels()[size_t(slot)];
        }
    }
    // Set before the changed connection below, so this does not run _refresh; the constructor
    // calls it explicitly at its end.
    addressValue.setValue(initial);

    _addressButton = new RxAddressButton(this);
    _addressButton->setObjectName(QStringLiteral("rxAddressButton"));
    // On pressed rather than clicked, so the menu opens as soon as the button goes down.
    connect(_addressButton, &QAbstractButton::pressed, this, &RxChannelWidget::_onAddressPressed);

    // The buttons, bars and the microphone are built when a channel is first placed in the slot:
    // most slots of a large arrangement stay empty, and an empty slot is then only its label.
    _monitoring = new ChannelMonitoringRule(_values, _context.registry(), kTab, ChannelState::kRxChannelWidget, this);

    // The timer runs only while a placed address has no state or goes offline; each tick checks
    // whether the channel has shown up.
    _presenceTimer.setInterval(kPresenceCheckMs);
    connect(&_presenceTimer, &QTimer::timeout, this, &RxChannelWidget::_onPresenceTick);

    connect(&addressValue, &ObservableInt::changed, this, [this] { _refresh(); });
    // Any change of the syncing address re-decides which buttons may act.
    connect(&_values.busyAddress, &ObservableInt::changed, this, [this] { _updateButtonActions(); });
    // Polled or not: the tab shown and the control dialog open decide.
    connect(&_values.homeTab, &ObservableInt::changed, this, [this] { _syncPaused(); });
    connect(&_values.ctrlDialogAddress, &ObservableInt::changed, this, [this] { _syncPaused(); });
    // Back on the tab: look the channel up again (a scan may have replaced its state meanwhile).
    connect(&_values.homeTab, &ObservableInt::changed, this, [this](int, int current) {
        if (current == kTab && !_detached) {
            _refresh();
        }
    });

    // The size comes from the sizes alone; the label is placed, then _refresh builds the rest if
    // an address is set.
    setFixedSize(sizeHint());
    _layoutChildren();
    _refresh();
}

RxChannelWidget::~RxChannelWidget()
{
    _presenceTimer.stop();
}

QSize RxChannelWidget::sizeHint() const
{
    return QSize(qRound(_sizes.channelWidth), qRound(_sizes.channelHeight));
}

// _rf doubles as the flag that all placed widgets exist. They are made once and never removed: a
// slot emptied later keeps them and _applyLook hides them.
void RxChannelWidget::_ensurePlacedWidgets()
{
    if (_rf) {
        return;
    }
    const AppLocalizations &texts = AppLocalizations::of();
    const DeviceArrangementSizes &sizes = _sizes;
    _qav = new BlinkingButton(texts.btnQav(), false, {}, QSizeF(sizes.buttonWidth, sizes.buttonHeight), this);
    _qav->setObjectName(QStringLiteral("rxQavButton"));
    _settings = ButtonFactory::buildFilledButton(
        this, texts.btnChannelSettings(), QSize(qRound(sizes.buttonWidth), qRound(sizes.buttonHeight)), QString(), {});
    _settings->setObjectName(QStringLiteral("rxSettingsButton"));
    _settings->setAccessibleName(texts.accessibleChannelSettings());

    _rf = new IntervalLevelBar(0, kLevelCells, sizes.levelCellWidth, this);
    _rf->setObjectName(QStringLiteral("rxRfBar"));
    _rf->setAccessibleName(texts.labelRf());
    _af = new IntervalLevelBar(0, kLevelCells, sizes.levelCellWidth, this);
    _af->setObjectName(QStringLiteral("rxAfBar"));
    _af->setAccessibleName(texts.labelAf());
    // The battery starts at level 0 until the first _sync.
    _battery = new BatteryLevelBar(sizes.batteryCellHeight, 0, sizes.batteryCellWidth, this);
    _battery->setObjectName(QStringLiteral("rxBatteryBar"));
    _battery->setAccessibleName(texts.labelBa());
    _microphone = new QSvgWidget(icons::microphone(), this);
    _microphone->setObjectName(QStringLiteral("rxMicrophone"));
    _paused = new PausedMark(texts.labelPaused(), kSlotBackground, this);
    _paused->setObjectName(QStringLiteral("rxPausedMark"));
    _paused->hide();
    // Places the widgets just created.
    _layoutChildren();
}

void RxChannelWidget::setSizes(const DeviceArrangementSizes &sizes)
{
    // Equal sizes do nothing, so repeated calls from the rack are cheap.
    if (sizes == _sizes) {
        return;
    }
    _sizes = sizes;
    // A slot never placed has only its label to resize.
    if (!_rf) {
        setFixedSize(sizeHint());
        _layoutChildren();
        update();
        return;
    }
    _qav->setFixedSize(qRound(sizes.buttonWidth), qRound(sizes.buttonHeight));
    _settings->setFixedSize(qRound(sizes.buttonWidth), qRound(sizes.buttonHeight));
    _rf->setBarWidth(sizes.levelCellWidth);
    _af->setBarWidth(sizes.levelCellWidth);
    // The battery bar takes its cell size at construction: a new one in its place.
    const int level = _battery->level();
    delete _battery;
    _battery = new BatteryLevelBar(sizes.batteryCellHeight, level, sizes.batteryCellWidth, this);
    _battery->setObjectName(QStringLiteral("rxBatteryBar"));
    _battery->setAccessibleName(AppLocalizations::of().labelBa());
    setFixedSize(sizeHint());
    _layoutChildren();
    // A child created after the slot is shown stays hidden until told otherwise; _applyLook sets
    // the new bar's visibility along with the rest.
    _applyLook();
    update();
}

bool RxChannelWidget::isLive() const
{
    // True while a channel state is bound, that is, while the address had a holder at the last
    // _refresh and detach has not run.
    return _binding.isBound();
}

void RxChannelWidget::_layoutChildren()
{
    const DeviceArrangementSizes &s = _sizes;
    const qreal pad = padding(s);
    const qreal gap = columnGap(s);
    _addressButton->setLabelSize(QSize(qRound(s.addressWidth), qRound(s.addressHeight)));
    _addressButton->move(qRound(pad), qRound(pad));
    if (!_rf) {
        return; // an empty slot so far: only its label
    }
    // The channel's name under the address, then the two buttons.
    const qreal buttonsTop = nameRect(s).bottom() + gap;
    _qav->move(qRound(pad), qRound(buttonsTop));
    _settings->move(qRound(pad), qRound(buttonsTop + gap + s.buttonHeight));

    // The level group right of the divider: RF, AF and battery columns spread evenly, their
    // bottoms on one line above the titles.
    const qreal left = 2 * pad + s.unit + 1 + pad;
    const qreal right = s.channelWidth - pad;
    const QSize rf = _rf->sizeHint();
    const QSize af = _af->sizeHint();
    const QSize ba = _battery->sizeHint();
    // When the bars are wider than the span, free is 0 and the three columns touch.
    const qreal free = qMax<qreal>(0.0, (right - left) - rf.width() - af.width() - ba.width());
    // Dividing by four gives equal gaps before, between and after the three columns.
    const qreal spacing = free / 4;
    const qreal bottom = s.channelHeight - pad - titleHeight(s);
    qreal x = left + spacing;
    _rf->setGeometry(qRound(x), qRound(bottom - rf.height()), rf.width(), rf.height());
    x += rf.width() + spacing;
    _af->setGeometry(qRound(x), qRound(bottom - af.height()), af.width(), af.height());
    x += af.width() + spacing;
    _battery->setGeometry(qRound(x), qRound(bottom - ba.height()), ba.width(), ba.height());
    // A square no wider than the battery bar and no taller than the room above it less a pad and 2
    // px; its height is clamped to 0 when no room is left.
    const int mic = qMin(ba.width(), qRound(bottom - ba.height() - pad - 2));
    // Centred over the battery column, 2 px above the bar.
    _microphone->setGeometry(qRound(x + (ba.width() - mic) / 2.0), qRound(bottom - ba.height() - 2 - mic), mic,
                             qMax(0, mic));
    // The paused mark covers the level group, titles included.
    const int markLeft = qRound(left - pad / 2);
    _paused->setGeometry(markLeft, qRound(pad), qRound(s.channelWidth - pad / 2) - markLeft,
                         qRound(s.channelHeight - 2 * pad));
    _paused->setFontSize(qMax<qreal>(9.0, titleHeight(s)));
    // Kept above the bars, which may have been placed after it.
    _paused->raise();
}

void RxChannelWidget::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(kSlotBorder, 1));
    p.setBrush(kSlotBackground);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    // An empty slot paints only its frame; the divider, titles and name belong to a placed
    // channel.
    if (address() < 1) {
        return;
    }
    const DeviceArrangementSizes &s = _sizes;
    const qreal pad = padding(s);
    const qreal divider = 2 * pad + s.unit;
    p.setPen(QPen(kSlotBorder, 1));
    p.drawLine(QPointF(divider + 0.5, pad), QPointF(divider + 0.5, s.channelHeight - pad));

    // The titles under the bars.
    const AppLocalizations &texts = AppLocalizations::of();
    p.setPen(Theme::onSurface());
    p.setFont(KitStyle::font(titleHeight(s) * 0.9, QFont::Medium));
    const qreal top = s.channelHeight - pad - titleHeight(s);
    const auto title = [&](QWidget *bar, const QString &text) {
        // Each title box is 20 px wider than its bar, centred on it, so a title longer than the
        // bar is not clipped.
        const QRectF r(bar->x() - 10, top, bar->width() + 20, titleHeight(s));
        p.drawText(r, Qt::AlignCenter, text);
    };
    title(_rf, texts.labelRf());
    title(_af, texts.labelAf());
    title(_battery, texts.labelBa());

    // The channel's name under the address, shrunk to the column's width.
    if (!_name.isEmpty()) {
        const QRectF box = nameRect(s);
        QFont f = KitStyle::font(box.height() * 0.8, QFont::Medium);
        const qreal advance = QFontMetricsF(f).horizontalAdvance(_name);
        // Scaled by box width over text width: a 15-px box gives a 12-pt font, and with a 66-px
        // box and a 99-px advance it becomes 8; it never drops below 1.
        if (advance > box.width() && advance > 0) {
            f = KitStyle::font(qMax(1.0, box.height() * 0.8 * box.width() / advance), QFont::Medium);
        }
        p.setFont(f);
        p.setPen(Theme::onSurface());
        p.drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, _name);
    }
}

QList<DrawnText> RxChannelWidget::drawnTexts() const
{
    // The same texts paintEvent draws for a placed slot, each with its colour and the slot's
    // background; empty slots draw none.
    if (address() < 1) {
        return {};
    }
    const AppLocalizations &texts = AppLocalizations::of();
    QList<DrawnText> drawn;
    for (const QString &title : {texts.labelRf(), texts.labelAf(), texts.labelBa()}) {
        drawn.append({title, Theme::onSurface(), kSlotBackground});
    }
    if (!_name.isEmpty()) {
        drawn.append({_name, Theme::onSurface(), kSlotBackground});
    }
    return drawn;
}

void RxChannelWidget::_refresh()
{
    if (_detached) {
        return;
    }
    const int a = address();
    std::shared_ptr<ChannelStateHolder> holder;
    if (a > 0) {
        holder = _context.registry().channelHolder(a);
    }
    // Cleared so the next _sync treats the offline state as new and applies look and monitoring
    // again, even if the value did not change.
    _offlineKnown = false;
    // With no holder the binding is cleared, so no earlier state stays bound.
    _binding.bind(holder ? std::weak_ptr<ChannelState>(holder->read()) : std::weak_ptr<ChannelState>());
    _monitoring->setAddress(a);
    // A placed address whose state is not in the registry yet is watched by the presence timer.
    if (a > 0 && !holder) {
        _startCheckDeviceChannel();
    }
    if (holder) {
        // The name under the address (read once per channel state).
        launchDetached(holder->read()->readNameOnce(), "slot channel name");
    }
    _applyLook();
    _syncNameAndTip();
    update();
}

void RxChannelWidget::_sync()
{
    const auto state = _binding.lock();
    // Offline when no state is bound, the state says offline or it has been disposed.
    const bool offline = !state || state->isOffline || state->isDisposed();
    // Runs on the first sync after a refresh and then only when online and offline swap.
    if (!_offlineKnown || offline != _offline) {
        _offlineKnown = true;
        _offline = offline;
        _applyLook();
        // Acts only while attached, placed and on this tab: an offline channel starts presence
        // checks, an online one applies the monitoring rule.
        if (state && address() > 0 && !_detached && _values.homeTab.value() == kTab) {
            if (offline) {
                _startCheckDeviceChannel();
            } else {
                _monitoring->apply();
            }
        }
    }
    // An empty slot that was never placed has no bars or buttons to feed.
    if (!_rf) {
        return;
    }
    // The bar shows the stronger of the two RF levels: 3 and 5 give 5.
    const int rf = state ? std::max(state->rfLevelA, state->rfLevelB) : 0;
    const int af = state ? state->afLevel : 0;
    const int battery = state ? state->batteryLevel : 0;
    // A bar restarts its stepping on every new input: hand over changes only.
    if (_rf->value() != rf) {
        _rf->setValue(rf);
    }
    if (_af->value() != af) {
        _af->setValue(af);
    }
    _battery->setLevel(battery);
    const bool qaving = state && state->isQAVing();
    // Button actions are rebuilt only when the QAV state differs from what the button shows.
    if (_qav->blinking() != qaving) {
        _updateButtonActions();
    }
    _syncNameAndTip();
    _syncPaused();
}

SlotChannelInfo RxChannelWidget::channelInfoOf(AppContext &context, int address)
{
    // Without a scanned channel only the address is set, and every other field keeps its default.
    SlotChannelInfo info;
    info.address = address;
    const std::shared_ptr<VokraChannel> channel = address > 0 ? context.wireless().getChannel(address) : nullptr;
    if (!channel) {
        return info;
    }
    // An unknown model leaves the model empty, so the texts leave it out.
    if (channel->model != VokraModel::unknown) {
        info.model = modelLabel(channel->model);
    }
    info.name = channel->name;
    info.frequency = channel->frequency;
    info.group = channel->group;
    info.channel = channel->channel;
    info.userDefinedFrequency = channel->isUserDefinedFrequency;
    // The channel state follows the changes made since the scan (a new frequency, a rename).
    const auto holder = context.registry().channelHolder(address);
    const auto state = holder ? holder->read() : nullptr;
    if (state) {
        // A name read since the scan replaces the scanned name.
        if (state->isNameKnown()) {
            info.name = state->name;
        }
        // Frequency, group, channel and the direct-frequency flag are taken from the state
        // together, and only once it knows a frequency, so the four always come from one source.
        if (state->frequency > 0) {
            info.frequency = state->frequency;
            info.group = state->group;
            info.channel = state->channel;
            info.userDefinedFrequency = state->isUserDefinedFrequency;
        }
    }
    return info;
}

SlotChannelInfo RxChannelWidget::channelInfo() const
{
    return channelInfoOf(_context, address());
}

void RxChannelWidget::_syncNameAndTip()
{
    const int a = address();
    // An address that the wireless system no longer knows gives an empty name and no tooltip.
    const bool found = a > 0 && _context.wireless().getChannel(a) != nullptr;
    const SlotChannelInfo info = found ? channelInfo() : SlotChannelInfo{};
    const QString name = found ? info.name : QString();
    const QString tip = found ? slotToolTip(info) : QString();
    // Repaints and resets the tooltips only on real changes, since _sync runs this on every state
    // update.
    if (name != _name) {
        _name = name;
        update();
    }
    if (tip != _toolTip) {
        _toolTip = tip;
        setToolTip(tip);
        _addressButton->setToolTip(tip);
        _addressButton->setAccessibleDescription(tip);
    }
}

bool RxChannelWidget::isPaused() const
{
    // False for a slot never placed, since it has no mark.
    return _paused && !_paused->isHidden();
}

void RxChannelWidget::_syncPaused()
{
    if (!_paused) {
        return; // an empty slot so far: nothing to mark
    }
    const auto state = _binding.lock();
    const bool polled = state && !_offline && _monitoring->wantsMonitoring();
    // Paused when a placed, attached slot is not being polled: no state, offline, or the
    // monitoring rule does not want it.
    const bool paused = address() > 0 && !_detached && !polled;
    if (paused == isPaused()) {
        return;
    }
    _paused->setVisible(paused);
    if (paused) {
        _paused->raise();
    }
}

void RxChannelWidget::_applyLook()
{
    const int a = address();
    const AppLocalizations &texts = AppLocalizations::of();
    // Two digits for a placed address, the empty-slot label otherwise; the label background
    // switches to the theme's error colour while a placed channel is offline.
    _addressButton->setLabelText(a > 0 ? twoDigits(a) : texts.emptySlotLabel());
    _addressButton->setLabelBackground((a > 0 && _offline) ? Theme::error() : QColor(Qt::black));
    _addressButton->setAccessibleName(a > 0 ? texts.accessibleChannelSlot() + twoDigits(a)
                                            : texts.accessibleEmptyChannelSlot());
    if (a > 0) {
        // Placing a channel is what first creates the buttons, bars and microphone.
        _ensurePlacedWidgets();
    }
    if (!_rf) {
        return;
    }
    // QAV and settings only for a placed channel that is online; the bars and the microphone for
    // any placed channel.
    const bool online = a > 0 && !_offline;
    _qav->setVisible(online);
    _settings->setVisible(online);
    const bool placed = a > 0;
    _rf->setVisible(placed);
    _af->setVisible(placed);
    _battery->setVisible(placed);
    _microphone->setVisible(placed);
    _updateButtonActions();
}

void RxChannelWidget::_updateButtonActions()
{
    if (!_qav) {
        return;
    }
    // A busy address below 1 means no sync is running.
    const bool free = _values.busyAddress.value() < 1;
    const auto state = _binding.lock();
    const bool qaving = state && state->isQAVing();
    // While a sync runs, the other channels' buttons are disabled; the syncing channel's own
    // button stays enabled so that it blinks in its colours (it ignores presses while blinking).
    const bool qavEnabled = free || qaving;
    // An empty Action leaves the button without a press action; the set action launches the bound
    // state's QAV, handing it the shared busy address.
    _qav->setInputs(qaving, qavEnabled ? ActionButton::Action([this] {
                        if (const auto s = _binding.lock()) {
                            launchDetached(s->qav(_values.busyAddress), "QAV");
                        }
                    })
                                       : ActionButton::Action());
    // Settings has no action while any sync runs, including this channel's own.
    _settings->setAction(free ? ActionButton::Action([this] { _openControlDialog(); }) : ActionButton::Action());
}

void RxChannelWidget::_openControlDialog()
{
    // Modal: returns when the dialog has been closed. Nothing may touch this view afterwards.
    ChannelControlDialog::show(this, _context, address());
}

QList<PopupMenuItem> RxChannelWidget::addressMenuItems() const
{
    QList<PopupMenuItem> items;
    // A "none" entry (value 0) is offered only when the slot holds an address, so the slot can be
    // emptied.
    if (address() > 0) {
        items.append({0, AppLocalizations::of().menuNone()});
    }
    // Addresses placed in any slot, this one included, are left out. For example, found 1, 2 and 5
    // with 2 placed gives entries for 1 and 5.
    const std::vector<int> placed = _context.racks().getSelectedChannelList();
    const std::set<int> taken(placed.begin(), placed.end());
    for (const int found : _context.wireless().getFoundAddressList()) {
        if (taken.count(found) == 0) {
            items.append({found, addressMenuText(channelInfoOf(_context, found))});
        }
    }
    return items;
}

void RxChannelWidget::_onAddressPressed()
{
    // With no channel found yet the menu would be empty: a short message (2000 ms) shows instead.
    if (_context.wireless().getFoundChannelCount() < 1) {
        SnackBar::showMessage(this, AppLocalizations::of().msgNoChannelAvailable(), 2000);
        return;
    }
    const QList<PopupMenuItem> items = addressMenuItems();
    // The press is over once the menu opens: the button must not wait for a release.
    _addressButton->setDown(false);
    // Under the label, also when opened from the keyboard. The menu runs its own loop.
    QPointer<RxChannelWidget> self(this);
    const std::optional<int> chosen =
        CommonWidgets::showMenuUnder(_addressButton, items, AppLocalizations::of().accessibleChannelAddressMenu());
    // The menu runs its own event loop; the QPointer guards against the slot being deleted before
    // a choice returns.
    if (chosen && self) {
        self->doSelectChannel(*chosen);
    }
}

void RxChannelWidget::doSelectChannel(int value)
{
    // The rebuild for the new address stops the old channel's polling first (the monitoring
    // rule moves to the new address).
    if (const auto receiver = _receiver.lock()) {
        // Value 0 clears the slot in the model; an expired receiver leaves the model unchanged but
        // the view still takes the value.
        receiver->setChannel(_slot, value);
    }
    _context.racks().noteEdited();
    // The old address's presence check stops before the new address is set; setting addressValue
    // runs _refresh for the new one.
    _stopCheckDeviceChannel();
    addressValue.setValue(value);
}

void RxChannelWidget::detach()
{
    // A second call does nothing.
    if (_detached) {
        return;
    }
    _stopCheckDeviceChannel();
    // Address 0 releases the monitoring rule's hold on the old channel.
    _monitoring->setAddress(0);
    _binding.bind({});
    // Set last: from now on _refresh, the presence timer and the tab connection no longer revive
    // the slot.
    _detached = true;
}

void RxChannelWidget::_startCheckDeviceChannel()
{
    // One timer at most, and none once detached.
    if (_presenceTimer.isActive() || _detached) {
        return;
    }
    _presenceTimer.start();
}

void RxChannelWidget::_stopCheckDeviceChannel()
{
    _presenceTimer.stop();
}

void RxChannelWidget::_onPresenceTick()
{
    const int a = address();
    // Keeps waiting while a scan runs, the slot is empty or the wireless system does not know the
    // address yet.
    if (_context.wireless().isScanning() || a <= 0 || !_context.wireless().getChannel(a)) {
        return;
    }
    _stopCheckDeviceChannel();
    // _refresh starts the timer again if the registry still holds no state for the address.
    _refresh();
}

} // namespace airdeck
