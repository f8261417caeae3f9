#include "link/port_lock.h"

#include "platform/log.h"

#include <QFile>
#include <QFileInfo>

#include <limits>

#if defined(Q_OS_UNIX)
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace airdeck {

namespace {

const Logger &log()
{
    static const Logger logger = Log::getLogger(QStringLiteral("airdeck.link"));
    return logger;
}

#if defined(Q_OS_UNIX)

QString systemReason(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// The name of a running program ("" where the system does not tell).
QString programOf(qint64 pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly)) {
        return {};
    }
    // A name is at most 15 bytes; more is not a name.
    return QString::fromLocal8Bit(comm.read(64)).trimmed().left(32);
}

bool processAlive(qint64 pid)
{
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) {
        return false;
    }
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

QString holderText(qint64 pid)
{
    if (pid <= 0) {
        return QStringLiteral("in use by another program");
    }
    const QString program = programOf(pid);
    return program.isEmpty() ? QStringLiteral("in use by PID %1").arg(pid)
                             : QStringLiteral("in use by %1, PID %2").arg(program).arg(pid);
}

// The PID written in a lock file (ten columns of ASCII digits, as terminal programs write it);
// 0 when there is none or it cannot be read.
qint64 lockFilePid(const QString &file)
{
    QFile f(file);
    if (file.isEmpty() || !f.open(QIODevice::ReadOnly)) {
        return 0;
    }
    bool ok = false;
    const qint64 pid = QString::fromLatin1(f.read(64)).section(QLatin1Char('\n'), 0, 0).trimmed().toLongLong(&ok);
    return ok ? pid : 0;
}

// The process that holds an flock on the device (Linux: /proc/locks lists the holder's PID with
// the device and inode of the locked file); 0 when none is found.
qint64 flockHolder(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return 0;
    }
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QByteArray id = QStringLiteral("%1:%2:%3")
                              .arg(major(st.st_dev), 2, 16, QLatin1Char('0'))
                              .arg(minor(st.st_dev), 2, 16, QLatin1Char('0'))
                              .arg(quint64(st.st_ino))
                              .toLatin1();
    // "1: FLOCK  ADVISORY  WRITE 1234 00:19:5 0 EOF"; blocked waiters have "->" after the number.
    for (int lines = 0; lines < 100000 && !locks.atEnd(); ++lines) {
        const QList<QByteArray> fields = locks.readLine(512).simplified().split(' ');
        if (fields.size() >= 6 && fields[1] == "FLOCK" && fields[4].toLongLong() > 0 && fields[5] == id) {
            return fields[4].toLongLong();
        }
    }
    return 0;
}

#endif

} // namespace

QString PortLock::lockFolder()
{
#if defined(Q_OS_UNIX)
    if (qEnvironmentVariableIsSet("AIRDECK_LOCK_DIR")) {
        return qEnvironmentVariable("AIRDECK_LOCK_DIR");
    }
    for (const char *folder : {"/run/lock", "/var/lock"}) {
        if (::access(folder, W_OK | X_OK) == 0 && QFileInfo(QString::fromLatin1(folder)).isDir()) {
            return QString::fromLatin1(folder);
        }
    }
#endif
    return {};
}

QString PortLock::lockFilePath(const QString &path)
{
    const QString folder = lockFolder();
    if (folder.isEmpty()) {
        return {};
    }
    QString name = path;
    if (name.startsWith(QLatin1String("/dev/"))) {
        name = name.mid(5);
    }
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) {
        return {};
    }
    return folder + QStringLiteral("/LCK..") + name;
}

std::unique_ptr<PortLock> PortLock::acquire(const QString &path, QString *error)
{
    std::unique_ptr<PortLock> lock(new PortLock);
#if defined(Q_OS_UNIX)
    const auto refuse = [error](const QString &reason) {
        if (error) {
            *error = reason;
        }
        return std::unique_ptr<PortLock>();
    };
    // A lock file of a live process: the port is taken, whatever the device's lock says (a
    // terminal program may use only the file).
    const QString lockFile = lockFilePath(path);
    const qint64 filePid = lockFilePid(lockFile);
    if (filePid > 0 && filePid != qint64(::getpid())) {
        if (processAlive(filePid)) {
            return refuse(holderText(filePid));
        }
        log().i(QStringLiteral("[lock] removing the stale lock file %1 of PID %2").arg(lockFile).arg(filePid));
        QFile::remove(lockFile);
    }

    const QByteArray native = QFile::encodeName(path);
    lock->_fd = ::open(native.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (lock->_fd < 0) {
        const int code = errno;
        if (code == EBUSY) {
            // Another program asked the terminal driver for exclusive use.
            return refuse(holderText(lockFilePid(lockFile)));
        }
        return refuse(systemReason(code));
    }
    if (::flock(lock->_fd, LOCK_EX | LOCK_NB) != 0) {
        const int code = errno;
        if (code == EWOULDBLOCK) {
            qint64 holder = flockHolder(lock->_fd);
            if (holder <= 0) {
                holder = lockFilePid(lockFile);
            }
            return refuse(holderText(holder));
        }
        // A file system without locks: the lock file and TIOCEXCL still guard the port.
        log().w(QStringLiteral("[lock] %1 cannot be locked: %2").arg(path, systemReason(code)));
    }
    if (!lockFile.isEmpty()) {
        const QByteArray file = QFile::encodeName(lockFile);
        ::unlink(file.constData()); // stale (checked above) or this process's own
        const int out = ::open(file.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (out >= 0) {
            const QByteArray text = QByteArray::number(qint64(::getpid())).rightJustified(10, ' ') + '\n';
            const bool written = ::write(out, text.constData(), size_t(text.size())) == text.size();
            ::close(out);
            if (written) {
                lock->_lockFile = lockFile;
            } else {
                ::unlink(file.constData());
            }
        } else {
            log().i(QStringLiteral("[lock] no lock file for %1: %2").arg(path, systemReason(errno)));
        }
    }
#else
    Q_UNUSED(path);
    Q_UNUSED(error);
#endif
    return lock;
}

bool PortLock::adopt(int portFd)
{
#if defined(Q_OS_UNIX)
    if (portFd < 0) {
        return true; // nothing to move to: the own descriptor keeps the lock
    }
    if (_fd >= 0) {
        ::close(_fd); // releases the flock for the port's descriptor to take
        _fd = -1;
    }
    _portFd = portFd;
    if (::flock(portFd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        return false;
    }
#else
    Q_UNUSED(portFd);
#endif
    return true;
}

void PortLock::setExclusive()
{
#if defined(Q_OS_UNIX)
    const int fd = _portFd >= 0 ? _portFd : _fd;
    if (fd >= 0 && !_exclusive && ::isatty(fd)) {
        _exclusive = ::ioctl(fd, TIOCEXCL) == 0;
    }
#endif
}

PortLock::~PortLock()
{
#if defined(Q_OS_UNIX)
    const int fd = _portFd >= 0 ? _portFd : _fd;
    if (_exclusive && fd >= 0) {
        ::ioctl(fd, TIOCNXCL);
    }
    if (!_lockFile.isEmpty() && lockFilePid(_lockFile) == qint64(::getpid())) {
        QFile::remove(_lockFile);
    }
    if (_fd >= 0) {
        ::close(_fd); // releases the flock (an adopted descriptor is closed by its opener)
    }
#endif
}

} // namespace airdeck
