#include "state/spectrum_peaks.h"

#include "protocol/receiver_texts.h"

#include <algorithm>
#include <vector>

namespace airdeck {

QList<int> spectrumPeakIndexes(const QList<QPointF> &spots, const SpectrumPeakRule &rule)
{
    // The measured points, in frequency order.
    std::vector<int> index;
    std::vector<qint64> khz;
    std::vector<double> level;
    index.reserve(size_t(spots.size()));
    khz.reserve(size_t(spots.size()));
    level.reserve(size_t(spots.size()));
    for (int i = 0; i < spots.size(); ++i) {
        if (spots[i].y() >= 0) {
            index.push_back(i);
            khz.push_back(ReceiverTexts::toKHz(spots[i].x()));
            level.push_back(spots[i].y());
        }
    }
    const size_t n = index.size();

    // Which points stand out from the median of their window.
    std::vector<char> standsOut(n, 0);
    std::vector<double> window;
    size_t lo = 0;
    size_t hi = 0; // one past the window's last point
    for (size_t j = 0; j < n; ++j) {
        while (khz[lo] < khz[j] - rule.halfWindowKHz) {
            ++lo;
        }
        while (hi < n && khz[hi] <= khz[j] + rule.halfWindowKHz) {
            ++hi;
        }
        window.assign(level.begin() + qsizetype(lo), level.begin() + qsizetype(hi));
        const auto middle = window.begin() + qsizetype(window.size() / 2);
        std::nth_element(window.begin(), middle, window.end());
        standsOut[j] = level[j] >= *middle + rule.aboveMedianDb ? 1 : 0;
    }

    // One peak per run of neighbouring points that stand out: its strongest, the first of equals.
    QList<std::pair<double, int>> peaks; // (level, spot index)
    for (size_t j = 0; j < n;) {
        if (!standsOut[j]) {
            ++j;
            continue;
        }
        size_t best = j;
        size_t k = j + 1;
        while (k < n && standsOut[k] && khz[k] - khz[k - 1] <= rule.maxGapKHz) {
            if (level[k] > level[best]) {
                best = k;
            }
            ++k;
        }
        peaks.append({level[best], index[best]});
        j = k;
    }
    std::stable_sort(peaks.begin(), peaks.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QList<int> result;
    result.reserve(peaks.size());
    for (const auto &p : peaks) {
        result.append(p.second);
    }
    return result;
}

} // namespace airdeck
