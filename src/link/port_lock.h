#pragma once

#include <QString>

#include <memory>

namespace airdeck {

// One owner per serial port. A second program (another console, the command-line tool, a
// terminal program) writing on the receivers' bus would take the replies meant for the first and
// make its channels look absent, so a port is taken for exclusive use before it is opened:
//
// - an exclusive advisory lock (flock) on a descriptor of the device that this object keeps
//   open: held by every airdeck program, released by the system when the process ends;
// - a lock file named for the port in the system's lock folder ("LCK..ttyUSB0", the PID in ten
//   columns), where that folder is writable: terminal programs that use lock files respect it,
//   and it tells which process holds the port; a file whose process is gone is removed;
// - TIOCEXCL on the terminal once the port is open (setExclusive): the system refuses further
//   opens of the device by unprivileged programs.
//
// Windows opens serial ports exclusively by itself: there acquire() takes nothing and succeeds.
class PortLock {
public:
    ~PortLock();
    PortLock(const PortLock &) = delete;
    PortLock &operator=(const PortLock &) = delete;

    // Takes the port at `path` for this process. nullptr with the reason in *error when another
    // process holds it ("in use by airdeck-cli, PID 1234", or "in use by another program" where
    // the holder cannot be told) or when the device cannot be opened (the system's reason).
    static std::unique_ptr<PortLock> acquire(const QString &path, QString *error);

    // Moves the lock to the descriptor of the opened port (so that the port takes one
    // descriptor, not two): the own descriptor is closed and the port's is locked in its place.
    // False when another process took the port in between (the port must then be closed). The
    // descriptor stays the opener's; the lock is released when it is closed.
    bool adopt(int portFd);

    // Asks the terminal driver to refuse further opens (TIOCEXCL); cleared again by the
    // destructor, which must therefore run before the port's descriptor is closed. Call once the
    // port is open.
    void setExclusive();

    // The lock file of a port in the lock folder ("" where there is none): the device path below
    // /dev with "/" as "_", after "LCK..".
    static QString lockFilePath(const QString &path);
    // The folder of lock files: the environment variable AIRDECK_LOCK_DIR when set (tests), else
    // /run/lock or /var/lock, whichever is a writable folder; "" when none is.
    static QString lockFolder();

private:
    PortLock() = default;

    int _fd = -1;      // the own descriptor (before adopt)
    int _portFd = -1;  // the port's descriptor (after adopt), not owned
    QString _lockFile; // written by this process; removed by the destructor
    bool _exclusive = false;
};

} // namespace airdeck
