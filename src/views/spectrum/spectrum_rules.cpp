/*
 * Pure functions that turn the spectrum screen's state into control flags, label and tooltip
 * texts, axis ticks and pointer hits, with no widgets involved. The screen packs the values it
 * reads from its bound channel and spectrum states into SpectrumInputs, calls freqSpectrumControls
 * and applies the returned flags. The readout and progress functions are fed from the same states
 * on each sync. The remaining helpers take only plain values and lists, so each works on its own.
 * In spot lists a negative y marks a point that was not measured, and both the readout and the
 * nearest-measured search skip such points.
 */
#include "views/spectrum/spectrum_rules.h"

#include "l10n/app_localizations.h"
#include "protocol/receiver_texts.h"
#include "state/free_channel_analysis.h"
#include "state/spectrum_state.h"

#include <algorithm>
#include <cmath>

namespace airdeck {

SpectrumControls freqSpectrumControls(const SpectrumInputs &in)
{
    // Only the chart's own sweep counts as running; an analysis or an upload is tracked separately
    // in `measuring`.
    const bool running = in.chartState == SpectrumChartState::running;
    // An analysis or an upload of this receiver's result runs.
    const bool measuring = in.analysisState == FreeChannelAnalysisState::analysing ||
                           in.analysisState == FreeChannelAnalysisState::uploading;
    // A result exists once the analysis finished, whether or not it was uploaded. Clear and Report
    // key on this.
    const bool resultShown = in.analysisState == FreeChannelAnalysisState::analyzed ||
                             in.analysisState == FreeChannelAnalysisState::uploaded;
    // The receiver may be retuned or reconfigured (and can be reached at all).
    const bool free = !in.busy && !measuring && in.live;
    SpectrumControls c;
    // Retuning (QAV, frequency arrows) needs a free receiver and no sweep in progress, because a
    // sweep owns the frequency.
    c.qavEnabled = free && !running;
    c.frequencyArrowsEnabled = free && !running;
    c.runShown = !running;
    // Run needs a selected address as well. While a sweep runs Run is hidden (runShown is false)
    // and Stop takes its place, so this flag only matters when idle.
    c.runEnabled = in.address >= 1 && free;
    c.clearShown = in.chartState == SpectrumChartState::finish || resultShown;
    // Clear does not depend on `busy` or `live`: it only discards what is on screen, so it is
    // refused only during a sweep or while this receiver measures.
    c.clearEnabled = !running && !measuring;
    c.peaksShown = in.chartState == SpectrumChartState::finish;
    c.peaksEnabled = free;
    c.groupMenuEnabled = free && !running;
    c.analyzeEnabled = in.analysisGroup >= 1 && free && !running;
    // Report needs at least one free channel in a finished result. It checks busy and live
    // directly instead of `free`, since `measuring` and `resultShown` can never hold at the same
    // time.
    c.reportEnabled = in.freeChannelCount >= 1 && resultShown && !running && !in.busy && in.live;
    c.sqButtonsEnabled = free;
    c.antennaEnabled = free;
    // The sweep and step toggles stay enabled during a sweep; the screen ignores a press while
    // running and restores the old selection.
    c.togglesEnabled = free;
    // A tap on the chart is accepted only on a finished sweep, when the spot list is complete.
    c.chartTapEnabled = free && in.chartState == SpectrumChartState::finish;
    return c;
}

SpectrumReadout spectrumReadout(double receiverFrequency, SpectrumChartState chartState, double currentFrequency,
                                double currentStrength, const QList<QPointF> &spots, double gridStartMHz)
{
    // The `!(x > 0)` form also catches NaN. While running, or without a receiver frequency, the
    // frequency being measured is shown, and its strength only when that frequency is above 0.
    if (chartState == SpectrumChartState::running || !(receiverFrequency > 0)) {
        return {currentFrequency, currentFrequency > 0 ? currentStrength : kUnmeasuredStrength};
    }
    const qint64 khz = ReceiverTexts::toKHz(receiverFrequency);
    // Comparing whole kHz values keeps floating-point noise from splitting equal frequencies, e.g.
    // 600.1249999 and 600.125 MHz.
    if (khz == ReceiverTexts::toKHz(currentFrequency)) {
        return {receiverFrequency, currentStrength};
    }
    // The level measured on the receiver's frequency, if the grid has it.
    const qint64 offset = khz - ReceiverTexts::toKHz(gridStartMHz);
    // The grid is assumed to step by 25 kHz from its start. For example, a receiver 125 kHz above
    // the start gives offset 125, which maps to index 5.
    if (offset >= 0 && offset % 25 == 0 && offset / 25 < spots.size()) {
        const QPointF &spot = spots[int(offset / 25)];
        // The x check catches grids with another step. With a 50 kHz step, spots[5] lies 250 kHz
        // from the start, its x does not match, and the result is unmeasured.
        if (ReceiverTexts::toKHz(spot.x()) == khz && spot.y() >= 0) {
            return {receiverFrequency, spot.y()};
        }
    }
    return {receiverFrequency, kUnmeasuredStrength};
}

QString durationText(qint64 seconds)
{
    // Negative lengths show as "00:00:00". A field width of 2 is only a minimum, so 360000 s gives
    // "100:00:00".
    const qint64 s = std::max<qint64>(0, seconds);
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600, 2, 10, QLatin1Char('0'))
        .arg((s / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

QString spectrumProgressText(bool running, bool continuous, int passCount, double progress, int secondsLeft)
{
    if (!running) {
        return {};
    }
    const AppLocalizations &t = AppLocalizations::of();
    if (continuous) {
        // A pass count of 0 or less still reads as pass 1.
        return t.sweepPassPrefix() + QString::number(std::max(1, passCount));
    }
    // Progress is clamped to 0…1 and floored, so 0.426 gives "42 %" and 100 % appears only at a
    // full 1.0.
    QString text = QString::number(int(std::floor(std::clamp(progress, 0.0, 1.0) * 100.0))) + QStringLiteral(" %");
    // A negative secondsLeft means the remaining time is not known yet; then only the percentage
    // is shown.
    if (secondsLeft >= 0) {
        text += QStringLiteral(" \u00B7 ") + spectrumElapsedText(secondsLeft) + t.sweepTimeLeftSuffix();
    }
    return text;
}

QString spectrumElapsedText(int seconds)
{
    const int s = std::max(0, seconds);
    return QStringLiteral("%1:%2").arg(s / 60, 2, 10, QLatin1Char('0')).arg(s % 60, 2, 10, QLatin1Char('0'));
}

QString spectrumFrequencyText(double mhz)
{
    if (!(mhz > 0)) {
        return {};
    }
    return ReceiverTexts::mhzText(mhz) + AppLocalizations::of().unitMhz();
}

QString analysisGroupButtonText(int group)
{
    const AppLocalizations &t = AppLocalizations::of();
    if (group < 1) {
        return t.noAnalysisGroup();
    }
    return ReceiverTexts::addressText(group) + t.menuArrowSuffix();
}

QString foundChannelsText(int freeChannelCount, FreeChannelAnalysisState state)
{
    // A count of 0 during an analysis is blanked, so the label does not claim "0 found" before any
    // result arrives.
    if (freeChannelCount == 0 && state == FreeChannelAnalysisState::analysing) {
        return {};
    }
    return QString::number(freeChannelCount);
}

std::optional<QString> totalChannelsText(int address, int analysisGroup, int maxChannel)
{
    // With both an address and a group chosen but no count yet, nullopt tells the caller to show
    // its placeholder instead of "0".
    if (address >= 1 && analysisGroup >= 1 && maxChannel == 0) {
        return std::nullopt;
    }
    return QString::number(maxChannel);
}

QMap<double, QString> spectrumLeftLabels()
{
    return {{0.0, QStringLiteral("1")},
            {20.0, QStringLiteral("10")},
            {40.0, QStringLiteral("100")},
            {60.0, QStringLiteral("1000")},
            {70.0, AppLocalizations::of().unitMicroVolt()}};
}

QString resultLineTooltip(int channel, double frequencyMHz, double strengthDbuv)
{
    return AppLocalizations::of().tooltipChannelPrefix() + QString::number(channel) + QLatin1Char('\n') +
           ReceiverTexts::mhzText(frequencyMHz) + AppLocalizations::of().unitMhz() + QLatin1Char('\n') +
           ReceiverTexts::microvoltText(strengthDbuv);
}

QString spectrumSpotTooltip(double frequencyMHz, double strengthDbuv)
{
    return ReceiverTexts::mhzText(frequencyMHz) + AppLocalizations::of().unitMhz() + QLatin1Char('\n') +
           QString::number(strengthDbuv, 'f', 1) + AppLocalizations::of().unitDbuv() + QLatin1Char('\n') +
           ReceiverTexts::microvoltText(strengthDbuv) + QLatin1Char('\n') + ReceiverTexts::dbmText(strengthDbuv);
}

QMap<double, QString> spectrumFrequencyTicks(double startMHz, double endMHz, double widthPx, double minLabelPx)
{
    QMap<double, QString> ticks;
    // An empty or reversed range, or a NaN bound, yields no ticks.
    if (!(startMHz > 0 && endMHz > startMHz)) {
        return ticks;
    }
    constexpr int kMaxLabels = 15;
    const qint64 from = ReceiverTexts::toKHz(startMHz);
    const qint64 to = ReceiverTexts::toKHz(endMHz);
    // The steps are tried from finest to coarsest and the first that fits wins. Example: 470–790
    // MHz over 800 px, minimum 56 px. Steps up to 10 give too many labels, 20 MHz gives 16, and 25
    // MHz gives 13 labels 62.5 px apart, so the labels are 475, 500, …, 775.
    for (const qint64 stepMHz : {1, 2, 5, 10, 20, 25, 50, 100}) {
        const qint64 step = stepMHz * 1000;
        // This rounds `from` up to the next multiple of the step: 470000 with a 25000 step gives
        // 475000.
        const qint64 first = (from + step - 1) / step * step;
        const qint64 count = first > to ? 0 : (to - first) / step + 1;
        const double spacing = widthPx * double(step) / double(to - from);
        // With no width yet (0 or less), only the 15-label limit decides.
        if (count <= kMaxLabels && (widthPx <= 0 || spacing >= minLabelPx)) {
            for (qint64 k = first; k <= to; k += step) {
                ticks.insert(double(k) / 1000.0, QString::number(k / 1000));
            }
            return ticks;
        }
    }
    // When even 100 MHz steps break a limit, the axis gets no labels.
    return ticks;
}

int firstTouchedLine(const QList<double> &lineXs, double pointerX, double thresholdPx)
{
    // Lines are tested in series order and the first one within range is returned, not the
    // nearest; overlapping lines resolve to the earlier series.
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
    // lower_bound needs the spots sorted by x; `it` is the first spot whose x is not below the
    // pointer.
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
    // A tie goes to the left spot: spots at 1.0 and 2.0 with x = 1.5 return the one at 1.0.
    return (x - spots[before].x() <= spots[after].x() - x) ? before : after;
}

int nearestMeasuredSpotIndex(const QList<QPointF> &spots, double x)
{
    const int near = nearestSpotIndex(spots, x);
    // An empty list (-1) and a nearest spot that was measured are returned directly.
    if (near < 0 || spots[near].y() >= 0) {
        return near;
    }
    // Outwards from there to the closest measured spot on either side.
    int left = near - 1;
    int right = near + 1;
    while (left >= 0 && spots[left].y() < 0) {
        --left;
    }
    while (right < spots.size() && spots[right].y() < 0) {
        ++right;
    }
    const bool hasLeft = left >= 0;
    const bool hasRight = right < spots.size();
    if (!hasLeft && !hasRight) {
        return -1;
    }
    if (!hasLeft) {
        return right;
    }
    if (!hasRight) {
        return left;
    }
    // As in nearestSpotIndex, equal distances favour the left side.
    return (x - spots[left].x() <= spots[right].x() - x) ? left : right;
}

quint32 savedLineColor(quint32 pickedArgb)
{
    // Only the alpha is replaced: 0x12345678 becomes 0xC8345678.
    return (pickedArgb & 0x00FFFFFFu) | 0xC8000000u;
}

} // namespace airdeck
