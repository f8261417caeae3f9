#pragma once

#include "platform/log.h"
#include "state/channel_state.h"
#include "state/free_channel_analysis.h"
#include "state/observable_value.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointF>

#include <deque>
#include <memory>
#include <optional>

namespace airdeck {

class StateRegistry;

enum class SpectrumChartState { none, running, finish };

QString spectrumChartStateName(SpectrumChartState state);

// Strength of a grid spot that has not been measured (and of an unknown current strength).
inline constexpr double kUnmeasuredStrength = -999;

// What a sweep or an analysis leaves the measuring receiver on when it ends: back where it was
// before (the console), or where the measurement left it (the command-line tool, which puts it
// back and reads it back itself).
enum class AfterMeasuring { restoreTuning, leaveTuning };

// Where a receiver channel is tuned: a user frequency, or a preset group and channel; and, for
// the receivers with one RF path, the antenna it uses.
struct ReceiverTuning {
    bool known = false; // read from the receiver
    bool userFrequency = false;
    double frequency = 0; // MHz
    int group = 0;
    int channel = 0;
    VokraAntenna antenna = VokraAntenna::phase;
};

// Reads where a receiver is tuned now (status flags, group and channel, frequency); reads only.
QCoro::Task<ReceiverTuning> readReceiverTuning(std::shared_ptr<VokraChannel> channel);
// Whether the channel's link still works: its connection exists and has not failed.
bool isLinkAlive(const VokraChannel &channel);

// The spectrum picture of one receiver channel, and the free-channel analysis and report upload
// of one of its groups.
//
// The picture is a grid of spots every 25 kHz over the receiver's tuning range (x = MHz,
// y = dBµV, kUnmeasuredStrength where nothing was measured yet), whatever sweep step a scan uses.
// A scan (runSpectrum) drives the channel state's device loop and writes each sample into the
// grid spot of its frequency; a coarser step leaves the spots between its samples unmeasured.
// After a scan the peaks (spectrum_peaks.h) are listed weakest first, so that "top" and "next"
// can walk them. Selecting a spot or a frequency tunes the receiver. A sweep and an analysis put
// the receiver back where it was when they end; while an analysis or an upload runs, nothing
// here retunes it.
//
// One exists per bus address, through StateRegistry::spectrumHolder, for the rest of the
// run. Lifetime: shared ownership (create()); every coroutine holds a strong reference.
class SpectrumState : public QObject, public std::enable_shared_from_this<SpectrumState> {
    Q_OBJECT
public:
    // A state of the registry's channels (its wireless system, its channel states).
    static std::shared_ptr<SpectrumState> create(StateRegistry &registry);
    ~SpectrumState() override;

    // The picture.
    int address = 0;
    double startFrequency = 0; // MHz
    double endFrequency = 0;   // MHz
    int cursorIndex = -1;      // selected spot; -1 = none on the grid
    int peakCursor = -1;       // position in peakIndexList last visited
    double currentFrequency = 0;
    double currentStrength = kUnmeasuredStrength;
    QList<QPointF> spotList;
    int elapsedSeconds = 0;
    QList<int> peakIndexList; // indexes into spotList of the peaks, weakest first
    SpectrumChartState chartState = SpectrumChartState::none;
    int maxGroup = 0;

    // The progress of the running (or last) sweep: the pass (1 for the first; a continuous sweep
    // counts up), how far the pass has come (0..1), and for a single sweep the seconds left at
    // the pace of the latest steps (-1 while unknown; estimatedMsLeft is the same in milliseconds).
    bool sweepContinuous = false;
    int passCount = 0;
    double sweepProgress = 0;
    int secondsLeft = -1;
    qint64 estimatedMsLeft = -1;

    // The free-channel analysis and its upload.
    int analysisGroup = 0;
    int maxChannel = 0;
    int analyzedCount = 0;
    int freeChannelCount = 0;
    FreeChannelAnalysisState analysisState = FreeChannelAnalysisState::none;
    std::shared_ptr<AnalysisReport> analysisReport;
    double uploadProgress = 0;
    // The found receivers the last upload passed over, with the reason (in found-list order).
    QList<QPair<int, QString>> uploadSkippedReceivers;
    // The intermodulation check of the analysis (on unless turned off): the free channels are
    // checked against every channel found on the bus and these frequencies in use elsewhere (kHz).
    bool intermodCheck = true;
    std::vector<qint64> otherInUseKhz;

    // Binds to the channel at an address (a repeated address changes nothing): reads its range
    // and highest group and builds the grid. Notifies 100 ms later.
    QCoro::Task<void> initWithAddress(int address);

    // One scan over the whole range (or, continuous, until stopped) with the sweep step in kHz,
    // from the start of the range. At its end the receiver goes back to the tuning it had before
    // (unless told to leave it, or its link was lost), and the cursor to its frequency.
    QCoro::Task<void> runSpectrum(std::shared_ptr<ChannelState> channelState, bool continuous, int stepKHz,
                                  AfterMeasuring after = AfterMeasuring::restoreTuning);
    // Asks the running scan to stop after the step in progress.
    void stopSpectrum(const std::shared_ptr<ChannelState> &channelState);
    // Forgets every sample and the analysis; the cursor and the peaks stay.
    void clearSpectrum();

    // Tuning from the chart.
    QCoro::Task<void> selectSpotOnChart(int index);
    QCoro::Task<void> trySelectFrequency(double frequencyMHz);
    QCoro::Task<void> selectFrequency(double frequencyMHz);
    QCoro::Task<void> goRightFrequency(int stepKHz);
    QCoro::Task<void> goLeftFrequency(int stepKHz);
    QCoro::Task<void> goTopPeak();
    QCoro::Task<void> goNextPeak();

    // Free-channel analysis.
    QCoro::Task<void> setAnalysisGroup(int group);
    // Measures every channel of the analysis group. At its end the receiver goes back to the
    // tuning (and antenna) it had before, unless told to leave it or its link was lost.
    QCoro::Task<bool> analyzeFreeChannels(std::shared_ptr<ChannelState> channelState, ObservableInt &busyAddress,
                                          AfterMeasuring after = AfterMeasuring::restoreTuning);
    void updateFoundChannelWhenSqChanged_dBuV(double thresholdDbuv);
    void clearAnalysisReport();

    // Report upload: hands the channels, in the order given, to the found receivers that fit the
    // report, with a squelch level. Completes when the walk is over. (The command-line tool's
    // upload; the console plans first, below.)
    QCoro::Task<void> uploadReport(AnalyzedChannelList channels, int sqLevel);

    // The console's upload in two steps. planUpload: what an upload of these channels with this
    // squelch level would do. It reads the found receivers (tuning, lock, the channel count of
    // the group where that is known without switching the group) and writes nothing. Null
    // without a report.
    QCoro::Task<std::shared_ptr<UploadPlan>> planUpload(AnalyzedChannelList channels, int sqLevel);
    // uploadPlan: writes the receivers of the plan that willWrite(), one after the other (the
    // squelch level, then the group and channel), reads each back and records the outcome in its
    // row and in the report's entry; the rest are marked passed over. Stoppable like
    // uploadReport. The plan stays in lastUpload.
    QCoro::Task<void> uploadPlan(std::shared_ptr<UploadPlan> plan);
    std::shared_ptr<UploadPlan> lastUpload;
    // Asks a running upload, or a running analysis, to stop.
    void stopUploadReport();

    // The last sweep, analysis or upload ended because the link to the receivers was lost (what
    // was measured stays); cleared when the next one starts and by clearSpectrum.
    bool endedByLinkLoss = false;

    // An analysis or an upload runs: the measuring receiver must not be retuned or reconfigured.
    bool isMeasuringLocked() const
    {
        return analysisState == FreeChannelAnalysisState::analysing ||
               analysisState == FreeChannelAnalysisState::uploading;
    }

    // Internals, public for tests and benchmarks.
    void _createSpotList();
    int _updateFrequencyStrength(double frequencyMHz, double strength, int stepKHz);
    void _updatePeakIndexMap();
    int _findSpotListIndexWithFrequency(double frequencyMHz) const;
    // One sample of the running scan (the sample listener).
    void _didReceiveSample(const FrequencyStrength &sample, int stepKHz);

Q_SIGNALS:
    void changed();

private:
    explicit SpectrumState(StateRegistry &registry);

    StateRegistry &_registry;

    static const Logger &log()
    {
        static const Logger l = Log::getLogger(QStringLiteral("airdeck.spectrum"));
        return l;
    }

    void _notify();
    void _changeChartState(SpectrumChartState state);
    // The link went away: a running sweep, analysis or upload ends after its step in progress.
    void _onLinkLost();
    QCoro::Task<bool> _setFrequencyToChannel(double frequencyMHz);
    // Puts the receiver back on a tuning noted before a measurement, unless its link is gone.
    QCoro::Task<void> _restoreTuning(std::shared_ptr<ChannelState> channelState, ReceiverTuning tuning,
                                     bool withAntenna);
    // Moves the cursor to the receiver's frequency (after a sweep put it back).
    void _followReceiver(double frequencyMHz);

    QCoro::Task<void> _updateChannelsWithCurrentAddress(int group);
    QCoro::Task<double> _analyzeForModel7(std::shared_ptr<ChannelState> channelState,
                                          std::shared_ptr<VokraChannel> channel, int group, int channelNumber);
    QCoro::Task<void> _writePlanRow(std::shared_ptr<VokraChannel> receiver, const UploadPlan &plan, UploadPlanRow &row);
    QCoro::Task<double> _analyzeForModel8(std::shared_ptr<ChannelState> channelState,
                                          std::shared_ptr<VokraChannel> channel, int group, int channelNumber);

    QElapsedTimer _runClock;
    // Bumped by every scan: a listener left over from an earlier scan ignores samples.
    int _runSerial = 0;
    int _activeRunSerial = 0;
    int _stopRequestedSerial = 0;
    // The tuning to go back to after the sweep: noted by the first of sweeps that follow each
    // other without a break (a sweep started while a stopped one still ends keeps it).
    std::optional<ReceiverTuning> _tuningBeforeSweep;
    // The pass in progress: its range and step in kHz, its samples, the last frequency sampled.
    qint64 _sweepStartKHz = 0;
    qint64 _sweepEndKHz = 0;
    int _sweepStepKHz = 25;
    int _sweepSamples = 0;
    std::deque<qint64> _sampleTimesUs; // of the latest samples, for the pace of the sweep
    qint64 _lastSampleKHz = -1;
};

} // namespace airdeck
