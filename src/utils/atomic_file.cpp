#include "utils/atomic_file.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

void setError(QString *error, const QString &message)
{
    if (error) {
        *error = message;
    }
}

} // namespace

bool AtomicFile::write(const QString &path, const QByteArray &data, QString *error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        setError(error, QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
        return false;
    }
    if (file.write(data) != data.size()) {
        setError(error, QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
        file.cancelWriting();
        return false;
    }
    // Flush first and check: commit() alone misses an error of the last buffered write (a full
    // disk) and would rename a truncated file over the old one.
    if (!file.flush()) {
        setError(error, QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
        file.cancelWriting();
        return false;
    }
    // commit() syncs the temporary file to disk and renames it over the old one.
    if (!file.commit()) {
        setError(error, QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
        return false;
    }
    return true;
}

std::optional<QByteArray> AtomicFile::readRegularFile(const QString &path, qint64 maxSize, QString *error)
{
    const QFileInfo info(path);
    if (!info.exists()) {
        setError(error, QStringLiteral("%1 does not exist").arg(path));
        return std::nullopt;
    }
    if (!info.isFile()) {
        setError(error, QStringLiteral("%1 is not a regular file").arg(path));
        return std::nullopt;
    }
    if (info.size() > maxSize) {
        setError(error, QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(maxSize));
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        setError(error, QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
        return std::nullopt;
    }
    // The file may have grown since it was looked at: never read more than the limit.
    QByteArray data = file.read(maxSize + 1);
    if (file.error() != QFileDevice::NoError) {
        setError(error, QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
        return std::nullopt;
    }
    if (data.size() > maxSize) {
        setError(error, QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(maxSize));
        return std::nullopt;
    }
    return data;
}
