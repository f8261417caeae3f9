/*
 * Writes measurement data as CSV text through AtomicFile: a spectrum as frequency/level rows and
 * an RF monitor recording as timed level samples. Each format() builds the whole byte array in
 * memory, and write() hands it to AtomicFile::write, which reports failure through its error
 * argument.
 */
#include "providers/analysis_files.h"

#include "providers/freq_spectrum_notifier.h"
#include "utils/atomic_file.h"
#include "utils/vokra_helper.h"

#include <QDateTime>

#include <algorithm>

namespace {

// QByteArray::number formats in the C locale.
QByteArray fixed(double value, int decimals)
{
    return QByteArray::number(value, 'f', decimals);
}

} // namespace

SpectrumPointsFile::Points SpectrumPointsFile::fromSpots(const QList<QPointF> &spots)
{
    Points points;
    for (const QPointF &spot : spots) {
        // Unmeasured points are left out. Keys are in kHz, so two spots mapping to the same kHz
        // keep the later spot's level.
        if (spot.y() != kUnmeasuredStrength) {
            points[VokraHelper::toKHz(spot.x())] = spot.y();
        }
    }
    return points;
}

QByteArray SpectrumPointsFile::format(const Points &points, Unit unit)
{
    QByteArray data;
    data.reserve(qsizetype(points.size()) * 17 + 32);
    // Only the dBuV form has a header line. The other unit writes bare rows with 107 subtracted
    // from each level; for example, 40.00 becomes -67.00.
    if (unit == Unit::dBuV) {
        data += "frequency_mhz,level_dbuv\n";
    }
    for (const auto &[khz, dbuv] : points) {
        data += VokraHelper::mhzText(double(khz) / 1000.0).toLatin1();
        data += ',';
        data += fixed(unit == Unit::dBuV ? dbuv : dbuv - 107.0, 2);
        data += '\n';
    }
    return data;
}

bool SpectrumPointsFile::write(const QString &path, const Points &points, Unit unit, QString *error)
{
    return AtomicFile::write(path, format(points, unit), error);
}

QByteArray RfMonitorRecordingFile::format(const QList<Sample> &samples, bool dual)
{
    // The wall_clock column appears if any sample has a positive wallMs; every row then gets it,
    // including samples whose wallMs is 0.
    const bool wallClock = std::any_of(samples.begin(), samples.end(), [](const Sample &s) { return s.wallMs > 0; });
    QByteArray data = dual ? "time_s,dbuv_a,dbuv_b" : "time_s,dbuv";
    data += wallClock ? ",wall_clock\n" : "\n";
    data.reserve(data.size() + samples.size() * (wallClock ? 52 : 22));
    for (const Sample &s : samples) {
        data += fixed(s.time, 3);
        data += ',';
        data += fixed(s.a, 2);
        if (dual) {
            data += ',';
            data += fixed(s.b, 2);
        }
        if (wallClock) {
            const QDateTime local = QDateTime::fromMSecsSinceEpoch(s.wallMs);
            data += ',';
            // Converted to a fixed offset so the ISO text carries the numeric offset from UTC
            // after the milliseconds.
            data += local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODateWithMs).toLatin1();
        }
        data += '\n';
    }
    return data;
}

bool RfMonitorRecordingFile::write(const QString &path, const QList<Sample> &samples, bool dual, QString *error)
{
    return AtomicFile::write(path, format(samples, dual), error);
}
