#pragma once

// A scan: the levels a receiver measured across a band, and what is known of how it was taken.

#include "coordination/frequency.h"

#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <optional>
#include <vector>

namespace airdeck {

// One measured level.
struct ScanPoint {
    qint64 frequencyKhz = 0;
    double levelDbuv = 0;

    bool operator==(const ScanPoint &) const = default;
};

// How a scan was taken; every part may be unknown (a scan imported from a CSV file knows none).
struct ScanInfo {
    QString port;                        // "DEMO", "/dev/ttyUSB0"
    int address = 0;                     // bus address of the receiver; 0 = not known
    QString model;                       // "QAV-7"
    QString antenna;                     // "a", "b", "diversity" or "both" (the stronger of A and B)
    int stepKhz = 0;                     // sweep step; 0 = not known
    std::optional<FrequencyRange> range; // the range swept
    QDateTime startedAt;                 // invalid = not known
    QDateTime endedAt;

    bool operator==(const ScanInfo &) const = default;
};

struct Scan {
    ScanInfo info;
    std::vector<ScanPoint> points; // ascending, each frequency once

    bool operator==(const Scan &) const = default;
};

} // namespace airdeck
