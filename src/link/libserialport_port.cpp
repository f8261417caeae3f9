// The real ports, over libserialport.

#include "link/port_lock.h"
#include "link/reply_completer.h"
#include "link/serial_port.h"

#include <QEvent>
#include <QFile>
#include <QMetaObject>
#include <QPointer>
#include <QSocketNotifier>

#include <libserialport.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <thread>

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace airdeck {

namespace {

// The library's last error. A negative return only counts as an error when the code is non-zero.
SerialPortError lastError()
{
    SerialPortError error;
    error.code = sp_last_error_code();
    char *message = sp_last_error_message();
    error.message = message ? QString::fromLocal8Bit(message) : QString();
    if (message) {
        sp_free_error_message(message);
    }
    return error;
}

// The message for a failed call. The library's last error (errno) explains SP_ERR_FAIL, and also
// SP_ERR_ARG when the port lookup failed on the file system ("No such file or directory"); callers
// clear errno before the call so that a stale value is never reported.
QString describeFailure(sp_return result)
{
    switch (result) {
    case SP_ERR_ARG: {
        const SerialPortError e = lastError();
        return e.code != 0 && !e.message.isEmpty() ? e.message : QStringLiteral("No such serial port");
    }
    case SP_ERR_MEM:
        return QStringLiteral("Out of memory");
    case SP_ERR_SUPP:
        return QStringLiteral("Operation not supported");
    case SP_ERR_FAIL: {
        const SerialPortError e = lastError();
        return e.message.isEmpty() ? QStringLiteral("Operation failed") : e.message;
    }
    default:
        return QStringLiteral("Unknown error");
    }
}

// The receivers' fixed line settings, built afresh for each open: 115200 8N1, no flow control.
struct ConfigDeleter {
    void operator()(sp_port_config *config) const { sp_free_config(config); }
};
using ConfigPtr = std::unique_ptr<sp_port_config, ConfigDeleter>;

sp_return makeConfig(ConfigPtr &out)
{
    sp_port_config *config = nullptr;
    sp_return r = sp_new_config(&config);
    if (r != SP_OK) {
        return r;
    }
    out.reset(config);
    if ((r = sp_set_config_baudrate(config, 115200)) != SP_OK)
        return r;
    if ((r = sp_set_config_bits(config, 8)) != SP_OK)
        return r;
    if ((r = sp_set_config_parity(config, SP_PARITY_NONE)) != SP_OK)
        return r;
    if ((r = sp_set_config_stopbits(config, 1)) != SP_OK)
        return r;
    return sp_set_config_flowcontrol(config, SP_FLOWCONTROL_NONE);
}

// How long one wait on the event set may last. Waiting in slices keeps close() quick: the reader
// notices the stop request within one slice.
constexpr unsigned kWaitSliceMs = 50;

// The error a hang-up (the adapter was unplugged) shows as.
SerialPortError hangUpError()
{
    SerialPortError e = lastError();
    if (e.code == 0 || e.message.isEmpty()) {
        e.code = EIO;
        e.message = QString::fromLocal8Bit(std::strerror(EIO));
    }
    return e;
}

// Watches a port's descriptor and hands each activation straight to a handler: a level poll's
// reply then reaches the reader without a signal emission in between.
class PortNotifier final : public QSocketNotifier {
public:
    PortNotifier(qintptr fd, std::function<void()> onReadable)
        : QSocketNotifier(fd, QSocketNotifier::Read), _onReadable(std::move(onReadable))
    {}

protected:
    bool event(QEvent *e) override
    {
        if (e->type() == QEvent::SockAct || e->type() == QEvent::SockClose) {
            _onReadable(); // may close the link: this object is then deleted later, not now
            return true;
        }
        return QSocketNotifier::event(e);
    }

private:
    std::function<void()> _onReadable;
};

class LibSerialPortLink final : public SerialPortLink {
public:
    LibSerialPortLink(sp_port *port, QString name, LibSerialPortReader reader, std::unique_ptr<PortLock> lock)
        : _port(port), _name(std::move(name)), _readerKind(reader), _lock(std::move(lock))
    {}
    ~LibSerialPortLink() override { close(); }

    QString name() const override { return _name; }

    void startReader(QObject *context, ChunkHandler onChunk, ErrorHandler onError) override
    {
        if (_thread.joinable() || _notifier || !_port) {
            return;
        }
#if defined(Q_OS_UNIX)
        int fd = -1;
        if (_readerKind == LibSerialPortReader::eventLoop && sp_get_port_handle(_port, &fd) == SP_OK && fd >= 0) {
            startNotifier(fd, context, std::move(onChunk), std::move(onError));
            return;
        }
#endif
        _stop.store(false);
        // The owner of `context` closes this link (joining the reader) before destroying it.
        QObject *target = context;
        _thread = std::thread([this, target, onChunk = std::move(onChunk), onError = std::move(onError)] {
            readLoop(target, onChunk, onError);
        });
    }

    bool write(QByteArrayView bytes, QString *errorMessage) override
    {
        if (!_port) {
            if (errorMessage)
                *errorMessage = QStringLiteral("Port closed");
            return false;
        }
        const int r = sp_nonblocking_write(_port, bytes.constData(), static_cast<size_t>(bytes.size()));
        if (r < 0 && sp_last_error_code() != 0) {
            if (errorMessage)
                *errorMessage = describeFailure(static_cast<sp_return>(r));
            return false;
        }
        return true;
    }

    void close() override
    {
        if (_notifier) {
            // Silent at once; freed through the event loop, since a close may come from inside one
            // of its deliveries.
            _notifier->setEnabled(false);
            _notifier.release()->deleteLater();
        }
        _stop.store(true);
        if (_thread.joinable()) {
            _thread.join();
        }
        // The terminal's exclusive mode is cleared while the descriptor is still open; the lock
        // goes with the descriptor.
        _lock.reset();
        if (_port) {
            sp_close(_port);
            sp_free_port(_port);
            _port = nullptr;
        }
    }

private:
    // The event loop watches the port's descriptor and reads when it is readable: one wake-up per
    // reply, on the thread that handles it. Chunks go to the handler at once, in read order; an
    // error is posted (the handler may close this link) and ends the watching.
    void startNotifier(int fd, QObject *context, ChunkHandler onChunk, ErrorHandler onError)
    {
        _notifier = std::make_unique<PortNotifier>(fd, [this, context = QPointer<QObject>(context),
                                                        onChunk = std::move(onChunk), onError = std::move(onError)] {
            if (!context) {
                return; // deliveries end with their context
            }
            // The replies that this read completes are resumed when it has been handled;
            // nothing of this link is used after that (it may be closed).
            DeliveryScope delivery;
            readReady(context, onChunk, onError);
        });
    }

    void readReady(QObject *context, const ChunkHandler &onChunk, const ErrorHandler &onError)
    {
        if (!_port || !_notifier || !_notifier->isEnabled()) {
            return;
        }
        const int got = sp_nonblocking_read(_port, _buffer, sizeof _buffer);
        if (got > 0) {
            onChunk(QByteArrayView(_buffer, got));
            return;
        }
        if (got < 0 && sp_last_error_code() != 0) {
            failNotifier(context, onError, lastError());
            return;
        }
        // Readable but nothing read: a hang-up shows here (no bytes, and the count of waiting bytes
        // fails), or the poll reports it.
        if (sp_input_waiting(_port) < 0 || hungUp()) {
            failNotifier(context, onError, hangUpError());
        }
    }

    bool hungUp() const
    {
#if defined(Q_OS_UNIX)
        pollfd p{};
        p.fd = int(_notifier->socket());
        p.events = POLLIN;
        return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
#else
        return false;
#endif
    }

    void failNotifier(QObject *context, const ErrorHandler &onError, SerialPortError error)
    {
        _notifier->setEnabled(false); // the watching ends after one error, as the thread does
        post(context, [onError, error] { onError(error); });
    }

    void readLoop(QObject *target, const ChunkHandler &onChunk, const ErrorHandler &onError)
    {
        sp_event_set *events = nullptr;
        if (sp_new_event_set(&events) != SP_OK) {
            post(target, [onError, e = lastError()] { onError(e); });
            return;
        }
        if (sp_add_port_events(events, _port, static_cast<sp_event>(SP_EVENT_RX_READY | SP_EVENT_ERROR)) != SP_OK) {
            post(target, [onError, e = lastError()] { onError(e); });
            sp_free_event_set(events);
            return;
        }
        while (!_stop.load()) {
            sp_wait(events, kWaitSliceMs);
            if (_stop.load()) {
                break;
            }
            const int waiting = sp_input_waiting(_port);
            if (waiting > 0) {
                QByteArray chunk(waiting, Qt::Uninitialized);
                const int got = sp_nonblocking_read(_port, chunk.data(), static_cast<size_t>(waiting));
                if (got > 0) {
                    chunk.truncate(got);
                    post(target, [onChunk, chunk] {
                        DeliveryScope delivery;
                        onChunk(chunk);
                    });
                } else if (got < 0 && sp_last_error_code() != 0) {
                    post(target, [onError, e = lastError()] { onError(e); });
                    break;
                }
            } else if (waiting < 0) {
                // A hang-up (the adapter was unplugged) shows here as EIO.
                post(target, [onError, e = hangUpError()] { onError(e); });
                break;
            }
        }
        sp_free_event_set(events);
    }

    template <typename F> static void post(QObject *target, F &&fn)
    {
        if (target) {
            QMetaObject::invokeMethod(target, std::forward<F>(fn), Qt::QueuedConnection);
        }
    }

    sp_port *_port;
    QString _name;
    LibSerialPortReader _readerKind;
    std::unique_ptr<PortLock> _lock;
    // The event-loop reader.
    std::unique_ptr<QSocketNotifier> _notifier;
    char _buffer[4096];
    // The reader thread.
    std::thread _thread;
    std::atomic<bool> _stop{false};
};

#if defined(Q_OS_UNIX)

// A terminal that the library does not look up or cannot open (a pseudo-terminal of a
// serial-over-network tool has no entry under /sys/class/tty and refuses the modem-line calls):
// opened and set up with termios directly, and read by the event loop as the library's ports are.
class PlainTerminalLink final : public SerialPortLink {
public:
    PlainTerminalLink(int fd, QString name, std::unique_ptr<PortLock> lock)
        : _fd(fd), _name(std::move(name)), _lock(std::move(lock))
    {}
    ~PlainTerminalLink() override { close(); }

    QString name() const override { return _name; }

    void startReader(QObject *context, ChunkHandler onChunk, ErrorHandler onError) override
    {
        if (_notifier || _fd < 0) {
            return;
        }
        _notifier = std::make_unique<PortNotifier>(_fd, [this, context = QPointer<QObject>(context),
                                                         onChunk = std::move(onChunk), onError = std::move(onError)] {
            if (!context) {
                return;
            }
            DeliveryScope delivery;
            readReady(context, onChunk, onError);
        });
    }

    bool write(QByteArrayView bytes, QString *errorMessage) override
    {
        if (_fd < 0) {
            if (errorMessage)
                *errorMessage = QStringLiteral("Port closed");
            return false;
        }
        const ssize_t n = ::write(_fd, bytes.constData(), size_t(bytes.size()));
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            if (errorMessage)
                *errorMessage = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        return true;
    }

    void close() override
    {
        if (_notifier) {
            _notifier->setEnabled(false);
            _notifier.release()->deleteLater();
        }
        _lock.reset(); // before the descriptor that holds it is closed
        if (_fd >= 0) {
            ::close(_fd);
            _fd = -1;
        }
    }

private:
    void readReady(QObject *context, const ChunkHandler &onChunk, const ErrorHandler &onError)
    {
        if (_fd < 0 || !_notifier || !_notifier->isEnabled()) {
            return;
        }
        const ssize_t got = ::read(_fd, _buffer, sizeof _buffer);
        if (got > 0) {
            onChunk(QByteArrayView(_buffer, qsizetype(got)));
            return;
        }
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
            return;
        }
        // End of file or an error: the other side of the terminal is gone (EIO after a hang-up).
        SerialPortError error;
        error.code = got < 0 ? errno : EIO;
        error.message = QString::fromLocal8Bit(std::strerror(error.code));
        _notifier->setEnabled(false);
        QMetaObject::invokeMethod(
            context, [onError, error] { onError(error); }, Qt::QueuedConnection);
    }

    int _fd;
    QString _name;
    std::unique_ptr<PortLock> _lock;
    std::unique_ptr<QSocketNotifier> _notifier;
    char _buffer[4096];
};

bool isCharacterDevice(const QByteArray &path)
{
    struct stat st {};
    return ::stat(path.constData(), &st) == 0 && S_ISCHR(st.st_mode);
}

// Opens a terminal with the receivers' line settings (115200 8N1, raw, no flow control).
std::unique_ptr<SerialPortLink> openPlainTerminal(const QString &name, std::unique_ptr<PortLock> lock,
                                                  QString *description, QString *errorMessage)
{
    const auto fail = [errorMessage](int code) {
        if (errorMessage)
            *errorMessage = QString::fromLocal8Bit(std::strerror(code));
        return std::unique_ptr<SerialPortLink>();
    };
    const QByteArray path = QFile::encodeName(name);
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return fail(errno);
    }
    termios tio{};
    if (!::isatty(fd) || ::tcgetattr(fd, &tio) != 0) {
        const int code = errno == 0 ? ENOTTY : errno;
        ::close(fd);
        return fail(code);
    }
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~tcflag_t(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, B115200);
    ::cfsetospeed(&tio, B115200);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        const int code = errno;
        ::close(fd);
        return fail(code);
    }
    if (description) {
        *description = QStringLiteral("terminal");
    }
    if (lock && !lock->adopt(fd)) {
        ::close(fd);
        if (errorMessage)
            *errorMessage = QStringLiteral("in use by another program");
        return nullptr;
    }
    if (lock) {
        lock->setExclusive();
    }
    return std::make_unique<PlainTerminalLink>(fd, name, std::move(lock));
}

#endif

class LibSerialPortBackend final : public SerialPortBackend {
public:
    explicit LibSerialPortBackend(LibSerialPortReader reader) : _reader(reader)
    {
        // The library's default debug handler looks up LIBSERIALPORT_DEBUG in the environment at
        // every call (each read and write of a transaction); without that variable it prints
        // nothing, so it is only kept when the variable is set.
        if (!qEnvironmentVariableIsSet("LIBSERIALPORT_DEBUG")) {
            sp_set_debug_handler(nullptr);
        }
    }

    QStringList listPorts() override
    {
        QStringList names;
        sp_port **list = nullptr;
        if (sp_list_ports(&list) != SP_OK || !list) {
            return names;
        }
        for (int i = 0; list[i]; ++i) {
            const char *name = sp_get_port_name(list[i]);
            if (name) {
                names << QString::fromLocal8Bit(name);
            }
        }
        sp_free_port_list(list);
        return names;
    }

    bool serves(const QString &) override { return true; }
    bool isFallback() const override { return true; }

    std::unique_ptr<SerialPortLink> open(const QString &name, QString *description, QString *errorMessage) override
    {
        sp_port *port = nullptr;
        const QByteArray local = name.toLocal8Bit();
        errno = 0;
        sp_return r = sp_get_port_by_name(local.constData(), &port);
        if (r != SP_OK || !port) {
            QString reason = describeFailure(r);
#if defined(Q_OS_UNIX)
            // A terminal the library does not know (a pseudo-terminal): opened directly.
            if (isCharacterDevice(QFile::encodeName(name))) {
                std::unique_ptr<PortLock> lock = PortLock::acquire(name, errorMessage);
                if (!lock) {
                    return nullptr;
                }
                return openPlainTerminal(name, std::move(lock), description, errorMessage);
            }
#endif
            if (errorMessage)
                *errorMessage = reason;
            return nullptr;
        }
        if (description) {
            const char *d = sp_get_port_description(port);
            *description = d ? QString::fromLocal8Bit(d) : QString();
        }
        // Taken for this process before the library opens it: a port in use is refused without
        // touching its line settings or modem lines.
        std::unique_ptr<PortLock> lock = PortLock::acquire(name, errorMessage);
        if (!lock) {
            sp_free_port(port);
            return nullptr;
        }
        errno = 0;
        r = sp_open(port, SP_MODE_READ_WRITE);
        if (r != SP_OK) {
            const int code = errno;
            const QString reason = describeFailure(r);
            sp_free_port(port);
#if defined(Q_OS_UNIX)
            // A pseudo-terminal refuses the modem-line calls of the library's open.
            if (code == ENOTTY || code == EINVAL) {
                return openPlainTerminal(name, std::move(lock), description, errorMessage);
            }
#else
            Q_UNUSED(code);
#endif
            if (errorMessage)
                *errorMessage = reason;
            return nullptr;
        }
        ConfigPtr config;
        errno = 0;
        r = makeConfig(config);
        if (r == SP_OK) {
            r = sp_set_config(port, config.get());
        }
        if (r != SP_OK) {
            if (errorMessage)
                *errorMessage = describeFailure(r);
            sp_close(port);
            sp_free_port(port);
            return nullptr;
        }
#if defined(Q_OS_UNIX)
        int fd = -1;
        if (sp_get_port_handle(port, &fd) != SP_OK || !lock->adopt(fd)) {
            lock.reset();
            sp_close(port);
            sp_free_port(port);
            if (errorMessage)
                *errorMessage = QStringLiteral("in use by another program");
            return nullptr;
        }
#endif
        lock->setExclusive();
        return std::make_unique<LibSerialPortLink>(port, name, _reader, std::move(lock));
    }

private:
    LibSerialPortReader _reader;
};

} // namespace

std::shared_ptr<SerialPortBackend> makeLibSerialPortBackend(LibSerialPortReader reader)
{
    return std::make_shared<LibSerialPortBackend>(reader);
}

} // namespace airdeck
