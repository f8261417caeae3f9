#pragma once

#include "providers/free_channel_analysis.h"
#include "providers/vokra_channel_notifier.h"
#include "utils/observable_value.h"
#include "utils/xo_log.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointF>

#include <memory>

enum class SpectrumChartState { none, running, finish };

QString spectrumChartStateName(SpectrumChartState state);

// Strength of a grid spot that has not been measured (and of an unknown current strength).
inline constexpr double kUnmeasuredStrength = -999;

// The spectrum picture of one receiver channel, and the free-channel analysis and report upload
// of one of its groups.
//
// The picture is a grid of spots every 25 kHz over the receiver's tuning range (x = MHz,
// y = dBµV, kUnmeasuredStrength where nothing was measured yet), whatever sweep step a scan uses.
// A scan (runSpectrum) drives the channel state's device loop and writes each sample into the
// grid by index. After a scan the local maxima are listed weakest first, so that "top" and
// "next" can walk them. Selecting a spot or a frequency tunes the receiver.
//
// One exists per bus address, through VokraProviders::getSpectrumProvider, for the rest of the
// run. Lifetime: shared ownership (create()); every coroutine holds a strong reference.
class FreqSpectrumNotifier : public QObject, public std::enable_shared_from_this<FreqSpectrumNotifier> {
    Q_OBJECT
public:
    static std::shared_ptr<FreqSpectrumNotifier> create();
    ~FreqSpectrumNotifier() override;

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
    QList<int> peakIndexList; // indexes into spotList of local maxima, weakest first
    SpectrumChartState chartState = SpectrumChartState::none;
    int maxGroup = 0;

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

    // One scan over the range (or, continuous, until stopped) with the sweep step in kHz. A
    // stopped scan, or a scan started after a frequency was selected, starts at currentFrequency.
    QCoro::Task<void> runSpectrum(std::shared_ptr<VokraChannelNotifier> channelNotifier, bool continuous, int stepKHz);
    // Asks the running scan to stop after the step in progress.
    void stopSpectrum(const std::shared_ptr<VokraChannelNotifier> &channelNotifier);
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
    QCoro::Task<bool> analyzeFreeChannels(std::shared_ptr<VokraChannelNotifier> channelNotifier,
                                          XoIntProvider &busyAddress);
    void updateFoundChannelWhenSqChanged_dBuV(double thresholdDbuv);
    void clearAnalysisReport();

    // Report upload: hands the channels, in the order given, to the found receivers that fit the
    // report, with a squelch level. Completes when the walk is over.
    QCoro::Task<void> uploadReport(AnalyzedChannelList channels, int sqLevel);
    // Asks a running upload, or a running analysis, to stop.
    void stopUploadReport();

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
    FreqSpectrumNotifier();

    static const XoLogger &log()
    {
        static const XoLogger l = XoLog::getLogger(QStringLiteral("airdeck.spectrum"));
        return l;
    }

    void _notify();
    void _changeChartState(SpectrumChartState state);
    QCoro::Task<bool> _setFrequecyToChannel(double frequencyMHz);

    QCoro::Task<void> _updateChannelsWithCurrentAddress(int group);
    QCoro::Task<double> _analyzeForModel7(std::shared_ptr<VokraChannelNotifier> channelNotifier,
                                          std::shared_ptr<VokraChannel> channel, int group, int channelNumber);
    QCoro::Task<double> _analyzeForModel8(std::shared_ptr<VokraChannelNotifier> channelNotifier,
                                          std::shared_ptr<VokraChannel> channel, int group, int channelNumber);

    QElapsedTimer _runClock;
    // Bumped by every scan: a listener left over from an earlier scan ignores samples.
    int _runSerial = 0;
    int _activeRunSerial = 0;
};
