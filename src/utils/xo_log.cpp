/*
 * Process-wide logging. An XoLogger carries an area name and sends each event first to an optional
 * installed sink, then, when output is on, as a formatted line to stderr. The sink and the log
 * folder are shared under one mutex, and the output switch is an atomic. getLogger resolves the
 * log folder from the data folder on its first call only.
 */
#include "utils/xo_log.h"

#include "platform/data_folder.h"

#include <QMutex>

#include <atomic>
#include <cstdio>

namespace {

#ifdef NDEBUG
// Release builds start with stderr output off and other builds with it on; setOutputEnabled
// changes it at run time.
constexpr bool kDefaultOutput = false;
#else
constexpr bool kDefaultOutput = true;
#endif

std::atomic<bool> gOutputEnabled{kDefaultOutput};
QMutex gMutex; // guards the folder and the sink (loggers may be used from the CLI's threads)
QString gLogFolder;
bool gFolderKnown = false;
XoLog::Sink gSink;

char levelLetter(XoLogLevel level)
{
    switch (level) {
    case XoLogLevel::debug:
        return 'D';
    case XoLogLevel::info:
        return 'I';
    case XoLogLevel::warning:
        return 'W';
    case XoLogLevel::error:
        return 'E';
    }
    return '?';
}

} // namespace

QString XoLogPrinter::format(const XoLogEvent &event)
{
    // Produces the time to milliseconds, the level letter, the area in brackets, then the message.
    return QStringLiteral("%1 %2 [%3] %4")
        .arg(event.time.toString(QStringLiteral("HH:mm:ss.zzz")))
        .arg(QChar::fromLatin1(levelLetter(event.level)))
        .arg(event.area, event.message);
}

void XoLogger::log(XoLogLevel level, const QString &message) const
{
    XoLogEvent event{level, _area, message, QDateTime::currentDateTime()};
    // The sink is copied under the lock and called outside it. A sink that logs or calls setSink
    // therefore does not lock the non-recursive mutex twice.
    XoLog::Sink sink;
    {
        QMutexLocker lock(&gMutex);
        sink = gSink;
    }
    if (sink) {
        sink(event);
    }
    if (gOutputEnabled.load()) {
        const QByteArray line = XoLogPrinter::format(event).toUtf8();
        std::fprintf(stderr, "%s\n", line.constData());
    }
}

XoLogger XoLog::getLogger(const QString &area)
{
    bool announce = false;
    QString folder;
    {
        QMutexLocker lock(&gMutex);
        // Later calls skip this block. After resetForTest, the next call resolves the folder
        // again.
        if (!gFolderKnown) {
            gFolderKnown = true;
            const QString dataFolder = DataFolder::path();
            // An empty data folder leaves logFolder() empty.
            gLogFolder = dataFolder.isEmpty() ? QString() : DataFolder::join(dataFolder, QStringLiteral("Logs"));
            folder = gLogFolder;
            announce = true;
        }
    }
    // trace runs after the lock is released, using the copy taken inside.
    if (announce) {
        trace(QStringLiteral("windows output path = ") + folder);
    }
    // This line is printed on every call when output is on.
    trace(QStringLiteral("getLogger - NO Output File"));
    return XoLogger(area);
}

QString XoLog::logFolder()
{
    QMutexLocker lock(&gMutex);
    return gLogFolder;
}

bool XoLog::outputEnabled()
{
    return gOutputEnabled.load();
}

void XoLog::setOutputEnabled(bool enabled)
{
    gOutputEnabled.store(enabled);
}

void XoLog::setSink(Sink sink)
{
    QMutexLocker lock(&gMutex);
    gSink = std::move(sink);
}

void XoLog::trace(const QString &line)
{
    if (gOutputEnabled.load()) {
        const QByteArray bytes = line.toUtf8();
        std::fprintf(stderr, "%s\n", bytes.constData());
    }
}

void XoLog::resetForTest()
{
    QMutexLocker lock(&gMutex);
    // Only the folder is reset; the sink and the output switch keep their values.
    gFolderKnown = false;
    gLogFolder.clear();
}
