#pragma once

// The rules of the spectrum screen as plain functions: which controls are enabled or shown in a
// given state, the texts of its labels and tooltips, and which chart line a pointer touches.

#include <QList>
#include <QMap>
#include <QPointF>
#include <QString>

#include <optional>

namespace airdeck {

enum class SpectrumChartState;
enum class FreeChannelAnalysisState;

// What decides the spectrum screen's controls.
struct SpectrumInputs {
    int address = 0;   // the selected address; below 1 = none
    bool busy = false; // an exclusive operation or an analysis runs on some channel
    bool live = true;  // the selected channel can be reached (false after its link was lost)
    SpectrumChartState chartState{};
    FreeChannelAnalysisState analysisState{};
    int analysisGroup = 0;
    int freeChannelCount = 0;
};

// The enabled and shown state of every control that has a rule. While an analysis or an upload
// runs, nothing that retunes or reconfigures the measuring receiver is enabled (a retune in the
// middle of an analysis would measure the wrong frequency).
struct SpectrumControls {
    bool qavEnabled = false;
    bool frequencyArrowsEnabled = false;
    bool runShown = true; // else "Stop" in its place
    bool runEnabled = false;
    bool clearShown = false;
    bool clearEnabled = false;
    bool peaksShown = false;
    bool peaksEnabled = false;
    bool groupMenuEnabled = false;
    bool analyzeEnabled = false;
    bool reportEnabled = false;
    bool sqButtonsEnabled = false;
    bool antennaEnabled = false;
    bool togglesEnabled = false; // the sweep and step buttons (a press while running is ignored)
    bool chartTapEnabled = false;
    bool operator==(const SpectrumControls &) const = default;
};

SpectrumControls freqSpectrumControls(const SpectrumInputs &in);

// The frequency and strength readout: the receiver's own frequency (while a sweep runs, the one
// being measured) and the level measured there (kUnmeasuredStrength when none was).
struct SpectrumReadout {
    double frequency = 0; // MHz; 0 = nothing to show
    double strength = 0;  // dBµV
};
SpectrumReadout spectrumReadout(double receiverFrequency, SpectrumChartState chartState, double currentFrequency,
                                double currentStrength, const QList<QPointF> &spots, double gridStartMHz);

// The progress of a sweep beside the elapsed time: "42 % · 01:23 left" (the time once it is
// known) for a single sweep, "Pass 3" for a continuous one; empty while none runs.
QString spectrumProgressText(bool running, bool continuous, int passCount, double progress, int secondsLeft);

// "hh:mm:ss" of a length in seconds (3725 → "01:02:05").
QString durationText(qint64 seconds);

// The sweep steps in kHz, in the order of their buttons.
inline const QList<int> kSpectrumStepValues{25, 50, 100, 125};

// "mm:ss" of the elapsed seconds, each two digits (65 → "01:05").
QString spectrumElapsedText(int seconds);

// The frequency as "600.100 MHz"; empty when it is not above 0.
QString spectrumFrequencyText(double mhz);

// The group menu's button: "－ ▼" before a group is chosen, else "03 ▼".
QString analysisGroupButtonText(int group);

// "Found": the count, empty while it is 0 during an analysis.
QString foundChannelsText(int freeChannelCount, FreeChannelAnalysisState state);

// "Total Channels": the count, or nothing (the rolling-digits placeholder) while an address and a
// group are chosen and the count is still 0.
std::optional<QString> totalChannelsText(int address, int analysisGroup, int maxChannel);

// The axis labels by position: the µV scale on the left ("1" at 0 … "uV" at 70).
QMap<double, QString> spectrumLeftLabels();

// The frequency ticks of the bottom axis: every multiple of the step (1, 2, 5, 10, 20, 25, 50 or
// 100 MHz) within the range, the smallest step that keeps at most 15 labels and at least
// `minLabelPx` pixels between two labels over `widthPx` (so 8 to 15 labels across a wide
// chart). Labels are whole MHz ("470").
QMap<double, QString> spectrumFrequencyTicks(double startMHz, double endMHz, double widthPx, double minLabelPx = 56);

// Tooltip texts: of a result line ("CH: 3\n600.125 MHz\n12.6 uV") and of a spectrum spot under
// the pointer ("600.125 MHz\n22.0 dBuV\n12.6 uV\n-85 dBm").
QString resultLineTooltip(int channel, double frequencyMHz, double strengthDbuv);
QString spectrumSpotTooltip(double frequencyMHz, double strengthDbuv);

// Pixel distance within which a pointer touches a chart point (horizontally).
inline constexpr double kTouchThresholdPx = 10.0;

// Of vertical lines at these pixel x positions (in series order), the first one within the
// threshold of the pointer; -1 when none is touched.
int firstTouchedLine(const QList<double> &lineXs, double pointerX, double thresholdPx = kTouchThresholdPx);

// The index of the spot nearest to x in a list sorted by x; -1 for an empty list.
int nearestSpotIndex(const QList<QPointF> &spots, double x);
// The same among the measured spots only (level 0 or above); -1 when none is measured.
int nearestMeasuredSpotIndex(const QList<QPointF> &spots, double x);

// A colour to save for the line colours: the red, green and blue of the pick with alpha 0xC8.
quint32 savedLineColor(quint32 pickedArgb);

} // namespace airdeck
