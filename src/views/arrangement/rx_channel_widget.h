#pragma once

#include "state/observable_value.h"
#include "uikit/common_widgets.h"
#include "uikit/kit_style.h"
#include "uikit/state_binding.h"
#include "views/arrangement/device_arrangement_sizes.h"
#include "views/arrangement/rx_channel_texts.h"
#include "views/shell/main_tab.h"

#include <QAbstractButton>
#include <QTimer>
#include <QWidget>

#include <memory>

class QSvgWidget;

namespace airdeck {

class AppContext;
class ChannelMonitoringRule;
class Receiver;
class AddressLabel;
class KitButton;
class ChannelState;
class BlinkingButton;
class PausedMark;
class BatteryLevelBar;
class IntervalLevelBar;
struct AppValues;
class StateRegistry;

// What a slot leaving the arrangement (its receiver or rack deleted) does with its channel: it
// withdraws its own polling request. The channel's state stays in the registry until the next
// scan, for the other screens that use it.
void releaseSlotChannel(StateRegistry &registry, int address);

// The pressable address label of a channel slot: it draws the label (as AddressLabel does,
// without a child widget: a large arrangement has thousands of slots) and takes the press
// (pointer down) and the accessibility bus's press action.
class RxAddressButton : public QAbstractButton, public DrawsText {
    Q_OBJECT
public:
    explicit RxAddressButton(QWidget *parent = nullptr);
    void setLabelSize(QSize size);
    QList<DrawnText> drawnTexts() const override
    {
        return {{_labelText, KitStyle::readableOn(_labelBackground), _labelBackground}};
    }

    QString labelText() const { return _labelText; }
    void setLabelText(const QString &text);
    QColor labelBackground() const { return _labelBackground; }
    void setLabelBackground(const QColor &background);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString _labelText;
    QColor _labelBackground = Qt::black;
};

// One channel slot of a receiver on the device arrangement page: the address label (a menu of
// the channels to place there, each with its name, model and frequency), and for a placed channel
// its name under the address, its "QAV" and "..." buttons and its live RF, AF and battery bars,
// with a tooltip that tells the channel's name, model, frequency, group and channel. The slot's
// channel is polled under "RxChannelWidget" while the device arrangement tab is shown and no other
// channel's control dialog is open; while it is not polled (or offline) the bars are marked as
// paused. A placed channel that has no live state (not found yet, or offline) is looked up again
// every 2 s.
class RxChannelWidget : public QWidget, public DrawsText {
    Q_OBJECT
public:
    static constexpr int kTab = tabIndex(MainTab::arrangement);
    static constexpr int kPresenceCheckMs = 2000;

    RxChannelWidget(AppContext &context, std::weak_ptr<Receiver> receiver, int slot,
                    const DeviceArrangementSizes &sizes, QWidget *parent = nullptr);
    ~RxChannelWidget() override;

    // The address in the slot (0 = empty); setting it rebuilds the slot for that address.
    ObservableInt addressValue;
    int address() const { return addressValue.value(); }
    int slot() const { return _slot; }

    void setSizes(const DeviceArrangementSizes &sizes);
    const DeviceArrangementSizes &sizes() const { return _sizes; }

    // The entries the address label offers now: "None" (0) first when the slot holds an address,
    // then every found address that is in no slot of any rack, in discovery order.
    QList<PopupMenuItem> addressMenuItems() const;
    // What choosing a menu entry does: stops the old channel's polling, stores the address in the
    // receiver's slot and rebuilds the slot for it.
    void doSelectChannel(int value);

    // Whether the slot shows its channel as absent or offline (the error-coloured label).
    bool isOffline() const { return _offline; }
    bool isPresenceCheckRunning() const { return _presenceTimer.isActive(); }
    // Whether a channel state backs the slot now.
    bool isLive() const;
    // Whether the bars are marked as not being polled.
    bool isPaused() const;
    // The channel's name under the address ("" while unknown or for an empty slot).
    QString channelName() const { return _name; }
    // What the slot tells of its channel now (tooltip).
    SlotChannelInfo channelInfo() const;
    // What the slot and the address menu tell of the channel at an address.
    static SlotChannelInfo channelInfoOf(AppContext &context, int address);

    QList<DrawnText> drawnTexts() const override;

    // Stops the slot's polling request and timers before the view is discarded.
    void detach();

    // The buttons and bars exist once a channel has been placed in the slot (null before).
    RxAddressButton *addressButton() const { return _addressButton; }
    BlinkingButton *qavButton() const { return _qav; }
    KitButton *settingsButton() const { return _settings; }
    IntervalLevelBar *rfBar() const { return _rf; }
    IntervalLevelBar *afBar() const { return _af; }
    BatteryLevelBar *batteryBar() const { return _battery; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void _refresh();
    void _ensurePlacedWidgets();
    void _sync();
    void _applyLook();
    void _layoutChildren();
    void _updateButtonActions();
    void _onAddressPressed();
    void _startCheckDeviceChannel();
    void _stopCheckDeviceChannel();
    void _onPresenceTick();
    void _openControlDialog();
    void _syncPaused();
    void _syncNameAndTip();
    qreal _nameHeight() const;

    AppContext &_context;
    AppValues &_values;
    std::weak_ptr<Receiver> _receiver;
    const int _slot;
    DeviceArrangementSizes _sizes;
    bool _offline = true;
    bool _offlineKnown = false;
    bool _detached = false;

    RxAddressButton *_addressButton = nullptr;
    BlinkingButton *_qav = nullptr;
    KitButton *_settings = nullptr;
    IntervalLevelBar *_rf = nullptr;
    IntervalLevelBar *_af = nullptr;
    BatteryLevelBar *_battery = nullptr;
    QSvgWidget *_microphone = nullptr;
    PausedMark *_paused = nullptr;
    QString _name;
    QString _toolTip;
    ChannelMonitoringRule *_monitoring = nullptr;
    QTimer _presenceTimer;
    StateBinding<ChannelState> _binding{this, [this] { _sync(); }};
};

} // namespace airdeck
