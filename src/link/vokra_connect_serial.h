#pragma once

#include "link/serial_port.h"
#include "link/vokra_connect.h"

#include <QCoroTask>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace airdeck {

// The only concrete connection: lists the serial ports, opens one with the receivers' fixed line
// settings, hands every received chunk to the transaction layer and writes requests.
class VokraConnectSerial : public VokraConnect {
public:
    using ErrorCallback = std::function<void(const SerialPortError &)>;

    VokraConnectSerial();
    ~VokraConnectSerial() override;

    // All serial ports, in the library's order, without those whose name contains "Bluetooth"
    // after its first character. Empty when listing fails.
    static QStringList getAvailableSerialPorts();
    // The ports in the order discovery tries them: the list above, reversed when it holds two or more.
    QStringList getConnectableAddress() const;

    // Opens the named port (closing an open one first). True on success. Every error that the
    // reader reports later goes to onError.
    QCoro::Task<bool> open(QString portName, ErrorCallback onError);
    // Closes the port and stops the reader. Safe when nothing is open.
    void close();

    bool innerSend(const VokraCommand &command) override;

    // The name of the open port, or nothing when closed.
    std::optional<QString> getName() const;
    bool isOpened() const { return _isOpened; }
    // Why the last open failed (the port library's message); empty after a successful open.
    QString lastError() const { return _lastError; }

private:
    std::unique_ptr<SerialPortLink> _reader;
    bool _isOpened = false;
    QString _lastError;
    std::unique_ptr<QObject> _context; // receives the reader's postings on the event loop
    // Which open the reader's postings belong to: chunks and errors that an earlier port posted
    // before it was closed are dropped instead of reaching the next port's transactions.
    quint64 _generation = 0;
};

} // namespace airdeck
