// airdeck-cli analyze ADDR --group G: which channels of a group are free at the receiver's
// squelch threshold, as the console's free-channel analysis finds them.

#include "cli/cli_analysis_support.h"
#include "cli/cli_bus.h"
#include "cli/cli_command.h"
#include "cli/cli_coordination.h"
#include "cli/cli_interrupt.h"
#include "coordination/frequency.h"
#include "protocol/receiver_texts.h"
#include "state/analysis_files.h"
#include "state/spectrum_state.h"
#include "state/state_registry.h"

#include <algorithm>
#include <cmath>

namespace airdeck {

namespace {

QCoro::Task<int> runAnalyze(CliContext &ctx)
{
    int exitCode = kCliUsage;
    const std::optional<int> addressArg = cliAddressArgument(ctx, &exitCode);
    if (!addressArg) {
        co_return exitCode;
    }
    const int address = *addressArg;
    if (!ctx.isSet(QStringLiteral("group"))) {
        co_return ctx.usageError(QStringLiteral("give the group to analyse with --group G"));
    }
    const std::optional<int> group = cliIntOption(ctx, QStringLiteral("group"), 0, 1, 30, &exitCode);
    if (!group) {
        co_return exitCode;
    }

    if (ctx.isSet(QStringLiteral("restore")) && ctx.isSet(QStringLiteral("no-restore"))) {
        co_return ctx.usageError(QStringLiteral("--restore and --no-restore exclude each other"));
    }
    const bool restore = !ctx.isSet(QStringLiteral("no-restore"));
    // The intermodulation check: against every channel on the bus (found first), or against the
    // frequencies of --in-use.
    const bool intermod = !ctx.isSet(QStringLiteral("no-intermod"));
    if (!intermod && ctx.isSet(QStringLiteral("in-use"))) {
        co_return ctx.usageError(QStringLiteral("--in-use is for the intermodulation check, not with --no-intermod"));
    }
    bool inUseAuto = true;
    std::vector<qint64> inUseList;
    if (!cliInUseOption(ctx, &inUseAuto, &inUseList, &exitCode)) {
        co_return exitCode;
    }

    // CliChannelReport holds the JSON document (doc) that both the success path and every fail()
    // call print, so the group is written into it before anything can fail.
    CliChannelReport out(ctx, address);
    nlohmann::ordered_json &doc = out.doc;
    doc["group"] = *group;
    // Each error after the channel is opened goes through this lambda, so it reaches the same
    // report object and document as the rest of the output.
    auto fail = [&out](const QString &message) { return out.fail(message); };

    CliInterrupt interrupt;
    CliBus bus;
    std::shared_ptr<VokraChannel> channel;
    std::shared_ptr<ChannelState> notifier;
    std::shared_ptr<SpectrumState> spectrum;
    bool analysed = false;
    QString error;
    bool lost = false;
    bool restored = false;
    QString tuned;
    // The lambda runs only while the bus and channel are open, and every value the report needs
    // later is copied out of it into these locals. The interrupt object is handed over only when
    // the intermodulation check takes its in-use frequencies from the bus. With --no-intermod or
    // an explicit --in-use list, withChannel gets nullptr instead.
    const bool opened = co_await out.withChannel(
        &bus, &exitCode,
        [&](CliBus &open) -> QCoro::Task<void> {
            channel = open.channel;
            // The notifier supplies the squelch threshold and drives the analysis. When it comes
            // back null, the analysis is skipped and analysed stays false.
            notifier = co_await cliSpectrumChannelState(ctx, address);
            spectrum = ctx.registry().spectrumHolder(address)->read();
            // The spectrum state is initialised for this address first. intermodCheck and
            // otherInUseKhz are set only after that, which is where the group analysis reads them.
            co_await spectrum->initWithAddress(address);
            spectrum->intermodCheck = intermod;
            spectrum->otherInUseKhz = inUseList;
            // The tuning is noted before the analysis retunes the receiver channel by channel, so
            // that the restore or the final message can refer to where it was.
            const CliTuning before = cliNoteTuning(*channel);
            if (notifier && !open.linkLost()) {
                // The stop predicate lets the walk end early on Ctrl+C or when the port goes away.
                // The channels measured until then stay in the spectrum's report.
                const bool ran = co_await cliAnalyzeGroup(ctx, spectrum, notifier, *group, &error, [&interrupt, &open] {
                    return interrupt.isRequested() || open.linkLost();
                });
                analysed = ran;
            }
            // Link loss is sampled after the analysis. Once the port is gone, neither a restore
            // nor a read-back is attempted, since no reply could come.
            lost = open.linkLost();
            if (!lost) {
                if (restore) {
                    restored = co_await cliRestoreTuning(channel, before);
                } else {
                    // Without a restore, the tuning is read back only so that tuned describes
                    // where the receiver was actually left.
                    const bool read = co_await cliReadTuning(channel);
                    Q_UNUSED(read); // for the message only
                }
            }
            tuned = cliTunedText(*channel);
        },
        (intermod && inUseAuto) ? &interrupt : nullptr);
    if (!opened) {
        co_return exitCode;
    }
    // A missing analysis counts as an error only while the link is up; a lost link is reported
    // further down, together with the partial results. An empty error text falls back to the
    // generic message about missing channel state.
    if (!analysed && !lost) {
        co_return fail(error.isEmpty() ? QStringLiteral("address %1 has no channel state").arg(channel->address)
                                       : error);
    }

    const std::shared_ptr<AnalysisReport> report = spectrum->analysisReport;
    // Each channel's level is compared with this threshold. Without a notifier it is 0, and
    // sqLevel in the JSON becomes null.
    const double threshold = notifier ? notifier->dBuVSQ() : 0;
    int failed = 0;
    nlohmann::ordered_json results = nlohmann::ordered_json::array();
    // The intermodulation check counts as done when the report carries guard rules. Only then do
    // the rows get compatible and conflict members and the document a compatible count.
    const bool checked = report && report->guardRules.has_value();
    // This untrimmed list only decides whether the WHY column is needed. measured below is the one
    // that gets printed.
    const AnalyzedChannelList reported = report ? report->analyzedChannels : AnalyzedChannelList();
    const bool anyClash = std::any_of(reported.begin(), reported.end(), [threshold](const auto &info) {
        return info->isFreeAt(threshold) && !info->compatible;
    });
    QList<CliTable::Column> columns{{QStringLiteral("GR-CH")},
                                    {QStringLiteral("FREQ (MHz)"), CliTable::Align::right},
                                    {QStringLiteral("dBuV"), CliTable::Align::right},
                                    {QStringLiteral("dBm"), CliTable::Align::right},
                                    {QStringLiteral("STATE")}};
    if (anyClash) {
        columns.append({QStringLiteral("WHY")});
    }
    CliTable table(columns);
    int compatibleCount = 0;
    AnalyzedChannelList measured = report ? report->analyzedChannels : AnalyzedChannelList();
    // Only the tail is trimmed, and only after a link loss. For example, with 8 channels walked
    // and the last two failed because the port went away, 6 rows remain and failed counts none of
    // the dropped ones.
    while (lost && !measured.isEmpty() && measured.last()->isFailed()) {
        measured.removeLast(); // measurements that failed because the port was gone are not results
    }
    // The loop body runs only when measured is non-empty, which requires a report, so
    // report->group is valid inside it.
    for (const auto &info : measured) {
        const bool isFailed = info->isFailed();
        failed += isFailed ? 1 : 0;
        const bool free = info->isFreeAt(threshold);
        // The same fields as the console's saved report.
        nlohmann::ordered_json r = AnalysisReportFile::resultJson(*info, threshold);
        // Free channels only: whether they pass the intermodulation check, and why not.
        const bool clash = free && !info->compatible;
        if (checked) {
            // For busy channels both members are null. conflict also stays null for free channels
            // that pass the check.
            r["compatible"] = free ? nlohmann::ordered_json(info->compatible) : nlohmann::ordered_json();
            r["conflict"] =
                clash ? nlohmann::ordered_json(info->incompatibility.toStdString()) : nlohmann::ordered_json();
        }
        // Only free channels that passed the intermodulation check are counted; busy ones are
        // never counted, whatever their compatible flag says.
        compatibleCount += free && info->compatible ? 1 : 0;
        results.push_back(r);
        table.addRow(
            {QStringLiteral("%1-%2").arg(ReceiverTexts::addressText(report->group),
                                         ReceiverTexts::addressText(info->channel)),
             ReceiverTexts::mhzText(info->frequency), isFailed ? QStringLiteral("-") : cliFixed(info->strength, 2),
             isFailed ? QStringLiteral("-") : cliFixed(cliDbm(info->strength), 2),
             isFailed ? QStringLiteral("failed")
                      : (clash ? QStringLiteral("conflict") : (free ? QStringLiteral("free") : QStringLiteral("busy"))),
             clash ? info->incompatibility : QString()});
    }
    const int channelCount = spectrum->maxChannel;
    // The count runs over the trimmed list, so free channels are counted only among those actually
    // kept as results.
    const int freeCount = int(std::count_if(measured.begin(), measured.end(),
                                            [threshold](const auto &info) { return info->isFreeAt(threshold); }));
    // The result is partial after a link loss, after Ctrl+C, or when fewer rows than the group's
    // channel count remain. For example, 7 measured of 10 channels is partial even without an
    // interrupt.
    const bool partial = lost || interrupt.isRequested() || int(measured.size()) < channelCount;
    doc["channels"] = channelCount;
    doc["sqLevel"] = notifier ? nlohmann::ordered_json(notifier->sqLevel) : nlohmann::ordered_json();
    doc["thresholdDbuv"] = cliLevel(threshold);
    doc["interrupted"] = interrupt.isRequested();
    doc["partial"] = partial;
    doc["results"] = results;
    doc["free"] = freeCount;
    nlohmann::ordered_json check{{"checked", checked}};
    if (checked) {
        nlohmann::ordered_json inUse = nlohmann::ordered_json::array();
        for (qint64 f : report->inUseKhz) {
            inUse.push_back(cliKhzAsMHz(f));
        }
        check["inUseMHz"] = inUse;
        check["family"] = modelLabel(report->model).toStdString();
        check["rules"] = cliRulesJson(*report->guardRules);
        doc["compatible"] = compatibleCount;
    }
    doc["intermod"] = check;
    // After a link loss the tuning was never read back, so leftOn is null rather than a stale
    // text.
    doc["leftOn"] = lost ? nlohmann::ordered_json() : nlohmann::ordered_json(tuned.toStdString());
    // restored appears only when a restore was attempted, that is with restore on and the link up.
    if (restore && !lost) {
        doc["restored"] = restored;
    }
    // Only one failure is reported, by precedence: a lost link first, then unmeasured channels,
    // then a failed restore. For example, 2 failed channels together with a failed restore report
    // just "2 of N channels ... could not be measured".
    QString failure;
    if (lost) {
        failure = bus.linkMessage();
    } else if (failed > 0) {
        failure = QStringLiteral("%1 of %2 channels of group %3 could not be measured")
                      .arg(failed)
                      .arg(channelCount)
                      .arg(*group);
    } else if (restore && !restored) {
        failure = QStringLiteral("%1 could not be put back; it is on %2").arg(channel->address, tuned);
    }
    // In JSON mode the failure text goes into the document, so stdout still carries one complete
    // result. The exit status is set by ctx.failure below in both modes.
    if (ctx.json) {
        if (!failure.isEmpty()) {
            doc["error"] = failure.toStdString();
        }
        ctx.printJson(doc);
    } else {
        ctx.printLine(
            QStringLiteral("%1 %2 (%3) group %4, %5 channels, SQ %6 = %7 dBuV")
                .arg(bus.portName, channel->address, modelLabel(channel->model), ReceiverTexts::addressText(*group))
                .arg(channelCount)
                .arg(notifier ? notifier->sqLevel : 0)
                .arg(cliFixed(threshold, 1)));
        for (const QString &line : table.lines()) {
            ctx.printLine(line);
        }
        // The compatible clause is added only after a check, with the count of in-use frequencies
        // the check used.
        const QString compatibleText =
            checked ? QStringLiteral(", %1 of them compatible with the %2 frequencies in use and each other")
                          .arg(compatibleCount)
                          .arg(report->inUseKhz.size())
                    : QString();
        // For a partial run the measured count is shown as well. For example, 5 free of 12
        // channels with 8 walked and Ctrl+C gives "5 of 12 channels free (8 of 12 measured,
        // interrupted)", followed by the compatible clause if the check ran.
        ctx.printLine(
            partial ? QStringLiteral("%1 of %2 channels free (%3 of %2 measured%4)%5")
                          .arg(freeCount)
                          .arg(channelCount)
                          .arg(measured.size())
                          .arg(interrupt.isRequested() ? QStringLiteral(", interrupted") : QString())
                          .arg(compatibleText)
                    : QStringLiteral("%1 of %2 channels free%3").arg(freeCount).arg(channelCount).arg(compatibleText));
        // Nothing is said about the tuning after a link loss. When the restore failed, the failure
        // message above already names the channel it is on.
        if (!lost) {
            ctx.printLine(restore
                              ? (restored ? QStringLiteral("%1 is back on %2").arg(channel->address, tuned) : QString())
                              : QStringLiteral("%1 is left on %2 (--no-restore)").arg(channel->address, tuned));
        }
    }
    // The table or document is printed first, and only then is a nonzero status returned for the
    // failure chosen above.
    if (!failure.isEmpty()) {
        co_return ctx.failure(failure);
    }
    co_return kCliOk;
}

// The hidden "restore" option exists so the parser accepts --restore, which makes the conflict
// check against --no-restore in runAnalyze possible.
const CliRegistration registerAnalyze{{
    .name = QStringLiteral("analyze"),
    .arguments = QStringLiteral("ADDR --group G"),
    .summary = QStringLiteral("Find the free channels of a group: level per channel against the squelch."),
    .description =
        QStringLiteral("Walks the receiver at ADDR through every channel of group G, measures the RF level at each\n"
                       "channel's frequency (QAV-8: on both antennas, the stronger counts) and calls a channel free\n"
                       "when its level is below the receiver's squelch threshold (6 + 6.8 x squelch dBuV), as the\n"
                       "console's free-channel analysis does. The free channels are then checked for\n"
                       "intermodulation: a free channel closer than the spacing to a frequency in use, hit by a\n"
                       "product of them, or whose own products hit them, and the louder of two free channels that\n"
                       "clash, are marked 'conflict' with the reason (the guard table of the receiver's family,\n"
                       "airdeck-cli guards). The frequencies in use are those of every channel on the bus, found by\n"
                       "a scan first, or those of --in-use MHz,MHz (no scan); --no-intermod skips the check.\n"
                       "Afterwards the receiver is put back on the frequency\n"
                       "(or group and channel) it had, also after Ctrl+C, unless --no-restore is given; the last\n"
                       "line says where it is. Ctrl+C stops the analysis and prints the channels measured so far.\n"
                       "Exit status 1 when a channel could not be measured (the table lists it as failed), or when\n"
                       "the port was lost (the channels so far are printed, \"partial\" in --json)."),
    .examples = {QStringLiteral("airdeck-cli --demo analyze 05 --group 3"),
                 QStringLiteral("airdeck-cli --port /dev/ttyUSB0 --json analyze 05 --group 3 --no-restore")},
    .options = {QCommandLineOption(QStringLiteral("group"), QStringLiteral("The group to analyse."),
                                   QStringLiteral("G")),
                QCommandLineOption(QStringLiteral("no-restore"),
                                   QStringLiteral("Leave the receiver on the last channel of the group.")),
                QCommandLineOption(QStringLiteral("in-use"),
                                   QStringLiteral("Frequencies in use, MHz,MHz..., or auto (default: the bus)."),
                                   QStringLiteral("LIST")),
                QCommandLineOption(QStringLiteral("no-intermod"),
                                   QStringLiteral("No intermodulation check: free by level alone.")),
                cliHiddenOption(QStringLiteral("restore"))},
    .run = runAnalyze,
}};

} // namespace

} // namespace airdeck
