// airdeck-cli scan: discovery as the console runs it.

#include "cli/cli_bus.h"
#include "cli/cli_command.h"
#include "utils/vokra_helper.h"
#include "vokra_connect/vokra_wireless_system.h"

#include "utils/async_task.h"

#include <cstdio>
#include <unistd.h>

namespace {

QString groupChannelText(const VokraChannel &c)
{
    if (c.isUserDefinedFrequency) {
        return QStringLiteral("-");
    }
    return QStringLiteral("%1-%2").arg(VokraHelper::toStringAddress(c.group), VokraHelper::toStringAddress(c.channel));
}

QCoro::Task<int> runScan(CliContext &ctx)
{
    if (!ctx.args.isEmpty()) {
        co_return ctx.usageError(QStringLiteral("scan takes no arguments"));
    }
    if (!ctx.port.isEmpty() || ctx.demo) {
        VokraWirelessSystem::setPortsToTry(cliPortsToTry(ctx));
    }
    int lastPercent = -1;
    // Progress on a terminal only, one line rewritten in place.
    const bool showProgress = !ctx.json && isatty(fileno(stderr));
    co_await VokraWirelessSystem::startScanChannel([](const std::shared_ptr<VokraChannel> &) {},
                                                   [&lastPercent, showProgress](const VokraScanStatus &s) {
                                                       const int percent = int(s.progress * 100.0 + 0.5);
                                                       if (showProgress && percent != lastPercent && s.progress < 1.0) {
                                                           lastPercent = percent;
                                                           std::fprintf(stderr, "\rscanning %s %3d %%",
                                                                        s.portName.toLocal8Bit().constData(), percent);
                                                           std::fflush(stderr);
                                                       }
                                                   });
    co_await sleepMs(1); // the last progress records are delivered through the event loop
    if (showProgress && lastPercent >= 0) {
        std::fprintf(stderr, "\r%40s\r", "");
    }

    const auto channels = VokraWirelessSystem::getFoundChannelList();
    auto kept = VokraWirelessSystem::keptConnection();
    const QString port = kept ? kept->getName().value_or(QString()) : QString();

    nlohmann::ordered_json doc;
    doc["port"] = kept ? nlohmann::ordered_json(port.toStdString()) : nlohmann::ordered_json(nullptr);
    doc["channels"] = nlohmann::ordered_json::array();
    if (!ctx.json) {
        ctx.printLine(QStringLiteral("%1  %2  %3  %4  %5  %6  %7")
                          .arg(QStringLiteral("ADDR"), QStringLiteral("MODEL"), QStringLiteral("FW  "),
                               QStringLiteral("GR-CH"), QStringLiteral("FREQ (MHz)"), QStringLiteral("MUTE"),
                               QStringLiteral("ENC")));
    }
    for (const auto &c : channels) {
        const QString model = modelLabel(c->model);
        const QString frequency = VokraHelper::mhzText(c->frequency);
        if (ctx.json) {
            nlohmann::ordered_json row;
            row["address"] = c->address.toStdString();
            row["model"] = model.toStdString();
            row["firmware"] = c->firmwareVer.toStdString();
            row["groupChannel"] = groupChannelText(*c).toStdString();
            row["userFrequency"] = c->isUserDefinedFrequency;
            row["frequencyMHz"] = frequency.toStdString();
            row["mute"] = c->isMute;
            row["encryption"] = c->isEncryption;
            doc["channels"].push_back(row);
        } else {
            ctx.printLine(QStringLiteral("%1    %2  %3  %4  %5  %6  %7")
                              .arg(c->address, model.leftJustified(5), c->firmwareVer.leftJustified(4),
                                   groupChannelText(*c).leftJustified(5), frequency.rightJustified(10),
                                   (c->isMute ? QStringLiteral("on") : QStringLiteral("off")).leftJustified(4),
                                   c->isEncryption ? QStringLiteral("on") : QStringLiteral("off")));
        }
    }
    if (ctx.json) {
        if (!kept) {
            doc["error"] = "no receiver found";
        }
        ctx.printJson(doc);
    } else if (kept) {
        ctx.printLine(QStringLiteral("%1 channel(s) on %2").arg(channels.size()).arg(port));
    }
    if (!kept) {
        co_return ctx.failure(QStringLiteral("no receiver found on %1")
                                  .arg(cliPortsToTry(ctx).join(QStringLiteral(", ")).isEmpty()
                                           ? QStringLiteral("any port")
                                           : cliPortsToTry(ctx).join(QStringLiteral(", "))));
    }
    // The console switches remote control off when it closes; so does the tool.
    co_await VokraWirelessSystem::setAllRemoteControl(false);
    VokraWirelessSystem::clearScanResult();
    co_return kCliOk;
}

const CliRegistration registerScan{{
    .name = QStringLiteral("scan"),
    .arguments = QString(),
    .summary = QStringLiteral("Find every receiver channel, as the console does."),
    .description =
        QStringLiteral("Tries the ports in discovery order (or only --port), switches the receivers to remote\n"
                       "control, asks the 64 addresses for their model and prints each channel found:\n"
                       "address, model, firmware, group-channel (\"-\" on a user frequency), frequency, mute\n"
                       "and encryption. Progress goes to stderr. Exit status 1 when no receiver answered."),
    .options = {},
    .run = runScan,
}};

} // namespace
