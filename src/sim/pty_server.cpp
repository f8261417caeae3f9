/*
 * Connects a pseudo-terminal's master side to a SimBus. Bytes read from the master go to
 * SimBus::write, and the bus's output signal is written back to the master. Bytes the terminal
 * cannot take yet wait in _pending until a write notifier reports room. Nothing flows until open
 * succeeds. unplug removes the notifiers, closes both descriptors, unplugs the bus and emits
 * unplugged, and the destructor calls it. On systems without pseudo-terminals the class only
 * reports that none is available.
 */
#include "sim/pty_server.h"

#include "sim/sim_bus.h"

#include <QSocketNotifier>

#if defined(Q_OS_UNIX)

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace airdeck {

namespace {

QString systemError(const char *what)
{
    return QStringLiteral("%1: %2").arg(QString::fromLatin1(what), QString::fromLocal8Bit(std::strerror(errno)));
}

} // namespace

// Connected from the start. Output that arrives before open or after unplug is dropped by
// writeMaster's check of the master descriptor.
PtyServer::PtyServer(SimBus *bus, QObject *parent) : QObject(parent), _bus(bus)
{
    if (_bus) {
        connect(_bus, &SimBus::output, this, &PtyServer::writeMaster);
    }
}

PtyServer::~PtyServer()
{
    unplug();
}

bool PtyServer::open(QString *errorMessage)
{
    if (isOpen()) {
        return true;
    }
    // Closes whatever was opened so far, so a failed open leaves the server closed with an empty
    // path, and open can be called again.
    auto fail = [&](const QString &message) {
        if (errorMessage) {
            *errorMessage = message;
        }
        if (_slaveHold >= 0) {
            ::close(_slaveHold);
            _slaveHold = -1;
        }
        if (_master >= 0) {
            ::close(_master);
            _master = -1;
        }
        _slavePath.clear();
        return false;
    };

    _master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (_master < 0) {
        return fail(systemError("posix_openpt"));
    }
    if (::grantpt(_master) != 0) {
        return fail(systemError("grantpt"));
    }
    if (::unlockpt(_master) != 0) {
        return fail(systemError("unlockpt"));
    }
    // Room for names such as "/dev/pts/3"; a longer name makes ptsname_r fail.
    char name[128];
    if (::ptsname_r(_master, name, sizeof(name)) != 0) {
        return fail(systemError("ptsname"));
    }
    _slavePath = QString::fromLocal8Bit(name);

    // Keep the slave open: without any open slave, reads on the master fail with EIO.
    _slaveHold = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (_slaveHold < 0) {
        return fail(systemError("open slave"));
    }
    // Raw mode, so the line discipline neither echoes nor translates the protocol's CR.
    termios tio{};
    if (::tcgetattr(_slaveHold, &tio) != 0) {
        return fail(systemError("tcgetattr"));
    }
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, B115200);
    ::cfsetospeed(&tio, B115200);
    // CLOCAL ignores modem control lines and CREAD enables the receiver, on top of the raw
    // settings and 115200 baud.
    tio.c_cflag |= CLOCAL | CREAD;
    if (::tcsetattr(_slaveHold, TCSANOW, &tio) != 0) {
        return fail(systemError("tcsetattr"));
    }

    // The master is non-blocking, so the read and write loops stop at EAGAIN instead of holding up
    // the event loop.
    const int flags = ::fcntl(_master, F_GETFL);
    if (flags < 0 || ::fcntl(_master, F_SETFL, flags | O_NONBLOCK) != 0) {
        return fail(systemError("fcntl"));
    }
    ::fcntl(_master, F_SETFD, FD_CLOEXEC);

    _readNotifier = new QSocketNotifier(_master, QSocketNotifier::Read, this);
    connect(_readNotifier, &QSocketNotifier::activated, this, &PtyServer::readMaster);
    _writeNotifier = new QSocketNotifier(_master, QSocketNotifier::Write, this);
    // Starts disabled because a writable descriptor would fire all the time. flushPending enables
    // it only while bytes are waiting.
    _writeNotifier->setEnabled(false);
    connect(_writeNotifier, &QSocketNotifier::activated, this, &PtyServer::flushPending);
    return true;
}

// Reads in 4096-byte pieces. A full piece may have more behind it, so it reads again; a short one
// means the terminal is drained. With 5000 bytes waiting it reads 4096, then 904, then stops.
// EINTR retries, EAGAIN ends, and any other error unplugs.
void PtyServer::readMaster()
{
    if (_master < 0) {
        return;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(_master, buffer, sizeof(buffer));
        if (n > 0) {
            // Counted even when the bus is gone: the QPointer turns null once the SimBus is
            // destroyed.
            _bytesIn += n;
            if (_bus) {
                _bus->write(QByteArray(buffer, static_cast<qsizetype>(n)));
            }
            if (n < static_cast<ssize_t>(sizeof(buffer))) {
                return;
            }
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // EAGAIN: all read. EIO cannot happen while the slave is held open; stop serving if it does.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            unplug();
        }
        return;
    }
}

void PtyServer::writeMaster(const QByteArray &bytes)
{
    if (_master < 0 || bytes.isEmpty()) {
        return;
    }
    _pending += bytes;
    flushPending();
}

// A partial write removes only the n bytes taken and loops. With 6000 bytes pending and 4096
// taken, 1904 remain; if the next write returns EAGAIN, they wait for the write notifier.
void PtyServer::flushPending()
{
    while (_master >= 0 && !_pending.isEmpty()) {
        const ssize_t n = ::write(_master, _pending.constData(), static_cast<size_t>(_pending.size()));
        if (n > 0) {
            _bytesOut += n;
            _pending.remove(0, static_cast<qsizetype>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break; // the terminal's buffer is full: go on when it can take more
        }
        // Any other result, including a write of zero bytes, ends serving.
        unplug();
        return;
    }
    if (_writeNotifier) {
        _writeNotifier->setEnabled(!_pending.isEmpty());
    }
}

void PtyServer::unplug()
{
    if (_master < 0) {
        return;
    }
    // The notifiers are deleted before the master is closed, so none is left watching a descriptor
    // number the system may reuse.
    delete _readNotifier;
    _readNotifier = nullptr;
    delete _writeNotifier;
    _writeNotifier = nullptr;
    _pending.clear();
    ::close(_master);
    _master = -1;
    if (_slaveHold >= 0) {
        ::close(_slaveHold);
        _slaveHold = -1;
    }
    // The bus is unplugged too: its queued reply bytes are dropped and it emits failed.
    if (_bus) {
        _bus->unplug();
    }
    Q_EMIT unplugged();
}

} // namespace airdeck

#else // no pseudo-terminals on this system

namespace airdeck {

PtyServer::PtyServer(SimBus *bus, QObject *parent) : QObject(parent), _bus(bus) {}

PtyServer::~PtyServer() = default;

// This build has no terminal to open, so open always fails and the other members do nothing.
bool PtyServer::open(QString *errorMessage)
{
    if (errorMessage) {
        *errorMessage = QStringLiteral("pseudo-terminals are not available on this system");
    }
    return false;
}

void PtyServer::readMaster() {}
void PtyServer::writeMaster(const QByteArray &) {}
void PtyServer::flushPending() {}
void PtyServer::unplug() {}

} // namespace airdeck

#endif
