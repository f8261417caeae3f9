// airdeck-cli levels ADDR: level polls of one channel.

#include "cli/cli_bus.h"
#include "cli/cli_command.h"
#include "utils/async_task.h"
#include "utils/vokra_helper.h"

#include <cmath>

namespace {

QString dbuvText(double value)
{
    return std::isfinite(value) ? QString::number(value, 'f', 2) : QStringLiteral("-");
}

QCoro::Task<int> runLevels(CliContext &ctx)
{
    int exitCode = kCliUsage;
    const std::optional<int> addressArg = cliAddressArgument(ctx, &exitCode);
    if (!addressArg) {
        co_return exitCode;
    }
    const int address = *addressArg;
    int count = 1;
    int interval = 100;
    if (ctx.isSet(QStringLiteral("count"))) {
        bool ok = false;
        count = ctx.value(QStringLiteral("count")).toInt(&ok);
        if (!ok || count < 1 || count > 100000) {
            co_return ctx.usageError(QStringLiteral("--count: not a number 1..100000"));
        }
    }
    if (ctx.isSet(QStringLiteral("interval"))) {
        bool ok = false;
        interval = ctx.value(QStringLiteral("interval")).toInt(&ok);
        if (!ok || interval < 0 || interval > 60000) {
            co_return ctx.usageError(QStringLiteral("--interval: not a number of milliseconds 0..60000"));
        }
    }
    CliChannelReport out(ctx, address);
    std::optional<CliBus> opened = co_await out.openBus(&exitCode);
    if (!opened) {
        co_return exitCode;
    }
    CliBus bus = *opened;
    std::shared_ptr<VokraChannel> c = bus.channel;
    const bool twoAntennas = c->model == VokraModel::qav7 || c->model == VokraModel::qav5;

    nlohmann::ordered_json polls = nlohmann::ordered_json::array();
    if (!ctx.json) {
        ctx.printLine(QStringLiteral("%1 %2 (%3)").arg(bus.portName, c->address, modelLabel(c->model)));
        ctx.printLine(
            twoAntennas
                ? QStringLiteral("  #  AF  BA  RF-A  dBuV-A      uV-A      dBm-A  RF-B  dBuV-B      uV-B      dBm-B")
                : QStringLiteral("  #  AF  BA  RF    dBuV        uV        dBm    PHASE"));
    }
    int failures = 0;
    for (int i = 1; i <= count; ++i) {
        const bool ok = co_await c->readAdcValue();
        if (!ok) {
            ++failures;
            if (ctx.json) {
                polls.push_back({{"poll", i}, {"ok", false}});
            } else {
                ctx.printLine(QStringLiteral("%1  no reply").arg(i, 3));
            }
        } else if (ctx.json) {
            nlohmann::ordered_json p;
            p["poll"] = i;
            p["ok"] = true;
            p["af"] = c->afLevel;
            p["battery"] = c->batteryLevel;
            p["rfA"] = {{"bars", c->rfLevelA},
                        {"dBuV", c->rfDbuvA},
                        {"uV", VokraHelper::getString_uV_from_dBuV(c->rfDbuvA).toStdString()},
                        {"dBm", VokraHelper::getString_dBm_From_dBuV(c->rfDbuvA).toStdString()}};
            if (twoAntennas) {
                p["rfB"] = {{"bars", c->rfLevelB},
                            {"dBuV", c->rfDbuvB},
                            {"uV", VokraHelper::getString_uV_from_dBuV(c->rfDbuvB).toStdString()},
                            {"dBm", VokraHelper::getString_dBm_From_dBuV(c->rfDbuvB).toStdString()}};
            } else {
                p["phase"] = c->adcPhase;
            }
            polls.push_back(p);
        } else {
            QString row = QStringLiteral("%1  %2  %3  %4  %5  %6  %7")
                              .arg(i, 3)
                              .arg(c->afLevel, 2)
                              .arg(c->batteryLevel, 2)
                              .arg(c->rfLevelA, 4)
                              .arg(dbuvText(c->rfDbuvA), 6)
                              .arg(VokraHelper::getString_uV_from_dBuV(c->rfDbuvA), 11)
                              .arg(VokraHelper::getString_dBm_From_dBuV(c->rfDbuvA), 8);
            if (twoAntennas) {
                row += QStringLiteral("  %1  %2  %3  %4")
                           .arg(c->rfLevelB, 4)
                           .arg(dbuvText(c->rfDbuvB), 6)
                           .arg(VokraHelper::getString_uV_from_dBuV(c->rfDbuvB), 11)
                           .arg(VokraHelper::getString_dBm_From_dBuV(c->rfDbuvB), 8);
            } else {
                row += QStringLiteral("  %1").arg(c->adcPhase, 5);
            }
            ctx.printLine(row);
        }
        if (i < count && interval > 0) {
            co_await sleepMs(interval);
        }
    }
    co_await cliCloseBus(bus);
    if (ctx.json) {
        nlohmann::ordered_json doc;
        doc["port"] = bus.portName.toStdString();
        doc["address"] = c->address.toStdString();
        doc["model"] = modelLabel(c->model).toStdString();
        doc["polls"] = polls;
        if (failures == count) {
            doc["error"] = "no level reply";
        }
        ctx.printJson(doc);
    }
    if (failures == count) {
        co_return ctx.failure(QStringLiteral("address %1 gave no level reply").arg(c->address));
    }
    co_return kCliOk;
}

const CliRegistration registerLevels{{
    .name = QStringLiteral("levels"),
    .arguments = QStringLiteral("ADDR"),
    .summary = QStringLiteral("Poll one channel's levels: AF, battery, RF per antenna."),
    .description = QStringLiteral("Each poll prints the audio and battery bars, the RF bars and dBuV per antenna with\n"
                                  "their uV and dBm texts (QAV-8: one RF reading and the diversity phase)."),
    .options = {QCommandLineOption(QStringLiteral("count"), QStringLiteral("Number of polls (default 1)."),
                                   QStringLiteral("N")),
                QCommandLineOption(QStringLiteral("interval"), QStringLiteral("Pause between polls (default 100)."),
                                   QStringLiteral("MS"))},
    .run = runLevels,
}};

} // namespace
