#pragma once

#include <QCoroFwd>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace airdeck {

// Diagnostics for the program's components. Each component class keeps one class-wide logger
// (a function-local static) named by its area, for example "airdeck.link".
//
// The filter: in a debug build every event is printed to the console; in the release build
// no event passes and nothing is written anywhere. A test or a command-line tool may turn the
// output on, or attach a sink that sees every event before the filter.

enum class LogLevel { debug, info, warning, error };

struct LogEvent {
    LogLevel level;
    QString area;
    QString message;
    QDateTime time;
};

// Formats one event: the local time "HH:mm:ss.SSS", the level letter, the area and the message.
class LogPrinter {
public:
    static QString format(const LogEvent &event);
};

class Logger {
public:
    explicit Logger(QString area) : _area(std::move(area)) {}

    void d(const QString &message) const { log(LogLevel::debug, message); }
    void i(const QString &message) const { log(LogLevel::info, message); }
    void w(const QString &message) const { log(LogLevel::warning, message); }
    void e(const QString &message) const { log(LogLevel::error, message); }

    void log(LogLevel level, const QString &message) const;
    const QString &area() const { return _area; }

    // Whether an event would reach anything (Log::active()). Hot paths check it before they
    // build a message, so that in the delivered configuration no text is built at all.
    bool enabled() const;

private:
    QString _area;
};

// What a retention sweep did: the names of the files it deleted and the trace lines it wrote.
struct LogSweepResult {
    QStringList deleted;
    QStringList traces;
};

class Log {
public:
    // The retention period of the log folder: 30 days.
    static constexpr qint64 kRetentionSeconds = 2592000;

    // A new logger for a component. The first call fixes the log folder of the process.
    static Logger getLogger(const QString &area);

    // The log folder: the data folder + "Logs"; empty until the first logger was requested.
    static QString logFolder();

    // Whether events pass the filter (printed on the console). Off in the release build.
    static bool outputEnabled();
    static void setOutputEnabled(bool enabled);

    // Sees every event, before the filter. Used by tests; pass {} to detach.
    using Sink = std::function<void(const LogEvent &)>;
    static void setSink(Sink sink);

    // Whether events go anywhere: output enabled or a sink attached. Cheap (two atomic loads).
    static bool active();

    // Console trace lines (diagnostics with no reader): printed only while output is enabled.
    static void trace(const QString &line);

    // The retention sweep: deletes the files of the log folder (not its sub-folders; links are
    // taken as what they point to) whose name without the last extension is an ISO 8601 date or
    // date-time before now minus 30 days. Names that are not dates are kept ("FormatException: "
    // trace); a file that cannot be deleted is kept ("Something really unknown: " trace).
    // `now` is the current local time unless given.
    static QCoro::Task<LogSweepResult> deleteFilesOlderThan(QDateTime now = QDateTime());
    // The same sweep over another folder whose files are kept as long as the log folder's (the
    // event log's daily files), synchronously.
    static LogSweepResult sweepFolder(const QString &folder, QDateTime now = QDateTime());

    // An ISO 8601 date or date-time: YYYY-MM-DD or YYYYMMDD, optionally followed by "T" or a
    // space and a time (HH, HH:mm, HH:mm:ss or HHmm, HHmmss, seconds with optional fractions),
    // optionally with "Z" or a numeric offset. Without a zone it is local time; a bare date is
    // its midnight. Nothing when the text is not such a date.
    static std::optional<QDateTime> parseIsoDateTime(const QString &text);

    // Test hook: forget the log folder so the next getLogger() determines it again.
    static void resetForTest();
};

} // namespace airdeck
