#pragma once

#include "state/rx_channel_info.h"
#include "state/channel_state.h"
#include "platform/log.h"
#include "protocol/vokra_wireless_system.h"

#include <QCoroTask>
#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <typeindex>
#include <utility>

// Keeps one state object: created by its factory on the first read and owned by the holder until
// the holder is dropped. Screens reach state objects through holders and keep no strong
// reference of their own beyond what they are doing.
template <typename T> class XoStateHolder {
public:
    using Factory = std::function<std::shared_ptr<T>()>;
    explicit XoStateHolder(Factory create) : _create(std::move(create)) {}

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

using VokraChannelNotifierHolder = XoStateHolder<VokraChannelNotifier>;

// The scan result rows, observable. Every change sets a new list value, so that watchers always
// see a change (with the previous and the new list).
class RxChannelInfoListProvider : public QObject {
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
class VokraScanStatusProvider : public QObject {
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

class FreqSpectrumNotifier;
class FreqMonitorNotifier;

// The state behind the registry's static entry points: owned by the application context (a
// process default without one), reached through XoCurrent.
struct VokraProvidersState {
    struct ChannelEntry {
        std::shared_ptr<VokraChannelNotifierHolder> holder;
        std::weak_ptr<VokraChannel> channel; // the channel object the holder's state is bound to
    };

    VokraProvidersState();
    ~VokraProvidersState();
    VokraProvidersState(const VokraProvidersState &) = delete;
    VokraProvidersState &operator=(const VokraProvidersState &) = delete;

    std::map<int, ChannelEntry> chProvidersMap;
    // The other per-address state kinds (spectrum, RF monitor), by type and address.
    std::map<std::pair<std::type_index, int>, std::shared_ptr<void>> stateMaps;
    RxChannelInfoListProvider chInfoListProvider;
    VokraScanStatusProvider scanProgressProvider;
    bool scanRunning = false;
    // Unique in the process: a scan started on an earlier registry leaves this one alone.
    const quint64 serial;
};

// The registry of per-address state objects and the scan result. The static entry points reach
// the registry of the current application context (VokraProvidersState).
class VokraProviders {
public:
    // The channel state holder of an address, created on first use; null (and a stale holder
    // dropped and its state disposed) when the wireless system has no live channel there.
    static std::shared_ptr<VokraChannelNotifierHolder> getChannelProvider(int address);
    static void disposeChannelProvider(int address);

    // The spectrum and RF monitor states of an address: created on first use, never removed,
    // kept across scans. Defined beside those state classes, on top of getStateProvider().
    static std::shared_ptr<XoStateHolder<FreqSpectrumNotifier>> getSpectrumProvider(int address);
    static std::shared_ptr<XoStateHolder<FreqMonitorNotifier>> getRfMonitorProvider(int address);

    // A per-address holder of any other state kind T, created with the factory on first use and
    // kept until resetForTest (scans leave it in place).
    template <typename T>
    static std::shared_ptr<XoStateHolder<T>> getStateProvider(int address, std::function<std::shared_ptr<T>()> create)
    {
        std::shared_ptr<void> &slot = _stateSlot(std::type_index(typeid(T)), address);
        if (!slot) {
            slot = std::make_shared<XoStateHolder<T>>(std::move(create));
        }
        return std::static_pointer_cast<XoStateHolder<T>>(slot);
    }

    static RxChannelInfoListProvider &chInfoListProvider();
    static VokraScanStatusProvider &scanProgressProvider();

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
    static QList<int> channelProviderAddresses();

    static void _didFoundChannel(const std::shared_ptr<VokraChannel> &channel);

    // Disposes every channel state and forgets its holder (the application context's end).
    static void disposeAll();

    // Tests: disposes every channel state and starts over with an empty registry.
    static void resetForTest();

private:
    static std::shared_ptr<void> &_stateSlot(std::type_index type, int address);

    static const XoLogger &log()
    {
        static const XoLogger l = XoLog::getLogger(QStringLiteral("airdeck.registry"));
        return l;
    }
};
