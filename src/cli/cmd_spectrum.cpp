// airdeck-cli spectrum ADDR: a spectrum sweep through one receiver, as the console runs it, with
// the strongest peaks and the measured points for frequency-coordination tools.

#include "cli/cli_analysis_support.h"
#include "cli/cli_bus.h"
#include "cli/cli_command.h"
#include "cli/cli_interrupt.h"
#include "coordination/scan_file.h"
#include "platform/atomic_file.h"
#include "protocol/receiver_texts.h"
#include "state/analysis_files.h"
#include "state/spectrum_state.h"
#include "state/state_registry.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QTimer>

#include <cmath>
#include <map>

namespace airdeck {

namespace {

// The step sizes the sweep accepts, in kHz. The bounds given to cliIntOption only limit --step to
// 25..125, so a value such as 75 gets past that check and is refused by this list.
const QList<int> kSteps{25, 50, 100, 125};

// "470:520" (MHz): the part of the tuning range to sweep.
std::optional<std::pair<double, double>> parseRange(const QString &text)
{
    // The text must split into exactly two parts at ':'. "470", "470:" followed by nothing usable,
    // or "470:520:530" all return nullopt before any number is read.
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() != 2) {
        return std::nullopt;
    }
    bool okFrom = false;
    bool okTo = false;
    const double from = parts[0].trimmed().toDouble(&okFrom);
    const double to = parts[1].trimmed().toDouble(&okTo);
    // isfinite refuses any infinite or NaN value that the conversion may give. from >= to refuses
    // reversed and empty ranges such as "520:470" or "500:500". Negative values pass here; the
    // caller's magnitude check and the tuning-range check deal with them.
    if (!okFrom || !okTo || !std::isfinite(from) || !std::isfinite(to) || from >= to) {
        return std::nullopt;
    }
    return std::make_pair(from, to);
}

// Prints one text line. The first arg call fills %1..%5 with strings, and the rest fill %6..%10 in
// order. %7 is ", continuous" or empty, %9 is the elapsed time with one decimal, and %10 is the
// note the caller passes (" (port lost)", " (interrupted)" or empty).
void printSummary(const CliContext &ctx, const CliBus &bus, const VokraChannel &channel, double start, double end,
                  int step, bool continuous, size_t points, double elapsed, const QString &note)
{
    ctx.printLine(QStringLiteral("%1 %2 (%3) %4-%5 MHz, step %6 kHz%7: %8 points in %9 s%10")
                      .arg(bus.portName, channel.address, modelLabel(channel.model), ReceiverTexts::mhzText(start),
                           ReceiverTexts::mhzText(end))
                      .arg(step)
                      .arg(continuous ? QStringLiteral(", continuous") : QString())
                      .arg(points)
                      .arg(cliFixed(elapsed, 1))
                      .arg(note));
}

// The sweep as a scan file: how it was taken and what was measured.
airdeck::Scan sweptScan(const CliBus &bus, const VokraChannel &channel, const ChannelState &notifier, double start,
                        double end, int step, const QDateTime &startedAt, const SpectrumPointsFile::Points &measured)
{
    // Builds the scan-file record from the values noted before and during the sweep. endedAt is
    // read at the moment of the call, which comes straight after runSpectrum returns, so it marks
    // the end of the sweep.
    airdeck::Scan scan;
    scan.info.port = bus.portName;
    scan.info.address = channel.intAddress();
    scan.info.model = modelLabel(channel.model);
    // QAV-7 and QAV-5 report both antennas and the sweep keeps the stronger; a QAV-8 has one RF
    // path through the antenna it is set to.
    if (channel.model == VokraModel::qav8) {
        // Any antenna value other than a or b is written as "diversity".
        scan.info.antenna = notifier.antenna == VokraAntenna::a   ? QStringLiteral("a")
                            : notifier.antenna == VokraAntenna::b ? QStringLiteral("b")
                                                                  : QStringLiteral("diversity");
    } else {
        scan.info.antenna = QStringLiteral("both");
    }
    scan.info.stepKhz = step;
    // The range is stored in kHz through toKHz, the same unit as the keys of the measured points.
    scan.info.range = airdeck::FrequencyRange{ReceiverTexts::toKHz(start), ReceiverTexts::toKHz(end)};
    scan.info.startedAt = startedAt;
    scan.info.endedAt = QDateTime::currentDateTime();
    // The points are copied in the iteration order of the measured container, one entry per
    // measured kHz key.
    for (const auto &[khz, level] : measured) {
        scan.points.push_back({khz, level});
    }
    return scan;
}

void printPeaks(const CliContext &ctx, int peakCount, const CliTable &table)
{
    // --peaks 0 turns off the peak block completely, including the "no peaks" line.
    if (peakCount <= 0) {
        return;
    }
    const QStringList lines = table.lines();
    // lines() yields the header row first, so one line or fewer means the table has no data rows.
    if (lines.size() <= 1) {
        ctx.printLine(QStringLiteral("no peaks"));
        return;
    }
    ctx.printLine(QStringLiteral("strongest peaks:"));
    for (const QString &line : lines) {
        ctx.printLine(QStringLiteral("  ") + line);
    }
}

// Runs in four stages: it validates every option, it refuses output paths that cannot be written,
// it sweeps inside withChannel, and after the bus is closed it builds the JSON document and text
// output. Each usage error returns before the receiver is touched.
QCoro::Task<int> runSpectrumCommand(CliContext &ctx)
{
    // Starts as the usage exit status. Each helper that refuses an argument overwrites it through
    // the pointer, and the command then returns it unchanged.
    int exitCode = kCliUsage;
    const std::optional<int> addressArg = cliAddressArgument(ctx, &exitCode);
    if (!addressArg) {
        co_return exitCode;
    }
    const int address = *addressArg;
    // Default 25. The bounds 25..125 are only a coarse filter, and kSteps checks the exact value
    // next.
    const std::optional<int> step = cliIntOption(ctx, QStringLiteral("step"), 25, 25, 125, &exitCode);
    if (!step) {
        co_return exitCode;
    }
    if (!kSteps.contains(*step)) {
        co_return ctx.usageError(QStringLiteral("--step: 25, 50, 100 or 125 kHz, not %1").arg(*step));
    }
    const bool continuous = ctx.isSet(QStringLiteral("continuous"));
    // The default 0 stands for "not given". The checks below rely on that: 0 together with
    // --continuous is refused, and any value above 0 without --continuous is refused.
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
    // Without --format the points are written in dBm. Only the exact lowercase words are accepted.
    const QString format = ctx.isSet(QStringLiteral("format")) ? ctx.value(QStringLiteral("format")) : "dbm";
    if (format != QLatin1String("dbm") && format != QLatin1String("dbuv")) {
        co_return ctx.usageError(QStringLiteral("--format: dbm or dbuv, not '%1'").arg(cliQuoted(format)));
    }
    // --peaks accepts 0..1000 and defaults to 10. It only limits how many peaks are printed, not
    // how many are found.
    const std::optional<int> peakCount = cliIntOption(ctx, QStringLiteral("peaks"), 10, 0, 1000, &exitCode);
    if (!peakCount) {
        co_return exitCode;
    }
    const QString outPath = ctx.value(QStringLiteral("out"));
    // --out given with an empty value is an error. An --out that is not given leaves outPath
    // empty, which means no points file.
    if (ctx.isSet(QStringLiteral("out")) && outPath.isEmpty()) {
        co_return ctx.usageError(QStringLiteral("--out: give a file name"));
    }
    // "--out -": the points are the output, on stdout.
    const bool toStdout = outPath == QLatin1String("-");
    if (toStdout && ctx.json) {
        co_return ctx.usageError(QStringLiteral("--out - and --json both write to stdout: give one"));
    }
    const QString savePath = ctx.value(QStringLiteral("save"));
    // A scan file always goes to a named file. "-" is refused here, unlike --out.
    if (ctx.isSet(QStringLiteral("save")) && (savePath.isEmpty() || savePath == QLatin1String("-"))) {
        co_return ctx.usageError(QStringLiteral("--save: give a file name for the scan file"));
    }
    // Any format other than "dbuv" has already been reduced to "dbm" by the check above, so this
    // choice covers both cases.
    const SpectrumPointsFile::Unit unit =
        format == QLatin1String("dbuv") ? SpectrumPointsFile::Unit::dBuV : SpectrumPointsFile::Unit::dBm;
    std::optional<std::pair<double, double>> range;
    if (ctx.isSet(QStringLiteral("range"))) {
        range = parseRange(ctx.value(QStringLiteral("range")));
        if (!range) {
            co_return ctx.usageError(QStringLiteral("--range: give FROM:TO in MHz, such as 470:520, not '%1'")
                                         .arg(cliQuoted(ctx.value("range"))));
        }
        // Far beyond any receiver: refused here, where the number need not be printed.
        if (std::abs(range->first) > 100000.0 || std::abs(range->second) > 100000.0) {
            co_return ctx.usageError(
                QStringLiteral("--range: '%1' is out of range (MHz up to 100000)").arg(cliQuoted(ctx.value("range"))));
        }
    }
    // --restore is hidden and is the default anyway; it exists so that giving both spellings can
    // be refused.
    if (ctx.isSet(QStringLiteral("restore")) && ctx.isSet(QStringLiteral("no-restore"))) {
        co_return ctx.usageError(QStringLiteral("--restore and --no-restore exclude each other"));
    }
    // The receiver is put back unless --no-restore is given.
    const bool restore = !ctx.isSet(QStringLiteral("no-restore"));

    // out carries the JSON document for this address. fail reports through it, so every failure
    // after this point goes through the report rather than a plain usage error.
    CliChannelReport out(ctx, address);
    nlohmann::ordered_json &doc = out.doc;
    auto fail = [&out](const QString &message) { return out.fail(message); };

    // A file that cannot be written is refused before the receiver is touched.
    if (!outPath.isEmpty() && !toStdout) {
        // Checked before the bus opens, so a bad path costs no sweep. "-" skips the check because
        // it means stdout.
        const SaveTarget target = AtomicFile::checkSaveTarget(outPath);
        if (!target.ok()) {
            co_return fail(target.error);
        }
    }
    if (!savePath.isEmpty()) {
        const SaveTarget target = AtomicFile::checkSaveTarget(savePath);
        if (!target.ok()) {
            co_return fail(target.error);
        }
    }

    // These are declared outside the withChannel lambda because the lambda captures them by
    // reference. Their values are read after withChannel returns, when the lambda's own locals are
    // gone.
    CliBus bus;
    std::shared_ptr<VokraChannel> channel;
    std::shared_ptr<ChannelState> notifier;
    std::shared_ptr<SpectrumState> spectrum;
    double start = 0;
    double end = 0;
    SpectrumPointsFile::Points measured;
    CliInterrupt interrupt;
    QElapsedTimer clock;
    airdeck::Scan scan;
    double elapsed = 0;
    bool lost = false;
    bool restored = false;
    double leftOn = 0;
    QString leftOnText;
    // A failure found before the sweep, reported once the bus is closed.
    std::function<int()> early;
    // withChannel opens the bus and runs the lambda. It returns false with exitCode set when the
    // channel cannot be reached, and in that case nothing below runs.
    const bool opened = co_await out.withChannel(&bus, &exitCode, [&](CliBus &open) -> QCoro::Task<void> {
        channel = open.channel;
        // The notifier may come back null. That is checked below together with an empty spot list.
        notifier = co_await cliSpectrumChannelState(ctx, address);
        spectrum = ctx.registry().spectrumHolder(address)->read();
        co_await spectrum->initWithAddress(address);
        // A link lost during initialisation ends the lambda. The message is built later, once
        // withChannel has closed the bus.
        if (open.linkLost()) {
            early = [&] { return fail(bus.linkMessage()); };
            co_return;
        }
        // An empty spotList is taken to mean the receiver did not report its tuning range.
        if (!notifier || spectrum->spotList.isEmpty()) {
            early = [&] {
                return fail(QStringLiteral("address %1 did not report its tuning range").arg(channel->address));
            };
            co_return;
        }
        // The part of the range to sweep: the sweep covers the channel state's range.
        if (range) {
            // low and high are copied into the early closure by value because they are locals of
            // this block and die before early() runs.
            const double low = spectrum->startFrequency;
            const double high = spectrum->endFrequency;
            // Example: a tuning range of 470..608 with --range 460:520 fails on 460 < 470 and
            // nothing is swept. Touching the edges, as in 470:608, is allowed.
            if (range->first < low || range->second > high) {
                early = [&, low, high] {
                    return ctx.usageError(
                        QStringLiteral(
                            "--range %1:%2 MHz is not within the tuning range of %3 (%4 ~ %5 MHz); nothing swept")
                            .arg(ReceiverTexts::mhzText(range->first), ReceiverTexts::mhzText(range->second),
                                 channel->address, ReceiverTexts::mhzText(low), ReceiverTexts::mhzText(high)));
                };
                co_return;
            }
            // The sweep runs over the notifier's range, so narrowing it here is what restricts
            // runSpectrum to --range.
            notifier->startFrequency = range->first;
            notifier->endFrequency = range->second;
        }
        start = notifier->startFrequency;
        end = notifier->endFrequency;
        // The tuning is taken before the sweep retunes the receiver, so that cliRestoreTuning can
        // put it back afterwards.
        const CliTuning before = cliNoteTuning(*channel);

        // Progress, and the end of a continuous sweep (time up) or of any sweep (Ctrl+C, a lost port).
        CliProgressLine progress;
        // The connections below are tied to this local QObject, so they are cut when the lambda
        // returns. No handler can then run against locals that no longer exist.
        QObject context;
        QObject::connect(spectrum.get(), &SpectrumState::changed, &context, [&] {
            // Notifications outside the running state, and those without a current frequency,
            // carry no sample and are ignored.
            if (spectrum->chartState != SpectrumChartState::running || spectrum->currentFrequency <= 0) {
                return;
            }
            // While running, every notification but the first is one sample.
            measured[ReceiverTexts::toKHz(spectrum->currentFrequency)] = spectrum->currentStrength;
            // Example: a sweep of 470..520 with the current frequency at 495 gives (25 / 50) * 100
            // = 50. The end > start test avoids a division by zero, and the result is clamped to
            // 0..100 below.
            const int percent = end > start ? int((spectrum->currentFrequency - start) / (end - start) * 100.0) : 100;
            // A negative secondsLeft means no time left is known, so nothing is added to the line.
            const QString left =
                spectrum->secondsLeft >= 0 ? QStringLiteral(", %1 s left").arg(spectrum->secondsLeft) : QString();
            progress.show(QStringLiteral("sweeping %1 MHz %2 %  %3 s%4")
                              .arg(ReceiverTexts::mhzText(spectrum->currentFrequency))
                              .arg(std::clamp(percent, 0, 100), 3)
                              .arg(spectrum->elapsedSeconds)
                              .arg(left));
        });
        // A lost port stops the sweep at once rather than letting runSpectrum wait on a link that
        // is gone.
        QObject::connect(open.link.get(), &CliLink::lost, &context, [&] { spectrum->stopSpectrum(notifier); });
        clock.start();
        QTimer watch;
        // The timer checks Ctrl+C and the time limit every 50 ms. Either one ends the sweep
        // through stopSpectrum, just as a lost link does.
        watch.setInterval(50);
        QObject::connect(&watch, &QTimer::timeout, &context, [&] {
            // Example: with --continuous --seconds 60 the sweep is stopped at the first tick after
            // 60000 ms. A single sweep is only stopped by Ctrl+C here.
            if (interrupt.isRequested() || (continuous && clock.elapsed() >= qint64(*seconds) * 1000)) {
                spectrum->stopSpectrum(notifier);
            }
        });
        watch.start();
        const QDateTime startedAt = QDateTime::currentDateTime();
        // The command puts the receiver back itself and reads it back (or leaves it, --no-restore).
        co_await spectrum->runSpectrum(notifier, continuous, *step, AfterMeasuring::leaveTuning);
        // measured now holds every sample the changed handler recorded during the sweep.
        scan = sweptScan(open, *channel, *notifier, start, end, *step, startedAt, measured);
        watch.stop();
        progress.clear();
        // elapsed is in seconds, from the clock started just before the sweep.
        elapsed = double(clock.elapsed()) / 1000.0;
        lost = open.linkLost();

        // Nothing is written to a lost port. With --no-restore the tuning is only read back, so
        // that leftOn and leftOnText show where the receiver really is.
        if (restore && !lost) {
            restored = co_await cliRestoreTuning(channel, before);
        } else if (!lost) {
            const bool read = co_await cliReadTuning(channel);
            Q_UNUSED(read); // for the message only
        }
        leftOn = channel->frequency;
        leftOnText = cliTunedText(*channel);
    });
    // The channel could not be opened. withChannel has already set the exit status.
    if (!opened) {
        co_return exitCode;
    }
    // A failure found inside the lambda is reported only now, after the bus has been closed.
    if (early) {
        co_return early();
    }

    doc["startMHz"] = cliMHz(start);
    doc["endMHz"] = cliMHz(end);
    doc["stepKHz"] = *step;
    doc["continuous"] = continuous;
    // The time is rounded to one decimal: 12.345 becomes 123.45, which rounds to 123 and gives
    // 12.3.
    doc["seconds"] = std::round(elapsed * 10) / 10;
    doc["interrupted"] = interrupt.isRequested();
    // The result is partial when the port was lost or Ctrl+C stopped the sweep. A continuous sweep
    // that ran out of time is not partial.
    doc["partial"] = lost || interrupt.isRequested();
    doc["pointCount"] = int(measured.size());

    // The strongest peaks first.
    nlohmann::ordered_json peaks = nlohmann::ordered_json::array();
    CliTable peakTable({{QStringLiteral("FREQ (MHz)"), CliTable::Align::right},
                        {QStringLiteral("dBuV"), CliTable::Align::right},
                        {QStringLiteral("dBm"), CliTable::Align::right}});
    // Walks peakIndexList from its end, taking the last entries as the strongest. Example: with
    // eight peak indices and --peaks 3, entries 7, 6 and 5 are used. With --peaks 0 the loop does
    // not run.
    for (int i = int(spectrum->peakIndexList.size()) - 1; i >= 0 && int(peaks.size()) < *peakCount; --i) {
        // Each peak index points into spotList, where x is the frequency in MHz and y the level in
        // dBuV. cliDbm gives the dBm column.
        const QPointF p = spectrum->spotList[spectrum->peakIndexList[i]];
        peaks.push_back({{"frequencyMHz", cliMHz(p.x())}, {"dBuV", cliLevel(p.y())}, {"dBm", cliLevel(cliDbm(p.y()))}});
        peakTable.addRow({ReceiverTexts::mhzText(p.x()), cliFixed(p.y(), 2), cliFixed(cliDbm(p.y()), 2)});
    }
    doc["peaks"] = peaks;
    // Each point is a two-element array of MHz and level, built from the kHz key divided by 1000.
    nlohmann::ordered_json points = nlohmann::ordered_json::array();
    for (const auto &[khz, level] : measured) {
        points.push_back(nlohmann::ordered_json::array({cliMHz(double(khz) / 1000.0), cliLevel(level)}));
    }
    doc["points"] = points;
    // "restored" appears only when a restore was attempted. With --no-restore, or after a lost
    // port, the key is absent.
    if (restore && !lost) {
        doc["restored"] = restored;
    }
    // After a lost port the receiver's tuning was not read back, so the position is written as
    // null.
    doc["leftOnMHz"] = lost ? nlohmann::ordered_json() : cliMHz(leftOn);

    if (lost) {
        // What was measured before the port went is kept: printed, and written to the file.
        QString lostWriteError;
        // With "--out -" the points go to stdout even when there are none. A named file is only
        // written when it would hold at least one point.
        if (toStdout) {
            ctx.printRaw(SpectrumPointsFile::format(measured, unit));
        } else if (!outPath.isEmpty() && !measured.empty() &&
                   SpectrumPointsFile::write(outPath, measured, unit, &lostWriteError)) {
            doc["out"] = outPath.toStdString();
            doc["format"] = format.toStdString();
        }
        if (!savePath.isEmpty() && !measured.empty() &&
            airdeck::writeScanFile(savePath, scan, airdeck::ScanFileForm::json, &lostWriteError)) {
            doc["saved"] = savePath.toStdString();
        }
        // Text lines are left out when --json is set, and also when stdout carries the points
        // file, so that the points stay alone on stdout.
        if (!ctx.json && !toStdout) {
            printSummary(ctx, bus, *channel, start, end, *step, continuous, measured.size(), elapsed,
                         QStringLiteral(" (port lost)"));
            printPeaks(ctx, *peakCount, peakTable);
            if (doc.contains("out")) {
                ctx.printLine(QStringLiteral("wrote %1 points to %2").arg(measured.size()).arg(outPath));
            }
            if (doc.contains("saved")) {
                ctx.printLine(QStringLiteral("saved the scan to %1").arg(savePath));
            }
        }
        // The points and peaks above are still reported, but the exit status is a failure, with
        // the link message.
        co_return fail(bus.linkMessage());
    }
    // A sweep that ended without one sample is a failure. No file is written.
    if (measured.empty()) {
        co_return fail(QStringLiteral("address %1 answered no tuning step").arg(channel->address));
    }

    // --json was refused together with "--out -", so nothing else goes to stdout here. Save and
    // restore failures come back only as the exit status and the failure message.
    if (toStdout) {
        // Only the points: the output is the file.
        ctx.printRaw(SpectrumPointsFile::format(measured, unit));
        QString saveError;
        if (!savePath.isEmpty() && !airdeck::writeScanFile(savePath, scan, airdeck::ScanFileForm::json, &saveError)) {
            co_return ctx.failure(saveError);
        }
        if (restore && !restored) {
            co_return ctx.failure(
                QStringLiteral("%1 could not be put back; it is on %2").arg(channel->address, leftOnText));
        }
        co_return kCliOk;
    }
    // A failed write loses nothing of what was measured: the results are printed all the same.
    QString writeError;
    // A write error is kept and does not return here, so the summary and the peaks are still
    // printed.
    if (!outPath.isEmpty()) {
        if (SpectrumPointsFile::write(outPath, measured, unit, &writeError)) {
            doc["out"] = outPath.toStdString();
            doc["format"] = format.toStdString();
        }
    }
    QString saveError;
    if (!savePath.isEmpty()) {
        if (airdeck::writeScanFile(savePath, scan, airdeck::ScanFileForm::json, &saveError)) {
            doc["saved"] = savePath.toStdString();
        }
        // Both errors are joined as "A; B". When only one failed, it stands alone.
        writeError = writeError.isEmpty()
                         ? saveError
                         : (saveError.isEmpty() ? writeError : writeError + QStringLiteral("; ") + saveError);
    }
    // Three outcomes: put back, could not be put back, or left on the current tuning because of
    // --no-restore. leftOnText is read after the restore attempt in each case.
    const QString where =
        restore ? (restored ? QStringLiteral("%1 is back on %2").arg(channel->address, leftOnText)
                            : QStringLiteral("%1 could not be put back; it is on %2").arg(channel->address, leftOnText))
                : QStringLiteral("%1 is left on %2 (--no-restore)").arg(channel->address, leftOnText);
    // failure collects the file errors and, when the restore failed, the position text. Any of
    // them makes the command fail after the results are shown.
    QString failure = writeError;
    if (restore && !restored) {
        failure = failure.isEmpty() ? where : failure + QStringLiteral("; ") + where;
    }
    if (ctx.json) {
        // With --json, a failure goes through fail instead of ctx.printJson, so the document is
        // not printed a second time here.
        if (!failure.isEmpty()) {
            co_return fail(failure);
        }
        ctx.printJson(doc);
    } else {
        printSummary(ctx, bus, *channel, start, end, *step, continuous, measured.size(), elapsed,
                     interrupt.isRequested() ? QStringLiteral(" (interrupted)") : QString());
        printPeaks(ctx, *peakCount, peakTable);
        // The saved line tests saveError, while the out line below tests doc for "out". Both lines
        // appear only after a successful write.
        if (!savePath.isEmpty() && saveError.isEmpty()) {
            ctx.printLine(QStringLiteral("saved the scan to %1 (%2 points)").arg(savePath).arg(measured.size()));
        }
        if (!outPath.isEmpty() && doc.contains("out")) {
            ctx.printLine(QStringLiteral("wrote %1 points to %2 (%3)")
                              .arg(measured.size())
                              .arg(outPath, format == QLatin1String("dbuv") ? QStringLiteral("MHz,dBuV")
                                                                            : QStringLiteral("MHz,dBm")));
        }
        // When the restore failed, the position text is not printed here; it reaches the user
        // through failure below instead.
        if (restored || !restore) {
            ctx.printLine(where);
        }
    }
    if (!failure.isEmpty()) {
        co_return ctx.failure(failure);
    }
    co_return kCliOk;
}

// Registers the command at static initialisation. The text in description and the option help
// strings are what the user sees; run is the coroutine above.
const CliRegistration registerSpectrum{{
    .name = QStringLiteral("spectrum"),
    .arguments = QStringLiteral("ADDR"),
    .summary = QStringLiteral("Sweep the RF spectrum through one receiver; peaks and a points file."),
    .description =
        QStringLiteral("Retunes the receiver at ADDR step by step over its tuning range and records the RF level of\n"
                       "every step, as the console's spectrum screen does; prints the strongest peaks: carriers\n"
                       "that stand 6 dB or more above the median level of the 2 MHz around them.\n"
                       "--out FILE writes the measured points for frequency-coordination tools: one point per\n"
                       "line, MHz with 3 decimals, a comma, dBm (dBuV - 107) with 2 decimals (560.000,-61.00);\n"
                       "--format dbuv writes a header line and dBuV instead. FILE is checked before the sweep\n"
                       "starts; '--out -' writes the points to stdout (and nothing else). --range sweeps a part of\n"
                       "the range. --save FILE saves the sweep as a scan file (JSON: the points with the receiver,\n"
                       "its antenna, the step and the start and end time) for airdeck-cli plan --scan.\n"
                       "Afterwards the receiver is put back on the frequency (or group and channel) it had, also\n"
                       "after Ctrl+C, unless --no-restore is given; the last line says where it is. Ctrl+C stops\n"
                       "the sweep (the points so far are kept). Progress goes to stderr on a terminal. When the\n"
                       "port is lost the sweep stops at once, the points so far are printed (\"partial\" in\n"
                       "--json) and the exit status is 1."),
    .examples = {QStringLiteral("airdeck-cli --demo spectrum 05 --step 125 --peaks 3"),
                 QStringLiteral("airdeck-cli --demo spectrum 05 --range 470:520 --out band.csv"),
                 QStringLiteral("airdeck-cli --demo spectrum 09 --continuous --seconds 60 --format dbuv --out hh.csv")},
    .options =
        {QCommandLineOption(QStringLiteral("step"), QStringLiteral("Sweep step: 25 (default), 50, 100 or 125 kHz."),
                            QStringLiteral("KHZ")),
         QCommandLineOption(QStringLiteral("continuous"), QStringLiteral("Sweep again and again (with --seconds).")),
         QCommandLineOption(QStringLiteral("seconds"), QStringLiteral("How long a continuous sweep runs."),
                            QStringLiteral("S")),
         QCommandLineOption(QStringLiteral("out"), QStringLiteral("Write the measured points to FILE ('-': stdout)."),
                            QStringLiteral("FILE")),
         QCommandLineOption(QStringLiteral("save"),
                            QStringLiteral("Save the sweep as a scan file (JSON, with the receiver and the times)."),
                            QStringLiteral("FILE")),
         QCommandLineOption(QStringLiteral("format"), QStringLiteral("Points file: dbm (default) or dbuv."),
                            QStringLiteral("UNIT")),
         QCommandLineOption(QStringLiteral("peaks"), QStringLiteral("How many peaks to print (default 10)."),
                            QStringLiteral("N")),
         QCommandLineOption(QStringLiteral("range"),
                            QStringLiteral("Sweep only FROM:TO MHz of the tuning range (such as 470:520)."),
                            QStringLiteral("FROM:TO")),
         QCommandLineOption(QStringLiteral("no-restore"),
                            QStringLiteral("Leave the receiver on the last frequency swept.")),
         cliHiddenOption(QStringLiteral("restore"))},
    .run = runSpectrumCommand,
}};

} // namespace

} // namespace airdeck
