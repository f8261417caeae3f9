/*
 * Writes and reads a binary recording of signal levels: a magic line, one JSON header line with
 * the start time and the channels, then fixed-size little-endian records appended in time order,
 * plus a sidecar ".markers" file of JSON lines. The writer collects records in a buffer and writes
 * it out once it reaches kBufferBytes, while markers go straight to the sidecar. The reader checks
 * the magic and the header, memory-maps the whole records and answers time-range queries by binary
 * search over record times. That search depends on the writer never letting a record's time go
 * backwards.
 */
#include "state/long_recording.h"

#include "platform/atomic_file.h"
#include "state/event_log.h"

#include <nlohmann/json.hpp>

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <algorithm>

namespace airdeck {

namespace {

constexpr char kMagic[] = "AIRDECK-RFREC 1\n";
// Marks a missing level; centi clamps real levels to ±32767, so they never take this value.
constexpr qint16 kNoValue = std::numeric_limits<qint16>::min();
// The header's JSON line is read up to this size (channel names are short).
constexpr qint64 kMaxHeaderBytes = 64 * 1024;
constexpr int kMaxChannels = 64;
// Marker files beyond this size are not read.
constexpr qint64 kMaxMarkerBytes = 16 * 1024 * 1024;

// Stores a level in hundredths of a dBµV: 42.567 becomes lround(4256.7) = 4257, 400 becomes 40000
// and is clamped to 32767, and NaN or infinity becomes kNoValue.
qint16 centi(double dBuV)
{
    if (!std::isfinite(dBuV)) {
        return kNoValue;
    }
    return qint16(std::clamp(std::lround(dBuV * 100.0), -32767L, 32767L));
}

// Inverse of centi: 4257 gives 42.57, and kNoValue gives NaN.
double fromCenti(qint16 value)
{
    return value == kNoValue ? std::numeric_limits<double>::quiet_NaN() : value / 100.0;
}

QString markersPath(const QString &path)
{
    return path + QStringLiteral(".markers");
}

// Grows [low, high] to take v, where a NaN bound means the range is still empty; a NaN v (a
// missing level) leaves the range unchanged.
void widen(double &low, double &high, double v)
{
    if (std::isnan(v)) {
        return;
    }
    if (std::isnan(low) || v < low) {
        low = v;
    }
    if (std::isnan(high) || v > high) {
        high = v;
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Writer

std::unique_ptr<LongRecordingWriter> LongRecordingWriter::create(const QString &path,
                                                                 const QList<RecordingChannel> &channels,
                                                                 const QDateTime &startUtc, QString *error)
{
    // Sets the error text when the caller asked for it and yields a null writer.
    auto fail = [error](const QString &why) -> std::unique_ptr<LongRecordingWriter> {
        if (error) {
            *error = why;
        }
        return nullptr;
    };
    if (channels.isEmpty() || channels.size() > kMaxChannels) {
        return fail(QStringLiteral("a recording holds 1 to %1 channels").arg(kMaxChannels));
    }
    const SaveTarget target = AtomicFile::checkSaveTarget(path);
    if (!target.ok()) {
        return fail(target.error);
    }
    std::unique_ptr<LongRecordingWriter> w(new LongRecordingWriter);
    w->_path = target.path;
    // An invalid start time falls back to the current time; marker times are later counted from
    // this value.
    w->_start = startUtc.isValid() ? startUtc.toUTC() : QDateTime::currentDateTimeUtc();
    w->_channelCount = int(channels.size());
    w->_file = std::make_unique<QFile>(target.path);
    if (!w->_file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return fail(QStringLiteral("cannot write %1: %2").arg(target.path, w->_file->errorString()));
    }
    nlohmann::ordered_json header;
    header["startUtcMs"] = w->_start.toMSecsSinceEpoch();
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const RecordingChannel &c : channels) {
        // Any antenna count other than 2 is written as 1.
        list.push_back({{"address", c.address}, {"name", c.name.toStdString()}, {"antennas", c.antennas == 2 ? 2 : 1}});
    }
    header["channels"] = list;
    // The replace handler turns invalid UTF-8 in a channel name into replacement characters
    // instead of letting dump throw.
    const QByteArray head =
        QByteArray(kMagic) +
        QByteArray::fromStdString(header.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) + '\n';
    // The header is flushed at once, so the file is readable even if no record is ever flushed.
    if (w->_file->write(head) != head.size() || !w->_file->flush()) {
        return fail(QStringLiteral("cannot write %1: %2").arg(target.path, w->_file->errorString()));
    }
    // A marker file of an earlier recording of the same name belongs to that one.
    QFile::remove(markersPath(target.path));
    // One record of headroom, because append adds a record before it checks the buffer size.
    w->_buffer.reserve(kBufferBytes + kRecordBytes);
    return w;
}

LongRecordingWriter::~LongRecordingWriter()
{
    close();
}

// Dropping the file makes every later append and flush return false, and the stored error makes
// close report false.
bool LongRecordingWriter::_fail(const QFile &file)
{
    _error = QStringLiteral("cannot write %1: %2").arg(file.fileName(), file.errorString());
    _file.reset();
    return false;
}

// Returns false once the file is closed or failed, or for a channel outside the header's list.
bool LongRecordingWriter::append(int channel, qint64 timeMs, double dBuVA, double dBuVB)
{
    if (!_file || channel < 0 || channel >= _channelCount) {
        return false;
    }
    // The time is raised to the last one written, so an append at 900 after one at 1000 is stored
    // as 1000; the reader's binary search relies on this order. It is also clamped to what a
    // 32-bit field holds, about 49.7 days of milliseconds.
    timeMs = std::clamp(std::max(timeMs, _lastMs), qint64(0), qint64(std::numeric_limits<quint32>::max()));
    _lastMs = timeMs;
    uchar record[kRecordBytes];
    // Record layout: bytes 0–3 time, 4–5 channel index, 6–7 zero, 8–9 level A, 10–11 level B.
    qToLittleEndian<quint32>(quint32(timeMs), record);
    qToLittleEndian<quint16>(quint16(channel), record + 4);
    qToLittleEndian<quint16>(0, record + 6);
    qToLittleEndian<qint16>(centi(dBuVA), record + 8);
    qToLittleEndian<qint16>(centi(dBuVB), record + 10);
    _buffer.append(reinterpret_cast<const char *>(record), kRecordBytes);
    ++_count;
    // True while the buffer is below its limit; past the limit, the result of writing it out.
    return _buffer.size() < kBufferBytes || flush();
}

bool LongRecordingWriter::flush()
{
    if (!_file) {
        return false;
    }
    if (!_buffer.isEmpty()) {
        if (_file->write(_buffer) != _buffer.size() || !_file->flush()) {
            return _fail(*_file);
        }
        _buffer.clear();
    }
    return true;
}

// Opens the sidecar for each marker, in append and unbuffered mode, so a marker reaches the file
// at once, apart from the record buffer; only the path is used, not the record file. Negative
// times are stored as 0.
bool LongRecordingWriter::addMarker(const RecordingMarker &marker)
{
    QFile file(markersPath(_path));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        _error = QStringLiteral("cannot write %1: %2").arg(file.fileName(), file.errorString());
        return false;
    }
    nlohmann::ordered_json j;
    j["timeMs"] = std::max<qint64>(0, marker.timeMs);
    j["name"] = marker.name.toStdString();
    j["kind"] = marker.kind.toStdString();
    const QByteArray line =
        QByteArray::fromStdString(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) + '\n';
    if (file.write(line) != line.size()) {
        _error = QStringLiteral("cannot write %1: %2").arg(file.fileName(), file.errorString());
        return false;
    }
    return true;
}

bool LongRecordingWriter::addEventMarker(const EventRecord &event)
{
    RecordingMarker m;
    // Time relative to the recording's start. The name is built from the channel name, or else the
    // address as two digits, then the kind and the antenna, so address 7 with kind "rf" and a
    // false new value gives "07 rf ended".
    m.timeMs = _start.msecsTo(event.time);
    m.kind = QStringLiteral("alert");
    QStringList parts;
    if (!event.channel.isEmpty()) {
        parts << event.channel;
    } else {
        parts << QStringLiteral("%1").arg(event.address, 2, 10, QLatin1Char('0'));
    }
    parts << event.kind;
    if (!event.antenna.isEmpty()) {
        parts << event.antenna;
    }
    if (event.newValue.is_boolean() && !event.newValue.get<bool>()) {
        parts << QStringLiteral("ended");
    }
    m.name = parts.join(QLatin1Char(' '));
    return addMarker(m);
}

// Idempotent, and called by the destructor. Once the file is gone, the result only reports whether
// an earlier write failed.
bool LongRecordingWriter::close()
{
    if (!_file) {
        return _error.isEmpty();
    }
    const bool ok = flush();
    // flush may already have dropped the file on failure.
    if (_file) {
        _file->close();
        _file.reset();
    }
    return ok;
}

// ---------------------------------------------------------------------------------------------
// Reader

LongRecordingReader::~LongRecordingReader() = default;

std::unique_ptr<LongRecordingReader> LongRecordingReader::open(const QString &path, QString *error)
{
    auto fail = [error, &path](const QString &why) -> std::unique_ptr<LongRecordingReader> {
        if (error) {
            *error = QStringLiteral("cannot read %1: %2").arg(path, why);
        }
        return nullptr;
    };
    const QFileInfo info(path);
    if (!info.exists()) {
        return fail(QStringLiteral("no such file"));
    }
    if (!info.isFile()) {
        return fail(QStringLiteral("not a regular file"));
    }
    std::unique_ptr<LongRecordingReader> r(new LongRecordingReader);
    r->_file = std::make_unique<QFile>(path);
    if (!r->_file->open(QIODevice::ReadOnly)) {
        return fail(r->_file->errorString());
    }
    // kMagic's terminating null is not part of the file.
    const QByteArray magic = r->_file->read(qint64(sizeof(kMagic) - 1));
    if (magic != QByteArray(kMagic)) {
        return fail(QStringLiteral("not an RF recording"));
    }
    // A header line longer than the limit comes back without its newline and is rejected as cut
    // short.
    const QByteArray line = r->_file->readLine(kMaxHeaderBytes);
    if (!line.endsWith('\n')) {
        return fail(QStringLiteral("the header is cut short"));
    }
    // Parsing skips the newline and does not throw: bad JSON yields a discarded value, which the
    // object check below rejects.
    const nlohmann::json header = nlohmann::json::parse(line.constBegin(), line.constEnd() - 1, nullptr, false);
    if (!header.is_object() || !header.contains("startUtcMs") || !header["startUtcMs"].is_number_integer() ||
        !header.contains("channels") || !header["channels"].is_array() || header["channels"].empty() ||
        header["channels"].size() > size_t(kMaxChannels)) {
        return fail(QStringLiteral("the header is malformed"));
    }
    r->_start = QDateTime::fromMSecsSinceEpoch(header["startUtcMs"].get<qint64>(), Qt::UTC);
    for (const nlohmann::json &c : header["channels"]) {
        if (!c.is_object() || !c.contains("address") || !c["address"].is_number_integer()) {
            return fail(QStringLiteral("the header is malformed"));
        }
        RecordingChannel channel;
        channel.address = c["address"].get<int>();
        if (c.contains("name") && c["name"].is_string()) {
            channel.name = QString::fromStdString(c["name"].get<std::string>());
        }
        // As in the writer, anything but 2 antennas counts as 1.
        channel.antennas = c.contains("antennas") && c["antennas"] == 2 ? 2 : 1;
        r->_channels.append(channel);
    }
    // Records start right after the header line.
    const qint64 offset = r->_file->pos();
    // Whole records only: a last one cut short by a killed recording is left out.
    r->_count = qsizetype((info.size() - offset) / LongRecordingWriter::kRecordBytes);
    if (r->_count > 0) {
        // The mapping lives as long as _file, which stays open for the reader's lifetime; nothing
        // is mapped for an empty recording.
        r->_records = r->_file->map(offset, qint64(r->_count) * LongRecordingWriter::kRecordBytes);
        if (!r->_records) {
            return fail(r->_file->errorString());
        }
    }

    // A missing or oversized sidecar just leaves the list empty, and open still succeeds. Lines
    // that fail to parse or lack an integer timeMs are skipped.
    QFile markers(markersPath(path));
    if (markers.size() <= kMaxMarkerBytes && markers.open(QIODevice::ReadOnly)) {
        while (!markers.atEnd()) {
            const QByteArray m = markers.readLine(4096).trimmed();
            const nlohmann::json j = nlohmann::json::parse(m.constBegin(), m.constEnd(), nullptr, false);
            if (!j.is_object() || !j.contains("timeMs") || !j["timeMs"].is_number_integer()) {
                continue;
            }
            RecordingMarker marker;
            marker.timeMs = j["timeMs"].get<qint64>();
            if (j.contains("name") && j["name"].is_string()) {
                marker.name = QString::fromStdString(j["name"].get<std::string>());
            }
            if (j.contains("kind") && j["kind"].is_string()) {
                marker.kind = QString::fromStdString(j["kind"].get<std::string>());
            }
            r->_markers.append(marker);
        }
        // Stable, so markers with equal times keep the order they were written in.
        std::stable_sort(r->_markers.begin(), r->_markers.end(),
                         [](const RecordingMarker &a, const RecordingMarker &b) { return a.timeMs < b.timeMs; });
    }
    return r;
}

qint64 LongRecordingReader::_timeAt(qsizetype index) const
{
    return qFromLittleEndian<quint32>(_records + index * LongRecordingWriter::kRecordBytes);
}

// Times never decrease, so the last record holds the largest time, in milliseconds from the start.
qint64 LongRecordingReader::durationMs() const
{
    return _count > 0 ? _timeAt(_count - 1) : 0;
}

// Lower bound over record times. With times 0, 0, 5, 9 it returns 2 for 5 and 4 (the count) for
// 10.
qsizetype LongRecordingReader::_firstAtOrAfter(qint64 timeMs) const
{
    qsizetype low = 0;
    qsizetype high = _count;
    while (low < high) {
        const qsizetype mid = low + (high - low) / 2;
        if (_timeAt(mid) < timeMs) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    return low;
}

// Samples of one channel with t0 ≤ time < t1. Every record in that span is visited, and those of
// other channels are skipped.
std::vector<RecordingSample> LongRecordingReader::samples(int channel, qint64 t0, qint64 t1) const
{
    std::vector<RecordingSample> out;
    if (channel < 0 || channel >= _channels.size()) {
        return out;
    }
    for (qsizetype i = _firstAtOrAfter(t0); i < _count; ++i) {
        const uchar *p = _records + i * LongRecordingWriter::kRecordBytes;
        const qint64 t = qFromLittleEndian<quint32>(p);
        if (t >= t1) {
            break;
        }
        if (qFromLittleEndian<quint16>(p + 4) != channel) {
            continue;
        }
        out.push_back({t, fromCenti(qFromLittleEndian<qint16>(p + 8)), fromCenti(qFromLittleEndian<qint16>(p + 10))});
    }
    return out;
}

// Per channel, the minimum and maximum of each level within each of `columns` equal slices of [t0,
// t1). With t0 = 0, t1 = 1000 and 4 columns, each slice is 250 ms wide: time 250 falls in column 1
// and time 999 in column 3.
std::vector<std::vector<RecordingSpan>> LongRecordingReader::envelopes(qint64 t0, qint64 t1, int columns) const
{
    columns = std::max(1, columns);
    std::vector<std::vector<RecordingSpan>> out(size_t(_channels.size()), std::vector<RecordingSpan>(size_t(columns)));
    if (t1 <= t0) {
        return out;
    }
    const double perColumn = double(t1 - t0) / columns;
    const int channelCount = int(_channels.size());
    for (qsizetype i = _firstAtOrAfter(t0); i < _count; ++i) {
        const uchar *p = _records + i * LongRecordingWriter::kRecordBytes;
        const qint64 t = qFromLittleEndian<quint32>(p);
        if (t >= t1) {
            break;
        }
        const int channel = qFromLittleEndian<quint16>(p + 4);
        // A record naming a channel beyond the header's list is ignored.
        if (channel >= channelCount) {
            continue;
        }
        // The clamp keeps rounding at the slice edges from running past the last column.
        const int column = std::min(columns - 1, int(double(t - t0) / perColumn));
        RecordingSpan &span = out[size_t(channel)][size_t(column)];
        widen(span.minA, span.maxA, fromCenti(qFromLittleEndian<qint16>(p + 8)));
        widen(span.minB, span.maxB, fromCenti(qFromLittleEndian<qint16>(p + 10)));
    }
    return out;
}

} // namespace airdeck
