// The real ports, over libserialport.

#include "vokra_connect/reply_completer.h"
#include "vokra_connect/serial_port.h"

#include <QEvent>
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
#include <poll.h>
#endif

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
    LibSerialPortLink(sp_port *port, QString name, LibSerialPortReader reader)
        : _port(port), _name(std::move(name)), _readerKind(reader)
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
    // The event-loop reader.
    std::unique_ptr<QSocketNotifier> _notifier;
    char _buffer[4096];
    // The reader thread.
    std::thread _thread;
    std::atomic<bool> _stop{false};
};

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
            if (errorMessage)
                *errorMessage = describeFailure(r);
            return nullptr;
        }
        if (description) {
            const char *d = sp_get_port_description(port);
            *description = d ? QString::fromLocal8Bit(d) : QString();
        }
        errno = 0;
        r = sp_open(port, SP_MODE_READ_WRITE);
        if (r != SP_OK) {
            if (errorMessage)
                *errorMessage = describeFailure(r);
            sp_free_port(port);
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
        return std::make_unique<LibSerialPortLink>(port, name, _reader);
    }

private:
    LibSerialPortReader _reader;
};

} // namespace

std::shared_ptr<SerialPortBackend> makeLibSerialPortBackend(LibSerialPortReader reader)
{
    return std::make_shared<LibSerialPortBackend>(reader);
}
