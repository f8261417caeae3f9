// airdeck-cli analyze ADDR --group G: which channels of a group are free at the receiver's
// squelch threshold, as the console's free-channel analysis finds them.

#include "cli/cli_analysis_support.h"
#include "cli/cli_bus.h"
#include "cli/cli_command.h"
#include "providers/freq_spectrum_notifier.h"
#include "providers/vokra_providers.h"
#include "utils/vokra_helper.h"

#include <cmath>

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

    CliChannelReport out(ctx, address);
    nlohmann::ordered_json &doc = out.doc;
    doc["group"] = *group;
    auto fail = [&out](const QString &message) { return out.fail(message); };

    std::optional<CliBus> opened = co_await out.openBus(&exitCode);
    if (!opened) {
        co_return exitCode;
    }
    CliBus bus = *opened;
    std::shared_ptr<VokraChannel> channel = bus.channel;
    std::shared_ptr<VokraChannelNotifier> notifier = co_await cliSpectrumChannelState(address);
    std::shared_ptr<FreqSpectrumNotifier> spectrum = VokraProviders::getSpectrumProvider(address)->read();
    co_await spectrum->initWithAddress(address);
    const bool restore = ctx.isSet(QStringLiteral("restore"));
    if (restore) {
        channel->backupFreqSettings();
    }
    bool analysed = false;
    QString error;
    if (notifier) {
        const bool ran = co_await cliAnalyzeGroup(spectrum, notifier, *group, &error);
        analysed = ran;
    }
    if (restore) {
        const bool restored = co_await channel->restoreFreqSettings();
        Q_UNUSED(restored);
    }
    co_await cliCloseBus(bus);
    if (!analysed) {
        co_return fail(error.isEmpty() ? QStringLiteral("address %1 has no channel state").arg(channel->address)
                                       : error);
    }

    const std::shared_ptr<AnalysisReport> report = spectrum->analysisReport;
    const double threshold = notifier->dBuVSQ();
    int failed = 0;
    nlohmann::ordered_json results = nlohmann::ordered_json::array();
    QStringList rows;
    for (const auto &info : report->analyzedChannels) {
        const bool isFailed = info->isFailed();
        failed += isFailed ? 1 : 0;
        const bool free = info->isFreeAt(threshold);
        nlohmann::ordered_json r;
        r["channel"] = info->channel;
        r["frequencyMHz"] = VokraHelper::mhzText(info->frequency).toStdString();
        if (isFailed) {
            r["dBuV"] = nullptr;
            r["dBm"] = nullptr;
        } else {
            r["dBuV"] = std::round(info->strength * 100) / 100;
            r["dBm"] = std::round(cliDbm(info->strength) * 100) / 100;
        }
        r["free"] = free;
        r["failed"] = isFailed;
        results.push_back(r);
        rows << QStringLiteral("%1-%2  %3  %4  %5  %6")
                    .arg(VokraHelper::toStringAddress(report->group), VokraHelper::toStringAddress(info->channel),
                         VokraHelper::mhzText(info->frequency).rightJustified(10),
                         (isFailed ? QStringLiteral("-") : cliFixed(info->strength, 2)).rightJustified(6),
                         (isFailed ? QStringLiteral("-") : cliFixed(cliDbm(info->strength), 2)).rightJustified(7),
                         isFailed ? QStringLiteral("failed")
                                  : (free ? QStringLiteral("free") : QStringLiteral("busy")));
    }
    const int freeCount = report->countFree(threshold);
    doc["channels"] = int(report->analyzedChannels.size());
    doc["sqLevel"] = notifier->sqLevel;
    doc["thresholdDbuv"] = std::round(threshold * 100) / 100;
    doc["results"] = results;
    doc["free"] = freeCount;
    const QString failure = failed > 0 ? QStringLiteral("%1 of %2 channels of group %3 could not be measured")
                                             .arg(failed)
                                             .arg(report->analyzedChannels.size())
                                             .arg(report->group)
                                       : QString();
    if (ctx.json) {
        if (!failure.isEmpty()) {
            doc["error"] = failure.toStdString();
        }
        ctx.printJson(doc);
    } else {
        ctx.printLine(QStringLiteral("%1 %2 (%3) group %4, %5 channels, SQ %6 = %7 dBuV")
                          .arg(bus.portName, channel->address, modelLabel(channel->model),
                               VokraHelper::toStringAddress(report->group))
                          .arg(report->maxChannel)
                          .arg(notifier->sqLevel)
                          .arg(cliFixed(threshold, 1)));
        ctx.printLine(QStringLiteral("GR-CH  FREQ (MHz)    dBuV      dBm  STATE"));
        for (const QString &row : rows) {
            ctx.printLine(row);
        }
        ctx.printLine(QStringLiteral("%1 of %2 channels free").arg(freeCount).arg(report->analyzedChannels.size()));
    }
    if (!failure.isEmpty()) {
        co_return ctx.failure(failure);
    }
    co_return kCliOk;
}

const CliRegistration registerAnalyze{{
    .name = QStringLiteral("analyze"),
    .arguments = QStringLiteral("ADDR"),
    .summary = QStringLiteral("Find the free channels of a group: level per channel against the squelch."),
    .description =
        QStringLiteral("Walks the receiver at ADDR through every channel of group G, measures the RF level at each\n"
                       "channel's frequency (QAV-8: on both antennas, the stronger counts) and calls a channel free\n"
                       "when its level is below the receiver's squelch threshold (6 + 6.8 x squelch dBuV), as the\n"
                       "console's free-channel analysis does. Like the console, the receiver is left on the last\n"
                       "channel of the group unless --restore is given. Exit status 1 when a channel could not be\n"
                       "measured (the table still lists it as failed)."),
    .options = {QCommandLineOption(QStringLiteral("group"), QStringLiteral("The group to analyse."),
                                   QStringLiteral("G")),
                QCommandLineOption(QStringLiteral("restore"),
                                   QStringLiteral("Put the receiver back on its frequency or channel afterwards."))},
    .run = runAnalyze,
}};

} // namespace
