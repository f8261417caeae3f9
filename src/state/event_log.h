#pragma once

// The event log: every alert and every change made to a receiver from the console or the
// command-line tool, one JSON object per line, one file per day (UTC) in the "Events" folder of
// the data folder. Lines are appended with one write each, so a program killed mid-write leaves
// at most a torn last line; the reader skips such a line and keeps the rest, and the next append
// starts on a fresh line. Files are kept as long as the log folder keeps its files.

#include "platform/log.h"

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QFile;

namespace airdeck {

// One line of the event log.
//
// {"time":"2026-05-01T18:15:03.123Z","address":5,"channel":"GTR","kind":"battery",
//  "old":false,"new":true,"value":1,"by":"alert"}
//
// - kind: "battery", "dropout", "clipping", "offline" (the alert conditions) or "mute",
//   "frequency", "groupChannel" (and other settings' names) for changes;
// - old / new: for a condition, whether it held before and after (true = the alert is raised);
//   for a change, the values (a bool for mute, MHz for a frequency, "GG-CC" for group/channel);
// - value: the reading that raised or cleared a condition (battery bars, dBµV, audio bars);
// - antenna: "a" or "b" for a diversity receiver's dropout;
// - by: who: "alert" for the conditions, "receiver" for a change found on the receiver, the
//   screen or command otherwise ("control dialog", "airdeck-cli set").
struct EventRecord {
    QDateTime time; // UTC, milliseconds
    int address = 0;
    QString channel;
    QString kind;
    nlohmann::json oldValue; // null when there is none
    nlohmann::json newValue;
    std::optional<double> value;
    QString antenna;
    QString by;

    bool operator==(const EventRecord &) const = default;
};

// The line of a record (without the line end), compact JSON; the time in UTC with milliseconds.
QByteArray eventToJsonLine(const EventRecord &record);
// A record from a line; nothing when the line is not a JSON object with a valid "time", an
// integer "address" and a string "kind" (a torn or foreign line).
std::optional<EventRecord> eventFromJsonLine(const QByteArray &line);

// The records as CSV: the header "time,address,channel,kind,old,new,value,antenna,by", then a
// line per record (LF), the time as in the log, fields quoted when they hold a comma, a quote or a
// line break.
QByteArray eventsToCsv(const QList<EventRecord> &records);

class EventLog {
public:
    static constexpr qint64 kMaxLineBytes = 64 * 1024;

    // The log in a folder (created on the first append).
    explicit EventLog(QString folder);
    ~EventLog();
    EventLog(const EventLog &) = delete;
    EventLog &operator=(const EventLog &) = delete;

    // "Events" in the data folder; "" when no data folder is known.
    static QString defaultFolder();

    const QString &folder() const { return _folder; }
    // The file of a day (UTC): folder/YYYY-MM-DD.jsonl.
    QString fileOf(const QDate &utcDay) const;

    // Appends a record to the file of its day (a record without a time gets the current time).
    // False with the reason in lastError() when it could not be written.
    bool append(EventRecord record);
    const QString &lastError() const { return _lastError; }

    struct Query {
        std::optional<QDateTime> since; // records at or after
        std::optional<QDateTime> until; // records before
        std::optional<int> address;
    };
    struct ReadResult {
        QList<EventRecord> records; // oldest first
        int skippedLines = 0;       // torn, over-long or foreign lines
        QStringList problems;       // files that could not be read, with the reason
    };
    // The records of the folder's day files that match, in time order.
    ReadResult read(const Query &query = {}) const;

    // Removes the day files older than the log folder keeps its files (30 days). The first
    // append of a log object does it by itself.
    LogSweepResult sweep(QDateTime now = QDateTime()) const;

private:
    bool _openFor(const QDate &day);
    void _close();

    QString _folder;
    QString _lastError;
    QDate _openDay;
    std::unique_ptr<QFile> _file;
    bool _swept = false;
};

} // namespace airdeck
