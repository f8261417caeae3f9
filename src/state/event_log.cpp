/*
 * Writes and reads the event log as one compact JSON object per line, one file per UTC day, and
 * turns records into CSV. append moves the record's time to UTC, then _openFor keeps one
 * unbuffered append handle open for that day and reopens it when the day changes. On opening, it
 * starts a fresh line after a torn last line and sweeps old day files once per object. read walks
 * the day files in name order within the query's day bounds, parses each line with
 * eventFromJsonLine, counts the lines it cannot use, filters by time and address, and sorts each
 * day by time. append, _openFor and _close share _file, _openDay and _lastError.
 */
#include "state/event_log.h"

#include "platform/data_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace airdeck {

namespace {

QString timeText(const QDateTime &time)
{
    // Converted to UTC first, so a local time and its UTC equal give the same text. ISODateWithMs
    // keeps the milliseconds, and it is the format eventFromJsonLine parses back.
    return time.toUTC().toString(Qt::ISODateWithMs);
}

// Text of an old or new value for a CSV cell: null gives an empty cell, and strings come without
// JSON quotes. Integers are written exactly, other numbers with 12 significant digits, and arrays
// or objects as compact JSON.
QString jsonText(const nlohmann::json &value)
{
    if (value.is_null()) {
        return {};
    }
    if (value.is_string()) {
        return QString::fromStdString(value.get<std::string>());
    }
    if (value.is_boolean()) {
        return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    }
    if (value.is_number_integer()) {
        return QString::number(value.get<qint64>());
    }
    if (value.is_number()) {
        return QString::number(value.get<double>(), 'g', 12);
    }
    return QString::fromStdString(value.dump());
}

// Quotes a field only when it holds a comma, a quote or a line break, and doubles any inner
// quotes. The text 1,"x" becomes "1,""x""" while plain text passes through unchanged.
QByteArray csvField(const QString &text)
{
    QByteArray bytes = text.toUtf8();
    if (bytes.contains(',') || bytes.contains('"') || bytes.contains('\n') || bytes.contains('\r')) {
        bytes.replace("\"", "\"\"");
        return '"' + bytes + '"';
    }
    return bytes;
}

// A day file's name: YYYY-MM-DD.jsonl.
std::optional<QDate> dayOfFile(const QString &fileName)
{
    // Static, so the pattern is built once. The regex only checks the shape of the name, and QDate
    // then rejects names of that shape that are no date, such as a thirteenth month.
    static const QRegularExpression pattern(QStringLiteral("^(\\d{4}-\\d{2}-\\d{2})\\.jsonl$"));
    const QRegularExpressionMatch m = pattern.match(fileName);
    if (!m.hasMatch()) {
        return std::nullopt;
    }
    const QDate day = QDate::fromString(m.captured(1), Qt::ISODate);
    return day.isValid() ? std::optional<QDate>(day) : std::nullopt;
}

} // namespace

// ordered_json keeps the keys in this order. old and new are always present, null when unset,
// while value, antenna and by appear only when set.
QByteArray eventToJsonLine(const EventRecord &record)
{
    nlohmann::ordered_json j;
    j["time"] = timeText(record.time).toStdString();
    j["address"] = record.address;
    j["channel"] = record.channel.toStdString();
    j["kind"] = record.kind.toStdString();
    j["old"] = record.oldValue;
    j["new"] = record.newValue;
    // A non-finite value is left out, since JSON has no NaN or infinity. A finite one is rounded
    // to two decimals: 23.456 gives 2345.6, which rounds to 2346 and becomes 23.46.
    if (record.value && std::isfinite(*record.value)) {
        j["value"] = std::round(*record.value * 100) / 100;
    }
    if (!record.antenna.isEmpty()) {
        j["antenna"] = record.antenna.toStdString();
    }
    if (!record.by.isEmpty()) {
        j["by"] = record.by.toStdString();
    }
    // Names from receivers may hold anything: invalid UTF-8 is replaced, never a throw.
    return QByteArray::fromStdString(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::optional<EventRecord> eventFromJsonLine(const QByteArray &line)
{
    // Parsed with exceptions off, so a torn or foreign line yields a discarded value that is not
    // an object and is rejected here instead of throwing.
    const nlohmann::json j = nlohmann::json::parse(line.constBegin(), line.constEnd(), nullptr, false);
    if (!j.is_object()) {
        return std::nullopt;
    }
    // time, address and kind are the only required fields, and a missing or wrongly typed one
    // rejects the whole line. Every other field falls back to empty text, null or no value.
    auto time = j.find("time");
    auto address = j.find("address");
    auto kind = j.find("kind");
    if (time == j.end() || !time->is_string() || address == j.end() || !address->is_number_integer() ||
        kind == j.end() || !kind->is_string()) {
        return std::nullopt;
    }
    EventRecord r;
    r.time = QDateTime::fromString(QString::fromStdString(time->get<std::string>()), Qt::ISODateWithMs);
    if (!r.time.isValid()) {
        return std::nullopt;
    }
    // Any offset in the text is folded into UTC, so records from any writer compare and sort on
    // one clock.
    r.time = r.time.toUTC();
    r.address = address->get<int>();
    r.kind = QString::fromStdString(kind->get<std::string>());
    // Optional text fields: a missing or non-string value reads as empty text instead of failing
    // the line.
    auto text = [&j](const char *key) {
        auto it = j.find(key);
        return it != j.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
    };
    r.channel = text("channel");
    r.antenna = text("antenna");
    r.by = text("by");
    // old and new keep whatever JSON type was written, null included.
    if (auto it = j.find("old"); it != j.end()) {
        r.oldValue = *it;
    }
    if (auto it = j.find("new"); it != j.end()) {
        r.newValue = *it;
    }
    if (auto it = j.find("value"); it != j.end() && it->is_number()) {
        r.value = it->get<double>();
    }
    return r;
}

QByteArray eventsToCsv(const QList<EventRecord> &records)
{
    // The header comes first even for an empty list. Each record is one LF-ended line with its
    // fields in the header's order.
    QByteArray out = "time,address,channel,kind,old,new,value,antenna,by\n";
    for (const EventRecord &r : records) {
        // value is written with exactly two decimals (1 gives 1.00), and an absent value leaves
        // its cell empty.
        const QStringList fields{timeText(r.time),
                                 QString::number(r.address),
                                 r.channel,
                                 r.kind,
                                 jsonText(r.oldValue),
                                 jsonText(r.newValue),
                                 r.value ? QString::number(*r.value, 'f', 2) : QString(),
                                 r.antenna,
                                 r.by};
        for (int i = 0; i < fields.size(); ++i) {
            if (i > 0) {
                out += ',';
            }
            out += csvField(fields[i]);
        }
        out += '\n';
    }
    return out;
}

EventLog::EventLog(QString folder) : _folder(std::move(folder)) {}

EventLog::~EventLog() = default;

// Empty when DataFolder has no path; then _openFor refuses every append and read returns nothing.
QString EventLog::defaultFolder()
{
    const QString data = DataFolder::path();
    return data.isEmpty() ? QString() : DataFolder::join(data, QStringLiteral("Events"));
}

QString EventLog::fileOf(const QDate &utcDay) const
{
    return DataFolder::join(_folder, utcDay.toString(Qt::ISODate) + QStringLiteral(".jsonl"));
}

// Resetting the pointer destroys and closes the QFile. Clearing _openDay makes the next _openFor
// open again, even for the same day.
void EventLog::_close()
{
    _file.reset();
    _openDay = QDate();
}

// Reuses the open handle while the day matches, so appends within one day do not reopen the file.
// A new day closes the old file first.
bool EventLog::_openFor(const QDate &day)
{
    if (_file && _openDay == day) {
        return true;
    }
    _close();
    if (_folder.isEmpty()) {
        _lastError = QStringLiteral("no data folder for the event log");
        return false;
    }
    // The folder is created here, so it first appears with the first append, not at construction.
    if (!QDir().mkpath(_folder)) {
        _lastError = QStringLiteral("cannot create %1").arg(_folder);
        return false;
    }
    const QString path = fileOf(day);
    const QFileInfo info(path);
    if (info.exists() && !info.isFile()) {
        _lastError = QStringLiteral("cannot write %1: it is not a regular file").arg(path);
        return false;
    }
    // A program killed in the middle of a line left it without its line end: the next line
    // starts on a line of its own, so that only the torn one is lost.
    bool needsLineEnd = false;
    // Only the file's last byte is read. If the file cannot be opened or seeked, no line end is
    // added.
    if (info.exists() && info.size() > 0) {
        QFile probe(path);
        if (probe.open(QIODevice::ReadOnly) && probe.seek(info.size() - 1)) {
            char last = '\n';
            needsLineEnd = probe.getChar(&last) && last != '\n';
        }
    }
    if (!_swept) {
        // Once per log object (a run of the console or of a command): the old day files go.
        _swept = true;
        sweep();
    }
    auto file = std::make_unique<QFile>(path);
    // Unbuffered: every line reaches the system in one write (appended at the end, also when
    // another program appends to the same file).
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        _lastError = QStringLiteral("cannot write %1: %2").arg(path, file->errorString());
        return false;
    }
    if (needsLineEnd) {
        file->write("\n", 1);
    }
    _file = std::move(file);
    _openDay = day;
    return true;
}

bool EventLog::append(EventRecord record)
{
    // A record without a time is stamped now. The UTC date then picks the file, so records at
    // 23:59:59.999 and at 00:00:00.000 UTC land in two different day files.
    if (!record.time.isValid()) {
        record.time = QDateTime::currentDateTimeUtc();
    }
    record.time = record.time.toUTC();
    if (!_openFor(record.time.date())) {
        return false;
    }
    const QByteArray line = eventToJsonLine(record) + '\n';
    // A short write closes the file, so the next append reopens it. The last-byte probe then puts
    // the next record on a fresh line after the partial one.
    if (_file->write(line) != line.size()) {
        _lastError = QStringLiteral("cannot write %1: %2").arg(_file->fileName(), _file->errorString());
        _close();
        return false;
    }
    return true;
}

EventLog::ReadResult EventLog::read(const Query &query) const
{
    ReadResult result;
    const QDir dir(_folder);
    // A missing folder is no error: the result is empty and lists no problems.
    if (_folder.isEmpty() || !dir.exists()) {
        return result;
    }
    // Invalid = no bound.
    const QDate fromDay = query.since ? query.since->toUTC().date() : QDate();
    const QDate toDay = query.until ? query.until->toUTC().date() : QDate();
    // YYYY-MM-DD names sorted by name come in day order, so appending each day's sorted records
    // gives the whole result oldest first. The day bounds only skip whole files; exact times are
    // checked per record below.
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &entry : entries) {
        const std::optional<QDate> day = dayOfFile(entry.fileName());
        if (!day || !entry.isFile() || (fromDay.isValid() && *day < fromDay) || (toDay.isValid() && *day > toDay)) {
            continue;
        }
        QFile file(entry.filePath());
        if (!file.open(QIODevice::ReadOnly)) {
            result.problems << QStringLiteral("cannot read %1: %2").arg(entry.filePath(), file.errorString());
            continue;
        }
        QList<EventRecord> ofDay;
        while (!file.atEnd()) {
            // Reads at most one byte over the limit, so a line longer than kMaxLineBytes shows by
            // its length. Its remainder is then read in chunks until its line end.
            QByteArray line = file.readLine(kMaxLineBytes + 1);
            if (line.size() > kMaxLineBytes) {
                // Over-long: skip the rest of it.
                while (!line.endsWith('\n') && !file.atEnd()) {
                    line = file.readLine(kMaxLineBytes + 1);
                }
                ++result.skippedLines;
                continue;
            }
            // Both LF and CRLF endings are stripped. Blank lines are neither records nor counted
            // as skipped.
            while (line.endsWith('\n') || line.endsWith('\r')) {
                line.chop(1);
            }
            if (line.trimmed().isEmpty()) {
                continue;
            }
            std::optional<EventRecord> record = eventFromJsonLine(line);
            if (!record) {
                ++result.skippedLines;
                continue;
            }
            // since is inclusive and until is exclusive, so two adjoining ranges never both return
            // one record.
            if ((query.since && record->time < *query.since) || (query.until && record->time >= *query.until) ||
                (query.address && record->address != *query.address)) {
                continue;
            }
            ofDay.append(std::move(*record));
        }
        // Two programs appending to one file may interleave by a few milliseconds.
        std::stable_sort(ofDay.begin(), ofDay.end(),
                         [](const EventRecord &a, const EventRecord &b) { return a.time < b.time; });
        result.records.append(ofDay);
    }
    return result;
}

LogSweepResult EventLog::sweep(QDateTime now) const
{
    // now defaults to an invalid QDateTime and is passed on to Log::sweepFolder as it is.
    return Log::sweepFolder(_folder, now);
}

} // namespace airdeck
