#pragma once

// The "RF Monitor" sub-tab of the frequency analysis page: starts and stops the recording of the
// RF strength that the selected receiver channel measures at its frequency, and shows the last
// 30 seconds of it (RfMonitorChart) with the strength at the selected point, the squelch
// controls and, for a QAV-8, the antenna choice, and how long the recording is. "Export…" writes
// the whole recording since "Run" to a CSV file in the same form as `airdeck-cli rfmon --out`.
//
// Embedding: the frequency analysis page builds it and hands over its sub-tab switch, which the
// page uses to keep the user on this sub-tab while a recording runs:
//
//     auto *rfMonitor = new RfMonitorScreen(context, this);
//     rfMonitor->setTabIndexAction([this](int index) { setTabIndex(index); });

#include "state/analysis_files.h"
#include "uikit/state_binding.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class QFrame;
class QLabel;
class QVBoxLayout;

namespace airdeck {

class AppContext;
class RfMonitorChart;
class RfMonitorState;
class AddressLabel;
class AntennaGroup;
class KitButton;
class ChannelState;
class ColorBackgroundLabel;
class FloatingActionButton;
class IntervalLevelBar;

// The frequency shown while the selected address has no channel state.
inline constexpr double kFreqMonitorNoChannelMhz = 626.0;

// The strength of the selected point of each series (0 dBµV while nothing is selected or the
// index lies beyond a series): one value for a one-series recording, two for a dual-antenna one.
QList<double> freqMonitorCursorStrengths(const RfMonitorState &monitor);

// The recording as the file holds it: the whole recording since "Run", one sample per pass
// (seconds from the start of the recording, both levels, the wall-clock time of the sample).
QList<RfMonitorRecordingFile::Sample> freqMonitorRecordingSamples(const RfMonitorState &monitor);

class RfMonitorScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWarningMs = 2000;
    static constexpr int kTabIndex = 1; // this page's sub-tab

    explicit RfMonitorScreen(AppContext &context, QWidget *parent = nullptr);
    ~RfMonitorScreen() override;

    // The frequency analysis page's sub-tab switch. Without one, the page is brought back by
    // setting the sub-tab value itself.
    void setTabIndexAction(std::function<void(int)> setTabIndex) { _setTabIndex = std::move(setTabIndex); }

    RfMonitorChart *chart() const { return _chart; }
    int address() const { return _address; }
    bool isDualAntenna() const { return _dual; }
    // The antenna group while the channel is a QAV-8, else null.
    AntennaGroup *antennaGroup() const { return _antennaGroup; }

    // Writes the recording to a file: true on success; otherwise false with the reason in *error.
    bool exportRecording(const QString &path, QString *error) const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void _rebind();
    void _sync();
    void _syncStrength(const RfMonitorState *monitor);
    void _syncAntennaGroup(const std::shared_ptr<ChannelState> &channel);
    void _onSubTabChanged(int current);
    void _initChannel();
    void _run();
    void _stop();
    void _clear();
    void _export();
    void _increaseSQ();
    void _reduceSQ();

    AppContext &_context;
    std::function<void(int)> _setTabIndex;
    int _address = 0;
    bool _dual = false;
    bool _initPending = false;
    bool _linkLossShown = false; // the recording's end by a lost link has been announced

    AddressLabel *_addressLabel = nullptr;
    QLabel *_frequency = nullptr;
    QFrame *_strengthGroup = nullptr;
    QList<QLabel *> _strengthNames;            // "A", "B"
    QList<ColorBackgroundLabel *> _strengthUv; // µV on the series colour
    QList<QLabel *> _strengthDbm;
    QList<QWidget *> _strengthRows;
    KitButton *_runButton = nullptr;
    KitButton *_stopButton = nullptr;
    KitButton *_clearButton = nullptr;
    KitButton *_exportButton = nullptr;
    QLabel *_recordingLength = nullptr;
    RfMonitorChart *_chart = nullptr;
    QVBoxLayout *_rightColumn = nullptr;
    AntennaGroup *_antennaGroup = nullptr;
    FloatingActionButton *_sqUp = nullptr;
    FloatingActionButton *_sqDown = nullptr;
    IntervalLevelBar *_sqBar = nullptr;

    StateBinding<RfMonitorState> _monitorBinding{this, [this] { _sync(); }};
    StateBinding<ChannelState> _channelBinding{this, [this] { _sync(); }};
};

} // namespace airdeck
