/*
 * Each logger stamps an event with the time and its area, hands it to an attached sink, and then
 * prints it to stderr when output is enabled. Trace lines skip the sink and go only to stderr. A
 * mutex guards the log folder and the sink, while two atomics let the hot path decide without
 * locking whether an event goes anywhere. The first getLogger call fixes the log folder. The
 * retention sweep reads each file's date from its name and removes the files older than thirty
 * days.
 */
#include "platform/log.h"

#include "platform/data_folder.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>

#include <atomic>
#include <cstdio>

namespace airdeck {

namespace {

#ifdef NDEBUG
constexpr bool kDefaultOutput = false;
#else
constexpr bool kDefaultOutput = true;
#endif

std::atomic<bool> gOutputEnabled{kDefaultOutput};
QMutex gMutex; // guards the folder and the sink (loggers may be used from the CLI's threads)
QString gLogFolder;
bool gFolderKnown = false;
Log::Sink gSink;
std::atomic<bool> gSinkAttached{false}; // gSink is set; readable without the mutex

char levelLetter(LogLevel level)
{
    switch (level) {
    case LogLevel::debug:
        return 'D';
    case LogLevel::info:
        return 'I';
    case LogLevel::warning:
        return 'W';
    case LogLevel::error:
        return 'E';
    }
    return '?';
}

} // namespace

QString LogPrinter::format(const LogEvent &event)
{
    return QStringLiteral("%1 %2 [%3] %4")
        .arg(event.time.toString(QStringLiteral("HH:mm:ss.zzz")))
        .arg(QChar::fromLatin1(levelLetter(event.level)))
        .arg(event.area, event.message);
}

bool Logger::enabled() const
{
    return Log::active();
}

void Logger::log(LogLevel level, const QString &message) const
{
    if (!Log::active()) {
        return; // nobody would see it: skip the clock and the lock
    }
    LogEvent event{level, _area, message, QDateTime::currentDateTime()};
    // The sink is copied under the lock and called after the lock is released, so a sink that logs
    // or calls setSink does not deadlock on the mutex.
    Log::Sink sink;
    {
        QMutexLocker lock(&gMutex);
        sink = gSink;
    }
    if (sink) {
        sink(event);
    }
    if (gOutputEnabled.load()) {
        const QByteArray line = LogPrinter::format(event).toUtf8();
        std::fprintf(stderr, "%s\n", line.constData());
    }
}

Logger Log::getLogger(const QString &area)
{
    bool announce = false;
    QString folder;
    {
        QMutexLocker lock(&gMutex);
        // The flag is set under the lock, so only one caller computes and announces the folder,
        // even when several threads ask at once.
        if (!gFolderKnown) {
            gFolderKnown = true;
            const QString dataFolder = DataFolder::path();
            gLogFolder = dataFolder.isEmpty() ? QString() : DataFolder::join(dataFolder, QStringLiteral("Logs"));
            folder = gLogFolder;
            announce = true;
        }
    }
    if (announce) {
        trace(QStringLiteral("windows output path = ") + folder);
    }
    trace(QStringLiteral("getLogger - NO Output File"));
    return Logger(area);
}

QString Log::logFolder()
{
    QMutexLocker lock(&gMutex);
    return gLogFolder;
}

bool Log::outputEnabled()
{
    return gOutputEnabled.load();
}

void Log::setOutputEnabled(bool enabled)
{
    gOutputEnabled.store(enabled);
}

void Log::setSink(Sink sink)
{
    QMutexLocker lock(&gMutex);
    gSink = std::move(sink);
    gSinkAttached.store(static_cast<bool>(gSink));
}

bool Log::active()
{
    // Relaxed loads are enough here, because the result only decides whether an event is built;
    // log() then reads the sink itself under the mutex.
    return gOutputEnabled.load(std::memory_order_relaxed) || gSinkAttached.load(std::memory_order_relaxed);
}

void Log::trace(const QString &line)
{
    if (gOutputEnabled.load()) {
        const QByteArray bytes = line.toUtf8();
        std::fprintf(stderr, "%s\n", bytes.constData());
    }
}

void Log::resetForTest()
{
    QMutexLocker lock(&gMutex);
    // The output flag and the sink are left as they are.
    gFolderKnown = false;
    gLogFolder.clear();
}

namespace {

// The file's name without its last extension ("2024-03-01.log" -> "2024-03-01"); a name whose only
// dot is its first character has no extension.
QString nameWithoutLastExtension(const QString &fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    // With dot > 0, ".hidden" stays whole and "a.b.log" gives "a.b".
    return dot > 0 ? fileName.left(dot) : fileName;
}

} // namespace

std::optional<QDateTime> Log::parseIsoDateTime(const QString &text)
{
    // Date with both dashes or none; time with both colons or none; fractions only after seconds.
    static const QRegularExpression form(QStringLiteral(
        R"(^(\d{4})(-?)(\d\d)\2(\d\d)(?:[T ](\d\d)(?:(:?)(\d\d)(?:\6(\d\d)(?:[.,](\d+))?)?)?([zZ]|[+-]\d\d(?::?\d\d)?)?)?$)"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch()) {
        return std::nullopt;
    }
    // An absent hour, minute or second gets its default, so "20240301" becomes
    // "2024-03-01T00:00:00.000", which is midnight local time.
    const auto part = [&m](int n, const char *absent) {
        const QString value = m.captured(n);
        return value.isEmpty() ? QString::fromLatin1(absent) : value;
    };
    // Fractions are cut or padded to milliseconds: "5" becomes "500" and "123456" becomes "123".
    QString fraction = m.captured(9).left(3);
    while (fraction.size() < 3) {
        fraction.append(QLatin1Char('0'));
    }
    QString zone = m.captured(10);
    if (zone == QLatin1String("z")) {
        zone = QStringLiteral("Z");
    } else if (zone.size() > 1) {
        const QString digits = zone.mid(1).remove(QLatin1Char(':'));
        zone = zone.left(1) + digits.left(2) + QLatin1Char(':') +
               (digits.size() > 2 ? digits.mid(2) : QStringLiteral("00"));
    }
    // The extended form, which Qt parses: without a zone the result is local time.
    const QString extended = QStringLiteral("%1-%2-%3T%4:%5:%6.%7%8")
                                 .arg(m.captured(1), m.captured(3), m.captured(4), part(5, "00"), part(7, "00"),
                                      part(8, "00"), fraction, zone);
    const QDateTime parsed = QDateTime::fromString(extended, Qt::ISODateWithMs);
    // The pattern checks only the shape, so an impossible date such as month 13 is rejected here.
    if (!parsed.isValid()) {
        return std::nullopt;
    }
    return parsed;
}

QCoro::Task<LogSweepResult> Log::deleteFilesOlderThan(QDateTime now)
{
    // The sweep runs synchronously, and the coroutine returns its result at once.
    co_return sweepFolder(logFolder(), now);
}

LogSweepResult Log::sweepFolder(const QString &folder, QDateTime now)
{
    LogSweepResult result;
    const auto traceLine = [&result](const QString &line) {
        result.traces.append(line);
        trace(line);
    };
    // A missing folder sweeps nothing and writes no trace.
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        return result;
    }
    if (!now.isValid()) {
        now = QDateTime::currentDateTime();
    }
    // A file dated exactly at the cutoff is kept: with now at noon, a file named for noon thirty
    // days earlier stays.
    const QDateTime cutoff = now.addSecs(-kRetentionSeconds);
    // Files only (links taken as what they point to), no descent into sub-folders.
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &entry : entries) {
        // Entries that are not regular files after following links are skipped.
        if (!entry.isFile()) {
            continue;
        }
        const QString name = nameWithoutLastExtension(entry.fileName());
        const std::optional<QDateTime> time = parseIsoDateTime(name);
        if (!time) {
            traceLine(QStringLiteral("FormatException: ") + name);
            continue;
        }
        if (*time >= cutoff) {
            continue;
        }
        QFile file(entry.filePath());
        if (file.remove()) {
            // The recorded name keeps its extension, while the trace shows the name without it.
            result.deleted.append(entry.fileName());
            traceLine(QStringLiteral("Deleted file: ") + name);
        } else {
            traceLine(QStringLiteral("Something really unknown: cannot delete %1: %2")
                          .arg(entry.filePath(), file.errorString()));
        }
    }
    return result;
}

} // namespace airdeck
