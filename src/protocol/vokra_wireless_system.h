#pragma once

#include "link/serial_port.h"
#include "link/vokra_connect_serial.h"
#include "protocol/vokra_channel.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace airdeck {

// One progress record of a scan: the port being swept and the progress. The final record of a
// finished scan is ("", 1.0); a running scan reports values strictly between 0 and 1.
struct VokraScanStatus {
    QString portName;
    double progress = 0;
};

// A link error for the user. Codes: 1 = the serial link failed (message: the kept port's name,
// or "USB <--> Serial" when no port is kept), 2 = a network socket failed.
struct VokraError {
    int code = 0;
    QString message;
};

// A port that a scan could not open, with the reason (the system's, or "in use by ...").
struct VokraPortFailure {
    QString port;
    QString reason;
};

// Announces that the kept link failed (the port went away or refused to work). Every holder of
// work that runs on the bus (a recording, a sweep, an analysis, an upload, the screens that show
// a channel as live) connects to linkLost() and ends or marks what the link carried; a new scan
// that finds the channels again starts them afresh. Delivered on the event loop, before the
// linkError() signal (on which the receiver scanner clears the scan result).
class VokraLinkEvents : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    // portName: the kept port's name (empty when no port was kept).
    void linkLost(const QString &portName);
};

// Finds the receiver channels: tries the serial ports, switches the receivers to remote control,
// sweeps the 64 bus addresses and keeps the port on which channels answered. One instance per
// program (the application context owns it); everything that uses it receives it.
class VokraWirelessSystem : public QObject {
    Q_OBJECT
public:
    using ChannelListener = std::function<void(const std::shared_ptr<VokraChannel> &)>;
    using ProgressListener = std::function<void(const VokraScanStatus &)>;

    explicit VokraWirelessSystem(QObject *parent = nullptr);
    ~VokraWirelessSystem() override;

    // Runs a scan; completes when it has ended (at once when one is already running). The
    // listeners of the first scan stay registered for the life of the object.
    QCoro::Task<void> startScanChannel(ChannelListener onChannelFound, ProgressListener onProgress);
    // Requests the stop of the running scan; returns at once.
    void stopScanChannel();
    bool isScanning() const;

    // The found channel at an address, only while its connection still exists.
    std::shared_ptr<VokraChannel> getChannel(int intAddress) const;
    QList<std::shared_ptr<VokraChannel>> getFoundChannelList() const;
    QList<int> getFoundAddressList() const;
    int getFoundChannelCount() const;

    // Broadcast remote control on or off on the kept port (a warning without one).
    QCoro::Task<void> setAllRemoteControl(bool on);

    // The link-lost announcement (several listeners may connect).
    VokraLinkEvents &linkEvents();

    // Closes and forgets the kept port and the found channels; whether a port had been kept.
    bool clearScanResult();
    void dispose();

    // What the last scan met besides the channels it published: the ports it could not open
    // (a port in use by another program among them) and the number of addresses that answered
    // the model query but not the follow-up queries (not published).
    QList<VokraPortFailure> lastScanPortFailures() const;
    int lastScanUnreadableCount() const;

    // The kept connection (none before a successful scan).
    std::shared_ptr<VokraConnectSerial> keptConnection() const;

    // The remote-control broadcast on one connection ("#00A1" / "#00A0"); on: whether a receiver
    // acknowledged it; off: always true.
    static QCoro::Task<bool> setRemoteControl(std::shared_ptr<VokraConnect> connection, bool on);
    // The follow-up queries of discovery (firmware, group/channel, frequency), up to five rounds.
    static QCoro::Task<bool> guaranteedGetFirmwareGrChFreq(std::shared_ptr<VokraChannel> channel);

    // Restricts the ports a scan tries to the given names, in the given order (the command-line
    // tool's --port); an empty list restores the normal order of all ports.
    void setPortsToTry(QStringList names);
    // Ports that a scan tries first, before the ports the platform lists (skipped there), for
    // ports the platform does not list; an empty list tries only the listed ones.
    void setExtraPorts(QStringList names);
    // The ports a scan tries, in order.
    QStringList portsForScan() const;
    bool isExtraPort(const QString &name) const;

    // Takes a connection and channels found outside a full scan (the command-line tool's
    // one-address commands) as the scan result: the connection is kept, the channels are found.
    // The previous result is cleared first.
    void adoptChannels(std::shared_ptr<VokraConnectSerial> connection,
                       const QList<std::shared_ptr<VokraChannel>> &channels);

Q_SIGNALS:
    // A link error for the user, after linkEvents().linkLost(); any number of listeners connect
    // (the receiver scanner, the command-line tool's link watch, …).
    void linkError(const airdeck::VokraError &error);

private:
    // Events reach their listener later on the event loop, in the order added, and are dropped
    // with this object.
    void _emitChannel(std::shared_ptr<VokraChannel> channel);
    void _emitProgress(VokraScanStatus status);
    void _emitError(VokraError error, QString portName);
    void _onReceivedError(const SerialPortError &error);
    bool _stopRequested(quint64 generation) const;
    void _didFindDeviceChannel(const std::shared_ptr<VokraChannel> &channel, quint64 generation);
    QCoro::Task<bool> _checkAllChannels(std::shared_ptr<VokraConnectSerial> connection, int p, int portCount,
                                        quint64 generation);
    void _finishScanChannel(bool emitDone);
    void _putChannel(int address, std::shared_ptr<VokraChannel> channel);

    // Found channels by integer address, iterated in insertion order.
    std::vector<std::pair<int, std::shared_ptr<VokraChannel>>> _found;
    std::shared_ptr<VokraConnectSerial> _connection;
    bool _stopScan = false;
    bool _scanning = false;
    // Each scan runs under its own generation: a stopped scan that is still finishing its last
    // transaction notices that a newer scan has started and leaves the newer one's state alone.
    quint64 _generation = 0;

    ChannelListener _channelListener;
    ProgressListener _progressListener;

    // The command-line tool's --port: only these ports are tried.
    QStringList _portsToTry;
    // Ports the platform does not list (a pseudo-terminal of a serial-over-network tool), named
    // by the console's --port or its settings: tried before the listed ones.
    QStringList _extraPorts;

    // What the last scan met (lastScanPortFailures, lastScanUnreadableCount).
    QList<VokraPortFailure> _portFailures;
    int _unreadableCount = 0;

    VokraLinkEvents _linkEvents;
};

} // namespace airdeck
