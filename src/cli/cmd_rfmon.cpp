// airdeck-cli rfmon ADDR --seconds S: the RF level of one channel over time, as the console's RF
// monitor records it, as CSV.

#include "cli/cli_analysis_support.h"
#include "cli/cli_bus.h"
#include "cli/cli_command.h"
#include "cli/cli_interrupt.h"
#include "providers/freq_monitor_notifier.h"
#include "providers/vokra_providers.h"
#include "utils/vokra_helper.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

struct Sample {
    double time = 0; // s from the start
    double a = 0;    // dBµV, antenna A or the only series
    double b = 0;    // dBµV, antenna B
};

QByteArray csv(const QList<Sample> &samples, bool dual)
{
    QByteArray data = dual ? "time_s,dbuv_a,dbuv_b\n" : "time_s,dbuv\n";
    for (const Sample &s : samples) {
        data += cliFixed(s.time, 3).toLatin1() + ',' + cliFixed(s.a, 2).toLatin1();
        if (dual) {
            data += ',' + cliFixed(s.b, 2).toLatin1();
        }
        data += '\n';
    }
    return data;
}

nlohmann::ordered_json stats(const QList<Sample> &samples, bool antennaB)
{
    double low = 1e9;
    double high = -1e9;
    double sum = 0;
    for (const Sample &s : samples) {
        const double v = antennaB ? s.b : s.a;
        low = std::min(low, v);
        high = std::max(high, v);
        sum += v;
    }
    return {{"min", std::round(low * 100) / 100},
            {"mean", std::round(sum / double(samples.size()) * 100) / 100},
            {"max", std::round(high * 100) / 100}};
}

QCoro::Task<int> runRfmon(CliContext &ctx)
{
    int exitCode = kCliUsage;
    const std::optional<int> addressArg = cliAddressArgument(ctx, &exitCode);
    if (!addressArg) {
        co_return exitCode;
    }
    const int address = *addressArg;
    if (!ctx.isSet(QStringLiteral("seconds"))) {
        co_return ctx.usageError(QStringLiteral("give the length of the recording with --seconds S"));
    }
    const std::optional<int> seconds = cliIntOption(ctx, QStringLiteral("seconds"), 0, 1, 86400, &exitCode);
    if (!seconds) {
        co_return exitCode;
    }
    const QString outPath = ctx.value(QStringLiteral("out"));
    if (ctx.isSet(QStringLiteral("out")) && outPath.isEmpty()) {
        co_return ctx.usageError(QStringLiteral("--out: give a file name"));
    }

    CliChannelReport out(ctx, address);
    nlohmann::ordered_json &doc = out.doc;
    auto fail = [&out](const QString &message) { return out.fail(message); };

    std::optional<CliBus> opened = co_await out.openBus(&exitCode);
    if (!opened) {
        co_return exitCode;
    }
    CliBus bus = *opened;
    std::shared_ptr<VokraChannel> channel = bus.channel;

    std::shared_ptr<FreqMonitorNotifier> monitor = VokraProviders::getRfMonitorProvider(address)->read();
    monitor->initWithAddress(address);

    // Every sample as it comes: the monitor itself keeps only the last 30 to 60 seconds.
    QList<Sample> samples;
    CliProgressLine progress;
    QObject context;
    double lastSeen = 0;
    QObject::connect(monitor.get(), &FreqMonitorNotifier::changed, &context, [&] {
        if (monitor->spotListA.isEmpty() || monitor->lastTime == lastSeen) {
            return;
        }
        lastSeen = monitor->lastTime;
        Sample s;
        s.time = monitor->lastTime - monitor->startTime;
        s.a = monitor->spotListA.last().y();
        s.b = monitor->isDualAntenna && !monitor->spotListB.isEmpty() ? monitor->spotListB.last().y() : 0;
        samples << s;
        progress.show(monitor->isDualAntenna
                          ? QStringLiteral("%1 s  A %2 dBuV  B %3 dBuV")
                                .arg(cliFixed(s.time, 1), cliFixed(s.a, 2), cliFixed(s.b, 2))
                          : QStringLiteral("%1 s  %2 dBuV").arg(cliFixed(s.time, 1), cliFixed(s.a, 2)));
    });
    CliInterrupt interrupt;
    QElapsedTimer clock;
    clock.start();
    QTimer watch;
    watch.setInterval(20);
    QObject::connect(&watch, &QTimer::timeout, &context, [&] {
        if (interrupt.isRequested() || clock.elapsed() >= qint64(*seconds) * 1000) {
            monitor->stopSpectrum();
        }
    });
    watch.start();
    co_await monitor->runRfMonitor();
    watch.stop();
    progress.clear();
    co_await cliCloseBus(bus);

    const bool dual = monitor->isDualAntenna;
    doc["antennas"] = dual ? 2 : 1;
    doc["seconds"] = std::round(double(clock.elapsed()) / 100.0) / 10.0;
    doc["interrupted"] = interrupt.isRequested();
    doc["samples"] = int(samples.size());
    if (samples.isEmpty()) {
        co_return fail(QStringLiteral("address %1 gave no level reply").arg(channel->address));
    }
    if (!outPath.isEmpty()) {
        QString writeError;
        if (!cliWriteFile(outPath, csv(samples, dual), &writeError)) {
            co_return fail(QStringLiteral("cannot write %1: %2").arg(outPath, writeError));
        }
        doc["out"] = outPath.toStdString();
    }
    if (ctx.json) {
        doc["dBuVA"] = stats(samples, false);
        if (dual) {
            doc["dBuVB"] = stats(samples, true);
        }
        nlohmann::ordered_json points = nlohmann::ordered_json::array();
        for (const Sample &s : samples) {
            nlohmann::ordered_json p =
                nlohmann::ordered_json::array({std::round(s.time * 1000) / 1000, std::round(s.a * 100) / 100});
            if (dual) {
                p.push_back(std::round(s.b * 100) / 100);
            }
            points.push_back(p);
        }
        doc["points"] = points;
        ctx.printJson(doc);
    } else if (outPath.isEmpty()) {
        // The CSV itself is the output.
        for (const QByteArray &line : csv(samples, dual).split('\n')) {
            if (!line.isEmpty()) {
                ctx.printLine(QString::fromLatin1(line));
            }
        }
    } else {
        ctx.printLine(QStringLiteral("%1 %2 (%3): %4 samples in %5 s, written to %6")
                          .arg(bus.portName, channel->address, modelLabel(channel->model))
                          .arg(samples.size())
                          .arg(cliFixed(double(clock.elapsed()) / 1000.0, 1))
                          .arg(outPath));
        for (bool b : dual ? QList<bool>{false, true} : QList<bool>{false}) {
            const nlohmann::ordered_json s = stats(samples, b);
            ctx.printLine(QStringLiteral("%1 min %2  mean %3  max %4 dBuV")
                              .arg(dual ? (b ? QStringLiteral("antenna B:") : QStringLiteral("antenna A:"))
                                        : QStringLiteral("RF:"))
                              .arg(cliFixed(s["min"].get<double>(), 2), cliFixed(s["mean"].get<double>(), 2),
                                   cliFixed(s["max"].get<double>(), 2)));
        }
    }
    co_return kCliOk;
}

const CliRegistration registerRfmon{{
    .name = QStringLiteral("rfmon"),
    .arguments = QStringLiteral("ADDR"),
    .summary = QStringLiteral("Record the RF level of one channel over time, as CSV."),
    .description = QStringLiteral(
        "Reads the RF level of the receiver at ADDR on the frequency it is tuned to, about five times a\n"
        "second, for S seconds, as the console's RF monitor does: one column per antenna on QAV-7 and\n"
        "QAV-5, one (the stronger reading) on QAV-8. Writes CSV with the time in seconds from the\n"
        "start (3 decimals) and dBuV (2 decimals, never below 0): to FILE with --out (then a summary\n"
        "is printed), else on stdout. Ctrl+C ends the recording early; what was recorded is kept."),
    .options = {QCommandLineOption(QStringLiteral("seconds"), QStringLiteral("Length of the recording."),
                                   QStringLiteral("S")),
                QCommandLineOption(QStringLiteral("out"), QStringLiteral("Write the CSV to FILE."),
                                   QStringLiteral("FILE"))},
    .run = runRfmon,
}};

} // namespace
