#pragma once

#include <QDateTime>
#include <QString>

#include <functional>

// Diagnostics for the program's components. Each component class keeps one class-wide logger
// (a function-local static) named by its area, for example "airdeck.link".
//
// The filter: in a debug build every event is printed to the console; in the release build
// no event passes and nothing is written anywhere. A test or a command-line tool may turn the
// output on, or attach a sink that sees every event before the filter.

enum class XoLogLevel { debug, info, warning, error };

struct XoLogEvent {
    XoLogLevel level;
    QString area;
    QString message;
    QDateTime time;
};

// Formats one event: the local time "HH:mm:ss.SSS", the level letter, the area and the message.
class XoLogPrinter {
public:
    static QString format(const XoLogEvent &event);
};

class XoLogger {
public:
    explicit XoLogger(QString area) : _area(std::move(area)) {}

    void d(const QString &message) const { log(XoLogLevel::debug, message); }
    void i(const QString &message) const { log(XoLogLevel::info, message); }
    void w(const QString &message) const { log(XoLogLevel::warning, message); }
    void e(const QString &message) const { log(XoLogLevel::error, message); }

    void log(XoLogLevel level, const QString &message) const;
    const QString &area() const { return _area; }

private:
    QString _area;
};

class XoLog {
public:
    // A new logger for a component. The first call fixes the log folder of the process.
    static XoLogger getLogger(const QString &area);

    // The log folder: the data folder + "Logs"; empty until the first logger was requested.
    static QString logFolder();

    // Whether events pass the filter (printed on the console). Off in the release build.
    static bool outputEnabled();
    static void setOutputEnabled(bool enabled);

    // Sees every event, before the filter. Used by tests; pass {} to detach.
    using Sink = std::function<void(const XoLogEvent &)>;
    static void setSink(Sink sink);

    // Console trace lines (diagnostics with no reader): printed only while output is enabled.
    static void trace(const QString &line);

    // Test hook: forget the log folder so the next getLogger() determines it again.
    static void resetForTest();
};
