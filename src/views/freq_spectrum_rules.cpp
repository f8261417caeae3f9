/*
 * Pure helpers for the spectrum screen. freqSpectrumControls turns the chart state, analysis
 * state, busy flag, address, group and free-channel count into which controls show and which
 * accept input. The other functions build the texts, axis labels and tooltips, and do the hit
 * tests the screen and chart need. None of them keeps state, so each result follows only from its
 * arguments and the active localization.
 */
#include "views/freq_spectrum_rules.h"

#include "l10n/app_localizations.h"
#include "providers/free_channel_analysis.h"
#include "providers/freq_spectrum_notifier.h"
#include "utils/vokra_helper.h"

#include <algorithm>
#include <cmath>

FreqSpectrumControls freqSpectrumControls(const FreqSpectrumInputs &in)
{
    const bool running = in.chartState == SpectrumChartState::running;
    const bool analysing = in.analysisState == FreeChannelAnalysisState::analysing;
    // An analysis counts as shown once it is analysed or uploaded; Clear's visibility and Report's
    // enabling both depend on it.
    const bool resultShown = in.analysisState == FreeChannelAnalysisState::analyzed ||
                             in.analysisState == FreeChannelAnalysisState::uploaded;
    FreqSpectrumControls c;
    c.qavEnabled = !in.busy && !running;
    c.frequencyArrowsEnabled = !in.busy && !running && !analysing;
    // While a sweep runs, Run is hidden rather than disabled, so runEnabled only matters when it
    // is shown.
    c.runShown = !running;
    c.runEnabled = in.address >= 1 && !in.busy;
    c.clearShown = in.chartState == SpectrumChartState::finish || resultShown;
    c.clearEnabled = !running && !analysing;
    c.peaksShown = in.chartState == SpectrumChartState::finish;
    c.groupMenuEnabled = !in.busy && !running;
    // Analyze is refused only during an upload, a running sweep or a busy address, so it stays
    // enabled while an analysis is already in progress.
    c.analyzeEnabled =
        in.analysisGroup >= 1 && in.analysisState != FreeChannelAnalysisState::uploading && !running && !in.busy;
    c.reportEnabled = in.freeChannelCount >= 1 && resultShown && !running && !in.busy;
    c.sqButtonsEnabled = !in.busy;
    return c;
}

QString spectrumElapsedText(int seconds)
{
    // Negative seconds show as "00:00". For 125 seconds the result is "02:05"; 6000 gives
    // "100:00", because the width of 2 is a minimum, not a cap.
    const int s = std::max(0, seconds);
    return QStringLiteral("%1:%2").arg(s / 60, 2, 10, QLatin1Char('0')).arg(s % 60, 2, 10, QLatin1Char('0'));
}

QString spectrumFrequencyText(double mhz)
{
    // The negated comparison also rejects NaN along with zero and negatives, and gives an empty
    // text.
    if (!(mhz > 0)) {
        return {};
    }
    return VokraHelper::mhzText(mhz) + AppLocalizations::of().unitMhz();
}

QString analysisGroupButtonText(int group)
{
    const AppLocalizations &t = AppLocalizations::of();
    if (group < 1) {
        return t.noAnalysisGroup();
    }
    return VokraHelper::toStringAddress(group) + t.menuArrowSuffix();
}

QString foundChannelsText(int freeChannelCount, FreeChannelAnalysisState state)
{
    // A zero count during analysis shows an empty text rather than "0", so no count appears before
    // any result exists.
    if (freeChannelCount == 0 && state == FreeChannelAnalysisState::analysing) {
        return {};
    }
    return QString::number(freeChannelCount);
}

std::optional<QString> totalChannelsText(int address, int analysisGroup, int maxChannel)
{
    // With an address and a group chosen but a maximum of 0, no text is returned and the caller
    // decides what to show. Otherwise the count is shown, including "0".
    if (address >= 1 && analysisGroup >= 1 && maxChannel == 0) {
        return std::nullopt;
    }
    return QString::number(maxChannel);
}

QMap<double, QString> spectrumLeftLabels()
{
    // The keys are chart heights. Each step of 20 in height is a tenfold step in µV, and the unit
    // label sits above the last value.
    return {{0.0, QStringLiteral("1")},
            {20.0, QStringLiteral("10")},
            {40.0, QStringLiteral("100")},
            {60.0, QStringLiteral("1000")},
            {70.0, AppLocalizations::of().unitMicroVolt()}};
}

QMap<double, QString> spectrumBottomLabels(double startMHz, double endMHz)
{
    // Both ends must be above 400 MHz and in increasing order; otherwise, or on NaN, no labels are
    // produced. Only the end label carries the unit.
    if (!(startMHz > 400 && endMHz > 400 && startMHz < endMHz)) {
        return {};
    }
    return {{startMHz, VokraHelper::mhzText(startMHz)},
            {endMHz, VokraHelper::mhzText(endMHz) + AppLocalizations::of().unitMhz()}};
}

QString resultLineTooltip(int channel, double frequencyMHz, double strengthDbuv)
{
    return AppLocalizations::of().tooltipChannelPrefix() + QString::number(channel) + QLatin1Char('\n') +
           spectrumSpotTooltip(frequencyMHz, strengthDbuv);
}

QString spectrumSpotTooltip(double frequencyMHz, double strengthDbuv)
{
    return VokraHelper::mhzText(frequencyMHz) + AppLocalizations::of().unitMhz() + QLatin1Char('\n') +
           VokraHelper::getString_uV_from_dBuV(strengthDbuv);
}

int firstTouchedLine(const QList<double> &lineXs, double pointerX, double thresholdPx)
{
    // Returns the first line within the threshold, not the closest one. With lines at 100 and 104,
    // a pointer at 103 and a threshold of 5, the result is 0.
    for (int i = 0; i < lineXs.size(); ++i) {
        if (std::abs(lineXs[i] - pointerX) <= thresholdPx) {
            return i;
        }
    }
    return -1;
}

int nearestSpotIndex(const QList<QPointF> &spots, double x)
{
    if (spots.isEmpty()) {
        return -1;
    }
    // lower_bound needs the spots sorted by ascending x. A tie in distance picks the earlier spot:
    // with spots at 10 and 20 and x = 15, the result is the index of 10.
    const auto it =
        std::lower_bound(spots.cbegin(), spots.cend(), x, [](const QPointF &p, double v) { return p.x() < v; });
    if (it == spots.cbegin()) {
        return 0;
    }
    if (it == spots.cend()) {
        return int(spots.size()) - 1;
    }
    const int after = int(it - spots.cbegin());
    const int before = after - 1;
    return (x - spots[before].x() <= spots[after].x() - x) ? before : after;
}

quint32 savedLineColor(quint32 pickedArgb)
{
    // Keeps the picked RGB and replaces the alpha byte, so 0xFF112233 becomes 0xC8112233.
    return (pickedArgb & 0x00FFFFFFu) | 0xC8000000u;
}
