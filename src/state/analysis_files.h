#pragma once

// The files that the frequency-analysis tools write for frequency-coordination software: the
// points of a spectrum scan, the recording of the RF monitor and the free-channel analysis
// report. airdeck-cli (spectrum --out, rfmon --out, analyze --json) and the analysis screens
// write them through these writers, so both give the same file. Numbers are written with a dot
// whatever the user's locale; lines end in LF.

#include <QByteArray>
#include <QList>
#include <QPointF>
#include <QString>
#include <QtGlobal>

#include <map>
#include <memory>

#include <nlohmann/json_fwd.hpp>

namespace airdeck {

class AnalysisReport;
struct AnalyzedChannelInfo;

class SpectrumPointsFile {
public:
    enum class Unit {
        dBm, // "MHz,dBm" per line, no header: what coordination tools import
        dBuV // a header line "frequency_mhz,level_dbuv", then "MHz,dBuV" per line
    };

    // Measured points: frequency in whole kHz → level in dBµV.
    using Points = std::map<qint64, double>;

    // The measured spots of a spectrum grid (x = MHz, y = dBµV); spots never measured are left out.
    static Points fromSpots(const QList<QPointF> &spots);

    // One point per line in ascending frequency: MHz with 3 decimals, a comma, the level with 2
    // decimals (dBm = dBµV − 107), as in "560.000,-61.00".
    static QByteArray format(const Points &points, Unit unit);

    // Writes the file safely (the old file stays whole on any failure). False with the reason
    // ("cannot write PATH: ...") in *error.
    static bool write(const QString &path, const Points &points, Unit unit, QString *error);
};

class RfMonitorRecordingFile {
public:
    struct Sample {
        double time = 0;   // seconds from the start of the recording
        double a = 0;      // dBµV: antenna A, or the only series
        double b = 0;      // dBµV: antenna B (dual-antenna recordings)
        qint64 wallMs = 0; // when it was taken, ms since the epoch; 0 = not known
    };

    // A header line ("time_s,dbuv" or "time_s,dbuv_a,dbuv_b" when dual), then one sample per line:
    // seconds with 3 decimals, the levels with 2. A recording whose samples carry their
    // wall-clock time gets a last column "wall_clock": local time, ISO 8601 with milliseconds and
    // the offset from UTC (2024-05-01T20:15:03.123+02:00).
    static QByteArray format(const QList<Sample> &samples, bool dual);

    // Writes the file safely (the old file stays whole on any failure). False with the reason
    // ("cannot write PATH: ...") in *error.
    static bool write(const QString &path, const QList<Sample> &samples, bool dual, QString *error);
};

// The report of a free-channel analysis, with what an upload did: JSON (the fields of
// `airdeck-cli analyze --json` where they overlap) or CSV.
class AnalysisReportFile {
public:
    // What the report was judged against.
    struct Context {
        int sqLevel = -1;         // -1 = not known
        double thresholdDbuv = 0; // free = measured below it
    };

    // One measured channel as `analyze --json` lists it: channel, frequencyMHz, dBuV, dBm (null
    // when the measurement failed), free, failed.
    static nlohmann::ordered_json resultJson(const AnalyzedChannelInfo &info, double thresholdDbuv);
    // MHz and levels as the JSON files hold them: whole kilohertz, and two decimals.
    static nlohmann::ordered_json mhzJson(double mhz);
    static nlohmann::ordered_json levelJson(double value);

    // {"address", "model", "group", "channels", "sqLevel", "thresholdDbuv", "startMHz", "endMHz",
    // "free", "results": [... resultJson + "assignedAddress" (null when none) and "upload"]}.
    static QByteArray json(const AnalysisReport &report, const Context &context);
    // A header line, then one line per channel: group, channel, frequency_mhz, dbuv, dbm, free,
    // failed, assigned_address, upload (empty fields where there is nothing).
    static QByteArray csv(const AnalysisReport &report, const Context &context);

    // Writes one of the two safely: JSON when the path ends in ".json", else CSV. False with the
    // reason in *error.
    static bool write(const QString &path, const AnalysisReport &report, const Context &context, QString *error);
};

} // namespace airdeck
