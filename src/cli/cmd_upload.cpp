// airdeck-cli upload ADDR --group G: the free-channel analysis of a group, then its free channels
// handed to the receivers of the same kind on the bus, as the console's report upload does.

#include "cli/cli_analysis_support.h"
#include "cli/cli_bus.h"
#include "cli/cli_command.h"
#include "providers/freq_spectrum_notifier.h"
#include "providers/vokra_providers.h"
#include "utils/async_task.h"
#include "utils/vokra_helper.h"
#include "vokra_connect/vokra_wireless_system.h"

#include <cmath>

namespace {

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
    const std::optional<int> group = cliIntOption(ctx, QStringLiteral("group"), 0, 1, 30, &exitCode);
    if (!group) {
        co_return exitCode;
    }
    const QString order = ctx.isSet(QStringLiteral("order")) ? ctx.value(QStringLiteral("order")) : "channel";
    if (order != QLatin1String("channel") && order != QLatin1String("level")) {
        co_return ctx.usageError(QStringLiteral("--order: channel or level, not '%1'").arg(order));
    }

    CliChannelReport out(ctx, address);
    nlohmann::ordered_json &doc = out.doc;
    doc["group"] = *group;
    doc["order"] = order.toStdString();
    auto fail = [&out](const QString &message) { return out.fail(message); };

    // The upload is about every receiver on the bus: discovery as the console runs it.
    if (!ctx.port.isEmpty() || ctx.demo) {
        VokraWirelessSystem::setPortsToTry(cliPortsToTry(ctx));
    }
    // The scan keeps its listeners for the rest of the process: they share the progress line.
    auto scanProgress = std::make_shared<CliProgressLine>();
    VokraWirelessSystem::ChannelListener onFound = [](const std::shared_ptr<VokraChannel> &) {};
    VokraWirelessSystem::ProgressListener onProgress = [scanProgress](const VokraScanStatus &s) {
        if (s.progress < 1.0) {
            scanProgress->show(QStringLiteral("scanning %1 %2 %").arg(s.portName).arg(int(s.progress * 100), 3));
        }
    };
    co_await VokraWirelessSystem::startScanChannel(std::move(onFound), std::move(onProgress));
    co_await sleepMs(1); // the last progress records come through the event loop
    scanProgress->clear();
    auto kept = VokraWirelessSystem::keptConnection();
    if (!kept) {
        co_return fail(QStringLiteral("no receiver found"));
    }
    const QString port = kept->getName().value_or(QString());
    doc["port"] = port.toStdString();
    // Remote control off and the port closed on every way out.
    auto closeBus = []() -> QCoro::Task<void> {
        co_await VokraWirelessSystem::setAllRemoteControl(false);
        VokraWirelessSystem::clearScanResult();
    };
    std::shared_ptr<VokraChannel> channel = VokraWirelessSystem::getChannel(address);
    if (!channel) {
        co_await closeBus();
        co_return fail(
            QStringLiteral("no receiver channel at address %1 on %2").arg(VokraHelper::toStringAddress(address), port));
    }
    doc["model"] = modelLabel(channel->model).toStdString();

    std::shared_ptr<VokraChannelNotifier> notifier = co_await cliSpectrumChannelState(address);
    std::shared_ptr<FreqSpectrumNotifier> spectrum = VokraProviders::getSpectrumProvider(address)->read();
    co_await spectrum->initWithAddress(address);
    QString error;
    bool analysed = false;
    if (notifier) {
        const bool ran = co_await cliAnalyzeGroup(spectrum, notifier, *group, &error);
        analysed = ran;
    }
    if (!analysed) {
        co_await closeBus();
        co_return fail(error.isEmpty() ? QStringLiteral("address %1 has no channel state").arg(channel->address)
                                       : error);
    }
    const std::shared_ptr<AnalysisReport> report = spectrum->analysisReport;
    const double threshold = notifier->dBuVSQ();
    const int sqLevel = notifier->sqLevel;
    const AnalyzedChannelList list =
        order == QLatin1String("level") ? report->freeChannelsByLevel(threshold) : report->freeChannels(threshold);

    {
        CliProgressLine progress;
        QObject context;
        QObject::connect(spectrum.get(), &FreqSpectrumNotifier::changed, &context, [&] {
            if (spectrum->analysisState == FreeChannelAnalysisState::uploading) {
                progress.show(QStringLiteral("uploading %1 %").arg(int(spectrum->uploadProgress * 100), 3));
            }
        });
        co_await spectrum->uploadReport(list, sqLevel);
    }
    co_await closeBus();

    int assigned = 0;
    nlohmann::ordered_json channels = nlohmann::ordered_json::array();
    QStringList rows;
    for (const auto &info : list) {
        assigned += info->assignedAddress > 0 ? 1 : 0;
        channels.push_back(
            {{"channel", info->channel},
             {"frequencyMHz", VokraHelper::mhzText(info->frequency).toStdString()},
             {"dBuV", std::round(info->strength * 100) / 100},
             {"assignedAddress",
              info->assignedAddress > 0
                  ? nlohmann::ordered_json(VokraHelper::toStringAddress(info->assignedAddress).toStdString())
                  : nlohmann::ordered_json(nullptr)}});
        rows << QStringLiteral("%1-%2  %3  %4  %5")
                    .arg(VokraHelper::toStringAddress(report->group), VokraHelper::toStringAddress(info->channel),
                         VokraHelper::mhzText(info->frequency).rightJustified(10),
                         cliFixed(info->strength, 2).rightJustified(6),
                         info->assignedAddress > 0 ? VokraHelper::toStringAddress(info->assignedAddress)
                                                   : QStringLiteral("(no receiver left)"));
    }
    nlohmann::ordered_json skipped = nlohmann::ordered_json::array();
    QStringList skippedRows;
    for (const auto &[skippedAddress, reason] : spectrum->uploadSkippedReceivers) {
        skipped.push_back({{"address", VokraHelper::toStringAddress(skippedAddress).toStdString()},
                           {"reason", reason.toStdString()}});
        skippedRows << QStringLiteral("  %1: %2").arg(VokraHelper::toStringAddress(skippedAddress), reason);
    }
    doc["sqLevel"] = sqLevel;
    doc["thresholdDbuv"] = std::round(threshold * 100) / 100;
    doc["analysed"] = int(report->analyzedChannels.size());
    doc["free"] = int(list.size());
    doc["channels"] = channels;
    doc["skipped"] = skipped;
    doc["assigned"] = assigned;
    if (ctx.json) {
        ctx.printJson(doc);
    } else {
        ctx.printLine(
            QStringLiteral("%1 %2 (%3) group %4: %5 of %6 channels free at SQ %7 (%8 dBuV)")
                .arg(port, channel->address, modelLabel(channel->model), VokraHelper::toStringAddress(report->group))
                .arg(list.size())
                .arg(report->analyzedChannels.size())
                .arg(sqLevel)
                .arg(cliFixed(threshold, 1)));
        if (!rows.isEmpty()) {
            ctx.printLine(QStringLiteral("GR-CH  FREQ (MHz)    dBuV  RECEIVER"));
            for (const QString &row : rows) {
                ctx.printLine(row);
            }
        }
        if (!skippedRows.isEmpty()) {
            ctx.printLine(QStringLiteral("receivers passed over:"));
            for (const QString &row : skippedRows) {
                ctx.printLine(row);
            }
        }
        ctx.printLine(QStringLiteral("%1 channel(s) uploaded, squelch %2").arg(assigned).arg(sqLevel));
    }
    co_return kCliOk;
}

const CliRegistration registerUpload{{
    .name = QStringLiteral("upload"),
    .arguments = QStringLiteral("ADDR"),
    .summary = QStringLiteral("Analyse a group, then give its free channels to the receivers of the same kind."),
    .description =
        QStringLiteral("Finds every receiver on the port (as scan does), runs the free-channel analysis of group G\n"
                       "on the receiver at ADDR (as analyze does), then walks the receivers in the order found and\n"
                       "gives each one of the same model, tuning range and channel count in group G the next free\n"
                       "channel, with the analysing receiver's squelch, as the console's report upload does. The\n"
                       "analysing receiver itself is one of them. --order level hands out the quietest channels\n"
                       "first (equal levels by channel); the default is channel order. Prints which receiver got\n"
                       "which channel and why receivers were passed over."),
    .options = {QCommandLineOption(QStringLiteral("group"), QStringLiteral("The group to analyse."),
                                   QStringLiteral("G")),
                QCommandLineOption(QStringLiteral("order"), QStringLiteral("channel (default) or level."),
                                   QStringLiteral("ORDER"))},
    .run = runUpload,
}};

} // namespace
