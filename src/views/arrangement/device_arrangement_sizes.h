#pragma once

#include <QtGlobal>

namespace airdeck {

// The sizes of the device arrangement page, all derived from the width of the main window.
struct DeviceArrangementSizes {
    static constexpr int kScannerWidth = 386;

    qreal channelWidth = 0;      // W: one channel slot
    qreal channelHeight = 0;     // 0.65 W
    qreal unit = 0;              // u = 0.24 W
    qreal addressWidth = 0;      // u
    qreal addressHeight = 0;     // 0.65 u
    qreal buttonWidth = 0;       // u ("QAV" and "...")
    qreal buttonHeight = 0;      // 0.6 u, at most 50
    qreal levelCellWidth = 0;    // RF and AF bars: 0.106 W
    qreal batteryCellWidth = 0;  // 0.075 W
    qreal batteryCellHeight = 0; // 0.74 of the battery cell width

    // Four slots side by side beside the scanner, with 20 + 50 of margins. A window narrower than
    // the scanner and its margins gives a slot width of at least 40, so nothing is drawn inverted.
    static DeviceArrangementSizes forWindowWidth(int windowWidth)
    {
        DeviceArrangementSizes s;
        const qreal w = qMax<qreal>(40.0, (windowWidth - kScannerWidth - 20 - 50) / 4.0);
        s.channelWidth = w;
        s.channelHeight = 0.65 * w;
        s.unit = 0.24 * w;
        s.addressWidth = s.unit;
        s.addressHeight = 0.65 * s.unit;
        s.buttonWidth = s.unit;
        s.buttonHeight = qMin<qreal>(0.6 * s.unit, 50.0);
        s.levelCellWidth = 0.106 * w;
        s.batteryCellWidth = 0.075 * w;
        s.batteryCellHeight = 0.74 * s.batteryCellWidth;
        return s;
    }

    bool operator==(const DeviceArrangementSizes &) const = default;
};

} // namespace airdeck
