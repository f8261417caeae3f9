#pragma once

// A long RF recording: one or several channels' RF samples for hours straight, written as they
// come with bounded memory, and reopened fast enough to draw a whole show at once (the reader
// maps the file and finds a time by binary search over fixed-size records), with markers the
// user sets and names and the alerts of the show as markers beside it.
//
// The file (NAME, conventionally "*.rfrec"):
//   line 1   "AIRDECK-RFREC 1\n"
//   line 2   one compact JSON object and "\n": {"startUtcMs": 1746123303123,
//            "channels": [{"address": 5, "name": "GTR", "antennas": 2}, ...]}
//   then     12-byte records, little-endian, in time order:
//            u32 milliseconds since startUtcMs, u16 channel index, u16 reserved (0),
//            i16 RF A and i16 RF B in hundredths of a dBµV (-32768 = no value)
// The markers go to NAME + ".markers", one JSON object per line:
//   {"timeMs": 60000, "name": "Act 2", "kind": "user"}       (kind "alert": from the event log)
// A record or marker line cut short by a program that was killed is ignored on reading.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

class QFile;

namespace airdeck {

struct EventRecord;

struct RecordingChannel {
    int address = 0;
    QString name;
    int antennas = 1; // 2: RF A and B are separate series

    bool operator==(const RecordingChannel &) const = default;
};

struct RecordingMarker {
    qint64 timeMs = 0; // since the start of the recording
    QString name;
    QString kind = QStringLiteral("user"); // "user" or "alert"

    bool operator==(const RecordingMarker &) const = default;
};

struct RecordingSample {
    qint64 timeMs = 0;
    double a = std::numeric_limits<double>::quiet_NaN();
    double b = std::numeric_limits<double>::quiet_NaN();
};

// The lowest and highest value of a series within one column of a drawing (NaN when the column
// holds no sample).
struct RecordingSpan {
    double minA = std::numeric_limits<double>::quiet_NaN();
    double maxA = std::numeric_limits<double>::quiet_NaN();
    double minB = std::numeric_limits<double>::quiet_NaN();
    double maxB = std::numeric_limits<double>::quiet_NaN();
};

class LongRecordingWriter {
public:
    static constexpr qsizetype kRecordBytes = 12;
    // Samples wait in memory up to this many bytes before they are written (and at flush()).
    static constexpr qsizetype kBufferBytes = 64 * 1024;

    // Starts a new file (an existing one is replaced only once the header is written; a path that
    // is not a regular file is refused). Nothing, with the reason in *error, when it cannot.
    static std::unique_ptr<LongRecordingWriter> create(const QString &path, const QList<RecordingChannel> &channels,
                                                       const QDateTime &startUtc, QString *error);
    ~LongRecordingWriter();
    LongRecordingWriter(const LongRecordingWriter &) = delete;
    LongRecordingWriter &operator=(const LongRecordingWriter &) = delete;

    // One sample of a channel (its index in the list given to create()), at a time since the
    // start; a time before the last one is taken as the last one. False after a write error.
    bool append(int channel, qint64 timeMs, double dBuVA, double dBuVB = std::nan(""));
    // A marker, written at once.
    bool addMarker(const RecordingMarker &marker);
    // An alert or change of the event log as a marker at its time ("GTR dropout a").
    bool addEventMarker(const EventRecord &event);
    // Writes what waits in memory. False after a write error.
    bool flush();
    // Flushes and closes; the file stays.
    bool close();

    const QString &lastError() const { return _error; }
    qint64 sampleCount() const { return _count; }
    const QDateTime &startUtc() const { return _start; }

private:
    LongRecordingWriter() = default;
    bool _fail(const QFile &file);

    QString _path;
    QDateTime _start;
    std::unique_ptr<QFile> _file;
    QByteArray _buffer;
    qint64 _lastMs = 0;
    qint64 _count = 0;
    int _channelCount = 0;
    QString _error;
};

class LongRecordingReader {
public:
    // Opens a recording; nothing, with the reason in *error, when it is not one.
    static std::unique_ptr<LongRecordingReader> open(const QString &path, QString *error);
    ~LongRecordingReader();
    LongRecordingReader(const LongRecordingReader &) = delete;
    LongRecordingReader &operator=(const LongRecordingReader &) = delete;

    const QList<RecordingChannel> &channels() const { return _channels; }
    const QDateTime &startUtc() const { return _start; }
    qint64 sampleCount() const { return _count; }
    // The time of the last sample (0 when there is none).
    qint64 durationMs() const;
    // The markers of the sidecar file, in time order.
    const QList<RecordingMarker> &markers() const { return _markers; }

    // The samples of a channel from t0 (inclusive) to t1 (exclusive), for a zoomed-in view.
    std::vector<RecordingSample> samples(int channel, qint64 t0, qint64 t1) const;
    // The span of every channel in `columns` equal slices of [t0, t1): result[channel][column].
    // One pass over the records of the range, however many channels.
    std::vector<std::vector<RecordingSpan>> envelopes(qint64 t0, qint64 t1, int columns) const;

private:
    LongRecordingReader() = default;
    qsizetype _firstAtOrAfter(qint64 timeMs) const;
    qint64 _timeAt(qsizetype index) const;

    std::unique_ptr<QFile> _file;
    const uchar *_records = nullptr;
    qsizetype _count = 0;
    QList<RecordingChannel> _channels;
    QList<RecordingMarker> _markers;
    QDateTime _start;
};

} // namespace airdeck
