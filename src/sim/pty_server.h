#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

class QSocketNotifier;

namespace airdeck {

class SimBus;

// Serves a simulated receiver bus on a pseudo-terminal: what a program writes to the terminal
// (its slave side, e.g. /dev/pts/3) reaches SimBus::write, and what the bus sends comes back on
// the terminal. Used by airdeck-sim; the console side opens the slave as a serial port.
//
// The server holds a descriptor of the slave itself, so the terminal stays usable while no
// console has it open (a console may open and close it many times). unplug() closes both ends:
// a console that has the slave open then sees a hang-up, as when a USB adapter is pulled.
class PtyServer : public QObject {
    Q_OBJECT
public:
    // The bus is not owned; it must outlive the server.
    explicit PtyServer(SimBus *bus, QObject *parent = nullptr);
    ~PtyServer() override;

    // Opens a new pseudo-terminal in raw mode and starts serving. False with a message on failure.
    bool open(QString *errorMessage);
    // The slave's path, such as "/dev/pts/3"; empty when not open.
    QString slavePath() const { return _slavePath; }
    bool isOpen() const { return _master >= 0; }

    // Closes the terminal: the console side sees a hang-up. Safe to call twice.
    void unplug();

    // Counters for diagnostics.
    qint64 bytesIn() const { return _bytesIn; }
    qint64 bytesOut() const { return _bytesOut; }

Q_SIGNALS:
    void unplugged();

private:
    void readMaster();
    void writeMaster(const QByteArray &bytes);
    void flushPending();

    QPointer<SimBus> _bus;
    int _master = -1;
    int _slaveHold = -1;
    QString _slavePath;
    QSocketNotifier *_readNotifier = nullptr;
    QSocketNotifier *_writeNotifier = nullptr;
    QByteArray _pending; // bytes the terminal did not take yet
    qint64 _bytesIn = 0;
    qint64 _bytesOut = 0;
};

} // namespace airdeck
