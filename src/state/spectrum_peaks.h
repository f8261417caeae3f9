#pragma once

// The peaks of a spectrum sweep: the carriers that stand out from the noise around them.
//
// A measured point stands out when its level is at least `aboveMedianDb` (6 dB) above the median
// level of the measured points within `halfWindowKHz` (1 MHz) on either side of it, itself
// included (of an even count, the upper of the two middle levels). Neighbouring points that stand
// out form one carrier (neighbours: consecutive measured points no more than `maxGapKHz` apart);
// its peak is its strongest point, the lowest frequency of equal levels. Unmeasured points (below
// 0 dBµV, such as kUnmeasuredStrength) take no part. So noise bumps, the ripple on top of a
// carrier and the flat top of a wide TV multiplex are no peaks; a microphone, an in-ear
// transmitter or an intercom on air is one peak each.
//
// The console's "▲ Peak" / "➜ Peak" and airdeck-cli spectrum's list of peaks use this rule.

#include <QList>
#include <QPointF>
#include <QtGlobal>

namespace airdeck {

struct SpectrumPeakRule {
    double aboveMedianDb = 6.0;
    qint64 halfWindowKHz = 1000;
    qint64 maxGapKHz = 250; // twice the coarsest sweep step
};

// The indexes into `spots` (x = MHz in ascending order, y = dBµV) of the peaks, weakest first
// (equal levels by frequency).
QList<int> spectrumPeakIndexes(const QList<QPointF> &spots, const SpectrumPeakRule &rule = {});

} // namespace airdeck
