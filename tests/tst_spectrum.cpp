// The spectrum scan: the grid, the tuning sequence of a sweep and its command limits, how samples
// fill the grid, where a new sweep starts, the peaks and the tuning from the chart.

#include "providers/freq_spectrum_notifier.h"
#include "state_fixture.h"
#include "support/spectrum_fixture.h"
#include "utils/vokra_helper.h"

#include <QRegularExpression>

#include <map>

namespace {

// Calibration that makes the level arithmetic exact: dBµV = raw − 4 on both antennas.
constexpr int kRawOffset = 4;

QByteArray unitsHex(double mhz)
{
    return QByteArray::number(simUnitsFromMHz(mhz), 16).toUpper();
}

// A QAV-7 at address 01 with the range 470.000 MHz to the given end, whose tuning replies carry
// the levels of a table (noise of 8 dBµV elsewhere), or no reply at all while silent.
class SpectrumRig {
public:
    explicit SpectrumRig(double endMHz)
    {
        bench.add(SimFamily::qav7, 1, [endMHz](SimChannelConfig &c) {
            c.startUnits = simUnitsFromMHz(470.0);
            c.maxUserChannel = simUnitsFromMHz(endMHz) - c.startUnits;
            c.presets = {{c.startUnits}};
            c.initial.frequencyUnits = c.startUnits;
            c.vtaMin = c.vtbMin = 10;
            c.vtaMax = c.vtbMax = 44;
        });
        bench.hook(1, [this](const QByteArray &line) -> std::optional<std::optional<QByteArray>> {
            if (!line.startsWith("#01E")) {
                return std::nullopt;
            }
            if (silentTuning) {
                return std::optional<std::optional<QByteArray>>(std::in_place, std::nullopt);
            }
            bool ok = false;
            const int units = line.mid(4).toInt(&ok, 16);
            if (!ok) {
                return std::nullopt;
            }
            // Let the receiver store the frequency, then answer with the table's level.
            bench.receivers[1]->respond(line);
            const auto it = levels.find(units);
            const double dbuv = it != levels.end() ? it->second : 8.0;
            const int raw = int(dbuv) + kRawOffset;
            return std::optional<std::optional<QByteArray>>(std::in_place, levelReplyQav7(0, raw, raw - 1, 10));
        });
        const SpectrumStates states = scanForSpectrum(bench, 1);
        scanned = states.scanned;
        notifier = states.notifier;
        spectrum = states.spectrum;
        bench.bus->clearRequestLog();
    }

    void setLevel(double mhz, double dbuv) { levels[simUnitsFromMHz(mhz)] = dbuv; }

    // The payloads of the tuning requests seen, in order.
    QList<QByteArray> tunings() const
    {
        QList<QByteArray> list;
        for (const QByteArray &line : bench.requests("#01E")) {
            list << line.mid(4);
        }
        return list;
    }

    void run(bool continuous, int step) { awaitTask(spectrum->runSpectrum(notifier, continuous, step), 60000); }

    ReceiverBench bench;
    std::map<int, double> levels;
    bool silentTuning = false;
    bool scanned = false;
    std::shared_ptr<VokraChannelNotifier> notifier;
    std::shared_ptr<FreqSpectrumNotifier> spectrum;
};

QList<double> strengths(const QList<QPointF> &spots)
{
    QList<double> list;
    for (const QPointF &p : spots) {
        list << p.y();
    }
    return list;
}

} // namespace

class TestSpectrum : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void gridCoversTheRangeEvery25kHz_data();
    void gridCoversTheRangeEvery25kHz();
    void sweepTuningSequenceAndLimits_data();
    void sweepTuningSequenceAndLimits();
    void samplesFillTheGridInPlace();
    void continuousSweepWrapsAndMeasuresTheEnd_data();
    void continuousSweepWrapsAndMeasuresTheEnd();
    void stoppedSweepResumesWhereItStopped();
    void sweepStartsAtASelectedFrequency();
    void failedStepsAndAVanishedChannel();
    void restartedSweepReplacesTheStoppedOne();
    void peaks_data();
    void peaks();
    void peakWalking();
    void selectionSnapsToTheGrid();
    void refusedSelectionKeepsTheCursor();
    void clearKeepsTheCursorUntilTheNextSample();
};

void TestSpectrum::gridCoversTheRangeEvery25kHz_data()
{
    QTest::addColumn<double>("start");
    QTest::addColumn<double>("end");
    QTest::addColumn<int>("count");
    QTest::addColumn<double>("lastX");

    QTest::newRow("470.000-470.100") << 470.0 << 470.1 << 5 << 470.1;
    QTest::newRow("full band") << 470.0 << 952.0 << 19281 << 952.0;
    QTest::newRow("off-grid end") << 470.0 << 470.110 << 5 << 470.1;
    QTest::newRow("single frequency") << 500.0 << 500.0 << 1 << 500.0;
    QTest::newRow("no range known") << 0.0 << 0.0 << 0 << 0.0;
    QTest::newRow("reversed range") << 500.0 << 490.0 << 0 << 0.0;
}

void TestSpectrum::gridCoversTheRangeEvery25kHz()
{
    QFETCH(double, start);
    QFETCH(double, end);
    QFETCH(int, count);
    QFETCH(double, lastX);
    auto spectrum = FreqSpectrumNotifier::create();
    spectrum->startFrequency = start;
    spectrum->endFrequency = end;
    spectrum->_createSpotList();
    QCOMPARE(spectrum->spotList.size(), count);
    if (count > 0) {
        QCOMPARE(spectrum->spotList.first(), QPointF(start, kUnmeasuredStrength));
        QCOMPARE(VokraHelper::toKHz(spectrum->spotList.last().x()), VokraHelper::toKHz(lastX));
        for (int i = 0; i < count; ++i) {
            // Exact whole kilohertz at every index, no drift over 19,281 spots.
            QCOMPARE(VokraHelper::toKHz(spectrum->spotList[i].x()), VokraHelper::toKHz(start) + 25 * i);
            QCOMPARE(spectrum->spotList[i].y(), kUnmeasuredStrength);
        }
    }
}

// With a receiver that never answers, every step of the sweep is a timeout whose warning names
// the command limit: the frequencies and the limits of the whole sequence.
void TestSpectrum::sweepTuningSequenceAndLimits_data()
{
    QTest::addColumn<int>("step");
    QTest::addColumn<QStringList>("expected"); // payload@limit

    QTest::newRow("25 kHz") << 25 << QStringList{"4970@150", "4970@80", "4971@80", "4972@80", "4973@80", "4974@80"};
    QTest::newRow("50 kHz") << 50 << QStringList{"4970@150", "4970@80", "4972@80", "4974@80"};
    QTest::newRow("100 kHz lands on the end") << 100 << QStringList{"4970@150", "4970@80", "4974@80"};
    QTest::newRow("125 kHz measures the end") << 125 << QStringList{"4970@150", "4970@80", "4974@80"};
}

void TestSpectrum::sweepTuningSequenceAndLimits()
{
    QFETCH(int, step);
    QFETCH(QStringList, expected);
    SpectrumRig rig(470.1);
    QVERIFY(rig.scanned);
    QCOMPARE(rig.spectrum->spotList.size(), 5);
    rig.silentTuning = true;
    LogCapture logs;
    rig.run(false, step);

    const QRegularExpression limitPattern(QStringLiteral("no complete reply from 01 within (\\d+) ms"));
    QStringList limits;
    for (const XoLogEvent &e : logs.events) {
        const auto match = limitPattern.match(e.message);
        if (match.hasMatch()) {
            limits << match.captured(1);
        }
    }
    const QList<QByteArray> tunings = rig.tunings();
    QCOMPARE(tunings.size(), limits.size());
    QStringList seen;
    for (int i = 0; i < tunings.size(); ++i) {
        seen << QString::fromLatin1(tunings[i]) + QLatin1Char('@') + limits[i];
    }
    QCOMPARE(seen, expected);
    QVERIFY(logs.contains(QStringLiteral("01 scanSpectrum from 470000 to 470100, step = %1 kHz").arg(step)));
    QCOMPARE(rig.spectrum->chartState, SpectrumChartState::finish);
    QVERIFY(!rig.notifier->isScanningSpectrum);
    // No answer, no sample.
    QCOMPARE(strengths(rig.spectrum->spotList), QList<double>(5, kUnmeasuredStrength));
}

void TestSpectrum::samplesFillTheGridInPlace()
{
    SpectrumRig rig(470.4); // 17 spots
    QVERIFY(rig.scanned);
    rig.setLevel(470.0, 12);
    rig.setLevel(470.1, 20);
    rig.setLevel(470.2, 31);
    rig.setLevel(470.3, -2); // stored as 0
    rig.setLevel(470.4, 15);
    QSignalSpy spy(rig.spectrum.get(), &FreqSpectrumNotifier::changed);
    QSignalSpy channelSpy(rig.notifier.get(), &VokraChannelNotifier::changed);
    rig.run(false, 100);

    const QList<double> expected{12, 12, 12, 12, 20, 20, 20, 20, 31, 31, 31, 31, 0, 0, 0, 0, 15};
    QCOMPARE(strengths(rig.spectrum->spotList), expected);
    // The filled points keep their own grid frequency.
    for (int i = 0; i < rig.spectrum->spotList.size(); ++i) {
        QCOMPARE(VokraHelper::toKHz(rig.spectrum->spotList[i].x()), 470000 + 25 * i);
    }
    // Running, six samples (470.000 twice), finish: one notification per sample.
    QCOMPARE(spy.size(), 1 + 6 + 1);
    QCOMPARE(rig.spectrum->currentFrequency, 470.4);
    QCOMPARE(rig.spectrum->currentStrength, 15.0);
    QCOMPARE(rig.spectrum->cursorIndex, 16);
    // The channel's tiles follow the sweep: the receiver stays on the last frequency scanned.
    QVERIFY(channelSpy.size() >= 6);
    QCOMPARE(rig.notifier->frequency, 470.4);
    QVERIFY(rig.notifier->isUserDefinedFrequency);
    QCOMPARE(rig.bench.receivers[1]->frequencyMHz(), 470.4);
    // Peaks of the finished sweep, weakest first: each plateau that is higher than the point
    // before it counts once, at its left edge; the end counts when it rises.
    QCOMPARE(rig.spectrum->peakIndexList, (QList<int>{16, 4, 8}));
}

void TestSpectrum::continuousSweepWrapsAndMeasuresTheEnd_data()
{
    QTest::addColumn<int>("step");
    QTest::addColumn<QList<QByteArray>>("pass"); // the tunings of one pass

    QTest::newRow("50 kHz") << 50 << QList<QByteArray>{"4970", "4970", "4972", "4974"};
    QTest::newRow("125 kHz") << 125 << QList<QByteArray>{"4970", "4970", "4974"};
}

void TestSpectrum::continuousSweepWrapsAndMeasuresTheEnd()
{
    QFETCH(int, step);
    QFETCH(QList<QByteArray>, pass);
    SpectrumRig rig(470.1);
    QVERIFY(rig.scanned);
    auto task = rig.spectrum->runSpectrum(rig.notifier, true, step);
    QTRY_VERIFY_WITH_TIMEOUT(rig.tunings().size() >= 3 * pass.size(), 20000);
    QCOMPARE(rig.spectrum->chartState, SpectrumChartState::running);
    rig.spectrum->stopSpectrum(rig.notifier);
    awaitTask(std::move(task));
    QCOMPARE(rig.spectrum->chartState, SpectrumChartState::finish);

    const QList<QByteArray> tunings = rig.tunings();
    for (int i = 0; i < tunings.size(); ++i) {
        QCOMPARE(tunings[i], pass[i % pass.size()]);
    }
    // Stopped after the step in progress: nothing is tuned afterwards.
    const int count = int(tunings.size());
    spinFor(200);
    QCOMPARE(rig.tunings().size(), count);
    QVERIFY(!rig.notifier->isScanningSpectrum);
}

void TestSpectrum::stoppedSweepResumesWhereItStopped()
{
    SpectrumRig rig(470.4);
    QVERIFY(rig.scanned);
    bool stopRequested = false;
    connect(rig.spectrum.get(), &FreqSpectrumNotifier::changed, this, [&] {
        if (!stopRequested && rig.spectrum->currentFrequency >= 470.2) {
            stopRequested = true;
            rig.spectrum->stopSpectrum(rig.notifier);
        }
    });
    rig.run(false, 25);
    disconnect(rig.spectrum.get(), nullptr, this, nullptr);
    QVERIFY(stopRequested);
    const double stoppedAt = rig.spectrum->currentFrequency;
    QVERIFY(stoppedAt >= 470.2 && stoppedAt < 470.4);
    const QByteArray lastTuned = rig.tunings().last();
    QCOMPARE(lastTuned, unitsHex(stoppedAt));
    QCOMPARE(rig.spectrum->chartState, SpectrumChartState::finish);

    // Run again: it starts where the first one stopped and goes to the end.
    rig.bench.bus->clearRequestLog();
    rig.run(false, 25);
    QList<QByteArray> tunings = rig.tunings();
    QCOMPARE(tunings.first(), unitsHex(stoppedAt));
    QCOMPARE(tunings.last(), unitsHex(470.4));
    QCOMPARE(rig.spectrum->currentFrequency, 470.4);

    // It reached the end: the next sweep starts at the range start.
    rig.bench.bus->clearRequestLog();
    rig.run(false, 100);
    tunings = rig.tunings();
    QCOMPARE(tunings, (QList<QByteArray>{"4970", "4970", "4974", "4978", "497C", "4980"}));
}

void TestSpectrum::sweepStartsAtASelectedFrequency()
{
    SpectrumRig rig(470.4);
    QVERIFY(rig.scanned);
    awaitTask(rig.spectrum->trySelectFrequency(470.3));
    QCOMPARE(rig.spectrum->currentFrequency, 470.3);
    rig.bench.bus->clearRequestLog();
    rig.run(false, 50);
    QCOMPARE(rig.tunings(), (QList<QByteArray>{"497C", "497C", "497E", "4980"}));
    // Samples accumulate across runs: what the second sweep did not reach stays unmeasured.
    QCOMPARE(rig.spectrum->spotList[0].y(), kUnmeasuredStrength);
    QCOMPARE(rig.spectrum->spotList[12].y(), 8.0);
}

void TestSpectrum::failedStepsAndAVanishedChannel()
{
    SpectrumRig rig(470.1);
    QVERIFY(rig.scanned);
    // Every other frequency gets no answer: no sample there, the sweep goes on.
    rig.bench.hook(1, [inner = rig.bench.hooks[1]](const QByteArray &line) {
        if (line == "#01E4971" || line == "#01E4973") {
            return std::optional<std::optional<QByteArray>>(std::in_place, std::nullopt);
        }
        return inner(line);
    });
    rig.setLevel(470.05, 20);
    rig.run(false, 25);
    QCOMPARE(strengths(rig.spectrum->spotList), (QList<double>{8, kUnmeasuredStrength, 20, kUnmeasuredStrength, 8}));

    // The receivers are forgotten (a new scan): the scan ends at once, the picture finishes.
    VokraWirelessSystem::clearScanResult();
    QVERIFY(rig.notifier->weakVokraChannel.expired());
    rig.bench.bus->clearRequestLog();
    QSignalSpy spy(rig.spectrum.get(), &FreqSpectrumNotifier::changed);
    rig.run(false, 25);
    QVERIFY(rig.tunings().isEmpty());
    QCOMPARE(rig.spectrum->chartState, SpectrumChartState::finish);
    QCOMPARE(spy.size(), 2); // running, finish

    // No channel state at all: nothing runs.
    awaitTask(rig.spectrum->runSpectrum(nullptr, false, 25));
    QCOMPARE(spy.size(), 2);
}

// A sweep started again while the stopped one still waits for its last step: the old loop ends
// quietly and the new one tunes alone.
void TestSpectrum::restartedSweepReplacesTheStoppedOne()
{
    SpectrumRig rig(470.4);
    QVERIFY(rig.scanned);
    rig.bench.bus->faults().replyDelayMs = 20;
    auto first = rig.spectrum->runSpectrum(rig.notifier, false, 25);
    QTRY_VERIFY_WITH_TIMEOUT(rig.tunings().size() >= 4, 10000);
    rig.spectrum->stopSpectrum(rig.notifier);
    // The first loop is still in its step: start over at once.
    rig.spectrum->currentFrequency = 0;
    rig.bench.bus->clearRequestLog();
    auto second = rig.spectrum->runSpectrum(rig.notifier, false, 100);
    awaitTask(std::move(second), 20000);
    awaitTask(std::move(first), 20000);
    QList<QByteArray> tunings = rig.tunings();
    // At most the step in flight of the first loop precedes the second sweep's own sequence.
    const QList<QByteArray> own{"4970", "4970", "4974", "4978", "497C", "4980"};
    QVERIFY2(tunings.size() == own.size() || tunings.size() == own.size() + 1, tunings.join(' ').constData());
    QCOMPARE(tunings.mid(tunings.size() - own.size()), own);
    QVERIFY(!rig.notifier->isScanningSpectrum);
    QCOMPARE(rig.spectrum->chartState, SpectrumChartState::finish);
}

void TestSpectrum::peaks_data()
{
    QTest::addColumn<QList<double>>("levels");
    QTest::addColumn<QList<int>>("peaks"); // weakest first

    const double u = kUnmeasuredStrength;
    QTest::newRow("1-5-5-2: one flat top, at its left edge") << QList<double>{1, 5, 5, 2} << QList<int>{1};
    QTest::newRow("both edges") << QList<double>{5, 1, 3} << QList<int>{2, 0};
    QTest::newRow("flat edges are no peaks") << QList<double>{4, 4, 1, 1} << QList<int>{};
    QTest::newRow("weakest first") << QList<double>{0, 10, 0, 30, 0, 20, 0} << QList<int>{1, 5, 3};
    QTest::newRow("unmeasured never") << QList<double>{u, u, u, u} << QList<int>{};
    QTest::newRow("next to unmeasured") << QList<double>{u, 7, u, 0, u} << QList<int>{3, 1};
    QTest::newRow("rising to the end") << QList<double>{1, 2, 3} << QList<int>{2};
}

void TestSpectrum::peaks()
{
    QFETCH(QList<double>, levels);
    QFETCH(QList<int>, peaks);
    auto spectrum = FreqSpectrumNotifier::create();
    for (int i = 0; i < levels.size(); ++i) {
        spectrum->spotList << QPointF(470.0 + 0.025 * i, levels[i]);
    }
    spectrum->_updatePeakIndexMap();
    QCOMPARE(spectrum->peakIndexList, peaks);

    // Fewer than three spots leave the list as it was.
    spectrum->spotList = {QPointF(470.0, 9), QPointF(470.025, 1)};
    spectrum->_updatePeakIndexMap();
    QCOMPARE(spectrum->peakIndexList, peaks);
}

void TestSpectrum::peakWalking()
{
    SpectrumRig rig(470.1);
    QVERIFY(rig.scanned);
    rig.setLevel(470.0, 10);
    rig.setLevel(470.025, 0);
    rig.setLevel(470.05, 30);
    rig.setLevel(470.075, 0);
    rig.setLevel(470.1, 20);
    rig.run(false, 25);
    QCOMPARE(rig.spectrum->peakIndexList, (QList<int>{0, 4, 2}));

    // Top, then next three times: 30, 20, 10 and the strongest again; each tunes the receiver.
    const QList<QPair<int, double>> walk{{2, 470.05}, {4, 470.1}, {0, 470.0}, {2, 470.05}};
    for (int step = 0; step < walk.size(); ++step) {
        if (step == 0) {
            awaitTask(rig.spectrum->goTopPeak());
        } else {
            awaitTask(rig.spectrum->goNextPeak());
        }
        QCOMPARE(rig.spectrum->cursorIndex, walk[step].first);
        QCOMPARE(rig.spectrum->currentFrequency, walk[step].second);
        QCOMPARE(rig.spectrum->currentStrength, rig.spectrum->spotList[walk[step].first].y());
        QCOMPARE(rig.bench.receivers[1]->frequencyMHz(), walk[step].second);
    }

    // Selecting the spot already selected sends nothing.
    rig.bench.bus->clearRequestLog();
    LogCapture logs;
    awaitTask(rig.spectrum->selectSpotOnChart(2));
    QVERIFY(rig.tunings().isEmpty());
    QVERIFY(logs.contains(QStringLiteral("selectSpotOnChart - cursor Index Not Change : 2")));

    // Without peaks nothing is tuned.
    rig.spectrum->peakIndexList.clear();
    awaitTask(rig.spectrum->goTopPeak());
    awaitTask(rig.spectrum->goNextPeak());
    QVERIFY(rig.tunings().isEmpty());
    QCOMPARE(logs.count(QStringLiteral("1 peaks is empty")), 2);
}

void TestSpectrum::selectionSnapsToTheGrid()
{
    SpectrumRig rig(470.4);
    QVERIFY(rig.scanned);
    rig.setLevel(470.1, 25);
    rig.run(false, 25);
    const QList<double> expectedIdle = strengths(rig.spectrum->spotList);

    struct Step {
        QString action;
        double argument;
        int cursor;
        double frequency;
        double strength;
    };
    const QList<Step> steps{
        {"try", 470.1, 4, 470.1, 25},                     // on the grid: the spot, its level
        {"right", 100, 8, 470.2, 8},                      // one 100 kHz step up, onto the grid
        {"left", 25, 7, 470.175, 8},                      // one 25 kHz step down
        {"try", 470.01, -1, 470.01, kUnmeasuredStrength}, // off the grid: no spot, level unknown
        {"try", 480.0, 16, 470.4, 8},                     // above the range: clamped to its end
        {"try", 460.0, 0, 470.0, 8},                      // below: clamped to its start
    };
    for (const Step &s : steps) {
        if (s.action == "try") {
            awaitTask(rig.spectrum->trySelectFrequency(s.argument));
        } else if (s.action == "right") {
            awaitTask(rig.spectrum->goRightFrequency(int(s.argument)));
        } else {
            awaitTask(rig.spectrum->goLeftFrequency(int(s.argument)));
        }
        QCOMPARE(rig.spectrum->cursorIndex, s.cursor);
        QCOMPARE(rig.spectrum->currentFrequency, s.frequency);
        QCOMPARE(rig.spectrum->currentStrength, s.strength);
        QCOMPARE(VokraHelper::toKHz(rig.notifier->frequency), VokraHelper::toKHz(s.frequency));
    }
    // Selecting never changes the measurements.
    QCOMPARE(strengths(rig.spectrum->spotList), expectedIdle);

    // The same off-grid frequency again: nothing is sent.
    awaitTask(rig.spectrum->selectFrequency(470.01));
    rig.bench.bus->clearRequestLog();
    awaitTask(rig.spectrum->trySelectFrequency(470.01));
    QVERIFY(rig.tunings().isEmpty());
}

void TestSpectrum::refusedSelectionKeepsTheCursor()
{
    SpectrumRig rig(470.4);
    QVERIFY(rig.scanned);
    rig.run(false, 25);
    awaitTask(rig.spectrum->selectSpotOnChart(3));
    QCOMPARE(rig.spectrum->cursorIndex, 3);
    rig.silentTuning = true;
    QSignalSpy spy(rig.spectrum.get(), &FreqSpectrumNotifier::changed);
    awaitTask(rig.spectrum->selectSpotOnChart(9));
    awaitTask(rig.spectrum->selectFrequency(470.3125));
    QCOMPARE(rig.spectrum->cursorIndex, 3);
    QCOMPARE(rig.spectrum->currentFrequency, 470.075);
    QCOMPARE(spy.size(), 0);

    // No channel state for the address: a warning, nothing else.
    auto unbound = VokraProviders::getSpectrumProvider(40)->read();
    awaitTask(unbound->initWithAddress(40));
    unbound->startFrequency = 470.0;
    unbound->endFrequency = 470.1;
    unbound->_createSpotList();
    LogCapture logs;
    awaitTask(unbound->selectSpotOnChart(2));
    QCOMPARE(unbound->cursorIndex, -1);
    QVERIFY(logs.contains(QStringLiteral("40 select frequency 470.050 - no channel state")));
}

void TestSpectrum::clearKeepsTheCursorUntilTheNextSample()
{
    SpectrumRig rig(470.1);
    QVERIFY(rig.scanned);
    rig.setLevel(470.05, 30);
    rig.run(false, 25);
    awaitTask(rig.spectrum->goTopPeak());
    QCOMPARE(rig.spectrum->cursorIndex, 2);
    const QList<int> peaks = rig.spectrum->peakIndexList;

    LogCapture logs;
    rig.spectrum->clearSpectrum();
    QVERIFY(logs.contains(QStringLiteral("1 clearSpectrum")));
    QCOMPARE(rig.spectrum->chartState, SpectrumChartState::none);
    QCOMPARE(strengths(rig.spectrum->spotList), QList<double>(5, kUnmeasuredStrength));
    QCOMPARE(rig.spectrum->currentFrequency, 0.0);
    QCOMPARE(rig.spectrum->currentStrength, kUnmeasuredStrength);
    QCOMPARE(rig.spectrum->elapsedSeconds, 0);
    QCOMPARE(rig.spectrum->cursorIndex, 2);
    QCOMPARE(rig.spectrum->peakCursor, 0);
    QCOMPARE(rig.spectrum->peakIndexList, peaks);

    // The next sample moves the cursor; a cleared picture starts at the range start.
    QList<int> cursors;
    connect(rig.spectrum.get(), &FreqSpectrumNotifier::changed, this, [&] { cursors << rig.spectrum->cursorIndex; });
    rig.run(false, 25);
    disconnect(rig.spectrum.get(), nullptr, this, nullptr);
    // Running (cursor still kept), six samples, finish.
    QCOMPARE(cursors, (QList<int>{2, 0, 0, 1, 2, 3, 4, 4}));
}

QTEST_GUILESS_MAIN(TestSpectrum)
#include "tst_spectrum.moc"
