#pragma once

// A bus of simulated receivers for the tests of the registry and the channel states: receivers
// of the three families at chosen addresses, per-address hooks that answer (or swallow) chosen
// requests instead of the receiver, fast refusals on the empty addresses so that a scan takes
// a fraction of a second, and a fresh application context for its lifetime.

#include "protocol/vokra_wireless_system.h"
#include "sim/sim_receiver_channel.h"
#include "sim/sim_rf_environment.h"
#include "state/app_context.h"
#include "state/app_values.h"
#include "state/channel_state.h"
#include "state/monitor_selection.h"
#include "state/state_registry.h"
#include "support/test_support.h"

#include <QSignalSpy>
#include <QtTest>

#include <functional>
#include <map>
#include <memory>
#include <optional>

using namespace airdeck;

class ReceiverBench {
public:
    // Answers a request instead of the receiver: nothing = let the receiver answer; an empty
    // inner value = stay silent; otherwise the reply data.
    using Hook = std::function<std::optional<std::optional<QByteArray>>(const QByteArray &line)>;

    explicit ReceiverBench(const QString &port = QStringLiteral("COM3"))
    {
        appContext.emplace();
        bus = ports.addBus(port);
        environment = std::make_shared<SimRfEnvironment>(7);
        environment->fluctuationDb = 0; // steady readings: a poll changes nothing unless told to
    }
    ~ReceiverBench()
    {
        // Disposes the channel states and closes the port before the bus goes.
        appContext.reset();
        // Let pending deletions and failing operations of the closed port run out.
        spinFor(20);
    }
    AppContext &context() { return *appContext; }
    StateRegistry &registry() { return appContext->registry(); }
    VokraWirelessSystem &wireless() { return appContext->wireless(); }

    ReceiverBench(const ReceiverBench &) = delete;
    ReceiverBench &operator=(const ReceiverBench &) = delete;

    SimReceiverChannel &add(SimFamily family, int address, const std::function<void(SimChannelConfig &)> &tweak = {})
    {
        SimChannelConfig config = SimChannelConfig::defaults(family, address);
        if (tweak) {
            tweak(config);
        }
        const QString problem = config.validate();
        if (!problem.isEmpty()) {
            qFatal("bad receiver configuration: %s", qPrintable(problem));
        }
        auto receiver = std::make_shared<SimReceiverChannel>(config, environment);
        receivers[address] = receiver;
        bus->setResponder(address, std::make_shared<SimFunctionResponder>(
                                       [this, address, receiver](const QByteArray &line) -> std::optional<QByteArray> {
                                           auto it = hooks.find(address);
                                           if (it != hooks.end() && it->second) {
                                               auto answer = it->second(line);
                                               if (answer) {
                                                   return *answer;
                                               }
                                           }
                                           return receiver->respond(line);
                                       }));
        return *receiver;
    }

    void hook(int address, Hook h) { hooks[address] = std::move(h); }
    void unhook(int address) { hooks.erase(address); }

    // Every address without a receiver answers the model query at once with a reply that the
    // console rejects (no calibration), instead of letting it time out.
    void fillEmptyAddresses()
    {
        for (int a = 1; a <= 64; ++a) {
            if (receivers.count(a) == 0) {
                bus->setResponder(
                    a, std::make_shared<SimFunctionResponder>([](const QByteArray &line) -> std::optional<QByteArray> {
                        if (line.startsWith('%') && line.mid(3, 1) == "A") {
                            return QByteArray("70000000000");
                        }
                        return std::nullopt;
                    }));
            }
        }
    }

    // A scan through the registry; true when it ran to its end.
    bool scan()
    {
        fillEmptyAddresses();
        return awaitTask(registry().startScan(), 60000);
    }

    std::shared_ptr<ChannelState> notifier(int address)
    {
        auto holder = registry().channelHolder(address);
        return holder ? holder->read() : nullptr;
    }

    // The request lines seen so far that start with a prefix, such as "#03F".
    QList<QByteArray> requests(const QByteArray &prefix) const
    {
        QList<QByteArray> list;
        for (const QByteArray &line : bus->requestLog()) {
            if (line.startsWith(prefix)) {
                list << line;
            }
        }
        return list;
    }
    int count(const QByteArray &prefix) const { return int(requests(prefix).size()); }

    std::optional<AppContext> appContext;
    SimPorts ports;
    SimBus *bus = nullptr;
    std::shared_ptr<SimRfEnvironment> environment;
    std::map<int, std::shared_ptr<SimReceiverChannel>> receivers;
    std::map<int, Hook> hooks;
};

// Level reply data of the two layouts.
inline QByteArray levelReplyQav8(int af, int rf, int phase, int battery)
{
    auto hex2 = [](int v) { return QByteArray::number(v, 16).toUpper().rightJustified(2, '0'); };
    return hex2(af) + hex2(rf) + hex2(phase) + hex2(battery);
}

inline QByteArray levelReplyQav7(int af, int rfA, int rfB, int battery)
{
    auto hex2 = [](int v) { return QByteArray::number(v, 16).toUpper().rightJustified(2, '0'); };
    return hex2(af) + hex2(rfA) + hex2(rfB) + hex2(battery);
}

// A hook that answers only the level query of an address ("%03N").
inline ReceiverBench::Hook levelHook(int address, std::function<std::optional<QByteArray>()> answer)
{
    const QByteArray query = "%" + QByteArray::number(address).rightJustified(2, '0') + "N";
    return [query, answer](const QByteArray &line) -> std::optional<std::optional<QByteArray>> {
        if (line == query) {
            return std::optional<std::optional<QByteArray>>(std::in_place, answer());
        }
        return std::nullopt;
    };
}
