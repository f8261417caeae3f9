/*
 * Opens a serial port for a command, switches remote control on, can check that one address
 * answers, and closes everything again. cliOpenBus builds a CliBus for each port it tries, each
 * with its own CliLink, which hears both the wireless system's link errors and the port's error
 * callback. CliChannelReport wraps opening and closing around a command's work and writes the
 * port, the model and any error into its JSON document. Every successful open must be followed by
 * cliCloseBus, and withChannel does that after disposing the address's channel state.
 * cliAwaitExclusive polls a detached operation every 50 ms, and the tuning helpers note, restore
 * and check where a receiver is tuned.
 */
#include "cli/cli_bus.h"

#include "cli/cli_coordination.h"
#include "cli/cli_interrupt.h"
#include "platform/async_task.h"
#include "protocol/receiver_texts.h"
#include "protocol/vokra_wireless_system.h"
#include "state/state_registry.h"

#include <QPointer>

#include <cmath>
#include <exception>

namespace airdeck {

CliLink::CliLink(VokraWirelessSystem &wireless)
{
    // Every link error of the wireless system reaches report(), which keeps only the first.
    connect(&wireless, &VokraWirelessSystem::linkError, this, &CliLink::report);
}

CliLink::~CliLink() = default;

void CliLink::report(const VokraError &error)
{
    // Later errors are dropped, so lost() is emitted once and message() always describes the first
    // cause.
    if (_error) {
        return;
    }
    _error = error;
    Q_EMIT lost();
}

QString CliLink::message(const QString &portName) const
{
    if (!_error) {
        return {};
    }
    // Code 1 is what the port's error callback in cliOpenBus reports, with the port name as the
    // message.
    if (_error->code == 1) {
        // Without a kept port the record names no port ("USB <--> Serial"): the command knows it.
        const bool named = !_error->message.isEmpty() && _error->message != QLatin1String("USB <--> Serial");
        // Example: a record message "COM3" gives "'COM3' was removed."; an empty or generic record
        // falls back to portName, and when that is empty too the record's own message is used.
        return QStringLiteral("'%1' was removed.").arg(named || portName.isEmpty() ? _error->message : portName);
    }
    return _error->message;
}

QStringList cliPortsToTry(const CliContext &ctx)
{
    // An explicit --port is the only port tried, even together with --demo.
    if (!ctx.port.isEmpty()) {
        return {ctx.port};
    }
    if (ctx.demo) {
        return {QStringLiteral("DEMO")};
    }
    // Without either option, every port VokraConnectSerial reports as connectable, in its order;
    // an empty list makes cliOpenBus fail.
    return VokraConnectSerial().getConnectableAddress();
}

int cliParseAddress(const QString &text)
{
    // One or two ASCII digits and nothing else: no blanks, no sign ("' 5'" and "+5" are refused).
    if (text.isEmpty() || text.size() > 2) {
        return 0;
    }
    int value = 0;
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return 0;
        }
        value = value * 10 + (c.unicode() - '0');
    }
    // Examples: "5" and "05" give 5, and "64" gives 64; "00" and "65" give 0, as does "123" above.
    return value >= 1 && value <= 64 ? value : 0;
}

std::optional<int> cliAddressArgument(const CliContext &ctx, int *exitCode, const QString &role)
{
    // No argument or several arguments are a usage error; the role text is appended to the request
    // for an address.
    if (ctx.args.size() != 1) {
        *exitCode = ctx.usageError(QStringLiteral("give one address 01..64") + role);
        return std::nullopt;
    }
    const int address = cliParseAddress(ctx.args.first());
    if (address == 0) {
        *exitCode = ctx.usageError(QStringLiteral("'%1' is not an address 01..64").arg(cliQuoted(ctx.args.first())));
        return std::nullopt;
    }
    return address;
}

CliChannelReport::CliChannelReport(const CliContext &ctx, int address) : _ctx(ctx), _address(address)
{
    // The address goes in first, so the ordered document starts with it even when opening fails.
    doc["address"] = ReceiverTexts::addressText(address).toStdString();
}

int CliChannelReport::fail(const QString &message)
{
    // With --json the document, now carrying "error", is printed as well as the stderr line, so
    // there is still one document on stdout.
    if (_ctx.json) {
        doc["error"] = message.toStdString();
        _ctx.printJson(doc);
    }
    return _ctx.failure(message);
}

QCoro::Task<std::optional<CliBus>> CliChannelReport::openBus(int *exitCode)
{
    QString error;
    std::optional<CliBus> bus = co_await cliOpenBus(_ctx, _address, &error);
    if (!bus) {
        *exitCode = fail(error);
        co_return std::nullopt;
    }
    // Port and model are recorded only after a successful open.
    doc["port"] = bus->portName.toStdString();
    doc["model"] = modelLabel(bus->channel->model).toStdString();
    co_return bus;
}

QCoro::Task<std::shared_ptr<ChannelState>> CliChannelReport::channelState(CliBus &bus, int *exitCode)
{
    // A missing holder and an empty one both count as the channel being gone; the bus is closed
    // before the failure is reported, so the caller does not close it again.
    const auto holder = _ctx.registry().channelHolder(_address);
    std::shared_ptr<ChannelState> state = holder ? holder->read() : nullptr;
    if (!state) {
        co_await cliCloseBus(bus);
        *exitCode = fail(QStringLiteral("address %1 is gone").arg(ReceiverTexts::addressText(_address)));
    }
    co_return state;
}

QCoro::Task<std::shared_ptr<ChannelState>> CliChannelReport::openChannelState(CliBus *bus, int *exitCode)
{
    std::optional<CliBus> opened = co_await openBus(exitCode);
    if (!opened) {
        co_return std::shared_ptr<ChannelState>();
    }
    *bus = *opened;
    std::shared_ptr<ChannelState> state = co_await channelState(*bus, exitCode);
    co_return state;
}

QCoro::Task<bool> CliChannelReport::withChannel(CliBus *bus, int *exitCode, ChannelWork work,
                                                const CliInterrupt *discoverWith)
{
    // Two statements, not one conditional expression: g++ mishandles the temporaries of two
    // co_await operands of ?: (the bus would be destroyed twice).
    std::optional<CliBus> opened;
    if (discoverWith) {
        opened = co_await cliOpenDiscoveredBus(_ctx, *this, _address, *discoverWith, exitCode);
    } else {
        opened = co_await openBus(exitCode);
    }
    if (!opened) {
        co_return false;
    }
    *bus = *opened;
    // The exception is kept rather than handled in the catch block because co_await is not allowed
    // inside a handler; disposal and closing have to run before it propagates.
    std::exception_ptr failure;
    try {
        co_await work(*bus);
    } catch (...) {
        failure = std::current_exception();
    }
    // This runs whether the work finished, threw, or returned after the link was lost: first the
    // state is disposed, then the bus is closed.
    _ctx.registry().disposeChannelHolder(_address);
    co_await cliCloseBus(*bus);
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return true;
}

QCoro::Task<bool> CliChannelReport::withChannelState(CliBus *bus, int *exitCode, ChannelStateWork work)
{
    // Set inside the work lambda, which cannot return an exit status; the failure is reported only
    // after withChannel has closed the bus.
    bool gone = false;
    const bool opened = co_await withChannel(bus, exitCode, [&](CliBus &open) -> QCoro::Task<void> {
        const auto holder = _ctx.registry().channelHolder(_address);
        std::shared_ptr<ChannelState> state = holder ? holder->read() : nullptr;
        if (!state) {
            gone = true;
            co_return;
        }
        co_await work(open, std::move(state));
    });
    // A false from withChannel has already been reported with its status, so only the case of an
    // opened bus with a gone state is reported here.
    if (opened && gone) {
        *exitCode = fail(QStringLiteral("address %1 is gone").arg(ReceiverTexts::addressText(_address)));
        co_return false;
    }
    co_return opened;
}

QCoro::Task<bool> cliAwaitExclusive(std::shared_ptr<ChannelState> state, QCoro::Task<void> operation, const char *what,
                                    std::shared_ptr<CliLink> link, std::function<void()> tick)
{
    CliInterrupt interrupt;
    // Shared with the detached wrapper, which sets it whether the operation returns or throws; the
    // exception is then rethrown to launchDetached.
    auto done = std::make_shared<bool>(false);
    auto flagged = [](QCoro::Task<void> op, std::shared_ptr<bool> flag) -> QCoro::Task<void> {
        try {
            co_await std::move(op);
        } catch (...) {
            *flag = true;
            throw;
        }
        *flag = true;
    };
    launchDetached(flagged(std::move(operation), done), what);
    bool interrupted = false;
    // This coroutine only polls the flag, every 50 ms, while the operation runs detached.
    while (!*done) {
        if (tick) {
            tick();
        }
        // Ctrl+C disposes the state once and becomes the result. Link loss disposes it too but
        // leaves the result false, and the isDisposed check stops it from being disposed again on
        // every tick.
        if (interrupt.isRequested() && !interrupted) {
            interrupted = true;
            state->dispose();
        } else if (link && link->isLost() && !state->isDisposed()) {
            state->dispose();
        }
        co_await sleepMs(50);
    }
    co_return interrupted;
}

namespace {

// Discovery's follow-up queries, then the group count.
QCoro::Task<bool> cliReadFollowUps(std::shared_ptr<VokraChannel> channel)
{
    // Only the firmware, group/channel and frequency reads decide success; the result of the group
    // count read is ignored.
    const bool basics = co_await VokraWirelessSystem::guaranteedGetFirmwareGrChFreq(channel);
    if (!basics) {
        co_return false;
    }
    const bool groups = co_await channel->readMaxGroupOnly(false);
    Q_UNUSED(groups);
    co_return true;
}

} // namespace

QCoro::Task<std::optional<CliBus>> cliOpenBus(const CliContext &ctx, int address, QString *error)
{
    const QStringList ports = cliPortsToTry(ctx);
    if (ports.isEmpty()) {
        *error = QStringLiteral("no serial port found (try --demo for the simulated receivers)");
        co_return std::nullopt;
    }
    // Each port's failure reason is collected; if no port works, they are joined with "; " into
    // *error.
    QStringList reasons;
    for (const QString &port : ports) {
        // Each port gets a fresh bus and link, so errors on a rejected port do not mark the next
        // one as lost.
        CliBus bus;
        bus.connection = std::make_shared<VokraConnectSerial>();
        bus.portName = port;
        bus.wireless = &ctx.wireless();
        bus.link = std::make_shared<CliLink>(ctx.wireless());
        // The callback holds the link weakly: it reports only while the bus's link still exists
        // and does not keep it alive.
        const std::weak_ptr<CliLink> weakLink = bus.link;
        VokraConnectSerial::ErrorCallback onError = [weakLink, port](const SerialPortError &) {
            if (const auto link = weakLink.lock()) {
                link->report(VokraError{1, port});
            }
        };
        const bool opened = co_await bus.connection->open(port, std::move(onError));
        if (!opened) {
            reasons << QStringLiteral("%1: cannot open (%2)").arg(port, bus.connection->lastError());
            continue;
        }
        // Waits 200 ms after opening before sending the first request.
        co_await sleepMs(200);
        const bool remote = co_await VokraWirelessSystem::setRemoteControl(bus.connection, true);
        if (!remote) {
            reasons << QStringLiteral("%1: no receiver acknowledged remote control").arg(port);
            bus.connection->close();
            continue;
        }
        // With address 0, the first port that acknowledges remote control is returned with no
        // channel.
        if (address > 0) {
            auto channel = std::make_shared<VokraChannel>(ReceiverTexts::addressText(address),
                                                          std::weak_ptr<VokraConnect>(bus.connection));
            const bool model = co_await channel->readModel();
            if (!model) {
                reasons << QStringLiteral("%1: no channel answers at address %2")
                               .arg(port, ReceiverTexts::addressText(address));
                // Remote control is switched off again before a rejected port is closed, whether
                // or not the switch succeeds.
                const bool off = co_await VokraWirelessSystem::setRemoteControl(bus.connection, false);
                Q_UNUSED(off);
                bus.connection->close();
                continue;
            }
            const bool basics = co_await cliReadFollowUps(channel);
            if (!basics) {
                reasons << QStringLiteral("%1: address %2 did not answer its status queries")
                               .arg(port, ReceiverTexts::addressText(address));
                const bool off = co_await VokraWirelessSystem::setRemoteControl(bus.connection, false);
                Q_UNUSED(off);
                bus.connection->close();
                continue;
            }
            bus.channel = channel;
            // Registering the channel as the wireless system's scan result is what lets the
            // channel state objects find it; cliCloseBus clears it again.
            ctx.wireless().adoptChannels(bus.connection, {channel});
        }
        co_return bus;
    }
    *error = reasons.join(QStringLiteral("; "));
    co_return std::nullopt;
}

QCoro::Task<void> cliCloseBus(CliBus &bus)
{
    // A default bus, never opened, has nothing to close.
    if (!bus.connection) {
        co_return;
    }
    // A lost link gets no further request, only the close.
    if (!bus.leaveRemoteOn && !bus.linkLost()) {
        const bool off = co_await VokraWirelessSystem::setRemoteControl(bus.connection, false);
        Q_UNUSED(off);
    }
    // The scan result is cleared only when it belongs to this connection, so another connection's
    // result stays.
    if (bus.wireless && bus.wireless->keptConnection() == bus.connection) {
        bus.wireless->clearScanResult();
    }
    bus.connection->close();
}

QCoro::Task<bool> cliReadAsDiscovery(std::shared_ptr<VokraChannel> channel)
{
    const bool model = co_await channel->readModel();
    if (!model) {
        co_return false;
    }
    const bool followUps = co_await cliReadFollowUps(channel);
    co_return followUps;
}

QString cliTunedText(const VokraChannel &channel)
{
    const QString mhz = ReceiverTexts::mhzText(channel.frequency) + QStringLiteral(" MHz");
    if (channel.isUserDefinedFrequency) {
        return mhz + QStringLiteral(", a user frequency");
    }
    return QStringLiteral("%1-%2 (%3)")
        .arg(ReceiverTexts::addressText(channel.group), ReceiverTexts::addressText(channel.channel), mhz);
}

QCoro::Task<bool> cliReadTuning(std::shared_ptr<VokraChannel> channel)
{
    // All three reads run even when an earlier one fails; the result is true only if each one
    // answered.
    const bool flagsRead = co_await channel->readFirmwareVersion();
    const bool groupRead = co_await channel->readGroupAndChannel();
    const bool frequencyRead = co_await channel->readFrequency();
    co_return flagsRead &&groupRead &&frequencyRead;
}

CliTuning cliNoteTuning(VokraChannel &channel)
{
    // The channel backs up its frequency settings here, and cliRestoreTuning writes that backup
    // back.
    channel.backupFreqSettings();
    return CliTuning{channel.frequency, channel.isUserDefinedFrequency, channel.group, channel.channel};
}

QCoro::Task<bool> cliRestoreTuning(std::shared_ptr<VokraChannel> channel, CliTuning tuning)
{
    const bool written = co_await channel->restoreFreqSettings();
    Q_UNUSED(written); // the read-back decides
    // The read-back, not the write, decides whether the receiver is back where it was.
    const bool read = co_await cliReadTuning(channel);
    if (!read) {
        co_return false;
    }
    if (tuning.userFrequency) {
        // User frequencies are compared in 25 kHz steps of the rounded kHz value: 472.375 MHz
        // gives 472375/25 = 18895 and 472.390 MHz gives 18895 too, so they match, while 472.400
        // MHz gives 18896 and does not.
        co_return std::llround(channel->frequency * 1000) / 25 == std::llround(tuning.frequency * 1000) / 25;
    }
    // Otherwise the receiver must be on a channel again, not a user frequency, with the same group
    // and channel.
    co_return !channel->isUserDefinedFrequency && channel->group == tuning.group && channel->channel == tuning.channel;
}

} // namespace airdeck
