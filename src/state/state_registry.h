#pragma once

#include "platform/log.h"
#include "protocol/vokra_wireless_system.h"
#include "state/channel_state.h"
#include "state/rx_channel_info.h"

#include <QCoroTask>
#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <typeindex>
#include <utility>

namespace airdeck {

// Keeps one state object: created by its factory on the first read and owned by the holder until
// the holder is dropped. Screens reach state objects through holders and keep no strong
// reference of their own beyond what they are doing.
template <typename T> class StateHolder {
public:
    using Factory = std::function<std::shared_ptr<T>()>;
    explicit StateHolder(Factory create) : _create(std::move(create)) {}

    // The state object, created on first use.
    std::shared_ptr<T> read()
    {
        if (!_state) {
            _state = _create();
        }
        return _state;
    }
    // The state object if it has been created, else null (creates nothing).
    std::shared_ptr<T> peek() const { return _state; }

private:
    Factory _create;
    std::shared_ptr<T> _state;
};

using ChannelStateHolder = StateHolder<ChannelState>;

// The scan result rows, observable. Every change sets a new list value, so that watchers always
// see a change (with the previous and the new list).
class ObservableScanRows : public QObject {
    Q_OBJECT
public:
    const RxChannelInfoList &value() const { return _value; }
    void setValue(RxChannelInfoList value)
    {
        RxChannelInfoList previous = std::move(_value);
        _value = std::move(value);
        Q_EMIT changed(previous, _value);
    }

Q_SIGNALS:
    void changed(const RxChannelInfoList &previous, const RxChannelInfoList &current);

private:
    RxChannelInfoList _value;
};

// The scan progress, observable; notifies when the record differs.
class ObservableScanStatus : public QObject {
    Q_OBJECT
public:
    const VokraScanStatus &value() const { return _value; }
    void setValue(const VokraScanStatus &value)
    {
        if (value.portName == _value.portName && value.progress == _value.progress) {
            return;
        }
        const VokraScanStatus previous = _value;
        _value = value;
        Q_EMIT changed(previous, _value);
    }

Q_SIGNALS:
    void changed(const VokraScanStatus &previous, const VokraScanStatus &current);

private:
    VokraScanStatus _value{QString(), 0};
};

class SpectrumState;
class RfMonitorState;
class MonitorSelection;
class SettingsStore;

// The registry of per-address state objects and the scan result: one per program, owned by the
// application context beside the wireless system it builds on.
class StateRegistry : public QObject {
    Q_OBJECT
public:
    // The channel states it makes get the environment (its wireless system is `wireless`); the
    // spectrum states read the guard rules from `settings`. Binds itself to the monitor selection
    // for its lifetime.
    StateRegistry(VokraWirelessSystem &wireless, MonitorSelection &monitor, SettingsStore &settings,
                  ChannelEnvironment environment, QObject *parent = nullptr);
    ~StateRegistry() override;

    VokraWirelessSystem &wireless() const { return _wireless; }
    MonitorSelection &monitor() const { return _monitor; }
    SettingsStore &settings() const { return _settings; }

    // The channel state holder of an address, created on first use; null (and a stale holder
    // dropped and its state disposed) when the wireless system has no live channel there.
    std::shared_ptr<ChannelStateHolder> channelHolder(int address);
    void disposeChannelHolder(int address);

    // The spectrum and RF monitor states of an address: created on first use, never removed,
    // kept across scans. Defined beside those state classes, on top of stateHolder().
    std::shared_ptr<StateHolder<SpectrumState>> spectrumHolder(int address);
    std::shared_ptr<StateHolder<RfMonitorState>> rfMonitorHolder(int address);

    // A per-address holder of any other state kind T, created with the factory on first use and
    // kept for the registry's life (scans leave it in place).
    template <typename T>
    std::shared_ptr<StateHolder<T>> stateHolder(int address, std::function<std::shared_ptr<T>()> create)
    {
        std::shared_ptr<void> &slot = _stateMaps[std::make_pair(std::type_index(typeid(T)), address)];
        if (!slot) {
            slot = std::make_shared<StateHolder<T>>(std::move(create));
        }
        return std::static_pointer_cast<StateHolder<T>>(slot);
    }

    ObservableScanRows &scanRows() { return _scanRows; }
    ObservableScanStatus &scanProgress() { return _scanProgress; }

    // A new scan: clears the previous result, sweeps the ports and publishes rows as channels are
    // found. False (and nothing touched) when a scan is already running or the registry goes
    // away before it ends.
    QCoro::Task<bool> startScan();
    void stopScan();
    // Forgets every channel: the kept port closes, channel states are disposed, rows emptied.
    // Whether a port had been kept.
    bool clearAllChannels();
    // Hands the selected rows' addresses to the monitor selection when their number changed.
    void updateSelectedAddressList();
    void forceStopAllMonitoring();

    // The addresses that have a channel state holder (tests, diagnostics).
    QList<int> channelHolderAddresses() const;

    void _didFindChannel(const std::shared_ptr<VokraChannel> &channel);

    // Disposes every channel state and forgets its holder (the application context's end).
    void disposeAll();

private:
    struct ChannelEntry {
        std::shared_ptr<ChannelStateHolder> holder;
        std::weak_ptr<VokraChannel> channel; // the channel object the holder's state is bound to
    };
    static void _disposeEntry(const ChannelEntry &entry);

    static const Logger &log()
    {
        static const Logger l = Log::getLogger(QStringLiteral("airdeck.registry"));
        return l;
    }

    VokraWirelessSystem &_wireless;
    MonitorSelection &_monitor;
    SettingsStore &_settings;
    ChannelEnvironment _environment;
    std::map<int, ChannelEntry> _channelHolders;
    // The other per-address state kinds (spectrum, RF monitor), by type and address.
    std::map<std::pair<std::type_index, int>, std::shared_ptr<void>> _stateMaps;
    ObservableScanRows _scanRows;
    ObservableScanStatus _scanProgress;
    bool _scanRunning = false;
};

} // namespace airdeck
