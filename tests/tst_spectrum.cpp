// The spectrum scan: the grid, the tuning sequence of a sweep and its command limits, where
// samples go in the grid, where a sweep starts, where the receiver is left afterwards, the
// progress, the peaks and the tuning from the chart.

#include "protocol/receiver_texts.h"
#include "sim/sim_scenario.h"
#include "state/analysis_files.h"
#include "state/app_context.h"
#include "state/spectrum_peaks.h"
#include "state/spectrum_state.h"
#include "state_fixture.h"
#include "support/spectrum_fixture.h"

#include <QRegularExpression>

#include <map>

using namespace airdeck;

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
    std::shared_ptr<ChannelState> notifier;
    std::shared_ptr<SpectrumState> spectrum;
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
    void samplesGoToTheirSpotOnly();
    void continuousSweepWrapsAndMeasuresTheEnd_data();
    void continuousSweepWrapsAndMeasuresTheEnd();
    void receiverBackWhereItWas_data();
    void receiverBackWhereItWas();
    void progressOfASweep();
    void failedStepsAndAVanishedChannel();
    void restartedSweepReplacesTheStoppedOne();
    void peaks_data();
    void peaks();
    void peaksOfARecordedSweep();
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
    AppContext context;
    auto spectrum = SpectrumState::create(context.registry());
    spectrum->startFrequency = start;
    spectrum->endFrequency = end;
    spectrum->_createSpotList();
    QCOMPARE(spectrum->spotList.size(), count);
    if (count > 0) {
        QCOMPARE(spectrum->spotList.first(), QPointF(start, kUnmeasuredStrength));
        QCOMPARE(ReceiverTexts::toKHz(spectrum->spotList.last().x()), ReceiverTexts::toKHz(lastX));
        for (int i = 0; i < count; ++i) {
            // Exact whole kilohertz at every index, no drift over 19,281 spots.
            QCOMPARE(ReceiverTexts::toKHz(spectrum->spotList[i].x()), ReceiverTexts::toKHz(start) + 25 * i);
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
    for (const LogEvent &e : logs.events) {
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

void TestSpectrum::samplesGoToTheirSpotOnly()
{
    SpectrumRig rig(470.4); // 17 spots
    QVERIFY(rig.scanned);
    rig.setLevel(470.0, 12);
    rig.setLevel(470.1, 20);
    rig.setLevel(470.2, 31);
    rig.setLevel(470.3, -2); // stored as 0
    rig.setLevel(470.4, 15);
    QSignalSpy spy(rig.spectrum.get(), &SpectrumState::changed);
    QSignalSpy channelSpy(rig.notifier.get(), &ChannelState::changed);
    rig.run(false, 100);

    // A 100 kHz sweep measures every fourth spot; the spots between stay unmeasured (nothing
    // shows, or is written as, a level that was not measured there).
    const double u = kUnmeasuredStrength;
    const QList<double> expected{12, u, u, u, 20, u, u, u, 31, u, u, u, 0, u, u, u, 15};
    QCOMPARE(strengths(rig.spectrum->spotList), expected);
    for (int i = 0; i < rig.spectrum->spotList.size(); ++i) {
        QCOMPARE(ReceiverTexts::toKHz(rig.spectrum->spotList[i].x()), 470000 + 25 * i);
    }
    // The points file holds the five measurements.
    QCOMPARE(SpectrumPointsFile::fromSpots(rig.spectrum->spotList).size(), size_t(5));
    // Running, six samples (470.000 twice), finish: one notification per sample.
    QCOMPARE(spy.size(), 1 + 6 + 1);
    // The channel's tiles followed the sweep; at its end the receiver is back on its preset and
    // the cursor with it.
    QVERIFY(channelSpy.size() >= 6);
    QCOMPARE(rig.bench.receivers[1]->frequencyMHz(), 470.0);
    QVERIFY(!rig.bench.receivers[1]->settings().userDefinedFrequency);
    QVERIFY(!rig.notifier->isUserDefinedFrequency);
    QCOMPARE(rig.spectrum->currentFrequency, 470.0);
    QCOMPARE(rig.spectrum->currentStrength, 12.0);
    QCOMPARE(rig.spectrum->cursorIndex, 0);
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

// Where the receiver is when a sweep or an analysis ends: where it was before, unless the user
// tuned it since (then there), or the link was lost (then nothing is written at all).
void TestSpectrum::receiverBackWhereItWas_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<double>("before"); // a user frequency; 0 = on its preset 01-01 (470.000)
    QTest::addColumn<double>("after");  // where the receiver is at the end
    QTest::addColumn<bool>("preset");   // ... on a preset

    QTest::newRow("finished, from a preset") << "finished" << 0.0 << 470.0 << true;
    QTest::newRow("finished, from a user frequency") << "finished" << 470.275 << 470.275 << false;
    QTest::newRow("stopped") << "stopped" << 470.275 << 470.275 << false;
    QTest::newRow("continuous, stopped") << "continuous" << 470.125 << 470.125 << false;
    QTest::newRow("analysis") << "analysis" << 470.275 << 470.275 << false;
    QTest::newRow("tuned on purpose after a sweep") << "tuned after" << 470.275 << 470.15 << false;
    // Where the sweep was when the link went: checked in the case itself.
    QTest::newRow("link lost") << "link lost" << 470.275 << -1.0 << false;
}

void TestSpectrum::receiverBackWhereItWas()
{
    QFETCH(QString, how);
    QFETCH(double, before);
    QFETCH(double, after);
    QFETCH(bool, preset);
    SpectrumRig rig(470.4);
    QVERIFY(rig.scanned);
    if (before > 0) {
        QVERIFY(awaitTask(rig.notifier->setFrequency(before)));
    }
    QCOMPARE(rig.bench.receivers[1]->frequencyMHz(), before > 0 ? before : 470.0);
    rig.bench.bus->clearRequestLog();

    if (how == "finished") {
        rig.run(false, 25);
        QCOMPARE(rig.tunings().mid(0, 2), (QList<QByteArray>{"4970", "4970"})); // from the start of the range
    } else if (how == "stopped" || how == "continuous") {
        bool stopped = false;
        connect(rig.spectrum.get(), &SpectrumState::changed, this, [&] {
            const bool enough = how == "stopped"
                                    ? rig.spectrum->currentFrequency >= 470.2
                                    : rig.spectrum->passCount >= 2 && rig.spectrum->currentFrequency >= 470.1;
            if (!stopped && rig.spectrum->chartState == SpectrumChartState::running && enough) {
                stopped = true;
                rig.spectrum->stopSpectrum(rig.notifier);
            }
        });
        rig.run(how == "continuous", 25);
        disconnect(rig.spectrum.get(), nullptr, this, nullptr);
        QVERIFY(stopped);
        // A sweep run again starts at the range start (not where the stopped one was).
        rig.bench.bus->clearRequestLog();
        rig.run(false, 100);
        QCOMPARE(rig.tunings(), (QList<QByteArray>{"4970", "4970", "4974", "4978", "497C", "4980", unitsHex(after)}));
    } else if (how == "analysis") {
        awaitTask(rig.spectrum->setAnalysisGroup(1));
        QCOMPARE(rig.spectrum->maxChannel, 1);
        QVERIFY(awaitTask(rig.spectrum->analyzeFreeChannels(rig.notifier, rig.bench.context().values().busyAddress),
                          30000));
        QVERIFY(rig.bench.count("#01D0101") >= 1); // it measured on the group's channel
    } else if (how == "tuned after") {
        rig.run(false, 25);
        QCOMPARE(rig.bench.receivers[1]->frequencyMHz(), before);
        // The user taps a spot: the receiver goes there, and a later sweep brings it back there.
        awaitTask(rig.spectrum->trySelectFrequency(after));
        QCOMPARE(rig.bench.receivers[1]->frequencyMHz(), after);
        rig.run(false, 50);
        QCOMPARE(rig.tunings().last(), unitsHex(after));
    } else if (how == "link lost") {
        // The adapter is pulled during the sweep and put back: the sweep stops, and nothing is
        // written to put the receiver back (the link it ran on is gone).
        bool pulled = false;
        connect(rig.spectrum.get(), &SpectrumState::changed, this, [&] {
            if (!pulled && rig.spectrum->currentFrequency >= 470.1) {
                pulled = true;
                rig.bench.bus->unplug();
                rig.bench.bus->plugIn();
            }
        });
        rig.run(false, 25);
        disconnect(rig.spectrum.get(), nullptr, this, nullptr);
        QVERIFY(pulled);
        spinFor(200);
        const QList<QByteArray> writes = rig.bench.requests("#");
        QVERIFY(!writes.isEmpty());
        QVERIFY(writes.last() != QByteArray("#01E4980")); // it did not run on to the range end
        QCOMPARE(rig.bench.count("#01D"), 0);
        QVERIFY(rig.spectrum->endedByLinkLoss);
        after = rig.bench.receivers[1]->frequencyMHz();
        QCOMPARE(writes.last(), QByteArray("#01E") + unitsHex(after)); // left on the last step
    }
    QCOMPARE(rig.spectrum->chartState, how == "analysis" ? SpectrumChartState::none : SpectrumChartState::finish);
    QCOMPARE(rig.bench.receivers[1]->frequencyMHz(), after);
    QCOMPARE(!rig.bench.receivers[1]->settings().userDefinedFrequency, preset);
    if (how != "link lost") {
        // The state shows where the receiver is; so does the spectrum's readout.
        QCOMPARE(rig.notifier->frequency, after);
        QCOMPARE(rig.notifier->isUserDefinedFrequency, !preset);
        if (how != "analysis") {
            QCOMPARE(rig.spectrum->currentFrequency, after);
        }
    }
}

void TestSpectrum::progressOfASweep()
{
    SpectrumRig rig(470.4);
    QVERIFY(rig.scanned);
    rig.bench.bus->faults().replyDelayMs = 5;
    struct Seen {
        int pass;
        double progress;
        int secondsLeft;
    };
    QList<Seen> seen;
    connect(rig.spectrum.get(), &SpectrumState::changed, this, [&] {
        if (rig.spectrum->chartState == SpectrumChartState::running && rig.spectrum->passCount > 0) {
            seen << Seen{rig.spectrum->passCount, rig.spectrum->sweepProgress, rig.spectrum->secondsLeft};
        }
    });
    rig.run(false, 100);
    disconnect(rig.spectrum.get(), nullptr, this, nullptr);
    // Single: one pass, from 0 to 1 in steps of a quarter; the time left is known after a few
    // samples and counts down to 0.
    QCOMPARE(seen.size(), 6);
    QCOMPARE(seen.first().progress, 0.0);
    QCOMPARE(seen.last().progress, 1.0);
    QCOMPARE(seen[3].progress, 0.5);
    for (const Seen &s : seen) {
        QCOMPARE(s.pass, 1);
    }
    QCOMPARE(seen[1].secondsLeft, -1);
    QVERIFY(seen[2].secondsLeft >= 0);
    QCOMPARE(seen.last().secondsLeft, 0);

    // Continuous: the passes count up.
    seen.clear();
    connect(rig.spectrum.get(), &SpectrumState::changed, this, [&] {
        if (rig.spectrum->chartState == SpectrumChartState::running && rig.spectrum->passCount > 0) {
            seen << Seen{rig.spectrum->passCount, rig.spectrum->sweepProgress, rig.spectrum->secondsLeft};
            if (rig.spectrum->passCount >= 3) {
                rig.spectrum->stopSpectrum(rig.notifier);
            }
        }
    });
    rig.run(true, 125);
    disconnect(rig.spectrum.get(), nullptr, this, nullptr);
    QVERIFY(!seen.isEmpty());
    QCOMPARE(seen.first().pass, 1);
    QCOMPARE(seen.last().pass, 3);
    for (const Seen &s : seen) {
        QCOMPARE(s.secondsLeft, -1); // no end to count down to
    }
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
    rig.bench.wireless().clearScanResult();
    QVERIFY(rig.notifier->weakVokraChannel.expired());
    rig.bench.bus->clearRequestLog();
    QSignalSpy spy(rig.spectrum.get(), &SpectrumState::changed);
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
    QTest::addColumn<QList<double>>("levels"); // one spot every 25 kHz
    QTest::addColumn<QList<int>>("peaks");     // weakest first

    const double u = kUnmeasuredStrength;
    QTest::newRow("noise bumps are no peaks") << QList<double>{8, 9, 8, 10, 8, 9, 8} << QList<int>{};
    QTest::newRow("6 dB above the median") << QList<double>{8, 8, 14, 8, 8} << QList<int>{2};
    QTest::newRow("5.9 dB is not enough") << QList<double>{8, 8, 13.9, 8, 8} << QList<int>{};
    QTest::newRow("one carrier, one peak at its strongest point")
        << QList<double>{8, 8, 20, 24, 22, 8, 8} << QList<int>{3};
    QTest::newRow("a flat top at its left edge") << QList<double>{8, 8, 20, 20, 8, 8, 8} << QList<int>{2};
    QTest::newRow("weakest first") << QList<double>{8, 30, 8, 8, 20, 8, 8, 8, 40, 8} << QList<int>{4, 1, 8};
    QTest::newRow("unmeasured spots take no part") << QList<double>{u, u, 8, u, 30, u, 8, u} << QList<int>{4};
    QTest::newRow("a wide block is no peak") << QList<double>{30, 30, 31, 30, 30, 30, 8} << QList<int>{};
    QTest::newRow("nothing measured") << QList<double>{u, u, u, u} << QList<int>{};
    QTest::newRow("apart by more than 250 kHz: two carriers")
        << QList<double>{8, 8, 20, u, u, u, u, u, u, u, u, u, u, u, 22, 8, 8} << QList<int>{2, 14};
    QTest::newRow("apart by 250 kHz: one carrier")
        << QList<double>{8, 8, 20, u, u, u, u, u, u, u, u, u, 22, 8, 8} << QList<int>{12};
}

void TestSpectrum::peaks()
{
    QFETCH(QList<double>, levels);
    QFETCH(QList<int>, peaks);
    AppContext context;
    auto spectrum = SpectrumState::create(context.registry());
    for (int i = 0; i < levels.size(); ++i) {
        spectrum->spotList << QPointF(470.0 + 0.025 * i, levels[i]);
    }
    spectrum->_updatePeakIndexMap();
    QCOMPARE(spectrum->peakIndexList, peaks);
    QCOMPARE(spectrumPeakIndexes(spectrum->spotList), peaks);
}

// The rule on a sweep of the demo installation's air (noise, four TV multiplexes, microphones,
// an intercom, an in-ear transmitter, a noisy lighting desk): a peak on every narrow carrier in
// the range and nowhere else; the 8 MHz multiplexes, and the ripple on them, give none. The
// median is taken over the 2 MHz around each point: a carrier on top of a multiplex counts when
// it stands 6 dB above the multiplex.
void TestSpectrum::peaksOfARecordedSweep()
{
    QString error;
    std::optional<SimScenario> demo = SimScenario::load(SimScenario::demoPath(), &error);
    QVERIFY2(demo, qPrintable(error));
    SimRfEnvironment &air = demo->environment;
    air.setClock([] { return qint64(0); });
    QList<QPointF> spots;
    for (qint64 khz = 470000; khz <= 638000; khz += 25) {
        spots << QPointF(double(khz) / 1000.0, std::max(0.0, air.readLevelDbuv(double(khz) / 1000.0)));
    }
    QList<double> carriers; // the narrow ones on air now
    for (const SimMicrophone &m : air.microphones) {
        if (m.schedule.isActiveAt(0) && m.frequencyMHz >= 470 && m.frequencyMHz <= 638) {
            carriers << m.frequencyMHz;
        }
    }
    for (const SimRogue &r : air.rogues) {
        if (r.schedule.isActiveAt(0) && r.frequencyMHz >= 470 && r.frequencyMHz <= 638) {
            carriers << r.frequencyMHz;
        }
    }
    QVERIFY(carriers.size() >= 8);
    const QList<int> peaks = spectrumPeakIndexes(spots);
    QStringList found;
    for (const int i : peaks) {
        found << ReceiverTexts::mhzText(spots[i].x());
    }
    // Every peak is on a carrier (within the width of the widest, the lighting desk's 600 kHz) ...
    for (const int i : peaks) {
        const double f = spots[i].x();
        const bool onCarrier =
            std::any_of(carriers.begin(), carriers.end(), [f](double c) { return std::abs(c - f) <= 0.3; });
        QVERIFY2(onCarrier, qPrintable(QStringLiteral("%1 is no carrier; peaks: %2").arg(f).arg(found.join(' '))));
    }
    // ... and every carrier has its one peak.
    for (const double c : carriers) {
        const auto n =
            std::count_if(peaks.begin(), peaks.end(), [&](int i) { return std::abs(spots[i].x() - c) <= 0.3; });
        QVERIFY2(n == 1,
                 qPrintable(QStringLiteral("carrier %1: %2 peaks; peaks: %3").arg(c).arg(n).arg(found.join(' '))));
    }
    // The strongest first when walked from the end: the lead vocal at 46 dBuV.
    QVERIFY(spots[peaks.last()].y() >= 45);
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
    // The median of the five levels is 10: the 30 and the 20 stand out, the 10 does not.
    QCOMPARE(rig.spectrum->peakIndexList, (QList<int>{4, 2}));

    // Top, then next twice: 30, 20 and the strongest again; each tunes the receiver.
    const QList<QPair<int, double>> walk{{2, 470.05}, {4, 470.1}, {2, 470.05}};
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
        QCOMPARE(ReceiverTexts::toKHz(rig.notifier->frequency), ReceiverTexts::toKHz(s.frequency));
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
    QSignalSpy spy(rig.spectrum.get(), &SpectrumState::changed);
    awaitTask(rig.spectrum->selectSpotOnChart(9));
    awaitTask(rig.spectrum->selectFrequency(470.3125));
    QCOMPARE(rig.spectrum->cursorIndex, 3);
    QCOMPARE(rig.spectrum->currentFrequency, 470.075);
    QCOMPARE(spy.size(), 0);

    // No channel state for the address: a warning, nothing else.
    auto unbound = rig.bench.registry().spectrumHolder(40)->read();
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
    connect(rig.spectrum.get(), &SpectrumState::changed, this, [&] { cursors << rig.spectrum->cursorIndex; });
    rig.run(false, 25);
    disconnect(rig.spectrum.get(), nullptr, this, nullptr);
    // Running (cursor still kept), six samples, finish: with the receiver back on 470.050, where
    // the peak walk had tuned it.
    QCOMPARE(cursors, (QList<int>{2, 0, 0, 1, 2, 3, 4, 2}));
    QCOMPARE(rig.bench.receivers[1]->frequencyMHz(), 470.05);
}

QTEST_GUILESS_MAIN(TestSpectrum)
#include "tst_spectrum.moc"
