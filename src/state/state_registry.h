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

// The state behind the registry's static entry points: owned by the application context (a
// process default without one), reached through CurrentInstance.
struct StateRegistryData {
    struct ChannelEntry {
        std::shared_ptr<ChannelStateHolder> holder;
        std::weak_ptr<VokraChannel> channel; // the channel object the holder's state is bound to
    };

    StateRegistryData();
    ~StateRegistryData();
    StateRegistryData(const StateRegistryData &) = delete;
    StateRegistryData &operator=(const StateRegistryData &) = delete;

    std::map<int, ChannelEntry> channelHolders;
    // The other per-address state kinds (spectrum, RF monitor), by type and address.
    std::map<std::pair<std::type_index, int>, std::shared_ptr<void>> stateMaps;
    ObservableScanRows scanRows;
    ObservableScanStatus scanProgress;
    bool scanRunning = false;
    // Unique in the process: a scan started on an earlier registry leaves this one alone.
    const quint64 serial;
};

// The registry of per-address state objects and the scan result. The static entry points reach
// the registry of the current application context (StateRegistryData).
class StateRegistry {
public:
    // The channel state holder of an address, created on first use; null (and a stale holder
    // dropped and its state disposed) when the wireless system has no live channel there.
    static std::shared_ptr<ChannelStateHolder> channelHolder(int address);
    static void disposeChannelHolder(int address);

    // The spectrum and RF monitor states of an address: created on first use, never removed,
    // kept across scans. Defined beside those state classes, on top of stateHolder().
    static std::shared_ptr<StateHolder<SpectrumState>> spectrumHolder(int address);
    static std::shared_ptr<StateHolder<RfMonitorState>> rfMonitorHolder(int address);

    // A per-address holder of any other state kind T, created with the factory on first use and
    // kept until resetForTest (scans leave it in place).
    template <typename T>
    static std::shared_ptr<StateHolder<T>> stateHolder(int address, std::function<std::shared_ptr<T>()> create)
    {
        std::shared_ptr<void> &slot = _stateSlot(std::type_index(typeid(T)), address);
        if (!slot) {
            slot = std::make_shared<StateHolder<T>>(std::move(create));
        }
        return std::static_pointer_cast<StateHolder<T>>(slot);
    }

    static ObservableScanRows &scanRows();
    static ObservableScanStatus &scanProgress();

    // A new scan: clears the previous result, sweeps the ports and publishes rows as channels are
    // found. False (and nothing touched) when a scan is already running.
    static QCoro::Task<bool> startScan();
    static void stopScan();
    // Forgets every channel: the kept port closes, channel states are disposed, rows emptied.
    // Whether a port had been kept.
    static bool clearAllChannels();
    // Hands the selected rows' addresses to the monitor selection when their number changed.
    static void updateSelectedAddressList();
    static void forceStopAllMonitoring();

    // The addresses that have a channel state holder (tests, diagnostics).
    static QList<int> channelHolderAddresses();

    static void _didFindChannel(const std::shared_ptr<VokraChannel> &channel);

    // Disposes every channel state and forgets its holder (the application context's end).
    static void disposeAll();

    // Tests: disposes every channel state and starts over with an empty registry.
    static void resetForTest();

private:
    static std::shared_ptr<void> &_stateSlot(std::type_index type, int address);

    static const Logger &log()
    {
        static const Logger l = Log::getLogger(QStringLiteral("airdeck.registry"));
        return l;
    }
};

} // namespace airdeck
