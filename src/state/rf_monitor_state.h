#pragma once

#include "platform/log.h"
#include "state/spectrum_state.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointF>

#include <deque>
#include <functional>
#include <memory>

namespace airdeck {

// The RF monitor of one receiver channel: the RF strength at the frequency it is tuned to,
// recorded over time. Points have x = wall-clock time in seconds since the epoch (millisecond
// resolution) and y = dBµV (never below 0). Two-antenna families (QAV-7, QAV-5) record one
// series per antenna, QAV-8 one series with the larger of its two readings.
//
// While recording, a level query runs every pass with a 100 ms pause between passes; points older
// than 30 s before the newest are dropped from the chart's series in batches, once every 30 s, so
// a series holds between 30 and 60 s of samples. The whole recording since "Run" is kept apart
// (`recording`, compact, for the export): at most kMaxRecordingSamples samples, the oldest
// dropped first beyond that, which is 12 hours at the fastest pace (10 samples a second).
//
// One exists per bus address, through StateRegistry::rfMonitorHolder, for the rest of the
// run. Lifetime: shared ownership (create()); the recording holds a strong reference.
// One sample of the whole recording: when (ms since the epoch) and the levels in dBµV (antenna B
// only on two-antenna receivers).
struct RfRecordingSample {
    qint64 wallMs = 0;
    float a = 0;
    float b = 0;
};

class RfMonitorState : public QObject, public std::enable_shared_from_this<RfMonitorState> {
    Q_OBJECT
public:
    // Wall-clock time in microseconds since the epoch.
    using Clock = std::function<qint64()>;

    // A state of the registry's channels (its wireless system, its channel states).
    static std::shared_ptr<RfMonitorState> create(StateRegistry &registry);
    ~RfMonitorState() override;

    int address = 0;
    bool isDualAntenna = false; // two series (QAV-7, QAV-5)
    double startTime = 0;       // s
    double lastTime = 0;        // s
    QList<QPointF> spotListA;   // antenna A, or the only series
    QList<QPointF> spotListB;   // antenna B (two-antenna families only)
    SpectrumChartState chartState = SpectrumChartState::none;
    int cursorIndex = -1; // selected point of spotListA; -1 = none
    double cursorTime = 0;

    // The whole recording since "Run" (runs after a Stop add to it; "Clear" empties it), and
    // when it began (s; 0 = nothing recorded).
    std::deque<RfRecordingSample> recording;
    double recordingStartTime = 0;
    static constexpr qsizetype kMaxRecordingSamples = qsizetype(12) * 3600 * 10;
    // How long the recording covers, in whole seconds.
    qint64 recordingSeconds() const;

    // Binds to the channel at an address (a repeated address changes nothing) and takes its
    // antenna layout; the series stay. Notifies 100 ms later.
    void initWithAddress(int address);
    // Records until stopped; completes when the recording has ended.
    QCoro::Task<void> runRfMonitor();
    // Asks the recording to stop after the pass in progress.
    void stopSpectrum();
    // The recording ended because the link to the receivers was lost (what was recorded stays);
    // cleared by the next recording and by clearSpectrum.
    bool endedByLinkLoss = false;
    // Forgets the recording (a running one goes on filling the series).
    void clearSpectrum();
    void selectSpotOnChart(int index);
    void _changeChartState(SpectrumChartState state);

    // Tests: the clock (default: the system's wall clock) and the pause between passes.
    void setClock(Clock clock);
    int passPauseMs = 100;
    // One sample as a recording pass adds it (time in µs since the epoch): the series, their
    // pruning, the whole recording (public for tests and benchmarks).
    void _addSample(qint64 timeUs, double a, double b);

    static constexpr qint64 kWindowUs = 30'000'000; // points kept behind the newest; pruning period

Q_SIGNALS:
    void changed();

private:
    explicit RfMonitorState(StateRegistry &registry);

    StateRegistry &_registry;

    static const Logger &log()
    {
        static const Logger l = Log::getLogger(QStringLiteral("airdeck.rf_monitor"));
        return l;
    }

    qint64 _nowUs() const;
    void _notify();
    // The link went away: a running recording ends now (it would only collect failed reads).
    void _onLinkLost();

    Clock _clock;
    // Bumped by every recording: a loop that a newer recording replaced ends quietly.
    int _runSerial = 0;
    qint64 _pruneMarkUs = 0;
};

} // namespace airdeck
