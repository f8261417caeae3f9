/*
 * Serial connection for the receivers: it lists and orders the candidate ports, opens one through
 * SerialPorts, starts its reader and writes each command's request as bytes. Received chunks go to
 * onReceivedData. A reader error sets _linkLost and then goes to the caller's callback. A
 * generation counter is bumped by every open and close and captured by each reader's handlers, so
 * callbacks still queued from an earlier open are ignored.
 */
#include "link/vokra_connect_serial.h"

#include "platform/log.h"

#include <QVarLengthArray>

namespace airdeck {

namespace {
const Logger &log()
{
    static const Logger logger = Log::getLogger(QStringLiteral("airdeck.link"));
    return logger;
}
} // namespace

VokraConnectSerial::VokraConnectSerial() : _context(std::make_unique<QObject>()) {}

VokraConnectSerial::~VokraConnectSerial()
{
    close();
}

QStringList VokraConnectSerial::getAvailableSerialPorts()
{
    QStringList result;
    for (const QString &name : SerialPorts::listPorts()) {
        // indexOf starts at index 1, so a name that begins with "Bluetooth" is kept, and only a
        // later occurrence filters the port out.
        if (name.indexOf(QLatin1String("Bluetooth"), 1) >= 1) {
            continue;
        }
        result << name;
    }
    return result;
}

QStringList VokraConnectSerial::getConnectableAddress() const
{
    QStringList ports = getAvailableSerialPorts();
    if (ports.size() >= 2) {
        std::reverse(ports.begin(), ports.end());
    }
    return ports;
}

QCoro::Task<bool> VokraConnectSerial::open(QString portName, ErrorCallback onError)
{
    if (_isOpened) {
        log().i(QStringLiteral("[open] %1 is open, closing it first").arg(getName().value_or(QString())));
        close();
    }
    QString description;
    QString error;
    std::unique_ptr<SerialPortLink> link = SerialPorts::open(portName, &description, &error);
    if (!link) {
        // Falls back to a generic message when the library gives none, so lastError() is not empty
        // after a failed open.
        _lastError = error.isEmpty() ? QStringLiteral("cannot open ") + portName : error;
        log().w(QStringLiteral("[open] Serial port error: ") + error);
        // Also bumps the generation. No reader exists at this point, so nothing else changes.
        close();
        co_return false;
    }
    log().i(QStringLiteral("[open] %1, Description = %2").arg(portName, description));

    _lastError.clear();
    _reader = std::move(link);
    // Both handlers capture this value. Any later close() or open() increments _generation, so
    // postings queued by this reader then do nothing.
    const quint64 generation = ++_generation;
    // Both handlers run on the event loop through _context, which this object owns.
    _reader->startReader(
        _context.get(),
        [this, generation](QByteArrayView chunk) {
            if (generation == _generation) {
                onReceivedData(chunk);
            }
        },
        [this, generation, onError = std::move(onError)](const SerialPortError &e) {
            if (generation != _generation) {
                return;
            }
            _linkLost = true;
            if (onError) {
                onError(e);
            }
        });
    // Set only after the reader is started. innerSend drops commands until then.
    _isOpened = true;
    _linkLost = false;
    log().i(QStringLiteral("[open] %1 success").arg(portName));
    co_return true;
}

void VokraConnectSerial::close()
{
    _isOpened = false;
    ++_generation; // whatever the old reader posted and is still queued is dropped
    if (_reader) {
        log().i(QStringLiteral("[close] ") + _reader->name());
        _reader->close();
        _reader.reset();
    }
}

bool VokraConnectSerial::innerSend(const VokraCommand &command)
{
    if (!_reader || !_isOpened) {
        log().w(QStringLiteral("[%1:send] port is not open, dropped: %2")
                    .arg(command.seqId)
                    .arg(command.request.trimmed()));
        return false;
    }
    // The protocol is plain ASCII: one byte per UTF-16 code unit. Requests are short and go out
    // from a buffer on the stack.
    const QString &request = command.request;
    // One char per UTF-16 code unit: "AB" becomes the two bytes 0x41 0x42, and a code unit above
    // 0xFF keeps only its low byte.
    QVarLengthArray<char, 128> buffer(request.size());
    char *out = buffer.data();
    for (const QChar c : request) {
        *out++ = static_cast<char>(c.unicode() & 0xFF);
    }
    const QByteArrayView bytes(buffer.constData(), buffer.size());
    // Hex formatting runs on every send, so it is skipped unless logging is enabled.
    if (log().enabled()) {
        log().d(QStringLiteral("[%1:send] Hex: %2, String: %3")
                    .arg(command.seqId)
                    .arg(VokraCommand::toHexString(bytes), command.request));
    }
    QString error;
    if (!_reader->write(bytes, &error)) {
        log().w(QStringLiteral("[%1:send] Serial port error: %2").arg(command.seqId).arg(error));
        // A failed write is only logged and marks the link lost. The method still returns true;
        // false is returned only when the port is not open.
        _linkLost = true;
    }
    return true;
}

std::optional<QString> VokraConnectSerial::getName() const
{
    if (!_reader) {
        return std::nullopt;
    }
    return _reader->name();
}

} // namespace airdeck
