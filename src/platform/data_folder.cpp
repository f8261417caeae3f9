/*
 * Finds the program's data folder from the environment, unless a test override is set, and joins
 * names onto it with the platform's separator. The override and its flag are shared under one
 * mutex. The environment is read on every call, so nothing is cached.
 */
#include "platform/data_folder.h"

#include <QDir>
#include <QMutex>

namespace airdeck {

namespace {
QMutex gMutex;
QString gOverride;
bool gHasOverride = false;
} // namespace

QString DataFolder::path()
{
    {
        QMutexLocker lock(&gMutex);
        if (gHasOverride) {
            return gOverride;
        }
    }
#ifdef Q_OS_WIN
    const QString base = qEnvironmentVariable("LOCALAPPDATA");
    if (base.isEmpty()) {
        return {};
    }
    return base + QStringLiteral("\\VOKRA\\Airdeck");
#else
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty()) {
        const QString home = qEnvironmentVariable("HOME");
        if (home.isEmpty()) {
            return {};
        }
        base = home + QStringLiteral("/.local/share");
    }
    return base + QStringLiteral("/VOKRA/Airdeck");
#endif
}

QString DataFolder::join(const QString &folder, const QString &name)
{
#ifdef Q_OS_WIN
    return folder + QLatin1Char('\\') + name;
#else
    return folder + QLatin1Char('/') + name;
#endif
}

void DataFolder::setOverride(const QString &folder)
{
    QMutexLocker lock(&gMutex);
    gOverride = folder;
    // A null string clears the override, but an empty non-null string stays an override, so path()
    // then returns "".
    gHasOverride = !folder.isNull();
}

} // namespace airdeck
