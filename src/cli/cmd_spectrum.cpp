// airdeck-cli spectrum ADDR: a spectrum sweep through one receiver, as the console runs it, with
// the strongest peaks and the measured points for frequency-coordination tools.

#include "cli/cli_analysis_support.h"
#include "cli/cli_bus.h"
#include "cli/cli_command.h"
#include "cli/cli_interrupt.h"
#include "providers/analysis_files.h"
#include "providers/freq_spectrum_notifier.h"
#include "providers/vokra_providers.h"
#include "utils/atomic_file.h"
#include "utils/vokra_helper.h"

#include <QElapsedTimer>
#include <QTimer>

#include <cmath>
#include <map>

namespace {

const QList<int> kSteps{25, 50, 100, 125};

QCoro::Task<int> runSpectrumCommand(CliContext &ctx)
{
    int exitCode = kCliUsage;
    const std::optional<int> addressArg = cliAddressArgument(ctx, &exitCode);
    if (!addressArg) {
        co_return exitCode;
    }
    const int address = *addressArg;
    const std::optional<int> step = cliIntOption(ctx, QStringLiteral("step"), 25, 25, 125, &exitCode);
    if (!step) {
        co_return exitCode;
    }
    if (!kSteps.contains(*step)) {
        co_return ctx.usageError(QStringLiteral("--step: 25, 50, 100 or 125 kHz, not %1").arg(*step));
    }
    const bool continuous = ctx.isSet(QStringLiteral("continuous"));
    const std::optional<int> seconds = cliIntOption(ctx, QStringLiteral("seconds"), 0, 1, 86400, &exitCode);
    if (!seconds) {
        co_return exitCode;
    }
    if (continuous && *seconds == 0) {
        co_return ctx.usageError(QStringLiteral("--continuous needs --seconds S: how long to sweep"));
    }
    if (!continuous && *seconds > 0) {
        co_return ctx.usageError(QStringLiteral("--seconds goes with --continuous (a single sweep ends by itself)"));
    }
    const QString format = ctx.isSet(QStringLiteral("format")) ? ctx.value(QStringLiteral("format")) : "dbm";
    if (format != QLatin1String("dbm") && format != QLatin1String("dbuv")) {
        co_return ctx.usageError(QStringLiteral("--format: dbm or dbuv, not '%1'").arg(format));
    }
    const std::optional<int> peakCount = cliIntOption(ctx, QStringLiteral("peaks"), 10, 0, 1000, &exitCode);
    if (!peakCount) {
        co_return exitCode;
    }
    const QString outPath = ctx.value(QStringLiteral("out"));
    if (ctx.isSet(QStringLiteral("out")) && outPath.isEmpty()) {
        co_return ctx.usageError(QStringLiteral("--out: give a file name"));
    }
    // "--out -": the points are the output, on stdout.
    const bool toStdout = outPath == QLatin1String("-");
    if (toStdout && ctx.json) {
        co_return ctx.usageError(QStringLiteral("--out - and --json both write to stdout: give one"));
    }
    const SpectrumPointsFile::Unit unit =
        format == QLatin1String("dbuv") ? SpectrumPointsFile::Unit::dBuV : SpectrumPointsFile::Unit::dBm;

    CliChannelReport out(ctx, address);
    nlohmann::ordered_json &doc = out.doc;
    auto fail = [&out](const QString &message) { return out.fail(message); };

    // A file that cannot be written is refused before the receiver is touched.
    if (!outPath.isEmpty() && !toStdout) {
        const SaveTarget target = AtomicFile::checkSaveTarget(outPath);
        if (!target.ok()) {
            co_return fail(target.error);
        }
    }

    std::optional<CliBus> opened = co_await out.openBus(&exitCode);
    if (!opened) {
        co_return exitCode;
    }
    CliBus bus = *opened;
    std::shared_ptr<VokraChannel> channel = bus.channel;

    std::shared_ptr<VokraChannelNotifier> notifier = co_await cliSpectrumChannelState(address);
    std::shared_ptr<FreqSpectrumNotifier> spectrum = VokraProviders::getSpectrumProvider(address)->read();
    co_await spectrum->initWithAddress(address);
    if (!notifier || spectrum->spotList.isEmpty()) {
        co_await cliCloseBus(bus);
        co_return fail(QStringLiteral("address %1 did not report its tuning range").arg(channel->address));
    }
    const bool restore = ctx.isSet(QStringLiteral("restore"));
    if (restore) {
        channel->backupFreqSettings();
    }

    // Progress, and the end of a continuous sweep (time up) or of any sweep (Ctrl+C).
    CliProgressLine progress;
    const double start = spectrum->startFrequency;
    const double end = spectrum->endFrequency;
    QObject context;
    SpectrumPointsFile::Points measured;
    QObject::connect(spectrum.get(), &FreqSpectrumNotifier::changed, &context, [&] {
        if (spectrum->chartState != SpectrumChartState::running || spectrum->currentFrequency <= 0) {
            return;
        }
        // While running, every notification but the first is one sample.
        measured[VokraHelper::toKHz(spectrum->currentFrequency)] = spectrum->currentStrength;
        const int percent = end > start ? int((spectrum->currentFrequency - start) / (end - start) * 100.0) : 100;
        progress.show(QStringLiteral("sweeping %1 MHz %2 %  %3 s")
                          .arg(VokraHelper::mhzText(spectrum->currentFrequency))
                          .arg(percent, 3)
                          .arg(spectrum->elapsedSeconds));
    });
    CliInterrupt interrupt;
    QElapsedTimer clock;
    clock.start();
    QTimer watch;
    watch.setInterval(50);
    QObject::connect(&watch, &QTimer::timeout, &context, [&] {
        if (interrupt.isRequested() || (continuous && clock.elapsed() >= qint64(*seconds) * 1000)) {
            spectrum->stopSpectrum(notifier);
        }
    });
    watch.start();
    co_await spectrum->runSpectrum(notifier, continuous, *step);
    watch.stop();
    progress.clear();
    const double elapsed = double(clock.elapsed()) / 1000.0;

    if (restore) {
        const bool restored = co_await channel->restoreFreqSettings();
        Q_UNUSED(restored);
    }
    const double leftOn = channel->frequency;
    co_await cliCloseBus(bus);

    doc["startMHz"] = VokraHelper::mhzText(start).toStdString();
    doc["endMHz"] = VokraHelper::mhzText(end).toStdString();
    doc["stepKHz"] = *step;
    doc["continuous"] = continuous;
    doc["seconds"] = std::round(elapsed * 10) / 10;
    doc["interrupted"] = interrupt.isRequested();
    doc["points"] = int(measured.size());
    if (measured.empty()) {
        co_return fail(QStringLiteral("address %1 answered no tuning step").arg(channel->address));
    }

    // The strongest peaks first.
    nlohmann::ordered_json peaks = nlohmann::ordered_json::array();
    QStringList peakLines;
    for (int i = int(spectrum->peakIndexList.size()) - 1; i >= 0 && int(peaks.size()) < *peakCount; --i) {
        const QPointF p = spectrum->spotList[spectrum->peakIndexList[i]];
        peaks.push_back({{"frequencyMHz", VokraHelper::mhzText(p.x()).toStdString()},
                         {"dBuV", std::round(p.y() * 100) / 100},
                         {"dBm", std::round(cliDbm(p.y()) * 100) / 100}});
        peakLines << QStringLiteral("  %1  %2  %3")
                         .arg(VokraHelper::mhzText(p.x()).rightJustified(10), cliFixed(p.y(), 2).rightJustified(6),
                              cliFixed(cliDbm(p.y()), 2).rightJustified(7));
    }
    doc["peaks"] = peaks;

    if (toStdout) {
        // Only the points: the output is the file.
        ctx.printRaw(SpectrumPointsFile::format(measured, unit));
        co_return kCliOk;
    }
    // A failed write loses nothing of what was measured: the results are printed all the same.
    QString writeError;
    if (!outPath.isEmpty()) {
        if (SpectrumPointsFile::write(outPath, measured, unit, &writeError)) {
            doc["out"] = outPath.toStdString();
            doc["format"] = format.toStdString();
        }
    }
    doc["leftOnMHz"] = VokraHelper::mhzText(leftOn).toStdString();

    if (ctx.json) {
        if (!writeError.isEmpty()) {
            co_return fail(writeError);
        }
        ctx.printJson(doc);
    } else {
        ctx.printLine(QStringLiteral("%1 %2 (%3) %4-%5 MHz, step %6 kHz%7: %8 points in %9 s%10")
                          .arg(bus.portName, channel->address, modelLabel(channel->model), VokraHelper::mhzText(start),
                               VokraHelper::mhzText(end))
                          .arg(*step)
                          .arg(continuous ? QStringLiteral(", continuous") : QString())
                          .arg(measured.size())
                          .arg(cliFixed(elapsed, 1))
                          .arg(interrupt.isRequested() ? QStringLiteral(" (interrupted)") : QString()));
        if (*peakCount > 0) {
            ctx.printLine(peakLines.isEmpty() ? QStringLiteral("no peaks")
                                              : QStringLiteral("strongest peaks:\n  FREQ (MHz)    dBuV      dBm"));
            for (const QString &line : peakLines) {
                ctx.printLine(line);
            }
        }
        if (!outPath.isEmpty() && writeError.isEmpty()) {
            ctx.printLine(QStringLiteral("wrote %1 points to %2 (%3)")
                              .arg(measured.size())
                              .arg(outPath, format == QLatin1String("dbuv") ? QStringLiteral("MHz,dBuV")
                                                                            : QStringLiteral("MHz,dBm")));
        }
        ctx.printLine(QStringLiteral("%1 is tuned to %2 MHz").arg(channel->address, VokraHelper::mhzText(leftOn)));
    }
    if (!writeError.isEmpty()) {
        co_return ctx.failure(writeError);
    }
    co_return kCliOk;
}

const CliRegistration registerSpectrum{{
    .name = QStringLiteral("spectrum"),
    .arguments = QStringLiteral("ADDR"),
    .summary = QStringLiteral("Sweep the RF spectrum through one receiver; peaks and a points file."),
    .description =
        QStringLiteral("Retunes the receiver at ADDR step by step over its tuning range and records the RF level of\n"
                       "every step, as the console's spectrum screen does; prints the strongest peaks (local maxima).\n"
                       "--out FILE writes the measured points for frequency-coordination tools: one point per\n"
                       "line, MHz with 3 decimals, a comma, dBm (dBuV - 107) with 2 decimals (560.000,-61.00);\n"
                       "--format dbuv writes a header line and dBuV instead. FILE is checked before the sweep\n"
                       "starts; '--out -' writes the points to stdout (and nothing else). Like the console, the\n"
                       "sweep leaves the receiver on the last frequency scanned unless --restore is given. Ctrl+C\n"
                       "stops the sweep (the points so far are kept). Progress goes to stderr on a terminal."),
    .options =
        {QCommandLineOption(QStringLiteral("step"), QStringLiteral("Sweep step: 25 (default), 50, 100 or 125 kHz."),
                            QStringLiteral("KHZ")),
         QCommandLineOption(QStringLiteral("continuous"), QStringLiteral("Sweep again and again (with --seconds).")),
         QCommandLineOption(QStringLiteral("seconds"), QStringLiteral("How long a continuous sweep runs."),
                            QStringLiteral("S")),
         QCommandLineOption(QStringLiteral("out"), QStringLiteral("Write the measured points to FILE ('-': stdout)."),
                            QStringLiteral("FILE")),
         QCommandLineOption(QStringLiteral("format"), QStringLiteral("Points file: dbm (default) or dbuv."),
                            QStringLiteral("UNIT")),
         QCommandLineOption(QStringLiteral("peaks"), QStringLiteral("How many peaks to print (default 10)."),
                            QStringLiteral("N")),
         QCommandLineOption(QStringLiteral("restore"),
                            QStringLiteral("Put the receiver back on its frequency or channel afterwards."))},
    .run = runSpectrumCommand,
}};

} // namespace
