// airdeck-cli plan --count N --range FROM:TO --scan FILE ...: N compatible frequencies from
// scans, outside excluded ranges and TV channels, compatible with the frequencies in use.

#include "cli/cli_analysis_support.h"
#include "cli/cli_bus.h"
#include "cli/cli_command.h"
#include "cli/cli_coordination.h"
#include "cli/cli_interrupt.h"
#include "coordination/frequency.h"
#include "coordination/plan.h"
#include "coordination/scan_file.h"
#include "platform/atomic_file.h"
#include "protocol/receiver_texts.h"
#include "state/spectrum_state.h"
#include "state/state_registry.h"
#include "state/tv_channel_helper.h"
#include "state/tv_channel_table.h"

#include <QDateTime>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace airdeck {

namespace {

// The upper bound for --count.
constexpr int kMaxCount = 500;
// Used when no threshold option is given: the noise floor plus this many dB.
constexpr double kDefaultMarginDb = 10;

// "21,22,30-34": TV channel numbers; nothing when a part is not a channel or a span of them.
std::optional<QList<int>> parseChannels(const QString &text)
{
    QList<int> channels;
    for (const QString &part : text.split(QLatin1Char(','))) {
        const QStringList ends = part.trimmed().split(QLatin1Char('-'));
        bool okFrom = false;
        bool okTo = false;
        const int from = ends.first().trimmed().toInt(&okFrom);
        const int to = ends.size() == 2 ? ends[1].trimmed().toInt(&okTo) : from;
        // Rejects a part with more than one dash, a non-number, a channel below 1, a reversed span
        // such as 34-30, or a span wider than 200 channels. The width limit bounds how much one
        // part can expand.
        if (!okFrom || (ends.size() == 2 && !okTo) || ends.size() > 2 || from < 1 || to < from || to - from > 200) {
            return std::nullopt;
        }
        for (int c = from; c <= to; ++c) {
            channels << c;
        }
    }
    return channels;
}

// A sweep of the ranges that lie in the receiver's tuning range, through the receiver of the open
// bus, as `spectrum` sweeps (the first frequency with the longer command, the end always
// measured); the receiver is put back where it was. Nothing when nothing could be swept, with the
// reason in *error (*usage when no range lies in the tuning range).
QCoro::Task<std::optional<Scan>> sweepRanges(const CliContext &ctx, CliBus &bus, int address,
                                             std::vector<FrequencyRange> ranges, int step,
                                             const CliInterrupt &interrupt, QString *error, bool *usage)
{
    // Sweeps the requested ranges through the receiver of the open bus and collects one level per
    // frequency into a Scan. It returns nothing when nothing usable was measured, with the reason
    // in error; usage is set only when no range overlaps the tuning range.
    std::shared_ptr<VokraChannel> channel = bus.channel;
    // notifier is the channel state the spectrum reports through. spectrum is taken from the
    // registry and initialised for this address before its tuning range is read.
    std::shared_ptr<ChannelState> notifier = co_await cliSpectrumChannelState(ctx, address);
    std::shared_ptr<SpectrumState> spectrum = ctx.registry().spectrumHolder(address)->read();
    co_await spectrum->initWithAddress(address);
    // An empty spot list counts as "no tuning range". This failure leaves *usage false, so the
    // caller treats it as a run failure rather than a usage error.
    if (!notifier || spectrum->spotList.isEmpty()) {
        *error = QStringLiteral("address %1 did not report its tuning range").arg(channel->address);
        co_return std::nullopt;
    }
    // The receiver's tuning range, converted to kHz to match the FrequencyRange fields.
    const FrequencyRange tuning{ReceiverTexts::toKHz(spectrum->startFrequency),
                                ReceiverTexts::toKHz(spectrum->endFrequency)};
    std::vector<FrequencyRange> parts;
    for (const FrequencyRange &r : ranges) {
        // Clips each range to the tuning range. For example, 450:500 MHz with a tuning range of
        // 470:608 MHz becomes 470:500. A range wholly outside comes out with from greater than to
        // and is dropped; a single point is kept.
        const FrequencyRange part{std::max(r.fromKhz, tuning.fromKhz), std::min(r.toKhz, tuning.toKhz)};
        if (part.fromKhz <= part.toKhz) {
            parts.push_back(part);
        }
    }
    if (parts.empty()) {
        *usage = true;
        *error = QStringLiteral("--sweep: no range lies in the tuning range of %1 (%2)")
                     .arg(channel->address, rangeText(tuning));
        co_return std::nullopt;
    }

    Scan scan;
    scan.info.port = bus.portName;
    scan.info.address = address;
    scan.info.model = modelLabel(channel->model);
    // Models other than QAV-8 sweep both antennas. A QAV-8 records the antenna its channel state
    // has selected, with diversity as the fallback.
    scan.info.antenna = channel->model != VokraModel::qav8     ? QStringLiteral("both")
                        : notifier->antenna == VokraAntenna::a ? QStringLiteral("a")
                        : notifier->antenna == VokraAntenna::b ? QStringLiteral("b")
                                                               : QStringLiteral("diversity");
    scan.info.stepKhz = step;
    // Runs from the first part's start to the last part's end, in the order the ranges were given.
    scan.info.range = FrequencyRange{parts.front().fromKhz, parts.back().toKhz};
    scan.info.startedAt = QDateTime::currentDateTime();

    // The tuning is noted before the first step so that cliRestoreTuning can put the receiver back
    // afterwards.
    const CliTuning before = cliNoteTuning(*channel);
    // Keyed by kHz, so the points come out in ascending order. A frequency swept twice, by
    // overlapping ranges, keeps its last level.
    std::map<qint64, double> measured;
    CliProgressLine progress;
    QObject context;
    // Each spectrum change while a sweep is running records the current step's level. Because the
    // connection is made with context as its context object, it ends when context is destroyed as
    // this coroutine finishes.
    QObject::connect(spectrum.get(), &SpectrumState::changed, &context, [&] {
        if (spectrum->chartState != SpectrumChartState::running || spectrum->currentFrequency <= 0) {
            return;
        }
        measured[ReceiverTexts::toKHz(spectrum->currentFrequency)] = spectrum->currentStrength;
        progress.show(QStringLiteral("sweeping %1 MHz").arg(ReceiverTexts::mhzText(spectrum->currentFrequency)));
    });
    QTimer watch;
    // The parts loop checks for Ctrl+C and a lost port only between parts. This 50 ms timer stops
    // a part that is already running, so the await on runSpectrum returns early.
    QObject::connect(&watch, &QTimer::timeout, &context, [&] {
        if (interrupt.isRequested() || bus.linkLost()) {
            spectrum->stopSpectrum(notifier);
        }
    });
    watch.start(50);
    for (const FrequencyRange &part : parts) {
        if (interrupt.isRequested() || bus.linkLost()) {
            break;
        }
        // The part's bounds go to the channel state in MHz, from which runSpectrum sweeps it.
        notifier->startFrequency = double(part.fromKhz) / 1000.0;
        notifier->endFrequency = double(part.toKhz) / 1000.0;
        spectrum->currentFrequency = 0; // from the start of the part
        co_await spectrum->runSpectrum(notifier, false, step);
    }
    watch.stop();
    progress.clear();
    scan.info.endedAt = QDateTime::currentDateTime();
    // The receiver is put back only while the port is there. A failed restore does not change the
    // result, which depends on the levels alone.
    if (!bus.linkLost()) {
        const bool restored = co_await cliRestoreTuning(channel, before);
        Q_UNUSED(restored); // the plan does not depend on it
    }
    // Checked in this order: a lost port, then Ctrl+C, then no step measured. A partial sweep that
    // was interrupted is therefore discarded, not planned from.
    if (bus.linkLost()) {
        *error = bus.linkMessage();
        co_return std::nullopt;
    }
    if (interrupt.isRequested()) {
        *error = QStringLiteral("interrupted during the sweep; nothing planned");
        co_return std::nullopt;
    }
    if (measured.empty()) {
        *error = QStringLiteral("address %1 answered no tuning step").arg(channel->address);
        co_return std::nullopt;
    }
    // Copied in ascending kHz order, one point per frequency.
    for (const auto &[khz, level] : measured) {
        scan.points.push_back({khz, level});
    }
    co_return scan;
}

// The quiet threshold the plan uses, with the texts that describe it in each output form.
struct Threshold {
    // The level at or below which a raster point counts as quiet, in dBuV.
    double dbuv = 0;
    QString how;      // for people: "noise floor -99.12 dBm + 10 dB"
    std::string kind; // "dbm", "squelch", "margin"
    // The noise floor of the ranges in dBuV, when anything was measured there; it is reported even
    // when another kind of threshold is chosen.
    std::optional<double> noiseFloor;
};

// Checks every option, reads the scan files, then optionally sweeps through a receiver or
// discovers the channels in use on the bus. It sets the quiet threshold, calls planFrequencies,
// and prints the picked frequencies with their counts. Status 2 means a usage error or an
// unreadable scan file; the run also fails when fewer frequencies than --count were found, after
// printing the largest set found.
QCoro::Task<int> runPlan(CliContext &ctx)
{
    if (!ctx.args.isEmpty()) {
        co_return ctx.usageError(QStringLiteral("plan takes options only, not '%1'").arg(ctx.args.first()));
    }
    int exitCode = kCliUsage;
    // --count has no usable default; it must be given, so the default passed to cliIntOption below
    // is never used.
    if (!ctx.isSet(QStringLiteral("count"))) {
        co_return ctx.usageError(QStringLiteral("give how many frequencies to find with --count N"));
    }
    const std::optional<int> count = cliIntOption(ctx, QStringLiteral("count"), 0, 1, kMaxCount, &exitCode);
    if (!count) {
        co_return exitCode;
    }
    std::vector<FrequencyRange> ranges;
    // --range may be repeated; every value must parse, and at least one is required.
    for (const QString &text : ctx.parser->values(QStringLiteral("range"))) {
        const std::optional<FrequencyRange> r = parseRangeMhz(text);
        if (!r) {
            co_return ctx.usageError(
                QStringLiteral("--range: give FROM:TO in MHz, such as 470:608, not '%1'").arg(text));
        }
        ranges.push_back(*r);
    }
    if (ranges.empty()) {
        co_return ctx.usageError(QStringLiteral("give the range to plan in with --range FROM:TO (MHz)"));
    }
    std::vector<FrequencyRange> excluded;
    for (const QString &text : ctx.parser->values(QStringLiteral("exclude"))) {
        const std::optional<FrequencyRange> r = parseRangeMhz(text);
        if (!r) {
            co_return ctx.usageError(QStringLiteral("--exclude: give FROM:TO in MHz, not '%1'").arg(text));
        }
        excluded.push_back(*r);
    }
    const QStringList scanFiles = ctx.parser->values(QStringLiteral("scan"));
    int sweepAddress = 0;
    if (ctx.isSet(QStringLiteral("sweep"))) {
        // cliParseAddress gives 0 for text that is not an address, and 0 also means "no sweep"
        // further on.
        sweepAddress = cliParseAddress(ctx.value(QStringLiteral("sweep")));
        if (sweepAddress == 0) {
            co_return ctx.usageError(
                QStringLiteral("--sweep: '%1' is not an address 01..64").arg(ctx.value(QStringLiteral("sweep"))));
        }
    }
    // There must be at least one source of levels: a scan file, a sweep, or both.
    if (scanFiles.isEmpty() && sweepAddress == 0) {
        co_return ctx.usageError(QStringLiteral("give at least one scan with --scan FILE (airdeck-cli spectrum --save "
                                                "FILE writes one), or sweep with --sweep ADDR"));
    }
    // The bounds 25..125 alone would let 75 through, so the check below accepts only the four step
    // sizes.
    const std::optional<int> step = cliIntOption(ctx, QStringLiteral("step"), 25, 25, 125, &exitCode);
    if (!step) {
        co_return exitCode;
    }
    if (*step != 25 && *step != 50 && *step != 100 && *step != 125) {
        co_return ctx.usageError(QStringLiteral("--step: 25, 50, 100 or 125 kHz, not %1").arg(*step));
    }
    // --step and --save without --sweep are errors. When --step is not given with --sweep, the
    // default of 25 kHz applies.
    if ((ctx.isSet(QStringLiteral("step")) || ctx.isSet(QStringLiteral("save"))) && sweepAddress == 0) {
        co_return ctx.usageError(QStringLiteral("--step and --save go with --sweep ADDR"));
    }
    const QString savePath = ctx.value(QStringLiteral("save"));
    // "-" is refused as a save name, as well as an empty one.
    if (ctx.isSet(QStringLiteral("save")) && (savePath.isEmpty() || savePath == QLatin1String("-"))) {
        co_return ctx.usageError(QStringLiteral("--save: give a file name for the scan file"));
    }

    // The threshold: one of three ways.
    int ways = 0;
    // Counts how many of the three threshold options were given. More than one is an error, and
    // none falls back to the noise floor plus the default margin.
    for (const char *option : {"threshold-dbm", "squelch", "margin"}) {
        ways += ctx.isSet(QString::fromLatin1(option)) ? 1 : 0;
    }
    if (ways > 1) {
        co_return ctx.usageError(QStringLiteral("give one threshold: --threshold-dbm, --squelch or --margin"));
    }
    std::optional<double> thresholdDbm;
    std::optional<int> squelch;
    double margin = kDefaultMarginDb;
    if (ctx.isSet(QStringLiteral("threshold-dbm"))) {
        bool ok = false;
        const double value = ctx.value(QStringLiteral("threshold-dbm")).toDouble(&ok);
        // Must be a finite number of dBm from -200 to 100.
        if (!ok || !std::isfinite(value) || value < -200 || value > 100) {
            co_return ctx.usageError(QStringLiteral("--threshold-dbm: a level in dBm from -200 to 100, not '%1'")
                                         .arg(ctx.value(QStringLiteral("threshold-dbm"))));
        }
        thresholdDbm = value;
    }
    if (ctx.isSet(QStringLiteral("squelch"))) {
        // The squelch level must lie within 0..20.
        squelch = cliIntOption(ctx, QStringLiteral("squelch"), 0, 0, 20, &exitCode);
        if (!squelch) {
            co_return exitCode;
        }
    }
    if (ctx.isSet(QStringLiteral("margin"))) {
        bool ok = false;
        margin = ctx.value(QStringLiteral("margin")).toDouble(&ok);
        if (!ok || !std::isfinite(margin) || margin < 0 || margin > 100) {
            co_return ctx.usageError(
                QStringLiteral("--margin: dB from 0 to 100, not '%1'").arg(ctx.value(QStringLiteral("margin"))));
        }
    }

    // The frequencies in use: a list, or every channel on the bus.
    const QString inUseText = ctx.value(QStringLiteral("in-use")).trimmed();
    // "auto" takes the frequencies from the bus. Any other value is parsed as a list. Without
    // --in-use the list stays empty.
    const bool inUseAuto = inUseText == QLatin1String("auto");
    std::vector<qint64> inUse;
    if (ctx.isSet(QStringLiteral("in-use")) && !inUseAuto) {
        QString bad;
        const std::optional<std::vector<qint64>> list = parseMhzList(inUseText, &bad);
        if (!list) {
            co_return ctx.usageError(
                QStringLiteral("--in-use: frequencies in MHz separated by commas, or auto; '%1' is not one").arg(bad));
        }
        inUse = *list;
    }

    // TV channels.
    const QString country = ctx.value(QStringLiteral("tv")).trimmed().toLower();
    // --exclude-tv needs a country, because the channel numbers mean nothing without that
    // country's table.
    if (ctx.isSet(QStringLiteral("exclude-tv")) && country.isEmpty()) {
        co_return ctx.usageError(QStringLiteral("--exclude-tv needs the country of the channels: --tv COUNTRY"));
    }
    std::optional<TvChannelTable> tvTable;
    if (!country.isEmpty()) {
        // The known countries are fetched first, so that an unknown name can be answered with the
        // full list.
        const QStringList countries = co_await TvChannelHelper::listCountries();
        if (!countries.contains(country)) {
            co_return ctx.usageError(QStringLiteral("--tv: unknown country '%1' (one of: %2)")
                                         .arg(ctx.value(QStringLiteral("tv")), countries.join(QStringLiteral(", "))));
        }
        tvTable = co_await TvChannelHelper::loadTableWithCountry(country);
        if (!tvTable) {
            co_return ctx.failure(QStringLiteral("the TV channel table of %1 cannot be read").arg(country));
        }
    }
    QList<int> tvChannels;
    if (ctx.isSet(QStringLiteral("exclude-tv"))) {
        const std::optional<QList<int>> channels = parseChannels(ctx.value(QStringLiteral("exclude-tv")));
        if (!channels) {
            co_return ctx.usageError(QStringLiteral("--exclude-tv: TV channel numbers such as 21,22,30-34, not '%1'")
                                         .arg(ctx.value(QStringLiteral("exclude-tv"))));
        }
        tvChannels = *channels;
        // tvTable is set here: --exclude-tv without --tv has already been refused, and a country
        // whose table cannot be read has already ended the run.
        for (int channel : tvChannels) {
            bool found = false;
            for (const ChannelRange &r : tvTable->ranges()) {
                if (r.channel == channel) {
                    // The channel from its lower to its upper edge, both included.
                    excluded.push_back({qint64(r.start) * 1000, qint64(r.end) * 1000});
                    found = true;
                }
            }
            // A channel number the country's table does not have is a usage error.
            if (!found) {
                co_return ctx.usageError(
                    QStringLiteral("--exclude-tv: %1 has no TV channel %2").arg(country).arg(channel));
            }
        }
    }

    QString family;
    const std::optional<GuardRules> rules = co_await cliGuardRules(ctx, QString(), &family, &exitCode);
    if (!rules) {
        co_return exitCode;
    }

    // The scans: every file read before the bus is touched.
    RasterLevels levels;
    nlohmann::ordered_json scans = nlohmann::ordered_json::array();
    int pointCount = 0;
    for (const QString &file : scanFiles) {
        ScanFileProblem problem;
        ScanFileForm form = ScanFileForm::json;
        const std::optional<Scan> scan = readScanFile(file, &problem, &form);
        if (!scan) {
            // A file that cannot be used is a mistake in the command line: status 2, its line named.
            ctx.failure(problem.text());
            // ctx.failure prints the problem, but the status returned is the usage status, 2, not
            // failure's own.
            co_return kCliUsage;
        }
        addToRaster(levels, scan->points);
        pointCount += int(scan->points.size());
        scans.push_back({{"file", file.toStdString()},
                         {"form", scanFileFormName(form).toStdString()},
                         {"points", scan->points.size()}});
    }

    // The save path is checked before the bus is opened or a sweep runs, so a bad path ends the
    // run before any time is spent sweeping.
    if (!savePath.isEmpty()) {
        const SaveTarget target = AtomicFile::checkSaveTarget(savePath);
        if (!target.ok()) {
            if (ctx.json) {
                ctx.printJson({{"error", target.error.toStdString()}});
            }
            co_return ctx.failure(target.error);
        }
    }

    nlohmann::ordered_json doc;
    QString inUseFrom = QStringLiteral("the command line");
    // A sweep opens the bus for the sweep address and adds the swept levels to the raster. It may
    // also save them as a scan file.
    if (sweepAddress > 0) {
        // The receiver that sweeps, on the bus found by a scan when every channel's frequency is
        // wanted too (noted before the sweep retunes the receiver).
        CliInterrupt interrupt;
        CliChannelReport out(ctx, sweepAddress);
        CliBus bus;
        QString error;
        bool usage = false;
        std::optional<Scan> swept;
        const bool opened = co_await out.withChannel(
            &bus, &exitCode,
            [&](CliBus &open) -> QCoro::Task<void> {
                if (inUseAuto) {
                    // Taken before the sweep retunes the receiver, so the receiver's own frequency
                    // is among those in use.
                    inUse = cliFoundFrequencies(ctx);
                    inUseFrom = open.portName;
                }
                swept = co_await sweepRanges(ctx, open, sweepAddress, ranges, *step, interrupt, &error, &usage);
            },
            inUseAuto ? &interrupt : nullptr);
        if (!opened) {
            co_return exitCode;
        }
        // No sweep: usage marks the case where no range lay in the tuning range; anything else is
        // a run failure.
        if (!swept) {
            if (usage) {
                co_return ctx.usageError(error);
            }
            co_return out.fail(error);
        }
        if (!savePath.isEmpty()) {
            QString saveError;
            // The sweep is saved in the JSON form, and only after a successful sweep.
            if (!writeScanFile(savePath, *swept, ScanFileForm::json, &saveError)) {
                co_return out.fail(saveError);
            }
        }
        addToRaster(levels, swept->points);
        pointCount += int(swept->points.size());
        nlohmann::ordered_json entry{{"sweep", ReceiverTexts::addressText(sweepAddress).toStdString()},
                                     {"port", bus.portName.toStdString()},
                                     {"points", swept->points.size()}};
        if (!savePath.isEmpty()) {
            entry["saved"] = savePath.toStdString();
        }
        scans.push_back(entry);
    } else if (inUseAuto) {
        CliLink link(ctx.wireless());
        CliInterrupt interrupt;
        const QString port = co_await cliDiscoverBus(ctx, link, interrupt);
        inUse = cliFoundFrequencies(ctx);
        // Whether a receiver was found is read before cliEndDiscovery runs.
        const bool found = ctx.wireless().keptConnection() != nullptr;
        co_await cliEndDiscovery(ctx, link);
        // Checked in this order: a lost port, then Ctrl+C, then nothing found. Each prints a JSON
        // error first when --json is set.
        if (link.isLost()) {
            if (ctx.json) {
                ctx.printJson({{"error", link.message(port).toStdString()}});
            }
            co_return ctx.failure(link.message(port));
        }
        if (interrupt.isRequested()) {
            if (ctx.json) {
                ctx.printJson({{"error", "interrupted"}});
            }
            co_return ctx.failure(QStringLiteral("interrupted while looking for the channels in use; nothing planned"));
        }
        if (!found) {
            if (ctx.json) {
                ctx.printJson({{"error", "no receiver found"}});
            }
            co_return ctx.failure(QStringLiteral("--in-use auto: no receiver found"));
        }
        inUseFrom = port;
    }
    // Sorted, with duplicates removed. For example, 477.5, 470.5, 470.5 becomes 470.5 and 477.5,
    // whether the list came from the command line or from the bus.
    std::sort(inUse.begin(), inUse.end());
    inUse.erase(std::unique(inUse.begin(), inUse.end()), inUse.end());

    Threshold threshold;
    // Computed for every kind of threshold, because the JSON output reports it either way.
    threshold.noiseFloor = noiseFloorDbuv(levels, ranges);
    if (thresholdDbm) {
        // dBm to dBuV adds 107. For example, -90 dBm becomes 17 dBuV.
        threshold.dbuv = *thresholdDbm + 107.0;
        threshold.how = QStringLiteral("given");
        threshold.kind = "dbm";
    } else if (squelch) {
        // 6 + 6.8 dB per squelch step. For example, squelch 5 gives 40 dBuV, and squelch 0 gives
        // 6.
        threshold.dbuv = 6 + 6.8 * *squelch;
        threshold.how = QStringLiteral("squelch %1 = %2 dBuV").arg(*squelch).arg(cliFixed(threshold.dbuv, 1));
        threshold.kind = "squelch";
    } else {
        threshold.kind = "margin";
        // With no level measured in the ranges, the floor stands at -1000. With the default 10 dB
        // margin the threshold is then -990 dBuV.
        threshold.dbuv = threshold.noiseFloor.value_or(-1000) + margin;
        threshold.how = threshold.noiseFloor ? QStringLiteral("noise floor %1 dBm + %2 dB")
                                                   .arg(cliFixed(*threshold.noiseFloor - 107, 2), cliFixed(margin, 1))
                                             : QStringLiteral("nothing measured in the ranges");
    }

    PlanRequest request;
    request.count = *count;
    request.ranges = ranges;
    request.excluded = excluded;
    request.inUseKhz = inUse;
    request.thresholdDbuv = threshold.dbuv;
    request.rules = *rules;
    // Whether a frequency is quiet, outside the exclusions and compatible with the guards is
    // decided inside planFrequencies, from these levels and this request.
    const PlanResult result = planFrequencies(levels, request);

    const int found = int(result.frequencies.size());
    // Gives 0 when no TV table was loaded; otherwise it asks the table for the channel at this
    // frequency in MHz.
    auto tvOf = [&tvTable](qint64 khz) { return tvTable ? tvTable->queryChannel(double(khz) / 1000.0) : 0; };
    nlohmann::ordered_json frequencies = nlohmann::ordered_json::array();
    nlohmann::ordered_json channels = nlohmann::ordered_json::array();
    for (const PlannedFrequency &p : result.frequencies) {
        frequencies.push_back(cliKhzAsMHz(p.frequencyKhz));
        nlohmann::ordered_json c{{"frequencyMHz", cliKhzAsMHz(p.frequencyKhz)},
                                 {"dBuV", cliLevel(p.levelDbuv)},
                                 {"dBm", cliLevel(p.levelDbuv - 107)}};
        if (tvTable) {
            const int tv = tvOf(p.frequencyKhz);
            // A result of 0 or less becomes JSON null, meaning no TV channel.
            c["tvChannel"] = tv > 0 ? nlohmann::ordered_json(tv) : nlohmann::ordered_json();
        }
        channels.push_back(c);
    }
    const QString summary =
        QStringLiteral("%1 raster points in the ranges: %2 measured, %3 quiet, %4 outside the exclusions, %5 "
                       "compatible with the frequencies in use")
            .arg(result.rasterPoints)
            .arg(result.measured)
            .arg(result.quiet)
            .arg(result.outsideExcluded)
            .arg(result.compatibleWithInUse);
    // The same text serves as the JSON error, the last plain-text line and the failure message.
    const QString shortfall =
        QStringLiteral("only %1 of %2 compatible frequencies found").arg(found).arg(result.requested);
    if (ctx.json) {
        doc["frequenciesMHz"] = frequencies;
        doc["requested"] = result.requested;
        doc["found"] = found;
        doc["channels"] = channels;
        nlohmann::ordered_json rangeList = nlohmann::ordered_json::array();
        for (const FrequencyRange &r : ranges) {
            rangeList.push_back({cliKhzAsMHz(r.fromKhz), cliKhzAsMHz(r.toKhz)});
        }
        doc["rangesMHz"] = rangeList;
        nlohmann::ordered_json excludedList = nlohmann::ordered_json::array();
        for (const FrequencyRange &r : excluded) {
            excludedList.push_back({cliKhzAsMHz(r.fromKhz), cliKhzAsMHz(r.toKhz)});
        }
        doc["excludedMHz"] = excludedList;
        if (tvTable) {
            doc["tv"] = {
                {"country", country.toStdString()},
                {"excludedChannels", nlohmann::ordered_json(std::vector<int>(tvChannels.begin(), tvChannels.end()))}};
        }
        nlohmann::ordered_json inUseList = nlohmann::ordered_json::array();
        for (qint64 f : inUse) {
            inUseList.push_back(cliKhzAsMHz(f));
        }
        doc["inUseMHz"] = inUseList;
        doc["inUseFrom"] = inUseFrom.toStdString();
        doc["family"] = family.toStdString();
        doc["rules"] = cliRulesJson(*rules);
        doc["threshold"] = {
            {"kind", threshold.kind},
            {"dBuV", cliLevel(threshold.dbuv)},
            {"dBm", cliLevel(threshold.dbuv - 107)},
            {"noiseFloorDbuv", threshold.noiseFloor ? cliLevel(*threshold.noiseFloor) : nlohmann::ordered_json()}};
        doc["scans"] = scans;
        doc["counts"] = {{"rasterPoints", result.rasterPoints},
                         {"measured", result.measured},
                         {"quiet", result.quiet},
                         {"outsideExcluded", result.outsideExcluded},
                         {"compatibleWithInUse", result.compatibleWithInUse},
                         {"passes", result.passes}};
        // The error field appears only when fewer frequencies than requested were found; the
        // frequencies that were found are still listed.
        if (!result.complete()) {
            doc["error"] = shortfall.toStdString();
        }
        ctx.printJson(doc);
    } else {
        QStringList rangeTexts;
        for (const FrequencyRange &r : ranges) {
            rangeTexts << rangeText(r);
        }
        ctx.printLine(QStringLiteral("plan of %1 in %2 from %3 scan(s), %4 points; rules of %5: %6")
                          .arg(result.requested)
                          .arg(rangeTexts.join(QStringLiteral(", ")))
                          .arg(scans.size())
                          .arg(pointCount)
                          .arg(family, rulesText(*rules)));
        // The in-use count picks "frequency" or "frequencies" through the %4 suffix, and the line
        // names where the list came from.
        ctx.printLine(QStringLiteral("quiet at or below %1 dBm (%2); %3 frequenc%4 in use (%5)")
                          .arg(cliFixed(threshold.dbuv - 107, 2), threshold.how)
                          .arg(inUse.size())
                          .arg(inUse.size() == 1 ? QStringLiteral("y") : QStringLiteral("ies"), inUseFrom));
        // The table is printed only when something was found; the summary and result lines follow
        // in every case.
        if (found > 0) {
            QList<CliTable::Column> columns{{QStringLiteral("FREQ (MHz)"), CliTable::Align::right},
                                            {QStringLiteral("dBuV"), CliTable::Align::right},
                                            {QStringLiteral("dBm"), CliTable::Align::right}};
            if (tvTable) {
                columns.append({QStringLiteral("TV"), CliTable::Align::right});
            }
            CliTable table(columns);
            for (const PlannedFrequency &p : result.frequencies) {
                QStringList row{mhzText(p.frequencyKhz), cliFixed(p.levelDbuv, 2), cliFixed(p.levelDbuv - 107, 2)};
                if (tvTable) {
                    const int tv = tvOf(p.frequencyKhz);
                    row << (tv > 0 ? QString::number(tv) : QStringLiteral("--"));
                }
                table.addRow(row);
            }
            for (const QString &line : table.lines()) {
                ctx.printLine(QStringLiteral("  ") + line);
            }
        }
        ctx.printLine(summary);
        ctx.printLine(result.complete() ? QStringLiteral("%1 of %1 frequencies found").arg(found) : shortfall);
    }
    // A shortfall fails the run only after the largest set found has been printed.
    if (!result.complete()) {
        co_return ctx.failure(shortfall);
    }
    co_return kCliOk;
}

const CliRegistration registerPlan{{
    .name = QStringLiteral("plan"),
    .arguments = QString(),
    .summary = QStringLiteral("Pick compatible frequencies from scans: quiet, outside exclusions, intermod-free."),
    .description = QStringLiteral(
        "Picks --count frequencies on the 25 kHz raster inside the --range(s) from the levels of the\n"
        "--scan files (JSON scan files of spectrum --save, or CSV: MHz,dBm or MHz,dBuV with a header)\n"
        "and of a sweep of the ranges through the receiver at --sweep ADDR (--step, --save FILE).\n"
        "A frequency qualifies when a scan measured it at or below the threshold (several scans: in\n"
        "every one), when it is outside every --exclude range and every TV channel of --exclude-tv (by\n"
        "the plan of --tv COUNTRY), and when it keeps the spacing and the intermodulation guards to the\n"
        "frequencies in use and to the others picked (airdeck-cli guards; --family and the guard options\n"
        "as for intermod). Quiet frequencies are preferred. --in-use takes the frequencies in use in MHz,\n"
        "or auto: every channel found on the bus (--port or --demo). The threshold is the noise floor\n"
        "of the scans plus --margin dB (10 by default), or --threshold-dbm X, or the squelch threshold\n"
        "of --squelch N (6 + 6.8 x N dBuV). Exit status 0 when all were found, 1 with the largest set\n"
        "found when fewer, 2 on a usage error or a scan file that cannot be read (its line named)."),
    .examples = {QStringLiteral("airdeck-cli plan --count 8 --range 470:606 --scan band.json --in-use 470.5,477.5"),
                 QStringLiteral("airdeck-cli --demo plan --count 6 --range 470:606 --scan band.csv --in-use auto "
                                "--tv europe --exclude-tv 22,30 --json"),
                 QStringLiteral("airdeck-cli --demo plan --count 4 --range 490:520 --sweep 05 --in-use auto")},
    .options = cliGuardOptions() +
               QList<QCommandLineOption>{
                   QCommandLineOption(QStringLiteral("count"), QStringLiteral("How many frequencies to find."),
                                      QStringLiteral("N")),
                   QCommandLineOption(QStringLiteral("range"),
                                      QStringLiteral("Plan inside FROM:TO MHz (may be given more than once)."),
                                      QStringLiteral("FROM:TO")),
                   QCommandLineOption(QStringLiteral("scan"),
                                      QStringLiteral("A scan file (JSON or CSV; may be given more than once)."),
                                      QStringLiteral("FILE")),
                   QCommandLineOption(QStringLiteral("sweep"),
                                      QStringLiteral("Sweep the ranges through the receiver at ADDR first."),
                                      QStringLiteral("ADDR")),
                   QCommandLineOption(QStringLiteral("step"),
                                      QStringLiteral("Step of --sweep: 25 (default), 50, 100 or 125 kHz."),
                                      QStringLiteral("KHZ")),
                   QCommandLineOption(QStringLiteral("save"), QStringLiteral("Save the sweep as a scan file."),
                                      QStringLiteral("FILE")),
                   QCommandLineOption(QStringLiteral("exclude"),
                                      QStringLiteral("Leave out FROM:TO MHz (may be given more than once)."),
                                      QStringLiteral("FROM:TO")),
                   QCommandLineOption(QStringLiteral("tv"), QStringLiteral("The TV channel plan of a country."),
                                      QStringLiteral("COUNTRY")),
                   QCommandLineOption(QStringLiteral("exclude-tv"),
                                      QStringLiteral("Leave out these TV channels, such as 22,30-34."),
                                      QStringLiteral("CH,CH")),
                   QCommandLineOption(QStringLiteral("in-use"),
                                      QStringLiteral("Frequencies in use, MHz,MHz..., or auto (the bus)."),
                                      QStringLiteral("LIST")),
                   QCommandLineOption(QStringLiteral("threshold-dbm"), QStringLiteral("Quiet: at or below X dBm."),
                                      QStringLiteral("X")),
                   QCommandLineOption(QStringLiteral("squelch"),
                                      QStringLiteral("Quiet: at or below the squelch threshold of level N."),
                                      QStringLiteral("N")),
                   QCommandLineOption(QStringLiteral("margin"),
                                      QStringLiteral("Quiet: at most DB above the noise floor (default 10)."),
                                      QStringLiteral("DB"))},
    .run = runPlan,
}};

} // namespace

} // namespace airdeck
