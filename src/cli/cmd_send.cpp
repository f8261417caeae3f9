// airdeck-cli send: one request line, one transaction, and what came back.

#include "cli/cli_bus.h"
#include "cli/cli_command.h"
#include "link/vokra_command.h"
#include "link/vokra_connect_serial.h"

#include <memory>
#include <optional>

namespace airdeck {

namespace {

// This is used when --timeout is not given.
constexpr int kDefaultTimeoutMs = 80; // the receivers' reply limit for queries
// The largest --timeout accepted, one minute; anything above it, negative or non-numeric is a
// usage error.
constexpr int kMaxTimeoutMs = 60000;

// A request line as the receivers take it: "%" (query) or "#" (write), a two-digit address, a
// command letter and an optional payload, in printable ASCII. Without the final CR.
bool isRequestLine(const QString &text)
{
    // The shortest valid line is 4 characters: the marker, two digits and the command letter, e.g.
    // "%01A". "%1A" is too short, and "%0xA" fails the digit test.
    if (text.size() < 4 || (text[0] != QLatin1Char('%') && text[0] != QLatin1Char('#'))) {
        return false;
    }
    // QChar::isDigit also accepts non-ASCII digits, so the code-point test keeps the address to
    // the ASCII 0 to 9.
    if (!text[1].isDigit() || !text[2].isDigit() || text[1].unicode() > 0x7F || text[2].unicode() > 0x7F) {
        return false;
    }
    for (QChar c : text) {
        // Every character must lie in 0x20..0x7E; this rejects CR, LF and other control
        // characters, because the line ending is added by the tool.
        if (c.unicode() < 0x20 || c.unicode() >= 0x7F) {
            return false;
        }
    }
    return true;
}

QString hexOf(const QString &text)
{
    // Gives the hex of the text's Latin-1 bytes.
    return VokraCommand::toHexString(text.toLatin1());
}

QCoro::Task<int> runSend(CliContext &ctx)
{
    // Usage first: nothing is opened for a malformed call.
    if (ctx.args.size() != 1) {
        co_return ctx.usageError(ctx.args.isEmpty() ? QStringLiteral("give one request line, such as %01A")
                                                    : QStringLiteral("give exactly one request line"));
    }
    const QString request = ctx.args.first();
    if (!isRequestLine(request)) {
        co_return ctx.usageError(QStringLiteral("'%1' is not a request line: \"%\" or \"#\", a two-digit address, "
                                                "a command letter and its payload (such as %01A)")
                                     .arg(cliEscaped(request.left(kCliMaxEchoed))));
    }
    int timeoutMs = kDefaultTimeoutMs;
    if (ctx.isSet(QStringLiteral("timeout"))) {
        bool ok = false;
        timeoutMs = ctx.value(QStringLiteral("timeout")).toInt(&ok);
        if (!ok || timeoutMs < 0 || timeoutMs > kMaxTimeoutMs) {
            co_return ctx.usageError(QStringLiteral("--timeout: not a number of milliseconds 0..%1: '%2'")
                                         .arg(kMaxTimeoutMs)
                                         .arg(cliQuoted(ctx.value(QStringLiteral("timeout")))));
        }
    }
    QString port = ctx.port;
    // --demo without --port sends to the port DEMO; an explicit --port wins over it.
    if (port.isEmpty() && ctx.demo) {
        port = QStringLiteral("DEMO");
    }
    if (port.isEmpty()) {
        co_return ctx.usageError(QStringLiteral("no port given: use --port NAME ('airdeck-cli ports' lists them)"));
    }

    // The ending character is appended here, so requestHex shows the bytes exactly as they are
    // sent, ending included.
    const QString line = request + QLatin1Char(kEnding);
    nlohmann::ordered_json doc;
    doc["port"] = port.toStdString();
    doc["request"] = request.toStdString();
    doc["requestHex"] = hexOf(line).toStdString();
    doc["timeoutMs"] = timeoutMs;

    auto conn = std::make_shared<VokraConnectSerial>();
    CliLink link(ctx.wireless());
    const QString portName = port;
    // Serial errors after opening are reported to the CliLink, so link.isLost below reflects a
    // port lost during the transaction. portName is captured by value.
    VokraConnectSerial::ErrorCallback onLinkError = [&link, portName](const SerialPortError &) {
        link.report(VokraError{1, portName});
    };
    const bool opened = co_await conn->open(port, std::move(onLinkError));
    // On an open failure the JSON still has a status, unknown, alongside the error message.
    if (!opened) {
        const QString message = QStringLiteral("cannot open port %1: %2").arg(port, conn->lastError());
        if (ctx.json) {
            doc["status"] = statusText(VokraCmdStatus::unknown).toStdString();
            doc["error"] = message.toStdString();
            ctx.printJson(doc);
        }
        co_return ctx.failure(message);
    }

    // The port is closed straight after this one transaction, whatever its status.
    const std::shared_ptr<VokraCommand> command = co_await conn->send(line, timeoutMs);
    conn->close();

    QString error;
    switch (command->status) {
    case VokraCmdStatus::success:
        break;
    case VokraCmdStatus::timeout:
        error = QStringLiteral("no reply from address %1 within %2 ms").arg(command->_address).arg(timeoutMs);
        // This hint is added only for a request on DEMO that is not a broadcast.
        if (port == QLatin1String("DEMO") && !command->isBroadcast) {
            // The simulated receivers, like real ones, answer only while remote control is on, and the
            // demo bus starts every run with it off.
            error += QStringLiteral(": the demo receivers answer only while remote control is on, and DEMO starts "
                                    "every run with it off (try 'airdeck-cli --demo info %1', or airdeck-sim --pty "
                                    "--demo, where 'remote on' lasts)")
                         .arg(command->_address);
        }
        break;
    case VokraCmdStatus::unknown:
        error = QStringLiteral("the request could not be written to %1").arg(port);
        break;
    }
    // A lost link replaces any status-based error, since the port itself is gone.
    if (link.isLost()) {
        error = link.message(port);
    }

    // Reply, hex and status are printed even on failure, so a timeout still shows any partial
    // reply that came back.
    if (ctx.json) {
        doc["status"] = statusText(command->status).toStdString();
        doc["reply"] = command->reply.toStdString();
        doc["replyHex"] = hexOf(command->reply).toStdString();
        doc["seqId"] = command->seqId;
        if (!error.isEmpty()) {
            doc["error"] = error.toStdString();
        }
        ctx.printJson(doc);
    } else {
        ctx.printLine(QStringLiteral("port:        ") + port);
        ctx.printLine(QStringLiteral("request:     ") + cliEscaped(request));
        ctx.printLine(QStringLiteral("request hex: ") + hexOf(line));
        ctx.printLine(QStringLiteral("status:      ") + statusText(command->status));
        ctx.printLine(QStringLiteral("reply:       ") + cliEscaped(command->reply));
        ctx.printLine(QStringLiteral("reply hex:   ") + hexOf(command->reply));
    }
    // The failure is reported only after the output has been printed.
    if (!error.isEmpty()) {
        co_return ctx.failure(error);
    }
    co_return kCliOk;
}

const CliRegistration registerSend{{
    .name = QStringLiteral("send"),
    .arguments = QStringLiteral("REQUEST"),
    .summary = QStringLiteral("Send one request line and print the reply."),
    .description = QStringLiteral("REQUEST is the line without its carriage return, such as %01A (the model query of\n"
                                  "address 01) or #00A1 (remote control on, to all). Prints the status (success,\n"
                                  "timeout, unknown), the reply from \"$\" to its end, and both as hex dumps.\n"
                                  "The port is --port NAME; with --demo and no --port, the port DEMO.\n"
                                  "Exit status 1 when the port cannot be opened or no reply came."),
    .examples = {QStringLiteral("airdeck-cli --demo send '#00A1' --timeout 350"),
                 QStringLiteral("airdeck-cli --port /dev/ttyUSB0 send %01A")},
    .options = {QCommandLineOption(QStringLiteral("timeout"),
                                   QStringLiteral("Wait MS milliseconds for the reply (default 80; 0: do not wait)."),
                                   QStringLiteral("MS"))},
    .run = runSend,
}};

} // namespace

} // namespace airdeck
