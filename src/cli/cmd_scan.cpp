// airdeck-cli scan: discovery as the console runs it.

#include "cli/cli_analysis_support.h"
#include "cli/cli_bus.h"
#include "cli/cli_command.h"
#include "cli/cli_interrupt.h"
#include "platform/async_task.h"
#include "protocol/receiver_texts.h"
#include "protocol/vokra_wireless_system.h"

#include <QTimer>

namespace airdeck {

namespace {

// A user-defined frequency has no group-channel and prints "-". Otherwise group and channel are
// each formatted by ReceiverTexts::addressText and joined with a hyphen.
QString groupChannelText(const VokraChannel &c)
{
    if (c.isUserDefinedFrequency) {
        return QStringLiteral("-");
    }
    return QStringLiteral("%1-%2").arg(ReceiverTexts::addressText(c.group), ReceiverTexts::addressText(c.channel));
}

QCoro::Task<int> runScan(CliContext &ctx)
{
    if (!ctx.args.isEmpty()) {
        co_return ctx.usageError(QStringLiteral("scan takes no arguments"));
    }
    // The port list is narrowed only with --port or --demo; otherwise the wireless system keeps
    // its own ports to try.
    if (!ctx.port.isEmpty() || ctx.demo) {
        ctx.wireless().setPortsToTry(cliPortsToTry(ctx));
    }
    // A link error stops the sweep at once: the port it sweeps is gone.
    CliLink link(ctx.wireless());
    QObject context;
    // When the link is lost, the sweep is stopped so the scan's co_await returns with what was
    // found so far.
    QObject::connect(&link, &CliLink::lost, &context, [&ctx] { ctx.wireless().stopScanChannel(); });
    CliInterrupt interrupt;
    QTimer interruptWatch;
    // Ctrl+C is polled every 50 ms, and it only stops a scan that is still running.
    QObject::connect(&interruptWatch, &QTimer::timeout, &context, [&ctx, &interrupt] {
        if (interrupt.isRequested() && ctx.wireless().isScanning()) {
            ctx.wireless().stopScanChannel();
        }
    });
    interruptWatch.start(50);
    // The scan keeps its listeners for the rest of the process: they share what they note.
    struct Progress {
        QString sweptPort;
        int lastPercent = -1;
        CliProgressLine line; // on a terminal only, one line rewritten in place
    };
    // The progress callback is kept by the scan beyond this coroutine. Holding its state through a
    // shared_ptr, copied into the lambda, keeps the state alive as long as the callback is.
    auto seen = std::make_shared<Progress>();
    // The found-channel callback does nothing, because channels are read afterwards from
    // getFoundChannelList.
    co_await ctx.wireless().startScanChannel(
        [](const std::shared_ptr<VokraChannel> &) {},
        [seen](const VokraScanStatus &s) {
            if (!s.portName.isEmpty()) {
                seen->sweptPort = s.portName;
            }
            // The percentage is rounded, e.g. 0.426 → 43. The line is redrawn only when that
            // number changes and never at 1.0, so it ends by being cleared rather than showing
            // 100.
            const int percent = int(s.progress * 100.0 + 0.5);
            if (percent != seen->lastPercent && s.progress < 1.0) {
                seen->lastPercent = percent;
                seen->line.show(QStringLiteral("scanning %1 %2 %").arg(s.portName).arg(percent, 3));
            }
        });
    co_await sleepMs(1); // the last progress records are delivered through the event loop
    interruptWatch.stop();
    seen->line.clear();
    // The last swept port is copied once the delayed progress records have been delivered.
    const QString sweptPort = seen->sweptPort;

    const bool lost = link.isLost();
    const auto channels = ctx.wireless().getFoundChannelList();
    const int unreadable = ctx.wireless().lastScanUnreadableCount();
    const QList<VokraPortFailure> portFailures = ctx.wireless().lastScanPortFailures();
    auto kept = ctx.wireless().keptConnection();
    // The reported port is the kept connection's name, falling back to the last swept port when
    // the connection has no name, and simply the swept port when nothing was kept.
    const QString port = kept ? kept->getName().value_or(sweptPort) : sweptPort;
    // The names, as the console's scan list shows them (not on a port that is gone).
    QList<bool> named;
    for (const auto &c : channels) {
        bool read = false;
        if (!link.isLost()) {
            read = co_await c->readName();
        }
        named << read;
    }
    // This happens only when a connection was kept and is still alive.
    if (kept && !link.isLost()) {
        // The console switches remote control off when it closes; so does the tool.
        co_await ctx.wireless().setAllRemoteControl(false);
    }
    // The scan result is cleared only after everything above has been read from the wireless
    // system's state.
    ctx.wireless().clearScanResult();

    nlohmann::ordered_json doc;
    // port is null when no connection was kept and the link was not lost, meaning no port yielded
    // a receiver.
    doc["port"] = kept || lost ? nlohmann::ordered_json(port.toStdString()) : nlohmann::ordered_json(nullptr);
    // partial marks a list cut short by a lost port or by Ctrl+C.
    doc["partial"] = link.isLost() || interrupt.isRequested();
    doc["interrupted"] = interrupt.isRequested();
    doc["channels"] = nlohmann::ordered_json::array();
    // Addresses that answered the model query but not the status queries: not listed.
    doc["unreadable"] = unreadable;
    CliTable table({{QStringLiteral("ADDR")},
                    {QStringLiteral("MODEL")},
                    {QStringLiteral("FW")},
                    {QStringLiteral("GR-CH")},
                    {QStringLiteral("FREQ (MHz)"), CliTable::Align::right},
                    {QStringLiteral("NAME")},
                    {QStringLiteral("MUTE")},
                    {QStringLiteral("ENC")}});
    for (int i = 0; i < channels.size(); ++i) {
        const auto &c = channels[i];
        const QString model = modelLabel(c->model);
        if (ctx.json) {
            nlohmann::ordered_json row;
            row["address"] = c->address.toStdString();
            row["model"] = model.toStdString();
            row["firmware"] = c->firmwareVer.toStdString();
            row["groupChannel"] = groupChannelText(*c).toStdString();
            row["userFrequency"] = c->isUserDefinedFrequency;
            row["frequencyMHz"] = cliMHz(c->frequency);
            row["name"] = named[i] ? nlohmann::ordered_json(c->name.toStdString()) : nlohmann::ordered_json();
            row["mute"] = c->isMute;
            row["encryption"] = c->isEncryption;
            doc["channels"].push_back(row);
        } else {
            table.addRow({c->address, model, c->firmwareVer, groupChannelText(*c), ReceiverTexts::mhzText(c->frequency),
                          named[i] ? cliPrintable(c->name) : QStringLiteral("?"),
                          c->isMute ? QStringLiteral("on") : QStringLiteral("off"),
                          c->isEncryption ? QStringLiteral("on") : QStringLiteral("off")});
        }
    }
    // The table is printed when a port was kept or channels were found; otherwise only the failure
    // message below is printed.
    if (!ctx.json && (kept || !channels.isEmpty())) {
        for (const QString &line : table.lines()) {
            ctx.printLine(line);
        }
        ctx.printLine(QStringLiteral("%1 channel(s) on %2%3")
                          .arg(channels.size())
                          .arg(port, link.isLost()             ? QStringLiteral(" (the port was lost)")
                                     : interrupt.isRequested() ? QStringLiteral(" (interrupted)")
                                                               : QString()));
    }
    const QString unreadableText =
        QStringLiteral("%1 receiver channel(s) answered on %2 but could not be read").arg(unreadable).arg(port);
    if (!ctx.json && !channels.isEmpty() && unreadable > 0) {
        ctx.printLine(QStringLiteral("note: ") + unreadableText);
    }
    QString failure;
    // A lost link wins. Next, if nothing was kept and the scan was not interrupted, the failure is
    // either the open errors of every port or "no receiver found" plus any open errors. Last comes
    // a kept port whose receivers could not be read. An interrupted scan with nothing kept is not
    // a failure.
    if (link.isLost()) {
        failure = link.message(port);
    } else if (!kept && !interrupt.isRequested()) {
        const QStringList ports = ctx.wireless().portsForScan();
        QStringList reasons;
        for (const VokraPortFailure &f : portFailures) {
            reasons << QStringLiteral("%1: cannot open (%2)").arg(f.port, f.reason);
        }
        // If ports A and B both failed to open, only their two reasons are given. If only A
        // failed, the text reads "no receiver found on A, B; A: cannot open (…)".
        if (!ports.isEmpty() && portFailures.size() == ports.size()) {
            // Not one port could be opened: why, not "no receiver".
            failure = reasons.join(QStringLiteral("; "));
        } else {
            const QString tried = ports.join(QStringLiteral(", "));
            failure =
                QStringLiteral("no receiver found on %1").arg(tried.isEmpty() ? QStringLiteral("any port") : tried);
            if (!reasons.isEmpty()) {
                failure += QStringLiteral("; ") + reasons.join(QStringLiteral("; "));
            }
        }
    } else if (kept && channels.isEmpty() && unreadable > 0 && !interrupt.isRequested()) {
        // Receivers answered, but none could be read: not a success with no channels.
        failure = unreadableText;
    }
    // In JSON the document is printed even on failure, with the error inside it.
    if (ctx.json) {
        if (!failure.isEmpty()) {
            doc["error"] = failure.toStdString();
        }
        ctx.printJson(doc);
    }
    if (!failure.isEmpty()) {
        co_return ctx.failure(failure);
    }
    co_return kCliOk;
}

const CliRegistration registerScan{{
    .name = QStringLiteral("scan"),
    .arguments = QString(),
    .summary = QStringLiteral("Find every receiver channel, as the console does."),
    .description =
        QStringLiteral("Tries the ports in discovery order (or only --port), switches the receivers to remote\n"
                       "control, asks the 64 addresses for their model and prints each channel found:\n"
                       "address, model, firmware, group-channel (\"-\" on a user frequency), frequency, name,\n"
                       "mute and encryption. Progress goes to stderr on a terminal. Ctrl+C stops the sweep and\n"
                       "lists what was found. Exit status 1 when no receiver answered, when no port could be opened\n"
                       "(with the system's reason, or the program that uses the port), when every address that\n"
                       "answered could not be read (\"unreadable\" in --json counts them), or when the port was\n"
                       "lost during the sweep (the channels found before are listed, marked \"partial\" in --json)."),
    .examples = {QStringLiteral("airdeck-cli --demo scan"),
                 QStringLiteral("airdeck-cli --port /dev/ttyUSB0 --json scan")},
    .options = {},
    .run = runScan,
}};

} // namespace

} // namespace airdeck
