// airdeck-cli ports: the serial ports in the order discovery tries them.

#include "cli/cli_command.h"
#include "link/vokra_connect_serial.h"

namespace airdeck {

namespace {

// Takes no arguments, so the first extra argument is reported quoted as a usage error; otherwise
// it lists the names returned by getConnectableAddress of a default-constructed
// VokraConnectSerial, keeping their order.
QCoro::Task<int> runPorts(CliContext &ctx)
{
    if (!ctx.args.isEmpty()) {
        co_return ctx.usageError(QStringLiteral("unexpected argument '%1'").arg(cliQuoted(ctx.args.first())));
    }
    const QStringList ports = VokraConnectSerial().getConnectableAddress();
    // JSON mode prints one object whose "ports" array is empty when no port is found; text mode
    // prints one name per line and nothing at all for none.
    if (ctx.json) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const QString &p : ports) {
            list.push_back(p.toStdString());
        }
        ctx.printJson({{"ports", list}});
    } else {
        for (const QString &p : ports) {
            ctx.printLine(p);
        }
    }
    co_return kCliOk;
}

// The command is registered with no declared arguments or options, and runPorts checks that none
// are given.
const CliRegistration registerPorts{{
    .name = QStringLiteral("ports"),
    .arguments = {},
    .summary = QStringLiteral("List the serial ports in the order a receiver scan tries them."),
    .description = QStringLiteral("Ports whose name contains \"Bluetooth\" after its first character are left out.\n"
                                  "With --demo the simulated port DEMO is listed (and tried) first."),
    .examples = {QStringLiteral("airdeck-cli ports"), QStringLiteral("airdeck-cli --demo --json ports")},
    .options = {},
    .run = runPorts,
}};

} // namespace

} // namespace airdeck
