// airdeck-cli watch ADDR...: a live table of channels' levels, kept current by the channel
// states' own level polling (every 100 ms per channel, offline channels every 3 s). When the
// channels ask for more polls than the bus carries, the connection's poll lane takes them in
// turn, so every channel's levels move at the same pace.

#include "cli/cli_analysis_support.h"
#include "cli/cli_bus.h"
#include "cli/cli_command.h"
#include "cli/cli_interrupt.h"
#include "cli/cli_levels.h"
#include "platform/async_task.h"
#include "protocol/receiver_texts.h"
#include "protocol/vokra_wireless_system.h"
#include "state/channel_state.h"
#include "state/state_registry.h"

#include <QElapsedTimer>

#include <cmath>
#include <cstdio>
#include <limits>
#include <unistd.h>

namespace airdeck {

namespace {

// Writes the text as UTF-8 straight to stdout and flushes it, so a redrawn frame and its
// cursor-control sequences reach the terminal at once and unchanged, not through ctx.printLine.
void writeRaw(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

// One entry per requested address, in the order first given on the command line; it feeds both the
// table rows and the closing JSON summary.
struct Watched {
    int address = 0;
    QString text;                        // two digits
    std::shared_ptr<ChannelState> state; // null: the address did not answer at the start
    // Becomes true once any frame sees the channel not offline with no ADC failures, and stays
    // true; the watch fails at the end if no entry ever got here.
    bool everOnline = false;
    // Subtracted from the final count, so the summary reports only the polls answered while the
    // frames ran and not those made during setup.
    qint64 pollsAtStart = 0; // answered level polls when the watching began
};

// Builds one table row whose cells follow the header order in runWatch; a channel without a state
// or one that is offline gets only four cells (time, address, name, status) in place of the full
// eleven.
QStringList rowCells(double seconds, const Watched &w)
{
    const QString time = QString::number(seconds, 'f', 1);
    if (!w.state) {
        return {time, w.text, QString(), QStringLiteral("no answer")};
    }
    const ChannelState &n = *w.state;
    const QString name = cliPrintable(n.name);
    if (n.isOffline) {
        return {time, w.text, name, QStringLiteral("OFFLINE")};
    }
    const CliLevels l = cliLevelsOf(n, w.text);
    // A second antenna is recognised only by dBuVB having a value; otherwise both B columns show
    // "-".
    const bool two = l.dBuVB.has_value();
    return {time,
            w.text,
            name,
            QString::number(l.af),
            QString::number(l.battery),
            QString::number(l.rfA),
            cliDbuvCell(l.dBuVA),
            two ? QString::number(*l.rfB) : QStringLiteral("-"),
            two ? cliDbuvCell(*l.dBuVB) : QStringLiteral("-"),
            l.antenna,
            n.isMute ? QStringLiteral("on") : QStringLiteral("off")};
}

// Parses addresses and options, opens the bus, reads each address as discovery does, starts
// monitoring the found channels, then draws a frame every interval until time runs out, Ctrl+C or
// link loss, and ends with a summary.
QCoro::Task<int> runWatch(CliContext &ctx)
{
    if (ctx.args.isEmpty()) {
        co_return ctx.usageError(QStringLiteral("give one or more addresses 01..64"));
    }
    QList<int> addresses;
    for (const QString &arg : ctx.args) {
        const int address = cliParseAddress(arg);
        if (address == 0) {
            co_return ctx.usageError(QStringLiteral("'%1' is not an address 01..64").arg(cliQuoted(arg)));
        }
        // Duplicates are dropped and first-seen order kept, so "01 05 01" watches 01 and then 05.
        if (!addresses.contains(address)) {
            addresses << address;
        }
    }
    // cliIntOption writes the exit code here when an option is bad; it starts as the usage code.
    int exitCode = kCliUsage;
    // 0 = until interrupted
    const std::optional<int> seconds = cliIntOption(ctx, QStringLiteral("seconds"), 0, 1, 86400, &exitCode);
    if (!seconds) {
        co_return exitCode;
    }
    // Frame interval in ms: 1000 by default, accepted from 100 to 60000.
    const std::optional<int> interval = cliIntOption(ctx, QStringLiteral("interval"), 1000, 100, 60000, &exitCode);
    if (!interval) {
        co_return exitCode;
    }

    nlohmann::ordered_json doc;
    // In JSON mode the document gathered so far (port, partial flag) is printed with an error
    // field before the failure code is returned.
    auto fail = [&ctx, &doc](const QString &message) {
        if (ctx.json) {
            doc["error"] = message.toStdString();
            ctx.printJson(doc);
        }
        return ctx.failure(message);
    };

    QString error;
    std::optional<CliBus> opened = co_await cliOpenBus(ctx, 0, &error);
    if (!opened) {
        co_return fail(error);
    }
    CliBus bus = *opened;
    doc["port"] = bus.portName.toStdString();
    // Every channel read as discovery reads it; one that does not answer is marked, the others
    // are watched all the same.
    QList<std::shared_ptr<VokraChannel>> channels;
    QList<int> missing;
    for (int address : addresses) {
        // The channel holds only a weak pointer, so it does not keep the connection alive on its
        // own.
        auto channel = std::make_shared<VokraChannel>(ReceiverTexts::addressText(address),
                                                      std::weak_ptr<VokraConnect>(bus.connection));
        const bool found = co_await cliReadAsDiscovery(channel);
        // A lost link stops the scan; the remaining addresses are recorded neither as found nor as
        // missing, and the check below fails the run.
        if (bus.linkLost()) {
            break;
        }
        if (found) {
            channels << channel;
        } else {
            missing << address;
        }
    }
    if (bus.linkLost()) {
        co_await cliCloseBus(bus);
        doc["partial"] = true;
        co_return fail(bus.linkMessage());
    }
    // Only when no address answered is this a failure, naming them all, e.g. "no channel answers
    // at address 01, 05".
    if (channels.isEmpty()) {
        co_await cliCloseBus(bus);
        QStringList texts;
        for (int address : missing) {
            texts << ReceiverTexts::addressText(address);
        }
        co_return fail(
            QStringLiteral("%1: no channel answers at address %2").arg(bus.portName, texts.join(QStringLiteral(", "))));
    }
    ctx.wireless().adoptChannels(bus.connection, channels);

    QList<Watched> watched;
    // Starts at 4, the width of the NAME header, and grows to the longest printable name.
    int nameWidth = 4;
    for (int address : addresses) {
        // Missing addresses, and found ones the registry has no holder for, keep a null state and
        // show "no answer".
        Watched w{address, ReceiverTexts::addressText(address), nullptr, false};
        if (!missing.contains(address)) {
            auto holder = ctx.registry().channelHolder(address);
            w.state = holder ? holder->read() : nullptr;
        }
        if (w.state) {
            // The monitor tile's registration: reads model, name and flags, then polls.
            co_await w.state->startMonitoring(ChannelState::kMonitorChannelWidget);
            nameWidth = std::max(nameWidth, int(cliPrintable(w.state->name).size()));
        }
        watched << w;
    }

    const auto right = CliTable::Align::right;
    const CliTable table({{QStringLiteral("TIME (s)"), right, 8},
                          {QStringLiteral("ADDR")},
                          {QStringLiteral("NAME"), CliTable::Align::left, nameWidth},
                          {QStringLiteral("AF"), right},
                          {QStringLiteral("BA"), right},
                          {QStringLiteral("RF-A"), right},
                          {QStringLiteral("dBuV-A"), right},
                          {QStringLiteral("RF-B"), right},
                          {QStringLiteral("dBuV-B"), right},
                          {QStringLiteral("ANT"), CliTable::Align::left, 9},
                          {QStringLiteral("MUTE")}});
    // In-place redrawing is used only when stdout is a terminal and JSON is off; piped output gets
    // each frame as new rows.
    const bool tty = !ctx.json && isatty(fileno(stdout));
    if (!ctx.json) {
        ctx.printLine(
            QStringLiteral("%1: watching %2 channel(s)%3")
                .arg(bus.portName)
                .arg(watched.size() - missing.size())
                .arg(*seconds > 0 ? QStringLiteral(" for %1 s").arg(*seconds) : QStringLiteral(", Ctrl+C to stop")));
        for (int address : missing) {
            ctx.printLine(QStringLiteral("%1: no channel answers at address %2")
                              .arg(bus.portName, ReceiverTexts::addressText(address)));
        }
        ctx.printLine(table.headerLine());
    }

    // The poll counts are taken after every startMonitoring await and the header, so setup polls
    // are left out of the totals.
    for (Watched &w : watched) {
        w.pollsAtStart = w.state ? w.state->answeredPollCount() : 0;
    }
    const VokraConnect::Counters countersAtStart = bus.connection->counters();

    CliInterrupt interrupt;
    QElapsedTimer clock;
    clock.start();
    nlohmann::ordered_json frames = nlohmann::ordered_json::array();
    bool drawn = false;
    // The first frame is due one interval in, e.g. at 1.0 s with the default 1000 ms, and then at
    // 2.0 s, 3.0 s and so on.
    qint64 nextFrame = *interval;
    auto stopped = [&] { return interrupt.isRequested() || bus.linkLost(); };
    while (true) {
        const qint64 end = *seconds > 0 ? qint64(*seconds) * 1000 : std::numeric_limits<qint64>::max();
        const qint64 due = std::min(nextFrame, end);
        // Sleeps in slices of at most 50 ms, so an interrupt or link loss is noticed within about
        // 50 ms; the last slice is cut short to land on the due time.
        while (clock.elapsed() < due && !stopped()) {
            co_await sleepMs(int(std::min<qint64>(50, due - clock.elapsed())));
        }
        // A stop that comes before the due time ends the loop without drawing; once the due time
        // is reached the frame is still drawn and the check at the bottom ends the loop.
        if (stopped() && clock.elapsed() < due) {
            break;
        }
        const double t = double(clock.elapsed()) / 1000.0;
        nlohmann::ordered_json levels = nlohmann::ordered_json::array();
        QStringList lines;
        for (Watched &w : watched) {
            if (w.state) {
                w.everOnline = w.everOnline || (!w.state->isOffline && w.state->adcFailureCount() == 0);
            }
            if (ctx.json) {
                if (w.state) {
                    levels.push_back(cliLevelsJson(cliLevelsOf(*w.state, w.text)));
                } else {
                    // An address that never answered is reported in every frame as offline levels
                    // carrying only its address.
                    CliLevels none;
                    none.address = w.text;
                    none.offline = true;
                    levels.push_back(cliLevelsJson(none));
                }
            } else {
                lines << table.rowLine(rowCells(t, w));
            }
        }
        if (ctx.json) {
            // The time is rounded to one decimal, e.g. 2.004 s becomes 2.0.
            frames.push_back({{"t", std::round(t * 10) / 10}, {"levels", levels}});
        } else if (tty) {
            // Redraw the rows in place.
            QString text;
            if (drawn) {
                // Moves the cursor up by the row count to the first row of the previous frame; the
                // count never changes, since the watched list is fixed, and each row is cleared
                // before it is rewritten.
                text += QStringLiteral("\x1b[%1A").arg(lines.size());
            }
            for (const QString &line : lines) {
                text += QStringLiteral("\x1b[2K") + line + QLatin1Char('\n');
            }
            writeRaw(text);
            drawn = true;
        } else {
            for (const QString &line : lines) {
                ctx.printLine(line);
            }
        }
        // The schedule advances from the previous due time, not from now, so a late frame does not
        // shift the later ones.
        nextFrame += *interval;
        // With --seconds 10 and --interval 3000, frames come at 3, 6 and 9 s, then due becomes
        // min(12000, 10000), so a last frame is drawn at 10 s before the loop ends.
        if ((*seconds > 0 && clock.elapsed() >= qint64(*seconds) * 1000) || stopped()) {
            break;
        }
    }
    const double elapsed = double(clock.elapsed()) / 1000.0;
    const VokraConnect::Counters counters = bus.connection->counters();

    bool anyOnline = false;
    nlohmann::ordered_json channelDocs = nlohmann::ordered_json::array();
    for (const Watched &w : watched) {
        anyOnline = anyOnline || w.everOnline;
        nlohmann::ordered_json c;
        c["address"] = w.text.toStdString();
        c["answered"] = w.state != nullptr;
        c["model"] = w.state ? nlohmann::ordered_json(modelLabel(w.state->model).toStdString()) : nullptr;
        c["name"] = w.state ? nlohmann::ordered_json(w.state->name.toStdString()) : nullptr;
        c["offline"] = w.state ? w.state->isOffline : true;
        // Polls answered during the frames only, e.g. 130 at the end minus 12 at the start gives
        // 118.
        c["polls"] = w.state ? w.state->answeredPollCount() - w.pollsAtStart : 0;
        channelDocs.push_back(c);
        if (w.state) {
            // The holder is disposed only after its summary fields have been read from the state.
            ctx.registry().disposeChannelHolder(w.address);
        }
    }
    co_await cliCloseBus(bus);
    // Link loss is read after closing, so a loss during the close also marks the run partial.
    const bool lost = bus.linkLost();

    doc["seconds"] = std::round(elapsed * 10) / 10;
    doc["interrupted"] = interrupt.isRequested();
    doc["partial"] = lost;
    doc["channels"] = channelDocs;
    // What went over the line while watching, for judging how busy the bus was.
    doc["bus"] = {{"requests", counters.written - countersAtStart.written},
                  {"replies", counters.replies - countersAtStart.replies},
                  {"bytesOut", counters.bytesOut - countersAtStart.bytesOut},
                  {"bytesIn", counters.bytesIn - countersAtStart.bytesIn}};
    doc["frames"] = frames;
    // Link loss outranks the other outcomes; the document is printed through fail with partial
    // set.
    if (lost) {
        co_return fail(bus.linkMessage());
    }
    // Fails when no channel was online in any frame, even though the watch itself ran to its end.
    if (!anyOnline) {
        co_return fail(QStringLiteral("no channel answered a level poll"));
    }
    // Without JSON nothing more is printed on success, since the frames were shown already.
    if (ctx.json) {
        ctx.printJson(doc);
    }
    co_return kCliOk;
}

// Registers the command; runWatch reads --seconds and --interval back by these option names
// through cliIntOption.
const CliRegistration registerWatch{{
    .name = QStringLiteral("watch"),
    .arguments = QStringLiteral("ADDR..."),
    .summary = QStringLiteral("A live table of channels' levels until Ctrl+C or --seconds."),
    .description =
        QStringLiteral("The channels are polled every 100 ms (offline ones every 3 s) as the Monitor tab does;\n"
                       "the table shows AF and battery bars, RF bars and dBuV per antenna and the antenna in\n"
                       "use, refreshed every --interval ms (in place on a terminal, as new rows otherwise).\n"
                       "A channel that missed three polls in a row is shown as OFFLINE."),
    .examples = {QStringLiteral("airdeck-cli --demo watch 01 05"),
                 QStringLiteral("airdeck-cli --demo --json watch 01 02 03 --seconds 10")},
    .options = {QCommandLineOption(QStringLiteral("seconds"), QStringLiteral("Stop after S seconds."),
                                   QStringLiteral("S")),
                QCommandLineOption(QStringLiteral("interval"), QStringLiteral("Refresh of the table (default 1000)."),
                                   QStringLiteral("MS"))},
    .run = runWatch,
}};

} // namespace

} // namespace airdeck
