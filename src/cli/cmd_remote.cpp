// airdeck-cli remote on|off: the remote-control broadcast.

#include "cli/cli_bus.h"
#include "cli/cli_command.h"

namespace airdeck {

namespace {

// Nothing is opened until the argument passes. Opening the bus broadcasts remote control on.
// Closing it then either leaves it on or switches it off, depending on leaveRemoteOn.
QCoro::Task<int> runRemote(CliContext &ctx)
{
    // Exactly one argument is accepted, and it must be "on" or "off" as written (the comparison is
    // case-sensitive); anything else is a usage error before any port is touched.
    if (ctx.args.size() != 1 || (ctx.args[0] != QLatin1String("on") && ctx.args[0] != QLatin1String("off"))) {
        co_return ctx.usageError(QStringLiteral("give on or off"));
    }
    const bool on = ctx.args[0] == QLatin1String("on");
    QString error;
    // Opening the bus switches remote control on (and fails when nobody acknowledges it).
    std::optional<CliBus> opened = co_await cliOpenBus(ctx, 0, &error);
    if (!opened) {
        // No bus was obtained, so the JSON form reports the requested state and the error but has
        // no port to name.
        if (ctx.json) {
            ctx.printJson({{"remote", on ? "on" : "off"}, {"error", error.toStdString()}});
        }
        co_return ctx.failure(error);
    }
    CliBus bus = *opened;
    // This must be set before cliCloseBus, because closing reads it: "on" keeps remote control on
    // after the tool exits, "off" lets the close switch it off.
    bus.leaveRemoteOn = on;
    co_await cliCloseBus(bus); // "off" switches it off here
    // The bus opened, but a link lost while closing still makes the command fail, with the link's
    // message in place of the success line.
    if (bus.linkLost()) {
        if (ctx.json) {
            ctx.printJson({{"port", bus.portName.toStdString()}, {"error", bus.linkMessage().toStdString()}});
        }
        co_return ctx.failure(bus.linkMessage());
    }
    if (ctx.json) {
        ctx.printJson({{"port", bus.portName.toStdString()}, {"remote", on ? "on" : "off"}});
    } else {
        ctx.printLine(QStringLiteral("%1: remote control switched %2")
                          .arg(bus.portName, on ? QStringLiteral("on") : QStringLiteral("off")));
    }
    co_return kCliOk;
}

const CliRegistration registerRemote{{
    .name = QStringLiteral("remote"),
    .arguments = QStringLiteral("on|off"),
    .summary = QStringLiteral("Switch every receiver on the port to remote control, or back."),
    .description =
        QStringLiteral("Broadcasts remote control on (#00A1) or off (#00A0) on the first port where a receiver\n"
                       "acknowledges it (--port to choose). Remote control stays on after 'remote on'."),
    .examples = {QStringLiteral("airdeck-cli --port /dev/ttyUSB0 remote off")},
    .options = {},
    .run = runRemote,
}};

} // namespace

} // namespace airdeck
