#include "cli/cli_bus.h"

#include "cli/cli_interrupt.h"
#include "providers/vokra_providers.h"
#include "utils/async_task.h"
#include "utils/vokra_helper.h"
#include "vokra_connect/vokra_wireless_system.h"

QStringList cliPortsToTry(const CliContext &ctx)
{
    if (!ctx.port.isEmpty()) {
        return {ctx.port};
    }
    if (ctx.demo) {
        return {QStringLiteral("DEMO")};
    }
    return VokraConnectSerial().getConnectableAddress();
}

int cliParseAddress(const QString &text)
{
    if (text.isEmpty() || text.size() > 2) {
        return 0;
    }
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok && value >= 1 && value <= 64 ? value : 0;
}

std::optional<int> cliAddressArgument(const CliContext &ctx, int *exitCode, const QString &role)
{
    if (ctx.args.size() != 1) {
        *exitCode = ctx.usageError(QStringLiteral("give one address 01..64") + role);
        return std::nullopt;
    }
    const int address = cliParseAddress(ctx.args.first());
    if (address == 0) {
        *exitCode = ctx.usageError(QStringLiteral("'%1' is not an address 01..64").arg(ctx.args.first()));
        return std::nullopt;
    }
    return address;
}

CliChannelReport::CliChannelReport(const CliContext &ctx, int address) : _ctx(ctx), _address(address)
{
    doc["address"] = VokraHelper::toStringAddress(address).toStdString();
}

int CliChannelReport::fail(const QString &message)
{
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
    doc["port"] = bus->portName.toStdString();
    doc["model"] = modelLabel(bus->channel->model).toStdString();
    co_return bus;
}

QCoro::Task<std::shared_ptr<VokraChannelNotifier>> CliChannelReport::channelState(CliBus &bus, int *exitCode)
{
    const auto holder = VokraProviders::getChannelProvider(_address);
    std::shared_ptr<VokraChannelNotifier> state = holder ? holder->read() : nullptr;
    if (!state) {
        co_await cliCloseBus(bus);
        *exitCode = fail(QStringLiteral("address %1 is gone").arg(VokraHelper::toStringAddress(_address)));
    }
    co_return state;
}

QCoro::Task<std::shared_ptr<VokraChannelNotifier>> CliChannelReport::openChannelState(CliBus *bus, int *exitCode)
{
    std::optional<CliBus> opened = co_await openBus(exitCode);
    if (!opened) {
        co_return std::shared_ptr<VokraChannelNotifier>();
    }
    *bus = *opened;
    std::shared_ptr<VokraChannelNotifier> state = co_await channelState(*bus, exitCode);
    co_return state;
}

QCoro::Task<bool> cliAwaitExclusive(std::shared_ptr<VokraChannelNotifier> state, QCoro::Task<void> operation,
                                    const char *what, std::function<void()> tick)
{
    CliInterrupt interrupt;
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
    while (!*done) {
        if (tick) {
            tick();
        }
        if (interrupt.isRequested() && !interrupted) {
            interrupted = true;
            state->dispose();
        }
        co_await sleepMs(50);
    }
    co_return interrupted;
}

QCoro::Task<std::optional<CliBus>> cliOpenBus(const CliContext &ctx, int address, QString *error)
{
    const QStringList ports = cliPortsToTry(ctx);
    if (ports.isEmpty()) {
        *error = QStringLiteral("no serial port found (try --demo for the simulated receivers)");
        co_return std::nullopt;
    }
    QStringList reasons;
    for (const QString &port : ports) {
        CliBus bus;
        bus.connection = std::make_shared<VokraConnectSerial>();
        bus.portName = port;
        auto linkError = std::make_shared<std::optional<QString>>();
        VokraConnectSerial::ErrorCallback onError = [linkError](const SerialPortError &e) {
            if (!*linkError) {
                *linkError = e.message;
            }
        };
        const bool opened = co_await bus.connection->open(port, std::move(onError));
        if (!opened) {
            reasons << QStringLiteral("%1: cannot open (%2)").arg(port, bus.connection->lastError());
            continue;
        }
        co_await sleepMs(200);
        const bool remote = co_await VokraWirelessSystem::setRemoteControl(bus.connection, true);
        if (!remote) {
            reasons << QStringLiteral("%1: no receiver acknowledged remote control").arg(port);
            bus.connection->close();
            continue;
        }
        if (address > 0) {
            auto channel = std::make_shared<VokraChannel>(VokraHelper::toStringAddress(address),
                                                          std::weak_ptr<VokraConnect>(bus.connection));
            const bool model = co_await channel->readModel();
            if (!model) {
                reasons << QStringLiteral("%1: no channel answers at address %2")
                               .arg(port, VokraHelper::toStringAddress(address));
                const bool off = co_await VokraWirelessSystem::setRemoteControl(bus.connection, false);
                Q_UNUSED(off);
                bus.connection->close();
                continue;
            }
            const bool basics = co_await VokraWirelessSystem::guaranteedGetFirmwareGrChFreq(channel);
            if (!basics) {
                reasons << QStringLiteral("%1: address %2 did not answer its status queries")
                               .arg(port, VokraHelper::toStringAddress(address));
                const bool off = co_await VokraWirelessSystem::setRemoteControl(bus.connection, false);
                Q_UNUSED(off);
                bus.connection->close();
                continue;
            }
            const bool groups = co_await channel->readMaxGroupOnly(false);
            Q_UNUSED(groups);
            bus.channel = channel;
            VokraWirelessSystem::adoptChannels(bus.connection, {channel});
        }
        bus.linkError = *linkError;
        co_return bus;
    }
    *error = reasons.join(QStringLiteral("; "));
    co_return std::nullopt;
}

QCoro::Task<void> cliCloseBus(CliBus &bus)
{
    if (!bus.connection) {
        co_return;
    }
    if (!bus.leaveRemoteOn) {
        const bool off = co_await VokraWirelessSystem::setRemoteControl(bus.connection, false);
        Q_UNUSED(off);
    }
    if (VokraWirelessSystem::keptConnection() == bus.connection) {
        VokraWirelessSystem::clearScanResult();
    }
    bus.connection->close();
}
