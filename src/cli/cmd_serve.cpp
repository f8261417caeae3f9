// airdeck-cli serve [ADDR...]: the status feed without the console. The channels given (or all
// that discovery finds) are polled as the Monitor tab polls them, and served over WebSocket to
// control surfaces until Ctrl+C or --seconds.

#include "cli/cli_analysis_support.h"
#include "cli/cli_bus.h"
#include "cli/cli_command.h"
#include "cli/cli_interrupt.h"
#include "feed/feed_settings.h"
#include "feed/status_feed_server.h"
#include "platform/async_task.h"
#include "protocol/receiver_texts.h"
#include "protocol/vokra_wireless_system.h"
#include "state/channel_state.h"
#include "state/state_registry.h"

#include <QElapsedTimer>

#include <cstdio>

namespace airdeck {

namespace {

// Prints one status line for the user while the command runs, and is used for every such line
// here; the final JSON document, if any, is printed separately through the context.
void note(const CliContext &ctx, const QString &line)
{
    // With --json, stdout carries the one document; what the user needs meanwhile goes to stderr.
    if (ctx.json) {
        const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
        // The newline is added before encoding, so each note leaves as a single UTF-8 write.
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
        // Flushed at once so each note can be seen while the command is still serving, not only
        // when it exits.
        std::fflush(stderr);
    } else {
        ctx.printLine(line);
    }
}

// Runs in a fixed order: check the arguments and options, start listening, open the receivers,
// register each channel for monitoring, serve until Ctrl+C, link loss or the time limit, then tear
// down and report. Argument problems return the usage code before anything is opened. Listening or
// receiver problems return through fail. A normal stop returns kCliOk.
QCoro::Task<int> runServe(CliContext &ctx)
{
    QList<int> addresses;
    for (const QString &arg : ctx.args) {
        // cliParseAddress gives 0 for anything that is not a valid address, so one bad argument
        // ends the command before any option is read.
        const int address = cliParseAddress(arg);
        if (address == 0) {
            co_return ctx.usageError(QStringLiteral("'%1' is not an address 01..64").arg(cliQuoted(arg)));
        }
        // Repeated addresses are dropped and the first order is kept, e.g. "01 03 01" serves [1,
        // 3].
        if (!addresses.contains(address)) {
            addresses << address;
        }
    }
    int exitCode = kCliUsage;
    // The serving loop treats 0 as no time limit; 7 * 86400 is seven days in seconds. On a bad
    // value, cliIntOption leaves the exit code to return in exitCode.
    const std::optional<int> seconds = cliIntOption(ctx, QStringLiteral("seconds"), 0, 1, 7 * 86400, &exitCode);
    if (!seconds) {
        co_return exitCode;
    }
    FeedSettings settings;
    settings.listen = ctx.value(QStringLiteral("listen"));
    settings.tokenFile = ctx.value(QStringLiteral("token-file"));
    settings.control = ctx.isSet(QStringLiteral("control"));
    settings.controlTokenFile = ctx.value(QStringLiteral("control-token-file"));
    settings.allowedOrigins = ctx.parser->values(QStringLiteral("allow-origin"));
    // Checked only when --listen is given, so a malformed address is a usage error rather than a
    // failure after the receivers are opened.
    if (!settings.listen.isEmpty()) {
        QString error;
        if (!parseFeedListen(settings.listen, &error)) {
            co_return ctx.usageError(error);
        }
    }
    // A control token file has no use unless clients may send commands, so giving it alone is
    // refused.
    if (!settings.control && ctx.isSet(QStringLiteral("control-token-file"))) {
        co_return ctx.usageError(QStringLiteral("--control-token-file needs --control"));
    }

    nlohmann::ordered_json doc;
    // With --json, a failure still prints the document gathered so far (listen, control, port when
    // known) with an "error" field, so scripts see how far the command got; either way it returns
    // ctx.failure's code.
    auto fail = [&ctx, &doc](const QString &message) {
        if (ctx.json) {
            doc["error"] = message.toStdString();
            ctx.printJson(doc);
        }
        return ctx.failure(message);
    };

    QString error;
    // Turns the settings into the server's configuration; when that fails, error holds the reason.
    const std::optional<FeedConfig> config = feedConfigFrom(settings, &error);
    if (!config) {
        co_return fail(error);
    }
    // Listen before the bus is touched: a port in use ends the command at once.
    StatusFeedServer feed(*config, nullptr);
    // A failed listen reports the configured address, since nothing was bound.
    if (!feed.listen()) {
        co_return fail(QStringLiteral("cannot listen on %1: %2")
                           .arg(feedListenText(config->address, config->port), feed.errorString()));
    }
    // Taken from what the server actually bound, not from the configuration, for the notes and the
    // JSON document.
    const QString listenText = feedListenText(feed.serverAddress(), feed.serverPort());
    doc["listen"] = listenText.toStdString();
    doc["control"] = feed.controlAllowed();

    // The receivers: the addresses given, read as discovery reads them, or all that discovery finds.
    std::optional<CliBus> bus;
    // Watched for loss during setup and by the serving loop. It comes from the bus when addresses
    // were given, and is made over the wireless system for discovery.
    std::shared_ptr<CliLink> link;
    QString portName;
    QList<std::shared_ptr<VokraChannel>> channels;
    if (!addresses.isEmpty()) {
        bus = co_await cliOpenBus(ctx, 0, &error);
        if (!bus) {
            co_return fail(error);
        }
        link = bus->link;
        portName = bus->portName;
        for (int address : addresses) {
            // The channel holds the bus connection only through a weak_ptr, so it does not keep
            // the connection alive by itself.
            auto channel = std::make_shared<VokraChannel>(ReceiverTexts::addressText(address),
                                                          std::weak_ptr<VokraConnect>(bus->connection));
            const bool found = co_await cliReadAsDiscovery(channel);
            // Once the link is lost, the remaining addresses are not tried; the link check after
            // both branches then ends the command as partial.
            if (bus->linkLost()) {
                break;
            }
            if (found) {
                channels << channel;
            } else {
                note(ctx, QStringLiteral("%1: no channel answers at address %2")
                              .arg(portName, ReceiverTexts::addressText(address)));
            }
        }
        // The found channels are handed to the wireless system only while the link still stands.
        if (!bus->linkLost()) {
            ctx.wireless().adoptChannels(bus->connection, channels);
        }
    } else {
        // The ports to try are replaced only when --port or --demo was given; otherwise discovery
        // uses the ports the wireless system already has.
        if (!ctx.port.isEmpty() || ctx.demo) {
            ctx.wireless().setPortsToTry(cliPortsToTry(ctx));
        }
        link = std::make_shared<CliLink>(ctx.wireless());
        // The progress callbacks do nothing; the channels found are read afterwards from the scan
        // result.
        co_await ctx.wireless().startScanChannel([](const std::shared_ptr<VokraChannel> &) {},
                                                 [](const VokraScanStatus &) {});
        co_await sleepMs(1); // the last progress records are delivered through the event loop
        channels = ctx.wireless().getFoundChannelList();
        // portName stays empty when no connection was kept, which selects the "no receiver channel
        // found" message below.
        if (const auto kept = ctx.wireless().keptConnection()) {
            portName = kept->getName().value_or(QString());
        }
    }
    // Releases the receivers on every exit after they were opened. The bus path closes the bus.
    // The discovery path turns remote control off only if a connection is kept and the link still
    // stands, then clears the scan result.
    auto closeReceivers = [&]() -> QCoro::Task<void> {
        if (bus) {
            co_await cliCloseBus(*bus);
        } else {
            if (ctx.wireless().keptConnection() && !link->isLost()) {
                co_await ctx.wireless().setAllRemoteControl(false);
            }
            ctx.wireless().clearScanResult();
        }
    };
    // A link lost while opening ends the command with "partial" set, after the receivers are
    // released.
    if (link->isLost()) {
        co_await closeReceivers();
        doc["partial"] = true;
        co_return fail(link->message(portName));
    }
    if (channels.isEmpty()) {
        co_await closeReceivers();
        co_return fail(portName.isEmpty() ? QStringLiteral("no receiver channel found")
                                          : QStringLiteral("%1: no channel to serve").arg(portName));
    }
    // Recorded only once there is something to serve, so an early failure document has no port.
    doc["port"] = portName.toStdString();

    // The Monitor tile's registration: model, name and flags read, then polling.
    QList<FeedChannel> served;
    // Kept apart from channels, because a channel whose registry holder or state is missing is
    // skipped and must not be reported or disposed as served.
    QList<int> servedAddresses;
    for (const auto &channel : channels) {
        const int address = channel->address.toInt();
        auto holder = ctx.registry().channelHolder(address);
        std::shared_ptr<ChannelState> state = holder ? holder->read() : nullptr;
        if (!state) {
            continue;
        }
        // The same registration the Monitor tile makes: the scan-list initialisation first, then
        // monitoring of the widget kind.
        state->initForScanList();
        co_await state->startMonitoring(ChannelState::kMonitorChannelWidget);
        served << FeedChannel{address, state};
        servedAddresses << address;
        // Channels registered before a loss are still handed to the feed; the serving loop then
        // exits at once because the link is lost.
        if (link->isLost()) {
            break;
        }
    }
    feed.setChannels(served);
    // Owns the connection below: it is destroyed when this coroutine ends, which disconnects the
    // slot before the feed and portName it captures by reference go away.
    QObject context;
    QObject::connect(link.get(), &CliLink::lost, &context, [&feed, &portName] { feed.reportLinkLost(portName); });

    // Address texts of the channels actually served, used in the note and in the JSON "channels"
    // list.
    QStringList texts;
    for (int address : servedAddresses) {
        texts << ReceiverTexts::addressText(address);
    }
    note(ctx, QStringLiteral("status feed on %1, serving %2 channel(s) of %3: %4")
                  .arg(listenText)
                  .arg(servedAddresses.size())
                  .arg(portName, texts.join(QLatin1Char(' '))));
    if (!feed.serverAddress().isLoopback()) {
        note(ctx, QStringLiteral("warning: the feed can be reached from other machines (%1)").arg(listenText));
    }
    // Names the token file in use, the default one when --token-file is not given.
    note(ctx,
         QStringLiteral("token in %1").arg(settings.tokenFile.isEmpty() ? feedDefaultTokenFile() : settings.tokenFile));
    if (feed.controlAllowed()) {
        note(ctx,
             QStringLiteral("commands allowed with the control token in %1")
                 .arg(settings.controlTokenFile.isEmpty() ? feedDefaultControlTokenFile() : settings.controlTokenFile));
    }
    note(ctx, *seconds > 0 ? QStringLiteral("serving for %1 s").arg(*seconds) : QStringLiteral("Ctrl+C to stop"));

    // Polled by the loop below; a request ends serving and is reported as "interrupted".
    CliInterrupt interrupt;
    QElapsedTimer clock;
    clock.start();
    // The peak number of clients, sampled every 50 ms, so a client that connects and leaves within
    // one interval is not counted.
    int mostClients = 0;
    // Ends on Ctrl+C, link loss or the time limit, e.g. --seconds 30 stops once clock.elapsed()
    // reaches 30000 ms; with 0 only the first two can end it.
    while (!interrupt.isRequested() && !link->isLost() &&
           (*seconds == 0 || clock.elapsed() < qint64(*seconds) * 1000)) {
        co_await sleepMs(50);
        mostClients = std::max(mostClients, feed.clientCount());
    }
    // Read once, so the teardown and the report agree on whether the link was lost.
    const bool lost = link->isLost();
    if (lost) {
        // Let the clients hear of it before the feed closes.
        co_await sleepMs(200);
    }
    // Teardown order: close the feed first, then release the registry holders of the served
    // channels, then close the receivers.
    feed.close();
    for (int address : servedAddresses) {
        ctx.registry().disposeChannelHolder(address);
    }
    co_await closeReceivers();

    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const QString &text : texts) {
        list.push_back(text.toStdString());
    }
    doc["channels"] = list;
    // Elapsed time rounded to a tenth of a second, e.g. 12345 ms gives 123.45, rounded to 123,
    // then 12.3.
    doc["seconds"] = std::round(double(clock.elapsed()) / 100.0) / 10.0;
    doc["mostClients"] = mostClients;
    doc["interrupted"] = interrupt.isRequested();
    doc["partial"] = lost;
    if (lost) {
        // A lost link makes the whole run a failure, with the full document and "partial" true.
        co_return fail(link->message(portName));
    }
    if (ctx.json) {
        ctx.printJson(doc);
    }
    co_return kCliOk;
}

// Registers the command under "serve"; the options listed here are the ones runServe reads through
// ctx.
const CliRegistration registerServe{{
    .name = QStringLiteral("serve"),
    .arguments = QStringLiteral("[ADDR...]"),
    .summary = QStringLiteral("Serve the channels' status to control surfaces over WebSocket."),
    .description = QStringLiteral(
        "The channels given (or all that discovery finds) are polled as the Monitor tab polls them and\n"
        "served on 127.0.0.1:8740 (--listen to choose; another machine reaches the feed only when\n"
        "--listen names an address it can reach). Clients present the token of --token-file (made on\n"
        "first use, readable by its owner only) as \"Authorization: Bearer TOKEN\" or \"?token=TOKEN\".\n"
        "With --control, clients that present the control token may mute and rename channels.\n"
        "docs/status-feed.md describes the messages."),
    .examples = {QStringLiteral("airdeck-cli --demo serve"),
                 QStringLiteral("airdeck-cli --port /dev/ttyUSB0 serve 01 02 --listen 0.0.0.0:8740 --control")},
    .options = {QCommandLineOption(QStringLiteral("listen"),
                                   QStringLiteral("Address and port to listen on (default 127.0.0.1:8740)."),
                                   QStringLiteral("ADDRESS:PORT")),
                QCommandLineOption(QStringLiteral("token-file"),
                                   QStringLiteral("The file of the token (default: status-feed.token in the data "
                                                  "folder)."),
                                   QStringLiteral("FILE")),
                QCommandLineOption(QStringLiteral("control"),
                                   QStringLiteral("Accept mute and name commands from clients with the control "
                                                  "token.")),
                QCommandLineOption(QStringLiteral("control-token-file"),
                                   QStringLiteral("The file of the control token (default: "
                                                  "status-feed-control.token in the data folder)."),
                                   QStringLiteral("FILE")),
                QCommandLineOption(QStringLiteral("allow-origin"),
                                   QStringLiteral("A web page origin allowed to connect (may be repeated; default: "
                                                  "any origin with the token)."),
                                   QStringLiteral("ORIGIN")),
                QCommandLineOption(QStringLiteral("seconds"), QStringLiteral("Stop after S seconds."),
                                   QStringLiteral("S"))},
    .run = runServe,
}};

} // namespace

} // namespace airdeck
