/*
 * Formats and writes the analysis export files: spectrum points as CSV, RF monitor recordings as
 * CSV with an optional local wall-clock column, and the free-channel report as JSON or CSV.
 * Numbers go through QByteArray::number or std::to_chars, so the text does not depend on the
 * locale. WallClockFormatter carries a cached UTC offset across the samples of one export. Each
 * write() builds the whole text in memory, then hands it to AtomicFile::write.
 */
#include "state/analysis_files.h"

#include "platform/atomic_file.h"
#include "protocol/receiver_texts.h"
#include "state/free_channel_analysis.h"
#include "state/spectrum_state.h"

#include <QDateTime>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace airdeck {

namespace {

// QByteArray::number formats in the C locale.
QByteArray fixed(double value, int decimals)
{
    return QByteArray::number(value, 'f', decimals);
}

// The same text appended without a temporary: both round the exact binary value correctly
// (printf's "%.*f"). The recording's export writes hundreds of thousands of these.
void appendFixed(QByteArray &out, double value, int decimals)
{
    char buffer[64];
    const std::to_chars_result r =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (r.ec == std::errc()) {
        out.append(buffer, r.ptr - buffer);
    } else {
        // Falls back to QByteArray::number when to_chars fails, for example when the text does not
        // fit the buffer.
        out += fixed(value, decimals);
    }
}

// The local wall-clock time of an instant as ISO 8601 with milliseconds and the offset from UTC,
// as QDateTime writes it ("2024-05-01T20:15:03.123+02:00", "...Z" at offset 0), without a
// QDateTime per instant: the offset is looked up once per quarter hour of UTC (offsets change on
// quarter hours at most), the rest is arithmetic.
class WallClockFormatter {
public:
    void append(QByteArray &out, qint64 ms)
    {
        // The offset is fetched only when the instant falls in a different 15-minute bucket from
        // the previous one. The offset at the start of the bucket is used for every instant in it.
        const qint64 bucket = floorDiv(ms, kBucketMs);
        if (bucket != _bucket) {
            _bucket = bucket;
            _offsetSeconds = QDateTime::fromMSecsSinceEpoch(bucket * kBucketMs).offsetFromUtc();
        }
        const qint64 local = ms + qint64(_offsetSeconds) * 1000;
        // Floor division keeps instants before the epoch on the right day. For example, local -1
        // ms gives day -1 and 86399999 ms into that day.
        const qint64 days = floorDiv(local, 86'400'000);
        const qint64 msOfDay = local - days * 86'400'000;
        int year = 0;
        int month = 0;
        int day = 0;
        civilFromDays(days, &year, &month, &day);
        char buffer[40];
        char *p = buffer;
        p = digits(p, year, 4);
        *p++ = '-';
        p = digits(p, month, 2);
        *p++ = '-';
        p = digits(p, day, 2);
        *p++ = 'T';
        p = digits(p, int(msOfDay / 3'600'000), 2);
        *p++ = ':';
        p = digits(p, int(msOfDay / 60'000 % 60), 2);
        *p++ = ':';
        p = digits(p, int(msOfDay / 1000 % 60), 2);
        *p++ = '.';
        p = digits(p, int(msOfDay % 1000), 3);
        // A zero offset is written as "Z", not as "+00:00".
        if (_offsetSeconds == 0) {
            *p++ = 'Z';
        } else {
            const int offset = std::abs(_offsetSeconds);
            *p++ = _offsetSeconds < 0 ? '-' : '+';
            p = digits(p, offset / 3600, 2);
            *p++ = ':';
            p = digits(p, offset / 60 % 60, 2);
        }
        out.append(buffer, p - buffer);
    }

private:
    static constexpr qint64 kBucketMs = 15 * 60 * 1000;

    // Rounds towards negative infinity: for example, floorDiv(-1, 1000) is -1, where plain
    // division gives 0.
    static qint64 floorDiv(qint64 a, qint64 b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

    // Writes exactly width digits, zero-padded from the right: 7 with width 2 gives "07". Higher
    // digits beyond the width are dropped.
    static char *digits(char *p, int value, int width)
    {
        for (int i = width - 1; i >= 0; --i) {
            p[i] = char('0' + value % 10);
            value /= 10;
        }
        return p + width;
    }

    // Days since 1970-01-01 to the proleptic Gregorian date (H. Hinnant's algorithm).
    static void civilFromDays(qint64 z, int *y, int *m, int *d)
    {
        z += 719468;
        const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
        const qint64 doe = z - era * 146097;
        const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
        const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
        const qint64 mp = (5 * doy + 2) / 153;
        *d = int(doy - (153 * mp + 2) / 5 + 1);
        *m = int(mp < 10 ? mp + 3 : mp - 9);
        *y = int(yoe + era * 400 + (*m <= 2 ? 1 : 0));
    }

    // Starts at a bucket no real instant falls in, so the first append() always looks up the
    // offset.
    qint64 _bucket = std::numeric_limits<qint64>::min();
    int _offsetSeconds = 0;
};

} // namespace

SpectrumPointsFile::Points SpectrumPointsFile::fromSpots(const QList<QPointF> &spots)
{
    Points points;
    for (const QPointF &spot : spots) {
        // If two spots round to the same kHz, the later spot's level replaces the earlier one.
        if (spot.y() != kUnmeasuredStrength) {
            points[ReceiverTexts::toKHz(spot.x())] = spot.y();
        }
    }
    return points;
}

QByteArray SpectrumPointsFile::format(const Points &points, Unit unit)
{
    QByteArray data;
    // Reserves an estimated bytes per line, plus room for the header, to avoid regrowing.
    data.reserve(qsizetype(points.size()) * 17 + 32);
    if (unit == Unit::dBuV) {
        data += "frequency_mhz,level_dbuv\n";
    }
    for (const auto &[khz, dbuv] : points) {
        data += ReceiverTexts::mhzText(double(khz) / 1000.0).toLatin1();
        data += ',';
        // A dBm file converts each level as dBµV − 107.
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
    // The wall_clock column is added if any sample has a wall time. Samples with wallMs 0 in such
    // a file are still written, as the epoch instant in local time.
    const bool wallClock = std::any_of(samples.begin(), samples.end(), [](const Sample &s) { return s.wallMs > 0; });
    QByteArray data = dual ? "time_s,dbuv_a,dbuv_b" : "time_s,dbuv";
    data += wallClock ? ",wall_clock\n" : "\n";
    data.reserve(data.size() + samples.size() * (wallClock ? 52 : 22));
    // A single formatter for the whole export, so the UTC offset is looked up once per quarter
    // hour of samples rather than once per line.
    WallClockFormatter clock;
    for (const Sample &s : samples) {
        appendFixed(data, s.time, 3);
        data += ',';
        appendFixed(data, s.a, 2);
        if (dual) {
            data += ',';
            appendFixed(data, s.b, 2);
        }
        if (wallClock) {
            data += ',';
            clock.append(data, s.wallMs);
        }
        data += '\n';
    }
    return data;
}

bool RfMonitorRecordingFile::write(const QString &path, const QList<Sample> &samples, bool dual, QString *error)
{
    return AtomicFile::write(path, format(samples, dual), error);
}

// ---------------------------------------------------------------------------------------------
// The analysis report

nlohmann::ordered_json AnalysisReportFile::mhzJson(double mhz)
{
    // A non-finite frequency becomes JSON null. A finite one is passed through whole kHz, then
    // back to MHz.
    return std::isfinite(mhz) ? nlohmann::ordered_json(double(ReceiverTexts::toKHz(mhz)) / 1000.0)
                              : nlohmann::ordered_json();
}

nlohmann::ordered_json AnalysisReportFile::levelJson(double value)
{
    // Rounds to two decimals: -61.004 becomes -61.0. NaN and infinities become null.
    return std::isfinite(value) ? nlohmann::ordered_json(std::round(value * 100.0) / 100.0) : nlohmann::ordered_json();
}

nlohmann::ordered_json AnalysisReportFile::resultJson(const AnalyzedChannelInfo &info, double thresholdDbuv)
{
    const bool failed = info.isFailed();
    nlohmann::ordered_json r;
    r["channel"] = info.channel;
    r["frequencyMHz"] = mhzJson(info.frequency);
    // A failed measurement gets null levels, so no meaningless strength is reported.
    r["dBuV"] = failed ? nlohmann::ordered_json() : levelJson(info.strength);
    r["dBm"] = failed ? nlohmann::ordered_json() : levelJson(info.strength - 107.0);
    r["free"] = info.isFreeAt(thresholdDbuv);
    r["failed"] = failed;
    return r;
}

QByteArray AnalysisReportFile::json(const AnalysisReport &report, const Context &context)
{
    nlohmann::ordered_json doc;
    doc["address"] = ReceiverTexts::addressText(report.address).toStdString();
    doc["model"] = modelLabel(report.model).toStdString();
    doc["group"] = report.group;
    doc["channels"] = report.maxChannel;
    // A negative sqLevel (not known) is written as null.
    doc["sqLevel"] = context.sqLevel >= 0 ? nlohmann::ordered_json(context.sqLevel) : nlohmann::ordered_json();
    doc["thresholdDbuv"] = levelJson(context.thresholdDbuv);
    doc["startMHz"] = mhzJson(report.startFrequency);
    doc["endMHz"] = mhzJson(report.endFrequency);
    doc["free"] = report.countFree(context.thresholdDbuv);
    nlohmann::ordered_json results = nlohmann::ordered_json::array();
    for (const auto &info : report.analyzedChannels) {
        nlohmann::ordered_json r = resultJson(*info, context.thresholdDbuv);
        // An address of 0 or below means none and becomes null.
        r["assignedAddress"] =
            info->assignedAddress > 0
                ? nlohmann::ordered_json(ReceiverTexts::addressText(info->assignedAddress).toStdString())
                : nlohmann::ordered_json();
        r["upload"] = uploadOutcomeName(info->uploadOutcome).toStdString();
        results.push_back(std::move(r));
    }
    doc["results"] = std::move(results);
    // Two-space indentation, ending with a single LF.
    return QByteArray::fromStdString(doc.dump(2)) + '\n';
}

QByteArray AnalysisReportFile::csv(const AnalysisReport &report, const Context &context)
{
    QByteArray data = "group,channel,frequency_mhz,dbuv,dbm,free,failed,assigned_address,upload\n";
    for (const auto &info : report.analyzedChannels) {
        const bool failed = info->isFailed();
        data += QByteArray::number(report.group);
        data += ',';
        data += QByteArray::number(info->channel);
        data += ',';
        data += ReceiverTexts::mhzText(info->frequency).toLatin1();
        data += ',';
        // For a failed channel, the dbuv and dbm fields stay empty, but the commas are kept so the
        // columns line up.
        if (!failed) {
            data += fixed(info->strength, 2);
        }
        data += ',';
        if (!failed) {
            data += fixed(info->strength - 107.0, 2);
        }
        data += ',';
        data += info->isFreeAt(context.thresholdDbuv) ? "true" : "false";
        data += ',';
        data += failed ? "true" : "false";
        data += ',';
        if (info->assignedAddress > 0) {
            data += ReceiverTexts::addressText(info->assignedAddress).toLatin1();
        }
        data += ',';
        // UploadOutcome::none leaves the upload field empty. The JSON form writes its name
        // instead.
        if (info->uploadOutcome != UploadOutcome::none) {
            data += uploadOutcomeName(info->uploadOutcome).toLatin1();
        }
        data += '\n';
    }
    return data;
}

bool AnalysisReportFile::write(const QString &path, const AnalysisReport &report, const Context &context,
                               QString *error)
{
    // The extension decides the format, in any case: "report.JSON" gives JSON, and "report.txt"
    // gives CSV.
    const bool asJson = path.endsWith(QStringLiteral(".json"), Qt::CaseInsensitive);
    return AtomicFile::write(path, asJson ? json(report, context) : csv(report, context), error);
}

} // namespace airdeck
