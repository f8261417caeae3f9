/*
 * Converts between MHz as people type or read it and whole kHz, the unit every calculation uses.
 * parseMhz trims and checks the text and rounds it through khzFromMhz; parseRangeMhz and
 * parseMhzList build on it. mhzText and rangeText print whole kHz with integer arithmetic, and
 * nearestRasterKhz snaps a value to the 25 kHz raster.
 */
#include "coordination/frequency.h"

#include <QStringList>

#include <cmath>

namespace airdeck {

qint64 khzFromMhz(double mhz)
{
    return std::llround(mhz * 1000.0);
}

QString mhzText(qint64 khz)
{
    // Integer arithmetic: no rounding of a double can turn 470.025 into 470.024.
    const qint64 magnitude = khz < 0 ? -khz : khz;
    // Sign and magnitude are printed apart, so −1500 kHz reads "-1.500" and not "-1.-500"; the
    // remainder is zero-padded to three digits, so 470025 reads "470.025".
    return QStringLiteral("%1%2.%3")
        .arg(khz < 0 ? QStringLiteral("-") : QString())
        .arg(magnitude / 1000)
        .arg(magnitude % 1000, 3, 10, QLatin1Char('0'));
}

std::optional<qint64> parseMhz(const QString &text)
{
    bool ok = false;
    const double mhz = text.trimmed().toDouble(&ok);
    // The upper bound is checked in MHz before conversion. The check after rounding catches input
    // such as 0.0004 MHz, which is above 0 but rounds to 0 kHz.
    if (!ok || !std::isfinite(mhz) || mhz <= 0 || mhz > double(kMaxFrequencyKhz) / 1000.0) {
        return std::nullopt;
    }
    const qint64 khz = khzFromMhz(mhz);
    if (khz <= 0) {
        return std::nullopt;
    }
    return khz;
}

qint64 nearestRasterKhz(qint64 khz)
{
    // below is the raster point at or under khz, also for negative values, because the double
    // modulo keeps the remainder in 0..24: −10 gives remainder 15 and below −25. From 13 kHz above
    // it the value rounds up, so 470012 → 470000 and 470013 → 470025.
    const qint64 below = khz - ((khz % kRasterKhz) + kRasterKhz) % kRasterKhz;
    return khz - below >= (kRasterKhz + 1) / 2 ? below + kRasterKhz : below;
}

std::optional<FrequencyRange> parseRangeMhz(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() != 2) {
        return std::nullopt;
    }
    const std::optional<qint64> from = parseMhz(parts[0]);
    const std::optional<qint64> to = parseMhz(parts[1]);
    // Equal ends are refused too, so a range always spans at least 1 kHz.
    if (!from || !to || *from >= *to) {
        return std::nullopt;
    }
    return FrequencyRange{*from, *to};
}

QString rangeText(const FrequencyRange &range)
{
    return QStringLiteral("%1-%2 MHz").arg(mhzText(range.fromKhz), mhzText(range.toKhz));
}

bool anyContains(const std::vector<FrequencyRange> &ranges, qint64 khz)
{
    for (const FrequencyRange &r : ranges) {
        if (r.contains(khz)) {
            return true;
        }
    }
    return false;
}

std::optional<std::vector<qint64>> parseMhzList(const QString &text, QString *bad)
{
    std::vector<qint64> list;
    // An empty text or a trailing comma gives an empty item, which parseMhz rejects, so the whole
    // list fails and *bad holds that item, trimmed.
    for (const QString &item : text.split(QLatin1Char(','))) {
        const std::optional<qint64> khz = parseMhz(item);
        if (!khz) {
            if (bad) {
                *bad = item.trimmed();
            }
            return std::nullopt;
        }
        list.push_back(*khz);
    }
    return list;
}

} // namespace airdeck
