/*
 * Creates folders and applies the ".json" suffix rule. The coroutine never awaits, so it finishes
 * before returning its task.
 */
#include "platform/file_paths.h"

#include "platform/log.h"

#include <QCoroTask>
#include <QDir>
#include <QFileInfo>

namespace airdeck {

namespace {
const Logger &log()
{
    static const Logger l = Log::getLogger(QStringLiteral("airdeck.files"));
    return l;
}
} // namespace

QCoro::Task<bool> FilePaths::createPathIfNotExists(const QString &folder)
{
    // An empty path is refused rather than passed to mkpath.
    if (folder.isEmpty()) {
        co_return false;
    }
    if (QFileInfo(folder).isDir()) {
        co_return true;
    }
    if (!QDir().mkpath(folder)) {
        log().w(QStringLiteral("Cannot create the folder ") + folder);
        co_return false;
    }
    co_return true;
}

QString FilePaths::addExtensionIfNeeded(const QString &path)
{
    static const QString extension = QStringLiteral(".json");
    // The check is case-sensitive, so "a.JSON" becomes "a.JSON.json".
    return path.endsWith(extension, Qt::CaseSensitive) ? path : path + extension;
}

} // namespace airdeck
