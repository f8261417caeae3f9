// airdeck-cli rfmon ADDR --seconds S: the RF level of one channel over time, as the console's RF
// monitor records it, as CSV.

#include "cli/cli_analysis_support.h"
#include "cli/cli_bus.h"
#include "cli/cli_command.h"
#include "cli/cli_interrupt.h"
#include "platform/atomic_file.h"
#include "protocol/receiver_texts.h"
#include "state/analysis_files.h"
#include "state/rf_monitor_state.h"
#include "state/state_registry.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace airdeck {

namespace {

using Sample = RfMonitorRecordingFile::Sample;

// Local time with its offset from UTC and milliseconds, as in the recording's wall_clock column.
QString wallClock(qint64 msSinceEpoch)
{
    // Converting to a fixed offset equal to the local one makes ISODateWithMs print the explicit
    // "+hh:mm" suffix, so each wall-clock value carries its UTC offset.
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(msSinceEpoch);
    return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

// Returns min, mean and max of antenna A or B, each rounded to two decimals. For example, 41.234,
// 42.0 and 43.5 give min 41.23, mean 126.734/3 = 42.2447 → 42.24, and max 43.5. The list must not
// be empty: the mean divides by its size and the ±1e9 starting bounds would come back unchanged.
// runRfmon calls it only after refusing an empty recording.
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
    // Each parsing helper gets the address of exitCode and may overwrite it; whatever it holds is
    // returned as soon as a helper gives nullopt.
    int exitCode = kCliUsage;
    const std::optional<int> addressArg = cliAddressArgument(ctx, &exitCode);
    if (!addressArg) {
        co_return exitCode;
    }
    const int address = *addressArg;
    // 0: until Ctrl+C
    const std::optional<int> seconds = cliIntOption(ctx, QStringLiteral("seconds"), 0, 1, 86400, &exitCode);
    if (!seconds) {
        co_return exitCode;
    }
    QString outPath = ctx.value(QStringLiteral("out"));
    // A bare "--out" with an empty value is refused rather than read as stdout; only "-" means
    // stdout.
    if (ctx.isSet(QStringLiteral("out")) && outPath.isEmpty()) {
        co_return ctx.usageError(QStringLiteral("--out: give a file name"));
    }
    // "--out -": the CSV on stdout, as without --out.
    if (outPath == QLatin1String("-")) {
        // Clearing outPath makes the rest of the function take the stdout path exactly as if --out
        // had not been given.
        if (ctx.json) {
            co_return ctx.usageError(QStringLiteral("--out - and --json both write to stdout: give one"));
        }
        outPath.clear();
    }

    // out.doc is filled in after the recording and printed at the end; fail sends every error
    // through the same report for this address.
    CliChannelReport out(ctx, address);
    nlohmann::ordered_json &doc = out.doc;
    auto fail = [&out](const QString &message) { return out.fail(message); };

    // A file that cannot be written is refused before the recording starts.
    if (!outPath.isEmpty()) {
        const SaveTarget target = AtomicFile::checkSaveTarget(outPath);
        if (!target.ok()) {
            co_return fail(target.error);
        }
    }

    CliBus bus;
    std::shared_ptr<VokraChannel> channel;
    // The shared_ptr held here keeps the monitor alive after withChannel returns, so its
    // isDualAntenna and startTime can still be read for the report.
    const std::shared_ptr<RfMonitorState> monitor = ctx.registry().rfMonitorHolder(address)->read();
    QList<Sample> samples;
    CliInterrupt interrupt;
    QElapsedTimer clock;
    // When withChannel returns false the channel could not be opened, and exitCode is returned as
    // it stands.
    const bool opened = co_await out.withChannel(&bus, &exitCode, [&](CliBus &open) -> QCoro::Task<void> {
        channel = open.channel;
        monitor->initWithAddress(address);

        // Every sample as it comes: the monitor itself keeps only the last 30 to 60 seconds.
        CliProgressLine progress;
        // All three connections below use this object as their receiver. It is destroyed when the
        // lambda ends, which disconnects them, so a later changed signal from the shared monitor
        // cannot reach the captured locals.
        QObject context;
        double lastSeen = 0;
        QObject::connect(monitor.get(), &RfMonitorState::changed, &context, [&] {
            // changed can fire without a new reading. Comparing lastTime with the last one
            // recorded drops repeats, and an empty A list means nothing has been measured yet.
            if (monitor->spotListA.isEmpty() || monitor->lastTime == lastSeen) {
                return;
            }
            lastSeen = monitor->lastTime;
            Sample s;
            // time is in seconds from the monitor's start; wallMs turns the absolute lastTime
            // (seconds, as wallClock's use of startTime shows) into milliseconds, e.g. 1000.25 s →
            // 1000250 ms.
            s.time = monitor->lastTime - monitor->startTime;
            s.wallMs = std::llround(monitor->lastTime * 1000.0);
            s.a = monitor->spotListA.last().y();
            // A single-antenna receiver records 0 for B, so the B column only means something when
            // the receiver is dual.
            s.b = monitor->isDualAntenna && !monitor->spotListB.isEmpty() ? monitor->spotListB.last().y() : 0;
            samples << s;
            progress.show(monitor->isDualAntenna
                              ? QStringLiteral("%1 s  A %2 dBuV  B %3 dBuV")
                                    .arg(cliFixed(s.time, 1), cliFixed(s.a, 2), cliFixed(s.b, 2))
                              : QStringLiteral("%1 s  %2 dBuV").arg(cliFixed(s.time, 1), cliFixed(s.a, 2)));
        });
        clock.start();
        QTimer watch;
        watch.setInterval(20);
        QObject::connect(&watch, &QTimer::timeout, &context, [&] {
            // This runs every 20 ms. Ctrl+C, or the elapsed time reaching --seconds, calls
            // stopSpectrum, which ends runRfMonitor below. With --seconds 10 that happens at the
            // first tick with elapsed ≥ 10000 ms; with 0, only Ctrl+C stops it.
            if (interrupt.isRequested() || (*seconds > 0 && clock.elapsed() >= qint64(*seconds) * 1000)) {
                monitor->stopSpectrum();
            }
        });
        // A lost port stops the recording at once: the samples gathered so far are kept and later
        // reported as partial.
        QObject::connect(open.link.get(), &CliLink::lost, &context, [&] { monitor->stopSpectrum(); });
        watch.start();
        // This hint appears only for an open-ended recording written to a file without --json.
        if (*seconds == 0 && !ctx.json && !outPath.isEmpty()) {
            progress.show(QStringLiteral("recording until Ctrl+C"));
        }
        // This returns once one of the handlers above has called stopSpectrum; meanwhile every new
        // reading is appended to samples through changed.
        co_await monitor->runRfMonitor();
        watch.stop();
        progress.clear();
    });
    if (!opened) {
        co_return exitCode;
    }
    const bool lost = bus.linkLost();

    const bool dual = monitor->isDualAntenna;
    doc["antennas"] = dual ? 2 : 1;
    // Elapsed milliseconds are rounded to tenths of a second: 12345 ms → round(123.45) = 123 →
    // 12.3 s.
    doc["seconds"] = std::round(double(clock.elapsed()) / 100.0) / 10.0;
    doc["interrupted"] = interrupt.isRequested();
    doc["partial"] = lost;
    doc["startedAt"] = wallClock(std::llround(monitor->startTime * 1000.0)).toStdString();
    doc["samples"] = int(samples.size());
    // An empty recording fails: with the link's message if the port was lost, otherwise as a
    // receiver that gave no level.
    if (samples.isEmpty()) {
        co_return fail(lost ? bus.linkMessage()
                            : QStringLiteral("address %1 gave no level reply").arg(channel->address));
    }
    // A failed write loses nothing of the recording: it goes to stdout instead.
    QString writeError;
    if (!outPath.isEmpty()) {
        // A failed write only fills writeError. doc["out"] is set only on success, and the CSV
        // then falls back to stdout below.
        if (RfMonitorRecordingFile::write(outPath, samples, dual, &writeError)) {
            doc["out"] = outPath.toStdString();
        }
    }
    // A lost link and a failed write are joined with "; " into one failure, which is reported only
    // after the output so the recorded rows still appear.
    QString failure = lost ? bus.linkMessage() : QString();
    if (!writeError.isEmpty()) {
        failure = failure.isEmpty() ? writeError : failure + QStringLiteral("; ") + writeError;
    }
    if (ctx.json) {
        if (!failure.isEmpty()) {
            doc["error"] = failure.toStdString();
        }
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
    } else if (outPath.isEmpty() || !writeError.isEmpty()) {
        // The CSV itself is the output.
        ctx.printRaw(RfMonitorRecordingFile::format(samples, dual));
    } else {
        // When the file was written, text mode prints this summary instead of the CSV.
        ctx.printLine(QStringLiteral("%1 %2 (%3): %4 samples in %5 s, written to %6")
                          .arg(bus.portName, channel->address, modelLabel(channel->model))
                          .arg(samples.size())
                          .arg(cliFixed(double(clock.elapsed()) / 1000.0, 1))
                          .arg(outPath));
        // A single-antenna recording gets one stats line labelled "RF:", and a dual one gets two,
        // for antenna A and antenna B.
        for (bool b : dual ? QList<bool>{false, true} : QList<bool>{false}) {
            const nlohmann::ordered_json s = stats(samples, b);
            ctx.printLine(QStringLiteral("%1 min %2  mean %3  max %4 dBuV")
                              .arg(dual ? (b ? QStringLiteral("antenna B:") : QStringLiteral("antenna A:"))
                                        : QStringLiteral("RF:"))
                              .arg(cliFixed(s["min"].get<double>(), 2), cliFixed(s["mean"].get<double>(), 2),
                                   cliFixed(s["max"].get<double>(), 2)));
        }
    }
    // The exit status reports the failure even when rows or a summary were already printed.
    if (!failure.isEmpty()) {
        co_return ctx.failure(failure);
    }
    co_return kCliOk;
}

const CliRegistration registerRfmon{{
    .name = QStringLiteral("rfmon"),
    .arguments = QStringLiteral("ADDR"),
    .summary = QStringLiteral("Record the RF level of one channel over time, as CSV."),
    .description = QStringLiteral(
        "Reads the RF level of the receiver at ADDR on the frequency it is tuned to, about five times a\n"
        "second, for S seconds or until Ctrl+C, as the console's RF monitor does: one column per antenna\n"
        "on QAV-7 and QAV-5, one (the stronger reading) on QAV-8. Writes CSV with the time in seconds\n"
        "from the start (3 decimals), dBuV (2 decimals, never below 0) and the wall-clock time (local,\n"
        "ISO 8601 with its UTC offset): to FILE with --out (then a summary is printed), else on stdout\n"
        "('--out -' too). FILE is checked before the recording starts; if it cannot be written in the\n"
        "end, the CSV goes to stdout. What was recorded is kept after Ctrl+C. When the port is lost the recording "
        "stops at once,\n"
        "the rows so far are written and the exit status is 1."),
    .examples = {QStringLiteral("airdeck-cli --demo rfmon 06 --seconds 10"),
                 QStringLiteral("airdeck-cli --demo rfmon 01 --out vocal.csv      (until Ctrl+C)")},
    .options = {QCommandLineOption(QStringLiteral("seconds"),
                                   QStringLiteral("Length of the recording (default: until Ctrl+C)."),
                                   QStringLiteral("S")),
                QCommandLineOption(QStringLiteral("out"), QStringLiteral("Write the CSV to FILE ('-': stdout)."),
                                   QStringLiteral("FILE"))},
    .run = runRfmon,
}};

} // namespace

} // namespace airdeck
