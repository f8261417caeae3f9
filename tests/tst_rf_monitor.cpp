// The RF monitor: one or two series by family, levels never below 0, the 30-second pruning in
// batches (on an injected clock), the selection, stopping and clearing.

#include "state/app_context.h"
#include "state/rf_monitor_state.h"
#include "state_fixture.h"
#include "support/sim_calibration.h"

#include <deque>

using namespace airdeck;

namespace {

constexpr qint64 kT0Us = 1'700'000'000'000'000; // a wall-clock start, in microseconds

// A QAV-7 at 01 and a QAV-8 at 02, whose level replies come from the test, and an RF monitor
// state for each on a clock that the test moves.
class MonitorRig {
public:
    MonitorRig()
    {
        bench.add(SimFamily::qav7, 1, exactCalibration);
        bench.add(SimFamily::qav8, 2, exactCalibration);
        bench.hook(1, levelHook(1, [this] { return onRead(levelReplyQav7(100, rawA, rawB, 10)); }));
        bench.hook(2, levelHook(2, [this] { return onRead(levelReplyQav8(3, rawA, 9, 4)); }));
        scanned = bench.scan();
        for (int a : {1, 2}) {
            monitors[a] = bench.registry().rfMonitorHolder(a)->read();
            monitors[a]->setClock([this] { return nowUs; });
            monitors[a]->passPauseMs = 5;
            monitors[a]->initWithAddress(a);
        }
    }

    // Each read moves the clock to the next scripted time (seconds after kT0Us), if any.
    std::optional<QByteArray> onRead(QByteArray reply)
    {
        ++reads;
        if (!times.empty()) {
            nowUs = kT0Us + std::llround(times.front() * 1e6);
            times.pop_front();
            if (times.empty() && stopWhenScriptEnds) {
                stopWhenScriptEnds->stopSpectrum();
            }
        }
        if (silent) {
            return std::nullopt;
        }
        return reply;
    }

    ReceiverBench bench;
    bool scanned = false;
    std::map<int, std::shared_ptr<RfMonitorState>> monitors;
    qint64 nowUs = kT0Us;
    std::deque<double> times;
    std::shared_ptr<RfMonitorState> stopWhenScriptEnds;
    int rawA = 30; // 26 dBuV
    int rawB = 20; // 16 dBuV
    bool silent = false;
    int reads = 0;
};

QList<double> xs(const QList<QPointF> &series)
{
    QList<double> list;
    for (const QPointF &p : series) {
        list << std::round((p.x() - kT0Us / 1e6) * 1000) / 1000;
    }
    return list;
}

} // namespace

class TestRfMonitor : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void seriesByFamily();
    void pruningIn30SecondBatches();
    void stopTakesEffectAfterThePass();
    void clearDuringARecordingKeepsRecording();
    void selectionOfAPoint();
    void failedReadsAddNothing();
    void withoutAChannelNothingStarts();
    void recordingKeepsEverythingSinceRun();
    void recordingIsBounded();
};

void TestRfMonitor::seriesByFamily()
{
    MonitorRig rig;
    QVERIFY(rig.scanned);
    QTRY_VERIFY(rig.monitors[1]->isDualAntenna);
    QVERIFY(!rig.monitors[2]->isDualAntenna);

    for (int a : {1, 2}) {
        rig.times = {0.25, 0.5, 0.75};
        rig.stopWhenScriptEnds = rig.monitors[a];
        LogCapture logs;
        awaitTask(rig.monitors[a]->runRfMonitor());
        QVERIFY(logs.contains(QStringLiteral("%1 runRfMonitor").arg(a)));
        QVERIFY(logs.contains(QStringLiteral("%1) runSpectrum finished").arg(a)));
    }
    // QAV-7: one series per antenna, of equal length.
    const auto &qav7 = *rig.monitors[1];
    QCOMPARE(qav7.startTime, kT0Us / 1e6);
    QCOMPARE(xs(qav7.spotListA), (QList<double>{0.25, 0.5, 0.75}));
    QCOMPARE(xs(qav7.spotListB), xs(qav7.spotListA));
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(qav7.spotListA[i].y(), 26.0);
        QCOMPARE(qav7.spotListB[i].y(), 16.0);
    }
    QCOMPARE(qav7.lastTime, kT0Us / 1e6 + 0.75);
    QCOMPARE(qav7.cursorTime, qav7.lastTime);
    QCOMPARE(qav7.cursorIndex, 2);
    QCOMPARE(qav7.chartState, SpectrumChartState::finish);
    // QAV-8: one series with the larger of its readings (the same on its one RF path).
    const auto &qav8 = *rig.monitors[2];
    QCOMPARE(qav8.spotListA.size(), 3);
    QVERIFY(qav8.spotListB.isEmpty());
    QCOMPARE(qav8.spotListA[0].y(), 26.0);

    // Levels below 0 are recorded as 0; a new recording appends, with a new start.
    rig.rawA = 2;
    rig.rawB = 0;
    rig.times = {10.0, 11.0};
    rig.stopWhenScriptEnds = rig.monitors[1];
    awaitTask(rig.monitors[1]->runRfMonitor());
    QCOMPARE(qav7.startTime, kT0Us / 1e6 + 0.75);
    QCOMPARE(xs(qav7.spotListA), (QList<double>{0.25, 0.5, 0.75, 10.0, 11.0}));
    QCOMPARE(qav7.spotListA.last().y(), 0.0);
    QCOMPARE(qav7.spotListB.last().y(), 0.0);
}

// Samples at scripted times: nothing is dropped before 30 whole seconds have passed since the
// last pruning (29.9 s is 29 whole seconds); then everything older than 30 s before the newest
// sample goes at once.
void TestRfMonitor::pruningIn30SecondBatches()
{
    MonitorRig rig;
    QVERIFY(rig.scanned);
    auto monitor = rig.monitors[1];
    rig.times = {0.1, 0.5, 1.0, 10, 20, 29, 29.9, 31.0, 35, 45, 59.9, 61.5};
    QList<QList<double>> seen; // series A after each sample
    double lastTime = 0;
    connect(monitor.get(), &RfMonitorState::changed, this, [&] {
        if (monitor->lastTime != lastTime) {
            lastTime = monitor->lastTime;
            seen << xs(monitor->spotListA);
        }
    });
    rig.stopWhenScriptEnds = monitor;
    LogCapture logs;
    awaitTask(monitor->runRfMonitor());
    disconnect(monitor.get(), nullptr, this, nullptr);

    QCOMPARE(seen.size(), 12);
    QCOMPARE(seen[6], (QList<double>{0.1, 0.5, 1.0, 10, 20, 29, 29.9}));
    QCOMPARE(seen[7], (QList<double>{1.0, 10, 20, 29, 29.9, 31.0}));
    QCOMPARE(seen[10], (QList<double>{1.0, 10, 20, 29, 29.9, 31.0, 35, 45, 59.9}));
    QCOMPARE(seen[11], (QList<double>{35, 45, 59.9, 61.5}));
    QCOMPARE(xs(monitor->spotListB), seen[11]);
    QCOMPARE(logs.count(QStringLiteral("1) runSpectrum remove old spots.")), 2);
    // The selection follows the newest sample.
    QCOMPARE(monitor->cursorIndex, 3);
}

void TestRfMonitor::stopTakesEffectAfterThePass()
{
    MonitorRig rig;
    QVERIFY(rig.scanned);
    auto monitor = rig.monitors[1];
    auto task = monitor->runRfMonitor();
    QTRY_VERIFY(monitor->spotListA.size() >= 2);
    QCOMPARE(monitor->chartState, SpectrumChartState::running);

    QList<SpectrumChartState> notified;
    connect(monitor.get(), &RfMonitorState::changed, this, [&] { notified << monitor->chartState; });
    monitor->stopSpectrum();
    // Stored at once, shown only when the loop has finished its pass.
    QCOMPARE(monitor->chartState, SpectrumChartState::finish);
    QVERIFY(notified.isEmpty());
    awaitTask(std::move(task));
    disconnect(monitor.get(), nullptr, this, nullptr);
    QCOMPARE(notified.last(), SpectrumChartState::finish);
    QVERIFY(!notified.contains(SpectrumChartState::running));

    const int reads = rig.reads;
    const qsizetype points = monitor->spotListA.size();
    spinFor(100);
    QCOMPARE(rig.reads, reads);
    QCOMPARE(monitor->spotListA.size(), points);
}

void TestRfMonitor::clearDuringARecordingKeepsRecording()
{
    MonitorRig rig;
    QVERIFY(rig.scanned);
    auto monitor = rig.monitors[1];
    auto task = monitor->runRfMonitor();
    QTRY_VERIFY(monitor->spotListA.size() >= 3);

    LogCapture logs;
    monitor->clearSpectrum();
    QVERIFY(logs.contains(QStringLiteral("1 clearSpectrum")));
    QVERIFY(monitor->spotListA.isEmpty());
    QVERIFY(monitor->spotListB.isEmpty());
    QCOMPARE(monitor->cursorIndex, -1);
    QCOMPARE(monitor->startTime, 0.0);
    QCOMPARE(monitor->lastTime, 0.0);
    QCOMPARE(monitor->chartState, SpectrumChartState::running);
    // The recording goes on filling the emptied series.
    QTRY_VERIFY(monitor->spotListA.size() >= 2);
    QCOMPARE(monitor->spotListB.size(), monitor->spotListA.size());
    monitor->stopSpectrum();
    awaitTask(std::move(task));

    // Cleared when not recording: back to none.
    monitor->clearSpectrum();
    QCOMPARE(monitor->chartState, SpectrumChartState::none);
    QVERIFY(monitor->spotListA.isEmpty());
}

void TestRfMonitor::selectionOfAPoint()
{
    MonitorRig rig;
    QVERIFY(rig.scanned);
    auto monitor = rig.monitors[2];
    rig.times = {1, 2, 3};
    rig.stopWhenScriptEnds = monitor;
    awaitTask(monitor->runRfMonitor());
    QCOMPARE(monitor->cursorIndex, 2);

    QSignalSpy spy(monitor.get(), &RfMonitorState::changed);
    monitor->selectSpotOnChart(1);
    QCOMPARE(monitor->cursorIndex, 1);
    QCOMPARE(monitor->cursorTime, kT0Us / 1e6 + 2);
    QCOMPARE(spy.size(), 1);
    for (int outside : {3, -1}) {
        monitor->selectSpotOnChart(outside);
        QCOMPARE(monitor->cursorIndex, 1);
    }
    QCOMPARE(spy.size(), 1);
}

void TestRfMonitor::failedReadsAddNothing()
{
    MonitorRig rig;
    QVERIFY(rig.scanned);
    auto monitor = rig.monitors[1];
    rig.silent = true;
    auto task = monitor->runRfMonitor();
    QTRY_VERIFY_WITH_TIMEOUT(rig.reads >= 3, 5000);
    QVERIFY(monitor->spotListA.isEmpty());
    QCOMPARE(monitor->chartState, SpectrumChartState::running);
    rig.silent = false;
    QTRY_VERIFY(!monitor->spotListA.isEmpty());
    monitor->stopSpectrum();
    awaitTask(std::move(task));
}

void TestRfMonitor::withoutAChannelNothingStarts()
{
    MonitorRig rig;
    QVERIFY(rig.scanned);
    auto monitor = rig.bench.registry().rfMonitorHolder(33)->read();
    monitor->initWithAddress(33);
    QSignalSpy spy(monitor.get(), &RfMonitorState::changed);
    spinFor(150); // the delayed notification of the binding
    QCOMPARE(spy.size(), 1);
    LogCapture logs;
    awaitTask(monitor->runRfMonitor());
    QVERIFY(logs.contains(QStringLiteral("33 runRfMonitor - no channel at this address")));
    QCOMPARE(monitor->chartState, SpectrumChartState::none);
    QCOMPARE(spy.size(), 1);
    // Bound to the same address again: nothing happens.
    monitor->initWithAddress(33);
    spinFor(150);
    QCOMPARE(spy.size(), 1);
}

// The chart's series hold the last 30 to 60 s; the recording (for the export) holds every sample
// since "Run", across a Stop and a second Run, until "Clear".
void TestRfMonitor::recordingKeepsEverythingSinceRun()
{
    MonitorRig rig;
    QVERIFY(rig.scanned);
    auto monitor = rig.monitors[1];
    QList<double> script;
    for (int i = 1; i <= 200; ++i) {
        script << i * 0.5; // 100 s at two samples a second
    }
    rig.times.assign(script.begin(), script.end());
    rig.stopWhenScriptEnds = monitor;
    awaitTask(monitor->runRfMonitor());
    QCOMPARE(qsizetype(monitor->recording.size()), 200);
    QVERIFY(monitor->spotListA.size() < 121); // the chart's share: at most 60 s
    QCOMPARE(monitor->recording.front().wallMs, kT0Us / 1000 + 500);
    QCOMPARE(monitor->recording.back().wallMs, kT0Us / 1000 + 100'000);
    QCOMPARE(monitor->recording.back().a, 26.0f);
    QCOMPARE(monitor->recording.back().b, 16.0f);
    QCOMPARE(monitor->recordingStartTime, kT0Us / 1e6);
    QCOMPARE(monitor->recordingSeconds(), 100);

    // Stopped and run again 20 s later: the recording goes on from where it began.
    rig.nowUs = kT0Us + 120'000'000;
    rig.times = {120.5, 121.0};
    awaitTask(monitor->runRfMonitor());
    QCOMPARE(qsizetype(monitor->recording.size()), 202);
    QCOMPARE(monitor->recordingStartTime, kT0Us / 1e6);
    QCOMPARE(monitor->recordingSeconds(), 121);

    // Clear forgets it.
    monitor->clearSpectrum();
    QVERIFY(monitor->recording.empty());
    QCOMPARE(monitor->recordingSeconds(), 0);
}

// 12 hours at the fastest pace (10 samples a second) fit; beyond that the oldest go.
void TestRfMonitor::recordingIsBounded()
{
    AppContext context;
    auto monitor = RfMonitorState::create(context.registry());
    monitor->isDualAntenna = true;
    constexpr qint64 kStep = 100'000; // µs
    const qsizetype cap = RfMonitorState::kMaxRecordingSamples;
    QCOMPARE(cap, qsizetype(12) * 3600 * 10);
    for (qsizetype i = 0; i < cap + 25; ++i) {
        monitor->_addSample(kT0Us + i * kStep, 20.0, 10.0);
    }
    QCOMPARE(qsizetype(monitor->recording.size()), cap);
    QCOMPARE(monitor->recording.front().wallMs, (kT0Us + 25 * kStep) / 1000);
    QVERIFY(monitor->spotListA.size() <= 600); // the chart still keeps 30 to 60 s
}

QTEST_GUILESS_MAIN(TestRfMonitor)
#include "tst_rf_monitor.moc"
