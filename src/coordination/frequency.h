#pragma once

// Frequencies in frequency coordination: whole kilohertz in every calculation (qint64), MHz only
// where a person reads or types them. Products such as 2f1 − f2 and f1 + f2 − f3 of whole-kHz
// frequencies are whole kHz again, so every comparison is exact.

#include <QString>
#include <QtGlobal>

#include <optional>
#include <vector>

namespace airdeck {

// The receivers tune in steps of 25 kHz; plans pick frequencies on this raster.
inline constexpr qint64 kRasterKhz = 25;

// Frequencies that a coordination works with: above 0 and at most 100 GHz (anything else in a file
// or on a command line is a mistake, such as Hz or kHz given for MHz).
inline constexpr qint64 kMaxFrequencyKhz = 100'000'000;

// A frequency in MHz as whole kHz, halves away from zero (470.0125 → 470013).
qint64 khzFromMhz(double mhz);

// Whole kHz as MHz for people and files: three decimals, a dot whatever the locale ("470.025").
QString mhzText(qint64 khz);

// A frequency typed in MHz ("606.125", " 470 "): nothing when it is not a finite decimal number, or
// when it is not above 0 or beyond kMaxFrequencyKhz.
std::optional<qint64> parseMhz(const QString &text);

// The nearest raster point (halves upwards).
qint64 nearestRasterKhz(qint64 khz);

// A closed range of frequencies, both ends included.
struct FrequencyRange {
    qint64 fromKhz = 0;
    qint64 toKhz = 0;

    bool contains(qint64 khz) const { return khz >= fromKhz && khz <= toKhz; }
    bool operator==(const FrequencyRange &) const = default;
};

// "470:608" or "470.5:471.25" (MHz, FROM below TO): nothing otherwise.
std::optional<FrequencyRange> parseRangeMhz(const QString &text);

// "470.000-608.000 MHz".
QString rangeText(const FrequencyRange &range);

// Whether any of the ranges contains the frequency.
bool anyContains(const std::vector<FrequencyRange> &ranges, qint64 khz);

// A list of frequencies typed as "470.5,481.2" (MHz): nothing when an item is not a frequency,
// with the item in *bad.
std::optional<std::vector<qint64>> parseMhzList(const QString &text, QString *bad);

} // namespace airdeck
