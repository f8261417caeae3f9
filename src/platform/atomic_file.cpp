/*
 * Saves files by writing a hidden temporary beside the target and renaming it over the target, and
 * reads files up to a size limit. On POSIX, inspect() follows symbolic links one hop at a time to
 * the real target, then checks its kind, its folder and its write permission. write() creates the
 * temporary, fills it, syncs it, renames it and syncs the folder, and removes the temporary on any
 * failure. checkSaveTarget() runs the same inspection and only tries creating the temporary. On
 * Windows both go through QFileInfo and QSaveFile, and errors come back as readable text.
 */
#include "platform/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>

#ifdef Q_OS_WIN
#include <QSaveFile>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace airdeck {

namespace {

// A null pointer means the caller does not want the message.
void setError(QString *error, const QString &message)
{
    if (error) {
        *error = message;
    }
}

QString cannotWrite(const QString &path, const QString &reason)
{
    return QStringLiteral("cannot write %1: %2").arg(path, reason);
}

// The reason for a path whose symbolic links lead back to themselves.
const QString kLinkLoop = QStringLiteral("it is a loop of symbolic links");

// When set, dataSync calls this instead of the system sync. It is std::atomic, so a store and a
// concurrent load are well defined.
std::atomic<AtomicFile::SyncFunction> syncForTest{nullptr};

} // namespace

QString AtomicFile::temporaryPathFor(const QString &target)
{
    const QFileInfo info(target);
    // For /data/rack.json this gives /data/.rack.json.saving: the same folder keeps the rename
    // within one file system, and the leading dot hides the file.
    return QDir(info.path()).filePath(QLatin1Char('.') + info.fileName() + QStringLiteral(".saving"));
}

void AtomicFile::setSyncFunctionForTest(SyncFunction sync)
{
    syncForTest.store(sync);
}

#ifndef Q_OS_WIN

namespace {

// Once 40 links have been followed, a further link is reported as a loop.
constexpr int kMaxLinks = 40;

QString systemReason(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

QString kindOf(mode_t mode)
{
    if (S_ISDIR(mode)) {
        return QStringLiteral("a folder");
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return QStringLiteral("a device");
    }
    if (S_ISFIFO(mode)) {
        return QStringLiteral("a pipe (FIFO)");
    }
    if (S_ISSOCK(mode)) {
        return QStringLiteral("a socket");
    }
    return QStringLiteral("a special file");
}

int dataSync(int fd)
{
    if (const AtomicFile::SyncFunction sync = syncForTest.load()) {
        return sync(fd);
    }
#ifdef Q_OS_LINUX
    // fdatasync skips metadata not needed to read the data back; other systems use fsync.
    return ::fdatasync(fd);
#else
    return ::fsync(fd);
#endif
}

// The target of a save: where the links lead, and what is there now.
struct Inspection {
    SaveTarget target;
    bool exists = false;
    mode_t mode = 0;
};

// Follows symbolic links one at a time (never through the system's resolution, so that each step
// is seen) to the path that a save would replace.
Inspection inspect(const QString &path)
{
    Inspection result;
    if (path.isEmpty()) {
        result.target.error = QStringLiteral("cannot write a file without a name");
        return result;
    }
    QString current = path;
    for (int hops = 0;; ++hops) {
        struct stat st {};
        // lstat, not stat, so a link is seen as a link and can be followed step by step.
        if (::lstat(native(current).constData(), &st) != 0) {
            const int code = errno;
            if (code != ENOENT) {
                result.target.error = cannotWrite(path, code == ELOOP ? kLinkLoop : systemReason(code));
                return result;
            }
            // A missing final target is accepted: a dangling link resolves to the path it names,
            // and the save creates that file.
            break; // nothing there yet
        }
        if (!S_ISLNK(st.st_mode)) {
            result.exists = true;
            result.mode = st.st_mode;
            break;
        }
        if (hops >= kMaxLinks) {
            result.target.error = cannotWrite(path, kLinkLoop);
            return result;
        }
        // A result that fills the whole 4096-byte buffer may be cut off, so n equal to the size
        // counts as too long.
        QByteArray link(4096, Qt::Uninitialized);
        const ssize_t n = ::readlink(native(current).constData(), link.data(), size_t(link.size()));
        if (n < 0 || n >= link.size()) {
            result.target.error = cannotWrite(path, systemReason(n < 0 ? errno : ENAMETOOLONG));
            return result;
        }
        link.truncate(qsizetype(n));
        // A relative link is resolved against the link's own folder. An absolute one replaces the
        // path, because QDir::filePath returns absolute names unchanged.
        current = QDir(QFileInfo(current).path()).filePath(QFile::decodeName(link));
    }
    result.target.path = current;
    // Used in the messages below, for example "it leads to /x/real.json, which is a folder, not a
    // regular file".
    const QString it =
        current == path ? QStringLiteral("it is") : QStringLiteral("it leads to %1, which is").arg(current);
    if (result.exists && !S_ISREG(result.mode)) {
        result.target.error =
            cannotWrite(path, QStringLiteral("%1 %2, not a regular file").arg(it, kindOf(result.mode)));
        return result;
    }
    const QString folder = QFileInfo(current).path();
    struct stat folderStat {};
    if (::stat(native(folder).constData(), &folderStat) != 0) {
        const int code = errno;
        result.target.error =
            cannotWrite(path, code == ENOENT ? QStringLiteral("the folder %1 does not exist").arg(folder)
                                             : QStringLiteral("the folder %1: %2").arg(folder, systemReason(code)));
        return result;
    }
    if (!S_ISDIR(folderStat.st_mode)) {
        result.target.error = cannotWrite(path, QStringLiteral("%1 is not a folder").arg(folder));
        return result;
    }
    // Checked only for an existing file. Whether a new file can be written shows when the
    // temporary is created.
    if (result.exists && ::access(native(current).constData(), W_OK) != 0) {
        const int code = errno;
        result.target.error = cannotWrite(path, QStringLiteral("%1 read-only (%2)").arg(it, systemReason(code)));
        return result;
    }
    return result;
}

// Creates the temporary file, removing one that a killed save left behind. -1 with errno set.
int createTemporary(const QString &temporary, mode_t mode)
{
    const QByteArray name = native(temporary);
    // If the name is taken, the leftover is removed once and creation is retried. A second EEXIST
    // is returned as it is.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // O_EXCL with O_NOFOLLOW refuses anything already at the name, including a link placed
        // there.
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST || attempt > 0) {
            return fd;
        }
        // Left by an earlier save: only a file or a link is removed (never a folder's content).
        struct stat st {};
        // A folder, or anything that cannot be inspected or removed, is reported as EEXIST.
        if (::lstat(name.constData(), &st) != 0 || S_ISDIR(st.st_mode) || ::unlink(name.constData()) != 0) {
            errno = EEXIST;
            return -1;
        }
    }
    return -1;
}

bool writeAll(int fd, const QByteArray &data)
{
    const char *p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        // write may accept fewer bytes than asked. The loop advances by n until all bytes are
        // written and retries on EINTR.
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

} // namespace

SaveTarget AtomicFile::checkSaveTarget(const QString &path)
{
    Inspection inspection = inspect(path);
    if (!inspection.target.ok()) {
        return inspection.target;
    }
    // Whether a file can be created there is only known by trying: permissions, a read-only file
    // system or a full folder table all show only then.
    const QString temporary = temporaryPathFor(inspection.target.path);
    // Removed at once: this only probes that a file can be created in the target's folder.
    const int fd = createTemporary(temporary, 0600);
    if (fd < 0) {
        inspection.target.error = cannotWrite(path, systemReason(errno));
        return inspection.target;
    }
    ::close(fd);
    ::unlink(native(temporary).constData());
    return inspection.target;
}

bool AtomicFile::write(const QString &path, const QByteArray &data, QString *error)
{
    const Inspection inspection = inspect(path);
    if (!inspection.target.ok()) {
        setError(error, inspection.target.error);
        return false;
    }
    const QString target = inspection.target.path;
    const QString temporary = temporaryPathFor(target);
    // A new file gets the usual permissions (the umask applies); a replaced one keeps its own.
    const int fd = createTemporary(temporary, inspection.exists ? 0600 : 0666);
    if (fd < 0) {
        setError(error, cannotWrite(path, systemReason(errno)));
        return false;
    }
    // Shared cleanup: it closes the descriptor when it is still open, removes the temporary and
    // reports the given code. errno is captured before close and unlink can change it.
    const auto fail = [&](int code, int openFd) {
        if (openFd >= 0) {
            ::close(openFd);
        }
        ::unlink(native(temporary).constData());
        setError(error, cannotWrite(path, systemReason(code)));
        return false;
    };
    // fchmod is not subject to the umask, so the replacement gets the old file's permission bits.
    // A failure here is ignored.
    if (inspection.exists) {
        (void)::fchmod(fd, inspection.mode & 07777);
    }
    if (!writeAll(fd, data)) {
        return fail(errno, fd);
    }
    // Only data that is on the disk may replace the old file: a failed sync is a failed save.
    if (dataSync(fd) != 0) {
        return fail(errno, fd);
    }
    if (::close(fd) != 0) {
        // A failed close is not retried, hence -1.
        return fail(errno, -1);
    }
    // rename replaces the target in one step, so readers see either the old file or the new one,
    // never a partial file.
    if (::rename(native(temporary).constData(), native(target).constData()) != 0) {
        return fail(errno, -1);
    }
    // Make the rename itself durable; the new file is complete either way.
    const int folder = ::open(native(QFileInfo(target).path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        (void)::fsync(folder);
        ::close(folder);
    }
    return true;
}

#else // Q_OS_WIN: written with Qt's atomic file; not built or tested on this project's machines.

SaveTarget AtomicFile::checkSaveTarget(const QString &path)
{
    SaveTarget target;
    QFileInfo info(path);
    // The link's target is checked and saved in place of the link itself.
    if (info.isSymLink()) {
        info.setFile(info.symLinkTarget());
    }
    target.path = info.filePath();
    if (path.isEmpty()) {
        target.error = QStringLiteral("cannot write a file without a name");
    } else if (info.exists() && !info.isFile()) {
        target.error = cannotWrite(path, QStringLiteral("it is not a regular file"));
    } else if (info.exists() && !info.isWritable()) {
        target.error = cannotWrite(path, QStringLiteral("it is read-only"));
    } else if (!QFileInfo(info.path()).isDir()) {
        target.error = cannotWrite(path, QStringLiteral("the folder %1 does not exist").arg(info.path()));
    }
    return target;
}

bool AtomicFile::write(const QString &path, const QByteArray &data, QString *error)
{
    const SaveTarget target = checkSaveTarget(path);
    if (!target.ok()) {
        setError(error, target.error);
        return false;
    }
    QSaveFile file(target.path);
    // cancelWriting discards the temporary and leaves the original untouched when opening, writing
    // or flushing fails.
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.flush()) {
        setError(error, cannotWrite(path, file.errorString()));
        file.cancelWriting();
        return false;
    }
    // commit moves the finished temporary over the target and reports any failure to do so.
    if (!file.commit()) {
        setError(error, cannotWrite(path, file.errorString()));
        return false;
    }
    return true;
}

#endif

std::optional<QByteArray> AtomicFile::readRegularFile(const QString &path, qint64 maxSize, QString *error)
{
    const QFileInfo info(path);
    if (!info.exists()) {
#ifndef Q_OS_WIN
        struct stat st {};
        // QFileInfo reports a loop of links as missing; stat's ELOOP tells the two cases apart.
        if (::stat(native(path).constData(), &st) != 0 && errno == ELOOP) {
            setError(error, QStringLiteral("cannot read %1: %2").arg(path, kLinkLoop));
            return std::nullopt;
        }
#endif
        setError(error, QStringLiteral("%1 does not exist").arg(path));
        return std::nullopt;
    }
    if (!info.isFile()) {
        setError(error, QStringLiteral("%1 is not a regular file").arg(path));
        return std::nullopt;
    }
    // Refuses early from the listed size. The bounded read below also covers growth after this
    // check.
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
    // Reading maxSize + 1 bytes makes growth visible: with maxSize 1000, a read of 1001 bytes
    // means the file is over the limit.
    if (data.size() > maxSize) {
        setError(error, QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(maxSize));
        return std::nullopt;
    }
    return data;
}

} // namespace airdeck
