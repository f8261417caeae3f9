#pragma once

#include "uikit/state_binding.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

class QAbstractButton;
class QLabel;
class QPushButton;

namespace airdeck {

class AppContext;
class SpectrumChart;
class SpectrumState;
class AddressLabel;
class AntennaGroup;
class KitButton;
class ChannelState;
class ColorBackgroundLabel;
class BlinkingButton;
class ColorBlockButton;
class FloatingActionButton;
class IntervalLevelBar;

// The "Spectrum" sub-tab: sweeps the selected receiver channel across its tuning range, analyses
// the free channels of a group, and shows both on the chart. The controls follow the selected
// address's channel and spectrum states; the sweep mode and step chosen here stay for as long as
// the screen lives.
class SpectrumScreen : public QWidget {
    Q_OBJECT
public:
    // Follow-up of a squelch change: "Found" and the result lines are recounted this much later.
    static constexpr int kSquelchFollowUpMs = 100;
    static constexpr int kWarningMs = 2000;

    SpectrumScreen(AppContext &context, std::function<void(int)> setTabIndex, QWidget *parent = nullptr);
    ~SpectrumScreen() override;

    SpectrumChart *chart() const { return _chart; }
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
    void _createWidgets();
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
    std::shared_ptr<ChannelState> _channelState() const;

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

    AddressLabel *_addressLabel = nullptr;
    KitButton *_groupMenu = nullptr;
    ColorBackgroundLabel *_totalChannels = nullptr;
    ColorBackgroundLabel *_found = nullptr;
    KitButton *_analyze = nullptr;
    KitButton *_report = nullptr;
    ColorBlockButton *_freeColor = nullptr;
    ColorBlockButton *_interferenceColor = nullptr;
    BlinkingButton *_qav = nullptr;
    FloatingActionButton *_frequencyLeft = nullptr;
    FloatingActionButton *_frequencyRight = nullptr;
    QLabel *_frequencyText = nullptr;
    ColorBackgroundLabel *_strengthUv = nullptr;
    QLabel *_strengthDbm = nullptr;
    QList<QPushButton *> _sweepButtons;
    QList<QPushButton *> _stepButtons;
    KitButton *_run = nullptr;
    KitButton *_stop = nullptr;
    KitButton *_clear = nullptr;
    QWidget *_clearSpace = nullptr;
    KitButton *_topPeak = nullptr;
    KitButton *_nextPeak = nullptr;
    KitButton *_export = nullptr;
    SpectrumChart *_chart = nullptr;
    QLabel *_elapsed = nullptr;
    QLabel *_progress = nullptr;
    QWidget *_antennaSlot = nullptr;
    QPointer<AntennaGroup> _antenna;
    FloatingActionButton *_sqUp = nullptr;
    FloatingActionButton *_sqDown = nullptr;
    IntervalLevelBar *_sqBar = nullptr;
    QTimer _syncTimer;

    StateBinding<ChannelState> _channel{this, [this] { _scheduleSync(); }};
    StateBinding<SpectrumState> _spectrum{this, [this] { _scheduleSync(); }};
};

} // namespace airdeck
