// airdeck-cli upload ADDR --group G: the free-channel analysis of a group, then its free channels
// handed to the receivers of the same kind on the bus, as the console's report upload does.

#include "cli/cli_analysis_support.h"
#include "cli/cli_bus.h"
#include "cli/cli_command.h"
#include "cli/cli_interrupt.h"
#include "platform/async_task.h"
#include "protocol/receiver_texts.h"
#include "protocol/vokra_wireless_system.h"
#include "state/spectrum_state.h"
#include "state/state_registry.h"

#include <QMap>
#include <QSet>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <poll.h>
#include <unistd.h>

namespace airdeck {

namespace {

// What the upload would do, worked out without writing anything: the receivers in the order
// found, each passed over for the reasons the upload uses, or given the next free channel.
// A receiver whose channel count of the group is not known without switching it to that group is
// counted as fitting; the upload checks it.
struct PlanStep {
    // The receiver's address as a number, taken from intAddress.
    int address = 0;
    QString skipped; // why it is passed over; empty when it gets a channel
    // The free channel this receiver would get, counted from the front of the list passed to
    // planUpload. It stays null when the receiver is passed over.
    std::shared_ptr<AnalyzedChannelInfo> channel;
    // Set when the receiver's channel count for the group stayed 0, that is, unknown. The printed
    // table then adds a condition to that row.
    bool countUnchecked = false;
};

// Walks the found receivers in order and hands out channels[0], channels[1] and so on. A receiver
// is passed over for a different model, a different tuning range, or a known channel count that
// differs from the report. The first receiver that finds no channel left ends the walk, so later
// receivers are left out of the plan.
QCoro::Task<QList<PlanStep>> planUpload(const CliContext &ctx, const AnalysisReport &report,
                                        const AnalyzedChannelList &channels)
{
    QList<PlanStep> plan;
    // The ranges are compared as whole kHz, so small floating-point differences in MHz do not
    // count as a mismatch.
    const qint64 start = ReceiverTexts::toKHz(report.startFrequency);
    const qint64 end = ReceiverTexts::toKHz(report.endFrequency);
    int next = 0;
    for (const std::shared_ptr<VokraChannel> &r : ctx.wireless().getFoundChannelList()) {
        PlanStep step;
        step.address = r->intAddress();
        if (r->model != report.model) {
            step.skipped = QStringLiteral("model is different. ") + modelLabel(r->model);
            plan << step;
            continue;
        }
        // Each receiver's range is awaited before it is compared.
        co_await r->guaranteedGetFrequencyRange();
        const qint64 rStart = ReceiverTexts::toKHz(r->startFrequency);
        const qint64 rEnd = ReceiverTexts::toKHz(r->endFrequency);
        if (rStart != start || rEnd != end) {
            step.skipped = QStringLiteral("start~end frequency is different. %1 ~ %2").arg(rStart).arg(rEnd);
            plan << step;
            continue;
        }
        // maxChannels is indexed from 0, so for group 3 the lookup uses index 2. A missing entry
        // reads as 0.
        int count = r->maxChannels.value(report.group - 1, 0);
        // The count is read only when it is unknown, the receiver is already on that group, and it
        // is not on a user-defined frequency. The false argument means no group switch.
        if (count == 0 && r->group == report.group && !r->isUserDefinedFrequency) {
            // On that group already: its count is read without switching.
            const bool read = co_await r->readMaxChannelWithGroup(report.group, false);
            Q_UNUSED(read);
            count = r->maxChannels.value(report.group - 1, 0);
        }
        // A count of 0 falls through. Such a receiver gets a channel and is marked countUnchecked.
        if (count > 0 && count != report.maxChannel) {
            step.skipped = QStringLiteral("Gr:%1 Max Channel is different. %2").arg(report.group).arg(count);
            plan << step;
            continue;
        }
        step.countUnchecked = count == 0;
        // Example: with 3 compatible channels, the fourth receiver that fits is recorded with "no
        // channel left", and the walk stops there.
        if (next >= channels.size()) {
            step.skipped = QStringLiteral("no channel left");
            plan << step;
            break;
        }
        step.channel = channels[next++];
        plan << step;
    }
    co_return plan;
}

// Asks once on the terminal; true for "y" or "yes". Ctrl+C or end of input count as no.
QCoro::Task<bool> confirm(const QString &question, const CliInterrupt &interrupt)
{
    // The question goes to stderr, so stdout stays free for the results and for --json.
    const QByteArray text = question.toLocal8Bit();
    std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
    std::fflush(stderr);
    QByteArray answer;
    while (!interrupt.isRequested()) {
        // poll with a timeout of 0 never blocks. When no byte is ready, the 50 ms sleep lets the
        // event loop run, so Ctrl+C is noticed.
        pollfd input{STDIN_FILENO, POLLIN, 0};
        if (::poll(&input, 1, 0) > 0) {
            char c = 0;
            // The answer is read one byte at a time. A read that does not return exactly one byte
            // (end of input or an error) ends the answer, and so does a newline.
            if (::read(STDIN_FILENO, &c, 1) != 1 || c == '\n') {
                break;
            }
            answer += c;
            continue;
        }
        co_await sleepMs(50);
    }
    // After Ctrl+C the prompt line is ended with a newline, so later output starts on a fresh
    // line.
    if (interrupt.isRequested()) {
        std::fputs("\n", stderr);
    }
    const QByteArray word = answer.trimmed().toLower();
    // "Y", "yes" and " yes " are accepted after trimming and lowercasing. Empty input, "ye" or an
    // interrupt all give false.
    co_return !interrupt.isRequested() && (word == "y" || word == "yes");
}

// Runs discovery, then the analysis on ADDR, then the plan, the confirmation and the upload or a
// restore, and finally the report. closeBus runs on each path once the scan has begun, except when
// no receiver was kept.
QCoro::Task<int> runUpload(CliContext &ctx)
{
    int exitCode = kCliUsage;
    const std::optional<int> addressArg =
        cliAddressArgument(ctx, &exitCode, QStringLiteral(": the receiver that analyses"));
    if (!addressArg) {
        co_return exitCode;
    }
    const int address = *addressArg;
    if (!ctx.isSet(QStringLiteral("group"))) {
        co_return ctx.usageError(QStringLiteral("give the group to analyse with --group G"));
    }
    // isSet is checked first because the default 0 is outside the range 1..30 and stands for "not
    // given".
    const std::optional<int> group = cliIntOption(ctx, QStringLiteral("group"), 0, 1, 30, &exitCode);
    if (!group) {
        co_return exitCode;
    }
    // Without --order the free channels are handed out in channel order.
    const QString order = ctx.isSet(QStringLiteral("order")) ? ctx.value(QStringLiteral("order")) : "channel";
    if (order != QLatin1String("channel") && order != QLatin1String("level")) {
        co_return ctx.usageError(QStringLiteral("--order: channel or level, not '%1'").arg(cliQuoted(order)));
    }
    const bool dryRun = ctx.isSet(QStringLiteral("dry-run"));
    // A person at a terminal confirms the writes once; scripts (no terminal) and --yes do not.
    const bool ask = !dryRun && !ctx.isSet(QStringLiteral("yes")) && isatty(STDIN_FILENO) != 0;

    CliChannelReport out(ctx, address);
    nlohmann::ordered_json &doc = out.doc;
    // These keys are set before any bus work, so they appear in the JSON on every failure path
    // that prints the document.
    doc["group"] = *group;
    doc["order"] = order.toStdString();
    doc["dryRun"] = dryRun;
    auto fail = [&out](const QString &message) { return out.fail(message); };

    // The upload is about every receiver on the bus: discovery as the console runs it. A lost
    // port or Ctrl+C stops whatever runs.
    CliLink link(ctx.wireless());
    CliInterrupt interrupt;
    // This one test is shared by the scan watch, the analysis (as a stop callback) and the upload
    // watch.
    auto stopRequested = [&link, &interrupt] { return link.isLost() || interrupt.isRequested(); };
    QObject context;
    QTimer stopWatch;
    // Every 50 ms the timer stops a running scan once the port is lost or Ctrl+C was pressed.
    QObject::connect(&stopWatch, &QTimer::timeout, &context, [&] {
        if (stopRequested() && ctx.wireless().isScanning()) {
            ctx.wireless().stopScanChannel();
        }
    });
    stopWatch.start(50);
    // The ports to try are set only when --port or --demo was given. Otherwise the discovery's own
    // choice stands.
    if (!ctx.port.isEmpty() || ctx.demo) {
        ctx.wireless().setPortsToTry(cliPortsToTry(ctx));
    }
    // The scan keeps its listeners for the rest of the process: they share the progress line.
    struct Seen {
        QString port;
        CliProgressLine line;
    };
    // The listeners outlive this call, so they hold Seen through a shared_ptr rather than a
    // reference to a local.
    auto seen = std::make_shared<Seen>();
    // A found receiver needs no action; the result is read afterwards through keptConnection and
    // the channel list.
    VokraWirelessSystem::ChannelListener onFound = [](const std::shared_ptr<VokraChannel> &) {};
    VokraWirelessSystem::ProgressListener onProgress = [seen](const VokraScanStatus &s) {
        if (!s.portName.isEmpty()) {
            seen->port = s.portName;
        }
        // Only progress below 1.0 is shown. The line is cleared after the scan, so a finished scan
        // leaves no 100 % line.
        if (s.progress < 1.0) {
            seen->line.show(QStringLiteral("scanning %1 %2 %").arg(s.portName).arg(int(s.progress * 100), 3));
        }
    };
    co_await ctx.wireless().startScanChannel(std::move(onFound), std::move(onProgress));
    co_await sleepMs(1); // the last progress records come through the event loop
    seen->line.clear();
    auto kept = ctx.wireless().keptConnection();
    // The kept connection's own name is preferred. The last port a progress record named is the
    // fallback.
    const QString port = kept ? kept->getName().value_or(seen->port) : seen->port;
    // Remote control off and the port closed on every way out (not on a port that is gone).
    auto closeBus = [&ctx, &link]() -> QCoro::Task<void> {
        if (!link.isLost()) {
            co_await ctx.wireless().setAllRemoteControl(false);
        }
        ctx.wireless().clearScanResult();
    };
    // After a port lost during the scan, only the number of channels found is reported, and the
    // command fails with the link message.
    if (link.isLost()) {
        const int found = ctx.wireless().getFoundChannelCount();
        doc["port"] = port.toStdString();
        doc["partial"] = true;
        doc["found"] = found;
        co_await closeBus();
        if (!ctx.json) {
            ctx.printLine(QStringLiteral("%1: the port was lost during the scan (%2 channel(s) found); nothing "
                                         "uploaded")
                              .arg(port)
                              .arg(found));
        }
        co_return fail(link.message(port));
    }
    if (!kept) {
        // No kept connection after an interrupt is reported as an interruption; otherwise as no
        // receiver found.
        co_return fail(interrupt.isRequested() ? QStringLiteral("interrupted before a receiver was found")
                                               : QStringLiteral("no receiver found"));
    }
    doc["port"] = port.toStdString();
    std::shared_ptr<VokraChannel> channel = ctx.wireless().getChannel(address);
    if (!channel) {
        // The bus is closed before failing, so remote control is switched off on the receivers
        // that were found.
        co_await closeBus();
        co_return fail(
            QStringLiteral("no receiver channel at address %1 on %2").arg(ReceiverTexts::addressText(address), port));
    }
    doc["model"] = modelLabel(channel->model).toStdString();

    std::shared_ptr<ChannelState> notifier = co_await cliSpectrumChannelState(ctx, address);
    std::shared_ptr<SpectrumState> spectrum = ctx.registry().spectrumHolder(address)->read();
    co_await spectrum->initWithAddress(address);
    // Checked against every channel found on the bus, unless --no-intermod.
    spectrum->intermodCheck = !ctx.isSet(QStringLiteral("no-intermod"));
    // The in-use list is cleared before the analysis, so nothing from an earlier run on this state
    // is counted in the intermodulation check.
    spectrum->otherInUseKhz.clear();
    // The tuning is noted before the analysis retunes the receiver, so that every path that writes
    // nothing can put it back.
    const CliTuning before = cliNoteTuning(*channel);
    QString error;
    bool analysed = false;
    // The analysis is skipped when there is no notifier or a stop is already requested.
    // stopRequested is passed in, so a lost port or Ctrl+C can end it part way.
    if (notifier && !stopRequested()) {
        const bool ran = co_await cliAnalyzeGroup(ctx, spectrum, notifier, *group, &error, stopRequested);
        analysed = ran;
    }
    if (link.isLost()) {
        // The number measured comes from the report, which may be absent when the analysis never
        // started.
        const int measured = spectrum->analysisReport ? int(spectrum->analysisReport->analyzedChannels.size()) : 0;
        doc["partial"] = true;
        doc["analysed"] = measured;
        co_await closeBus();
        if (!ctx.json) {
            ctx.printLine(
                QStringLiteral("%1 %2 (%3) group %4: the port was lost during the analysis (%5 of %6 "
                               "channels measured); nothing uploaded")
                    .arg(port, channel->address, modelLabel(channel->model), ReceiverTexts::addressText(*group))
                    .arg(measured)
                    .arg(spectrum->maxChannel));
        }
        co_return fail(link.message(port));
    }
    // Example: a group of 16 channels with 12 analysed before Ctrl+C is incomplete. Nothing is
    // planned or uploaded, and the receiver is restored.
    const bool analysisComplete = analysed && spectrum->analysisReport &&
                                  int(spectrum->analysisReport->analyzedChannels.size()) == spectrum->maxChannel;
    if (!analysisComplete) {
        // Nothing is handed out from an analysis that did not run through: the receiver goes back.
        const bool restored = co_await cliRestoreTuning(channel, before);
        Q_UNUSED(restored);
        co_await closeBus();
        if (interrupt.isRequested()) {
            co_return fail(QStringLiteral("interrupted during the analysis; nothing uploaded"));
        }
        co_return fail(
            error.isEmpty()
                ? QStringLiteral("address %1: the analysis did not complete; nothing uploaded").arg(channel->address)
                : error);
    }
    const std::shared_ptr<AnalysisReport> report = spectrum->analysisReport;
    // The free/occupied threshold is the analysing receiver's squelch expressed in dBuV. The same
    // squelch level is uploaded with the channels.
    const double threshold = notifier->dBuVSQ();
    const int sqLevel = notifier->sqLevel;
    const AnalyzedChannelList freeList =
        order == QLatin1String("level") ? report->freeChannelsByLevel(threshold) : report->freeChannels(threshold);
    // Only the free channels that passed the intermodulation check are handed out.
    AnalyzedChannelList list;
    AnalyzedChannelList leftOut;
    // Each free channel goes into exactly one of the two lists, depending on its compatible flag
    // from the analysis.
    for (const auto &info : freeList) {
        (info->compatible ? list : leftOut).append(info);
    }

    // The plan is only used to count, to ask, and to show the dry run or unconfirmed result. The
    // upload itself assigns through uploadReport.
    const QList<PlanStep> plan = co_await planUpload(ctx, *report, list);
    int planned = 0;
    for (const PlanStep &step : plan) {
        planned += step.channel ? 1 : 0;
    }
    // A dry run is never confirmed. Without a question (--yes or no terminal) every real run
    // counts as confirmed.
    bool confirmed = !dryRun;
    // The question is only asked when at least one receiver would get a channel.
    if (ask && planned > 0 && !link.isLost()) {
        confirmed = co_await confirm(QStringLiteral("Write %1 free channel(s) of group %2 and squelch %3 to %1 "
                                                    "receiver(s) on %4? [y/N] ")
                                         .arg(planned)
                                         .arg(ReceiverTexts::addressText(*group))
                                         .arg(sqLevel)
                                         .arg(port),
                                     interrupt);
    }
    bool uploaded = false;
    if (confirmed && !link.isLost()) {
        CliProgressLine progress;
        QObject uploadContext;
        // Progress is shown only while the state reports uploading. The connection ends with
        // uploadContext when the block closes.
        QObject::connect(spectrum.get(), &SpectrumState::changed, &uploadContext, [&] {
            if (spectrum->analysisState == FreeChannelAnalysisState::uploading) {
                progress.show(QStringLiteral("uploading %1 %").arg(int(spectrum->uploadProgress * 100), 3));
            }
        });
        QTimer uploadStop;
        // The upload watch stops the upload on a lost port or Ctrl+C, as the scan watch does for
        // the scan.
        QObject::connect(&uploadStop, &QTimer::timeout, &uploadContext, [&] {
            if (stopRequested() && spectrum->analysisState == FreeChannelAnalysisState::uploading) {
                spectrum->stopUploadReport();
            }
        });
        uploadStop.start(50);
        co_await spectrum->uploadReport(list, sqLevel);
        // uploaded is set even when the upload was stopped part way. partial below records that
        // case.
        uploaded = true;
    } else if (!link.isLost()) {
        // Nothing is written: the analysing receiver goes back where it was.
        const bool restored = co_await cliRestoreTuning(channel, before);
        Q_UNUSED(restored);
    }
    co_await closeBus();
    // lost is read after closeBus, so a port that went during the upload or restore also counts.
    const bool lost = link.isLost();

    // Upload: what was done; dry run (or not confirmed): what would be done.
    int assigned = 0;
    nlohmann::ordered_json channels = nlohmann::ordered_json::array();
    CliTable table({{QStringLiteral("GR-CH")},
                    {QStringLiteral("FREQ (MHz)"), CliTable::Align::right},
                    {QStringLiteral("dBuV"), CliTable::Align::right},
                    {uploaded ? QStringLiteral("RECEIVER") : QStringLiteral("WOULD GO TO")}});
    // Maps each planned channel number to its receiver address, so the loop over the list can look
    // up rows by channel.
    QMap<int, int> plannedAddress; // channel → receiver
    QSet<int> unchecked;
    for (const PlanStep &step : plan) {
        if (step.channel) {
            plannedAddress[step.channel->channel] = step.address;
            if (step.countUnchecked) {
                unchecked << step.address;
            }
        }
    }
    for (const auto &info : list) {
        // After an upload the receiver comes from the report's assignment; otherwise from the
        // plan. 0 means no receiver, which is written as null or "(no receiver left)".
        const int to = uploaded ? info->assignedAddress : plannedAddress.value(info->channel, 0);
        assigned += to > 0 ? 1 : 0;
        channels.push_back({{"channel", info->channel},
                            {"frequencyMHz", cliMHz(info->frequency)},
                            {"dBuV", cliLevel(info->strength)},
                            {uploaded ? "assignedAddress" : "plannedAddress",
                             to > 0 ? nlohmann::ordered_json(ReceiverTexts::addressText(to).toStdString())
                                    : nlohmann::ordered_json()}});
        QString receiver = to > 0 ? ReceiverTexts::addressText(to) : QStringLiteral("(no receiver left)");
        // Only a plan row depends on an unchecked count. After a real upload the note is not
        // added.
        if (!uploaded && unchecked.contains(to)) {
            receiver += QStringLiteral(" (if its group %1 has %2 channels)").arg(*group).arg(report->maxChannel);
        }
        table.addRow({QStringLiteral("%1-%2").arg(ReceiverTexts::addressText(report->group),
                                                  ReceiverTexts::addressText(info->channel)),
                      ReceiverTexts::mhzText(info->frequency), cliFixed(info->strength, 2), receiver});
    }
    nlohmann::ordered_json skipped = nlohmann::ordered_json::array();
    QStringList skippedRows;
    QList<QPair<int, QString>> passedOver;
    // After an upload, the reasons reported by the upload are used; otherwise those recorded in
    // the plan.
    if (uploaded) {
        passedOver = spectrum->uploadSkippedReceivers;
    } else {
        for (const PlanStep &step : plan) {
            if (!step.skipped.isEmpty()) {
                passedOver.append({step.address, step.skipped});
            }
        }
    }
    for (const auto &[skippedAddress, reason] : passedOver) {
        skipped.push_back(
            {{"address", ReceiverTexts::addressText(skippedAddress).toStdString()}, {"reason", reason.toStdString()}});
        skippedRows << QStringLiteral("  %1: %2").arg(ReceiverTexts::addressText(skippedAddress), reason);
    }
    // An interrupt counts as partial only after an upload started. An interrupt during the
    // question leaves confirmed false and is reported as not confirmed.
    const bool partial = lost || (uploaded && interrupt.isRequested());
    doc["sqLevel"] = sqLevel;
    doc["thresholdDbuv"] = cliLevel(threshold);
    doc["analysed"] = int(report->analyzedChannels.size());
    doc["free"] = int(freeList.size());
    // This is true when the report carries guard rules, that is, when the intermodulation check
    // ran.
    doc["intermod"] = report->guardRules.has_value();
    doc["compatible"] = int(list.size());
    nlohmann::ordered_json leftOutJson = nlohmann::ordered_json::array();
    for (const auto &info : leftOut) {
        leftOutJson.push_back({{"channel", info->channel},
                               {"frequencyMHz", cliMHz(info->frequency)},
                               {"dBuV", cliLevel(info->strength)},
                               {"reason", info->incompatibility.toStdString()}});
    }
    doc["leftOut"] = leftOutJson;
    doc["confirmed"] = confirmed;
    doc["partial"] = partial;
    doc["channels"] = channels;
    doc["skipped"] = skipped;
    doc[uploaded ? "assigned" : "planned"] = assigned;
    QString failure;
    // A dry run, or a run with nothing to write, is not a failure. Declining the question is a
    // failure only when something was planned.
    if (lost) {
        failure = link.message(port);
    } else if (!dryRun && !confirmed && planned > 0) {
        failure = QStringLiteral("not confirmed; nothing uploaded");
    }
    // With --json the error goes into the document, which is always printed. The failure status is
    // still returned below.
    if (ctx.json) {
        if (!failure.isEmpty()) {
            doc["error"] = failure.toStdString();
        }
        ctx.printJson(doc);
    } else {
        // The suffix about compatibility appears only when guard rules exist. It counts the
        // compatible channels against the frequencies in use.
        ctx.printLine(
            QStringLiteral("%1 %2 (%3) group %4: %5 of %6 channels free at SQ %7 (%8 dBuV)%9")
                .arg(port, channel->address, modelLabel(channel->model), ReceiverTexts::addressText(report->group))
                .arg(freeList.size())
                .arg(report->analyzedChannels.size())
                .arg(sqLevel)
                .arg(cliFixed(threshold, 1))
                .arg(report->guardRules ? QStringLiteral(", %1 compatible with the %2 frequencies in use")
                                              .arg(list.size())
                                              .arg(report->inUseKhz.size())
                                        : QString()));
        // The table is printed only when at least one compatible channel exists.
        if (!list.isEmpty()) {
            for (const QString &line : table.lines()) {
                ctx.printLine(line);
            }
        }
        if (!leftOut.isEmpty()) {
            ctx.printLine(QStringLiteral("free channels left out (intermodulation):"));
            for (const auto &info : leftOut) {
                ctx.printLine(QStringLiteral("  %1-%2: %3")
                                  .arg(ReceiverTexts::addressText(report->group),
                                       ReceiverTexts::addressText(info->channel), info->incompatibility));
            }
        }
        if (!skippedRows.isEmpty()) {
            ctx.printLine(QStringLiteral("receivers passed over:"));
            for (const QString &row : skippedRows) {
                ctx.printLine(row);
            }
        }
        if (uploaded) {
            ctx.printLine(QStringLiteral("%1 channel(s) uploaded, squelch %2%3")
                              .arg(assigned)
                              .arg(sqLevel)
                              .arg(partial ? QStringLiteral(" (upload not finished)") : QString()));
        } else {
            // This line covers both a dry run and a declined question. channel->address appears
            // there because the receiver was restored before the bus closed.
            ctx.printLine(QStringLiteral("%1: %2 channel(s) would be uploaded with squelch %3; nothing written, "
                                         "%4 is back on %5")
                              .arg(dryRun ? QStringLiteral("dry run") : QStringLiteral("not confirmed"))
                              .arg(assigned)
                              .arg(sqLevel)
                              .arg(channel->address, cliTunedText(*channel)));
        }
    }
    if (!failure.isEmpty()) {
        co_return ctx.failure(failure);
    }
    co_return kCliOk;
}

// Registers the upload command at static initialisation. The description and option help are what
// the user sees, and run is the coroutine above.
const CliRegistration registerUpload{{
    .name = QStringLiteral("upload"),
    .arguments = QStringLiteral("ADDR --group G"),
    .summary = QStringLiteral("Analyse a group, then give its free channels to the receivers of the same kind."),
    .description = QStringLiteral(
        "Finds every receiver on the port (as scan does), runs the free-channel analysis of group G\n"
        "on the receiver at ADDR (as analyze does), then walks the receivers in the order found and\n"
        "gives each one of the same model, tuning range and channel count in group G the next free\n"
        "channel, with the analysing receiver's squelch, as the console's report upload does. The\n"
        "analysing receiver itself is one of them. Free channels that fail the intermodulation check\n"
        "against the channels on the bus and each other (as analyze marks them) are left out, with the\n"
        "reason; --no-intermod hands out every free channel. --order level hands out the quietest channels\n"
        "first (equal levels by channel); the default is channel order. Prints which receiver got\n"
        "which channel and why receivers were passed over.\n"
        "--dry-run shows which receiver would get which channel and writes nothing to them (the\n"
        "analysing receiver is put back where it was). On a terminal the upload asks once for\n"
        "confirmation before it writes; --yes skips the question. Ctrl+C or a lost port stops the\n"
        "work at once (\"partial\" in --json, exit status 1 for a lost port)."),
    .examples = {QStringLiteral("airdeck-cli --demo upload 05 --group 3 --dry-run"),
                 QStringLiteral("airdeck-cli --demo upload 05 --group 3 --order level --yes")},
    .options = {QCommandLineOption(QStringLiteral("group"), QStringLiteral("The group to analyse."),
                                   QStringLiteral("G")),
                QCommandLineOption(QStringLiteral("order"), QStringLiteral("channel (default) or level."),
                                   QStringLiteral("ORDER")),
                QCommandLineOption(QStringLiteral("dry-run"),
                                   QStringLiteral("Show which receiver would get which channel; write nothing.")),
                QCommandLineOption(QStringLiteral("yes"), QStringLiteral("Do not ask for confirmation.")),
                QCommandLineOption(QStringLiteral("no-intermod"),
                                   QStringLiteral("No intermodulation check: hand out every free channel."))},
    .run = runUpload,
}};

} // namespace

} // namespace airdeck
