// The free-channel analysis: what is measured per channel and how, the strict threshold, failed
// channels, the recount when the squelch changes, the busy address and the state transitions.

#include "coordination/guard_settings.h"
#include "platform/data_folder.h"
#include "platform/settings_store.h"
#include "state/app_context.h"
#include "state/spectrum_state.h"
#include "state_fixture.h"
#include "support/spectrum_fixture.h"
#include "support/test_files.h"

#include <QTemporaryDir>

#include <functional>
#include <map>

using namespace airdeck;

namespace {

// Calibration of both antennas that makes dBµV = (raw − 10) × 0.2 + 6.
constexpr int kMin = 10;
constexpr int kMax = 180;

int rawFor(double dbuv)
{
    // The inverse of the calibration. For 19.6 dBµV: (19.6 − 6) × 5 = 68, plus 10 gives raw 78,
    // and (78 − 10) × 0.2 + 6 = 19.6. The noise of 8 dBµV gives raw 20.
    return kMin + int(std::lround((dbuv - 6) * 5));
}

// A receiver at address 01 whose level replies follow a table by channel (noise of 8 dBµV
// elsewhere). QAV-8: a table per antenna setting. `tweak` changes the receiver's configuration,
// `others` adds receivers to the bus.
class AnalysisRig {
public:
    AnalysisRig(SimFamily family, QList<int> channelCounts, int squelch,
                const std::function<void(SimChannelConfig &)> &tweak = {},
                const std::function<void(ReceiverBench &)> &others = {})
    {
        bench.add(family, 1, [&](SimChannelConfig &c) {
            // One preset list per group, sized by channelCounts; the receiver starts on group 1,
            // channel 1.
            c.presets = SimChannelConfig::generatePresets(c.startUnits, c.maxUserChannel, channelCounts);
            c.initial.group = 1;
            c.initial.channel = 1;
            c.initial.frequencyUnits = c.presetUnits(1, 1);
            c.initial.squelch = squelch;
            // Both antennas get the kMin to kMax range behind rawFor's formula.
            c.vtaMin = c.vtbMin = kMin;
            c.vtaMax = c.vtbMax = kMax;
            // tweak runs after these defaults, so it may override them, as intermodPresets does
            // with the starting group.
            if (tweak) {
                tweak(c);
            }
        });
        // Extra receivers are added before the scan below, so the scan finds them too.
        if (others) {
            others(bench);
        }
        bench.hook(1, [this](const QByteArray &line) -> std::optional<std::optional<QByteArray>> {
            // Any other line returns nullopt, and the simulator answers it as usual.
            if (line != "%01N") {
                return std::nullopt;
            }
            const SimReceiverChannel &rx = *bench.receivers[1];
            const int channel = rx.settings().channel;
            if (failingChannels.contains(channel)) {
                // An outer value holding no inner reply: the level query of a failing channel gets
                // no answer, which makes its read fail.
                return std::optional<std::optional<QByteArray>>(std::in_place, std::nullopt);
            }
            if (rx.family() == SimFamily::qav8) {
                // Antenna setting 1 reads levelsB, any other setting reads levelsA.
                const auto &table = rx.settings().antenna == 1 ? levelsB : levelsA;
                const auto it = table.find(channel);
                const int raw = rawFor(it != table.end() ? it->second : 8.0);
                return std::optional<std::optional<QByteArray>>(std::in_place, levelReplyQav8(3, raw, 9, 4));
            }
            const auto it = levelsA.find(channel);
            const int raw = rawFor(it != levelsA.end() ? it->second : 8.0);
            // The second level is raw − 5, that is 1 dBµV lower at 0.2 dBµV per raw step.
            return std::optional<std::optional<QByteArray>>(std::in_place, levelReplyQav7(100, raw, raw - 5, 10));
        });
        // The scan builds the states the analysis works on; scanned tells whether it succeeded.
        const SpectrumStates states = scanForSpectrum(bench, 1);
        scanned = states.scanned;
        notifier = states.notifier;
        spectrum = states.spectrum;
    }

    bool analyze()
    {
        // The busy address is handed to the analysis, which sets it while the analysis runs. The
        // wait is up to 60 s.
        return awaitTask(spectrum->analyzeFreeChannels(notifier, bench.context().values().busyAddress), 60000);
    }

    double presetMHz(int group, int channel) const
    {
        return simMHzFromUnits(bench.receivers.at(1)->config().presetUnits(group, channel));
    }

    ReceiverBench bench;
    std::map<int, double> levelsA; // by channel; also the QAV-7 level
    std::map<int, double> levelsB;
    QSet<int> failingChannels;
    bool scanned = false;
    std::shared_ptr<ChannelState> notifier;
    std::shared_ptr<SpectrumState> spectrum;
};

// Strengths in the report's channel order.
QList<double> reportStrengths(const AnalysisReport &report)
{
    QList<double> list;
    for (const auto &info : report.analyzedChannels) {
        list << info->strength;
    }
    return list;
}

} // namespace

class TestFreeChannelAnalysis : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void twelveChannelsAtSquelchTwo();
    void recountFollowsTheSquelch_data();
    void recountFollowsTheSquelch();
    void unknownSquelchFreesNothing();
    void qav8TakesTheStrongerAntenna();
    void failedChannelsAreListedAndTheLoopGoesOn();
    void newGroupClearsTheReportAndRestoresTheTuning();
    void stopEndsTheAnalysisAfterTheChannelInProgress();
    void withoutAChannelNothingHappens();
    void intermodCheckMarksFreeChannels();
    void intermodCheckOffOrRecountedAtAnotherThreshold();
};

void TestFreeChannelAnalysis::twelveChannelsAtSquelchTwo()
{
    // Group 1 has 12 channels and group 2 has 10, at squelch level 2.
    AnalysisRig rig(SimFamily::qav7, {12, 10}, 2);
    QVERIFY(rig.scanned);
    rig.levelsA = {{1, 10.0}, {2, 19.6}, {3, 25.0}, {4, 30},  {5, 30},  {6, 30},
                   {7, 30},   {8, 30},   {9, 30},   {10, 30}, {11, 30}, {12, 30}};
    QCOMPARE(rig.notifier->sqLevel, 2);
    // The threshold is 6 + 6.8 × level, so level 2 gives 19.6 dBµV.
    QCOMPARE(rig.notifier->dBuVSQ(), 19.6);

    awaitTask(rig.spectrum->setAnalysisGroup(1));
    QCOMPARE(rig.spectrum->analysisGroup, 1);
    // maxChannel is group 1's preset count, 12.
    QCOMPARE(rig.spectrum->maxChannel, 12);
    QCOMPARE(rig.spectrum->analysisState, FreeChannelAnalysisState::none);

    QList<int> busyValues;
    connect(&rig.bench.context().values().busyAddress, &ObservableInt::changed, this,
            [&](int, int v) { busyValues << v; });
    QList<FreeChannelAnalysisState> states;
    QList<int> counts;
    connect(rig.spectrum.get(), &SpectrumState::changed, this, [&] {
        states << rig.spectrum->analysisState;
        counts << rig.spectrum->analyzedCount;
    });
    LogCapture logs;
    QVERIFY(rig.analyze());
    disconnect(&rig.bench.context().values().busyAddress, nullptr, this, nullptr);
    disconnect(rig.spectrum.get(), nullptr, this, nullptr);

    // The console is busy with address 01 for the whole analysis.
    QCOMPARE(busyValues, (QList<int>{1, 0}));
    // analysing, one notification per channel, analyzed.
    QCOMPARE(states.size(), 1 + 12 + 1);
    QCOMPARE(states.first(), FreeChannelAnalysisState::analysing);
    QCOMPARE(states.last(), FreeChannelAnalysisState::analyzed);
    // The first notification, the start of the analysis, is skipped; each channel then raises the
    // count by one.
    QCOMPARE(counts.mid(1, 12), (QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));

    const auto report = rig.spectrum->analysisReport;
    QVERIFY(report);
    QCOMPARE(report->address, 1);
    QCOMPARE(report->group, 1);
    QCOMPARE(report->maxChannel, 12);
    QCOMPARE(report->model, VokraModel::qav7);
    QCOMPARE(report->startFrequency, 470.0);
    QCOMPARE(report->endFrequency, 606.0);
    QCOMPARE(report->analyzedChannels.size(), 12);
    for (int i = 0; i < 12; ++i) {
        const auto &info = report->analyzedChannels[i];
        QCOMPARE(info->channel, i + 1);
        QCOMPARE(info->frequency, rig.presetMHz(1, i + 1));
        QCOMPARE(info->assignedAddress, 0);
    }
    QCOMPARE(report->analyzedChannels[0]->strength, 10.0);
    QCOMPARE(report->analyzedChannels[2]->strength, 25.0);
    // 19.6 is not below the threshold of 19.6.
    QCOMPARE(rig.spectrum->freeChannelCount, 1);
    // Only channel 1, at 10 dBµV, is below 19.6, so one channel is free.
    QCOMPARE(rig.spectrum->analyzedCount, 12);
    QVERIFY(logs.contains(QStringLiteral("1:1 %1 MHz, Strength = 10.00 ✅").arg(rig.presetMHz(1, 1), 0, 'f', 3)));
    QVERIFY(logs.contains(QStringLiteral("1:2 %1 MHz, Strength = 19.60 ❌").arg(rig.presetMHz(1, 2), 0, 'f', 3)));
    QVERIFY(logs.contains(QStringLiteral("1:3 %1 MHz, Strength = 25.00 ❌").arg(rig.presetMHz(1, 3), 0, 'f', 3)));

    // Each channel: selected, selected again after 50 ms, one level read (the weaker antenna B
    // reads 1 dBµV less: the stronger one counts).
    QCOMPARE(rig.bench.count("#01D010C"), 2);
    QCOMPARE(rig.bench.count("%01N"), 12);
    // The receiver is back on the channel it was on before (01-01); the state shows it.
    QCOMPARE(rig.bench.receivers[1]->settings().channel, 1);
    // The channel is a preset again, not a user-defined frequency.
    QVERIFY(!rig.bench.receivers[1]->settings().userDefinedFrequency);
    QCOMPARE(rig.notifier->group, 1);
    QCOMPARE(rig.notifier->channel, 1);
    QCOMPARE(rig.notifier->frequency, rig.presetMHz(1, 1));
}

// Thresholds by level from 6 + 6.8 × level: 6.0, 19.6, 26.4 and 40.0. Against levels 10, 19.6, 25,
// 39.9 and a failure, that frees 0, 1, 3 and 4 channels; the failure never counts.
void TestFreeChannelAnalysis::recountFollowsTheSquelch_data()
{
    QTest::addColumn<int>("sqLevel");
    QTest::addColumn<int>("free");

    QTest::newRow("0 (6.0 dBuV)") << 0 << 0;
    QTest::newRow("2 (19.6)") << 2 << 1;
    QTest::newRow("3 (26.4)") << 3 << 3;
    QTest::newRow("5 (40.0)") << 5 << 4;
}

// Raising the squelch after the analysis recounts without measuring anything again.
void TestFreeChannelAnalysis::recountFollowsTheSquelch()
{
    QFETCH(int, sqLevel);
    QFETCH(int, free);
    AppContext context;
    auto spectrum = SpectrumState::create(context.registry());
    // Without a report the call changes nothing; the count stays 0.
    spectrum->updateFoundChannelWhenSqChanged_dBuV(26.4); // no report: nothing
    QCOMPARE(spectrum->freeChannelCount, 0);

    VokraChannel channel(QStringLiteral("01"), {});
    channel.model = VokraModel::qav7;
    spectrum->analysisReport = AnalysisReport::newReport(1, 1, 5, channel);
    const QList<double> levels{10.0, 19.6, 25.0, 39.9, kAnalysisFailedStrength};
    for (int i = 0; i < levels.size(); ++i) {
        auto info = std::make_shared<AnalyzedChannelInfo>();
        info->channel = i + 1;
        info->frequency = 500 + i;
        info->strength = levels[i];
        spectrum->analysisReport->analyzedChannels << info;
    }
    // The spy starts after the setup, so it sees only the recount's notification, exactly one.
    QSignalSpy spy(spectrum.get(), &SpectrumState::changed);
    spectrum->updateFoundChannelWhenSqChanged_dBuV(6 + 6.8 * sqLevel);
    QCOMPARE(spectrum->freeChannelCount, free);
    QCOMPARE(spy.size(), 1);
}

void TestFreeChannelAnalysis::unknownSquelchFreesNothing()
{
    AnalysisRig rig(SimFamily::qav7, {3}, 0);
    QVERIFY(rig.scanned);
    rig.levelsA = {{1, 6.0}, {2, 6.0}, {3, 6.0}};
    awaitTask(rig.spectrum->setAnalysisGroup(1));
    rig.notifier->sqLevel = -1; // never read: the threshold is -0.8 dBuV
    QVERIFY(rig.analyze());
    // Every channel is measured anyway. Since 6.0 is not below −0.8, none is free.
    QCOMPARE(reportStrengths(*rig.spectrum->analysisReport), (QList<double>{6.0, 6.0, 6.0}));
    QCOMPARE(rig.spectrum->freeChannelCount, 0);
}

void TestFreeChannelAnalysis::qav8TakesTheStrongerAntenna()
{
    AnalysisRig rig(SimFamily::qav8, {2}, 2);
    QVERIFY(rig.scanned);
    rig.levelsA = {{1, 12.0}, {2, 30.0}};
    // The tables are swapped per channel, so each channel reads 30 on one antenna. Taking the
    // stronger antenna gives 30 for both, above 19.6.
    rig.levelsB = {{1, 30.0}, {2, 12.0}};
    awaitTask(rig.spectrum->setAnalysisGroup(1));
    QCOMPARE(rig.spectrum->maxChannel, 2);
    // The log is cleared so the sequence below holds only what the analysis sends.
    rig.bench.bus->clearRequestLog();
    QVERIFY(rig.analyze());
    QCOMPARE(reportStrengths(*rig.spectrum->analysisReport), (QList<double>{30.0, 30.0}));
    QCOMPARE(rig.spectrum->freeChannelCount, 0);

    // Per channel: select, select again, antenna A, read, antenna B, read; then back to the
    // channel it was on, and the antenna it used (diversity).
    const QList<QByteArray> expected{"#01D0101", "#01D0101", "#01R0", "%01N", "#01R1", "%01N",
                                     "#01D0102", "#01D0102", "#01R0", "%01N", "#01R1", "%01N"};
    // QTRY_COMPARE polls until the receiver's antenna setting reaches 2.
    QTRY_COMPARE(rig.bench.receivers[1]->settings().antenna, 2);
    QList<QByteArray> sequence;
    for (const QByteArray &line : rig.bench.bus->requestLog()) {
        // Only select, antenna and level commands are kept; everything else on the bus is ignored.
        if (line.startsWith("#01D") || line.startsWith("#01R") || line == "%01N") {
            sequence << line;
        }
    }
    QCOMPARE(sequence, expected + QList<QByteArray>({"#01D0101", "#01R2"}));
    QCOMPARE(rig.notifier->antenna, VokraAntenna::phase);
}

void TestFreeChannelAnalysis::failedChannelsAreListedAndTheLoopGoesOn()
{
    AnalysisRig rig(SimFamily::qav7, {7}, 2);
    QVERIFY(rig.scanned);
    rig.levelsA = {{1, 10}, {2, 10}, {3, 10}, {4, 10}, {5, 10}, {6, 10}, {7, 10}};
    // Channel 5's level query gets no reply from the hook.
    rig.failingChannels = {5};
    awaitTask(rig.spectrum->setAnalysisGroup(1));
    LogCapture logs;
    QVERIFY(rig.analyze());
    const auto report = rig.spectrum->analysisReport;
    // The failed channel keeps its place with kAnalysisFailedStrength, and channels 6 and 7 are
    // still measured.
    QCOMPARE(reportStrengths(*report), (QList<double>{10, 10, 10, 10, kAnalysisFailedStrength, 10, 10}));
    QCOMPARE(report->analyzedChannels[5]->channel, 6);
    QCOMPARE(report->analyzedChannels[4]->frequency, rig.presetMHz(1, 5));
    // Six of the seven channels read 10, below 19.6.
    QCOMPARE(rig.spectrum->freeChannelCount, 6);
    QCOMPARE(rig.spectrum->analyzedCount, 7);
    int failures = 0;
    for (const LogEvent &e : logs.events) {
        // Counts the warnings for failed reads; only channel 5's may appear.
        if (e.message.endsWith(QStringLiteral(" MHz, read ADC failed!"))) {
            QCOMPARE(e.level, LogLevel::warning);
            QVERIFY(e.message.startsWith(QStringLiteral("1:5 ")));
            ++failures;
        }
    }
    QCOMPARE(failures, 1);
    // A failure never counts as free, whatever the threshold.
    rig.spectrum->updateFoundChannelWhenSqChanged_dBuV(1e9);
    QCOMPARE(rig.spectrum->freeChannelCount, 6);
}

void TestFreeChannelAnalysis::newGroupClearsTheReportAndRestoresTheTuning()
{
    AnalysisRig rig(SimFamily::qav7, {3, 5}, 2);
    QVERIFY(rig.scanned);
    awaitTask(rig.spectrum->setAnalysisGroup(1));
    QVERIFY(rig.analyze());
    QVERIFY(rig.spectrum->analysisReport);
    QCOMPARE(rig.bench.receivers[1]->settings().channel, 1); // back where it was

    QSignalSpy spy(rig.spectrum.get(), &SpectrumState::changed);
    LogCapture logs;
    // Group 2 has 5 presets, so maxChannel becomes 5. The report and both counts are cleared.
    awaitTask(rig.spectrum->setAnalysisGroup(2));
    QVERIFY(logs.contains(QStringLiteral("1 > setAnalysisGroup 2")));
    QCOMPARE(rig.spectrum->analysisGroup, 2);
    QCOMPARE(rig.spectrum->maxChannel, 5);
    QVERIFY(!rig.spectrum->analysisReport);
    QCOMPARE(rig.spectrum->analysisState, FreeChannelAnalysisState::none);
    QCOMPARE(rig.spectrum->freeChannelCount, 0);
    QCOMPARE(rig.spectrum->analyzedCount, 0);
    QCOMPARE(spy.size(), 2); // the group, then the cleared report
    // Reading the count of group 2 switched the receiver there and back.
    QVERIFY(rig.bench.count("#01D0201") >= 1);
    QCOMPARE(rig.bench.receivers[1]->settings().group, 1);
    QCOMPARE(rig.bench.receivers[1]->settings().channel, 1);

    // Clearing the spectrum clears an analysis as well.
    awaitTask(rig.spectrum->setAnalysisGroup(1));
    // A new analysis, so that clearSpectrum has a report to clear.
    QVERIFY(rig.analyze());
    rig.spectrum->clearSpectrum();
    QVERIFY(!rig.spectrum->analysisReport);
    QCOMPARE(rig.spectrum->analysisState, FreeChannelAnalysisState::none);
}

void TestFreeChannelAnalysis::stopEndsTheAnalysisAfterTheChannelInProgress()
{
    AnalysisRig rig(SimFamily::qav7, {12}, 2);
    QVERIFY(rig.scanned);
    awaitTask(rig.spectrum->setAnalysisGroup(1));
    bool stopped = false;
    QList<FreeChannelAnalysisState> states;
    connect(rig.spectrum.get(), &SpectrumState::changed, this, [&] {
        states << rig.spectrum->analysisState;
        // The stop is requested when the count reaches 3. The state drops to none at once, yet the
        // run ends as analyzed with the three channels already measured.
        if (!stopped && rig.spectrum->analyzedCount == 3) {
            stopped = true;
            rig.spectrum->stopUploadReport();
            QCOMPARE(rig.spectrum->analysisState, FreeChannelAnalysisState::none);
        }
    });
    QVERIFY(rig.analyze());
    disconnect(rig.spectrum.get(), nullptr, this, nullptr);
    QVERIFY(stopped);
    QCOMPARE(rig.spectrum->analyzedCount, 3);
    QCOMPARE(rig.spectrum->analysisReport->analyzedChannels.size(), 3);
    QCOMPARE(rig.spectrum->analysisState, FreeChannelAnalysisState::analyzed);
    QCOMPARE(states.last(), FreeChannelAnalysisState::analyzed);
    // The busy address is released after the stopped run as well.
    QCOMPARE(rig.bench.context().values().busyAddress.value(), 0);
    // Nothing beyond channel 3 was selected, and the receiver is back on 01-01.
    QCOMPARE(rig.bench.count("#01D0104"), 0);
    QCOMPARE(rig.bench.receivers[1]->settings().channel, 1);

    // A stop without anything running changes nothing.
    rig.spectrum->stopUploadReport();
    QCOMPARE(rig.spectrum->analysisState, FreeChannelAnalysisState::analyzed);
}

void TestFreeChannelAnalysis::withoutAChannelNothingHappens()
{
    AnalysisRig rig(SimFamily::qav7, {3}, 2);
    QVERIFY(rig.scanned);
    awaitTask(rig.spectrum->setAnalysisGroup(1));
    QSignalSpy spy(rig.spectrum.get(), &SpectrumState::changed);
    LogCapture logs;
    // A null notifier means no channel: the task returns false.
    QVERIFY(!awaitTask(rig.spectrum->analyzeFreeChannels(nullptr, rig.bench.context().values().busyAddress)));
    // With the scan result cleared there is no receiver either, so the second attempt also returns
    // false.
    rig.bench.wireless().clearScanResult();
    QVERIFY(!rig.analyze());
    QCOMPARE(spy.size(), 0);
    QCOMPARE(rig.spectrum->analysisState, FreeChannelAnalysisState::none);
    QCOMPARE(rig.bench.context().values().busyAddress.value(), 0);
    // Each of the two refusals writes one log line with this prefix.
    QCOMPARE(logs.count(QStringLiteral("1 analyzeFreeChannels - ")), 2);
}

// Group 1 of the receiver at 01: 500, 510 and 520 MHz (equally spaced: 2 x 510 - 500 lands on
// 520), 540, 560.375 (where the receiver at 02 is tuned) and 580 MHz; it starts on group 2,
// channel 1 (600 MHz). Levels: channel 4 busy, the others quiet, 560.375 the quietest.
void intermodPresets(SimChannelConfig &c)
{
    // Sizes are generated for 6 and 4 channels, then group 1's six frequencies are overwritten and
    // group 2's first becomes 600 MHz.
    c.presets = SimChannelConfig::generatePresets(c.startUnits, c.maxUserChannel, {6, 4});
    c.presets[0] = {simUnitsFromMHz(500), simUnitsFromMHz(510),     simUnitsFromMHz(520),
                    simUnitsFromMHz(540), simUnitsFromMHz(560.375), simUnitsFromMHz(580)};
    c.presets[1][0] = simUnitsFromMHz(600);
    c.initial.group = 2;
    c.initial.channel = 1;
    c.initial.frequencyUnits = simUnitsFromMHz(600);
}

void receiverOn560(ReceiverBench &bench)
{
    bench.add(SimFamily::qav7, 2, [](SimChannelConfig &c) {
        intermodPresets(c);
        // A user-defined frequency, not a preset, so the receiver at 02 sits on 560.375 MHz.
        c.initial.userDefinedFrequency = true;
        c.initial.frequencyUnits = simUnitsFromMHz(560.375);
    });
}

// At 19.6 dBµV channels 1, 2, 3, 5 and 6 are free and channel 4 is busy. Quietest first, the order
// is 5 (7.0), 2 (8.0), 6 (8.5), 1 (9.0), 3 (10.0).
const std::map<int, double> kIntermodLevels{{1, 9.0}, {2, 8.0}, {3, 10.0}, {4, 30.0}, {5, 7.0}, {6, 8.5}};

// Gives each incompatible channel's number with its reason.
QMap<int, QString> incompatible(const AnalysisReport &report)
{
    QMap<int, QString> marks;
    for (const auto &info : report.analyzedChannels) {
        if (!info->compatible) {
            marks[info->channel] = info->incompatibility;
        }
    }
    return marks;
}

// The free channels are checked against every channel found on the bus (the analysing one on the
// frequency it had before) and against each other, quietest first; the upload hands out only the
// compatible ones. The family's row of the guard table in the settings applies.
void TestFreeChannelAnalysis::intermodCheckMarksFreeChannels()
{
    QTemporaryDir data;
    // Settings are read from the temporary folder, so the guard table written below applies.
    DataFolder::setOverride(data.path());
    writeFile(DataFolder::join(data.path(), QStringLiteral("xo_shared_pref.json")),
              R"({"CoordinationRules":{"QAV-7":{"guard3xKHz":75}}})");
    {
        AnalysisRig rig(SimFamily::qav7, {6, 4}, 2, intermodPresets, receiverOn560);
        QVERIFY(rig.scanned);
        // Both receivers were found on the bus.
        QCOMPARE(rig.bench.wireless().getFoundAddressList(), (QList<int>{1, 2}));
        rig.levelsA = kIntermodLevels;
        awaitTask(rig.spectrum->setAnalysisGroup(1));
        LogCapture logs;
        QVERIFY(rig.analyze());
        const auto report = rig.spectrum->analysisReport;
        QVERIFY(report);
        // 560.375 MHz from the receiver at 02, and 600 MHz from the group 2, channel 1 preset that
        // receiver 01 had before the analysis.
        QCOMPARE(report->inUseKhz, (std::vector<qint64>{560375, 600000}));
        QVERIFY(report->guardRules);
        // The file sets only the three-transmitter guard; the spacing comes from elsewhere.
        QCOMPARE(report->guardRules->threeTxThirdKhz, 75);
        QCOMPARE(report->guardRules->spacingKhz, 350);

        // 560.375 is taken by the receiver at 02; of 500, 510 and 520 the two quieter stay.
        QCOMPARE(incompatible(*report),
                 (QMap<int, QString>{{3, "3rd 2-tx product 2*510.000 - 500.000 = 520.000 MHz lands 0 kHz from 520.000 "
                                         "MHz (guard 100 kHz)"},
                                     {5, "560.375 and 560.375 MHz are 0 kHz apart (spacing 350 kHz)"}}));
        // Quietest first: 560.375 sits on the in-use 560.375 and is left out. 510, 580 and 500
        // pass, and then 520 is left out because 2 × 510 − 500 = 520. The count here is by level
        // alone, still 5; three channels stay compatible: 1, 2 and 6.
        QCOMPARE(rig.spectrum->freeChannelCount, 5); // still free by level
        QCOMPARE(report->compatibleFreeChannels(19.6).size(), 3);
        QVERIFY(logs.contains(QStringLiteral("1:5 560.375 MHz left out: 560.375 and 560.375 MHz are 0 kHz apart")));

        // The upload, handed every free channel quietest first, skips the two.
        rig.bench.bus->clearRequestLog();
        awaitTask(rig.spectrum->uploadReport(report->freeChannelsByLevel(19.6), 2), 60000);
        QMap<int, int> assigned;
        for (const auto &info : report->analyzedChannels) {
            assigned[info->channel] = info->assignedAddress;
        }
        // Compatible channels quietest first are 2, 6 and 1, so the two receivers take channels 2
        // and 6, and channel 1 stays unassigned.
        QCOMPARE(assigned, (QMap<int, int>{{1, 0}, {2, 1}, {3, 0}, {4, 0}, {5, 0}, {6, 2}}));
        QCOMPARE(rig.bench.receivers[1]->settings().channel, 2);
        QCOMPARE(rig.bench.receivers[2]->settings().channel, 6);
        QVERIFY(logs.contains(QStringLiteral("1 uploadReport - CH 5 left out")));
    }
    // Reset after the block, so the rig is already destroyed when the override goes.
    DataFolder::setOverride(QString());
}

void TestFreeChannelAnalysis::intermodCheckOffOrRecountedAtAnotherThreshold()
{
    // No settings file is written here, yet the same two channels clash at 19.6.
    QTemporaryDir data;
    DataFolder::setOverride(data.path());
    {
        AnalysisRig rig(SimFamily::qav7, {6, 4}, 2, intermodPresets, receiverOn560);
        QVERIFY(rig.scanned);
        rig.levelsA = kIntermodLevels;
        awaitTask(rig.spectrum->setAnalysisGroup(1));
        QVERIFY(rig.analyze());
        QCOMPARE(incompatible(*rig.spectrum->analysisReport).keys(), (QList<int>{3, 5}));

        // A lower squelch frees fewer channels: 500 MHz (9 dBuV) is no longer free, so 520 no
        // longer clashes with it; nothing is free at 6 dBuV.
        rig.spectrum->updateFoundChannelWhenSqChanged_dBuV(8.7);
        // At 8.7 only channels 5 (7.0), 2 (8.0) and 6 (8.5) are free. 500 and 520 are both out, so
        // only 5 is left out, for its clash with 560.375.
        QCOMPARE(rig.spectrum->freeChannelCount, 3);
        QCOMPARE(incompatible(*rig.spectrum->analysisReport).keys(), QList<int>{5});
        rig.spectrum->updateFoundChannelWhenSqChanged_dBuV(6.0);
        QVERIFY(incompatible(*rig.spectrum->analysisReport).isEmpty());
        rig.spectrum->updateFoundChannelWhenSqChanged_dBuV(19.6);
        // The marks are recomputed on every recount, so the first result comes back.
        QCOMPARE(incompatible(*rig.spectrum->analysisReport).keys(), (QList<int>{3, 5}));

        // Without the check: the plain result, every free channel handed out.
        rig.spectrum->intermodCheck = false;
        // Analysed again with the check off: no guard rules, no marks, and all five free channels
        // are compatible.
        QVERIFY(rig.analyze());
        QVERIFY(!rig.spectrum->analysisReport->guardRules);
        QVERIFY(incompatible(*rig.spectrum->analysisReport).isEmpty());
        QCOMPARE(rig.spectrum->analysisReport->compatibleFreeChannels(19.6).size(), 5);
    }
    DataFolder::setOverride(QString());
}

QTEST_GUILESS_MAIN(TestFreeChannelAnalysis)
#include "tst_free_channel_analysis.moc"
