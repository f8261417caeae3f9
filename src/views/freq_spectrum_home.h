#pragma once

#include "my_uikits/xo_state_binding.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

class AppContext;
class FreqSpectrumChart;
class FreqSpectrumNotifier;
class QAbstractButton;
class QLabel;
class QPushButton;
class VokraAddressLabel;
class VokraAntennaGroup;
class VokraButton;
class VokraChannelNotifier;
class VokraColorBgLabel;
class XoBlinkingButton;
class XoColorBlockButton;
class XoFloatingActionButton;
class XoVerticalIntervalProgressBar;

// The "Spectrum" sub-tab: sweeps the selected receiver channel across its tuning range, analyses
// the free channels of a group, and shows both on the chart. The controls follow the selected
// address's channel and spectrum states; the sweep mode and step chosen here stay for as long as
// the screen lives.
class FreqSpectrumHome : public QWidget {
    Q_OBJECT
public:
    // Follow-up of a squelch change: "Found" and the result lines are recounted this much later.
    static constexpr int kSquelchFollowUpMs = 100;
    static constexpr int kWarningMs = 2000;

    FreqSpectrumHome(AppContext &context, std::function<void(int)> setTabIndex, QWidget *parent = nullptr);
    ~FreqSpectrumHome() override;

    FreqSpectrumChart *chart() const { return _chart; }
    // The sweep step in kHz of the selected step button (0 if none); Continuous selected.
    int getSelectedStepValue() const;
    bool isContinuousSelected() const { return _sweepSelected.value(1, false); }

    // Opens "Pick a Color" for the free or the interference lines.
    void pickColor(bool interference);
    // Writes the measured points to a points file chosen in a file dialog (dBm, or dBµV when that
    // filter is chosen); a failed write says why in a warning bar.
    void exportSpectrum();
    // Writes the measured points of the spectrum state to a file: true on success, otherwise
    // false with the reason in *error.
    bool writeSpectrum(const QString &path, bool dbuv, QString *error) const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void _build();
    void _rebind();
    void _initWithAddress(int address);
    void _sync();
    void _scheduleSync();
    void _syncToggles();
    void _pressSweep(int index);
    void _pressStep(int index);
    void _openGroupMenu();
    void _showAnalysisReport();
    void _onSubTabChanged(int previous, int current);
    std::shared_ptr<VokraChannelNotifier> _channelState() const;

    AppContext &_context;
    std::function<void(int)> _setTabIndex;
    // The screen's selections: sweep mode (Single, Continuous) and step (25, 50, 100, 125 kHz).
    QList<bool> _sweepSelected{true, false};
    QList<bool> _stepSelected{true, false, false, false};
    // The squelch level seen at the last sync.
    int _sqLevel = 0;
    int _analyzedCount = -1;
    int _boundAddress = -1;
    bool _linkLossShown = false; // what a lost link ended has been announced

    VokraAddressLabel *_addressLabel = nullptr;
    VokraButton *_groupMenu = nullptr;
    VokraColorBgLabel *_totalChannels = nullptr;
    VokraColorBgLabel *_found = nullptr;
    VokraButton *_analyze = nullptr;
    VokraButton *_report = nullptr;
    XoColorBlockButton *_freeColor = nullptr;
    XoColorBlockButton *_interferenceColor = nullptr;
    XoBlinkingButton *_qav = nullptr;
    XoFloatingActionButton *_frequencyLeft = nullptr;
    XoFloatingActionButton *_frequencyRight = nullptr;
    QLabel *_frequencyText = nullptr;
    VokraColorBgLabel *_strengthUv = nullptr;
    QLabel *_strengthDbm = nullptr;
    QList<QPushButton *> _sweepButtons;
    QList<QPushButton *> _stepButtons;
    VokraButton *_run = nullptr;
    VokraButton *_stop = nullptr;
    VokraButton *_clear = nullptr;
    QWidget *_clearSpace = nullptr;
    VokraButton *_topPeak = nullptr;
    VokraButton *_nextPeak = nullptr;
    VokraButton *_export = nullptr;
    FreqSpectrumChart *_chart = nullptr;
    QLabel *_elapsed = nullptr;
    QLabel *_progress = nullptr;
    QWidget *_antennaSlot = nullptr;
    QPointer<VokraAntennaGroup> _antenna;
    XoFloatingActionButton *_sqUp = nullptr;
    XoFloatingActionButton *_sqDown = nullptr;
    XoVerticalIntervalProgressBar *_sqBar = nullptr;
    QTimer _syncTimer;

    XoStateBinding<VokraChannelNotifier> _channel{this, [this] { _scheduleSync(); }};
    XoStateBinding<FreqSpectrumNotifier> _spectrum{this, [this] { _scheduleSync(); }};
};
