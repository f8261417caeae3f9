#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace airdeck {

// What lies below VokraConnectSerial: ports reached through a small interface with two
// implementations, the real one over libserialport and the simulated receiver bus.

struct SerialPortError {
    int code = 0;
    QString message;
    bool isSocketError = false; // a network socket failed (no current port kind reports this)
};

// One open port with its reader.
class SerialPortLink {
public:
    // A chunk is lent for the call only: a handler that keeps bytes copies them.
    using ChunkHandler = std::function<void(QByteArrayView)>;
    using ErrorHandler = std::function<void(const SerialPortError &)>;

    virtual ~SerialPortLink() = default;

    virtual QString name() const = 0;
    // Starts delivering received chunks (in read order) and reader errors to the handlers, on the
    // event loop of `context`. Deliveries stop when context is destroyed or the link is closed.
    virtual void startReader(QObject *context, ChunkHandler onChunk, ErrorHandler onError) = 0;
    // One non-blocking write of all bytes. False with the library's message on a port error.
    virtual bool write(QByteArrayView bytes, QString *errorMessage) = 0;
    // Closes the port, then stops the reader and waits for it. Safe to call twice.
    virtual void close() = 0;
};

// A kind of port: lists the ports it offers and opens them.
class SerialPortBackend {
public:
    virtual ~SerialPortBackend() = default;
    // Port names in the order of the underlying library; an empty list when listing fails.
    virtual QStringList listPorts() = 0;
    // Whether this backend serves the name (so open() is routed here). A fallback kind (the
    // real ports) is asked only when no other kind serves the name.
    virtual bool serves(const QString &name) = 0;
    virtual bool isFallback() const { return false; }
    // Opens a port with the receivers' fixed line settings. nullptr with a message on failure;
    // description is filled in as soon as the port was looked up.
    virtual std::unique_ptr<SerialPortLink> open(const QString &name, QString *description, QString *errorMessage) = 0;
};

// The process-wide set of port kinds. The libserialport kind is always present; demo mode and
// tests add simulated ports. Tests may replace the whole set.
class SerialPorts {
public:
    static QStringList listPorts();
    static std::unique_ptr<SerialPortLink> open(const QString &name, QString *description, QString *errorMessage);

    // Adds a kind whose ports are listed after the ones already known (so, with the reversed
    // try order of discovery, they are tried first).
    static void addBackend(std::shared_ptr<SerialPortBackend> backend);
    // Replaces every kind (tests): only the given kinds are listed and opened.
    static void setBackends(std::vector<std::shared_ptr<SerialPortBackend>> backends);
    // Back to the default: only the libserialport kind.
    static void resetToDefault();

    // Whether the reason an open failed with is the system's refusal for lack of permission
    // (EACCES or EPERM: the real ports report the system's text for the error, as it reads in
    // this process). On Linux the user is then not a member of the group that owns the serial
    // devices (dialout). False where the system has no such group (Windows).
    static bool isPermissionDenied(const QString &reason);
};

// How the real ports read. eventLoop: where the port has a descriptor (POSIX), the event loop
// watches it and reads when it is readable (one wake-up per reply); elsewhere (Windows) it falls
// back to the thread. thread: a reader thread waits on the port and posts each chunk to the event
// loop. Both deliver chunks in read order and one error, and stop on close.
enum class LibSerialPortReader { eventLoop, thread };

std::shared_ptr<SerialPortBackend>
makeLibSerialPortBackend(LibSerialPortReader reader = LibSerialPortReader::eventLoop);

} // namespace airdeck
