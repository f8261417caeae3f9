/*
 * Discovers receiver channels over serial ports and holds the result. startScanChannel tries each
 * port from portsForScan in turn, opens it and broadcasts remote control on; _checkAllChannels
 * then queries the 64 addresses. Channels that answer the model query and the follow-up queries
 * are stored in _found through _putChannel and announced to the listener. The first port on which
 * any address answered is kept in _connection. Every scan takes a process-wide generation number,
 * and after each co_await the code rechecks the QPointer self and _stopRequested, so a destroyed
 * system or a newer scan is left untouched; listener calls, progress and errors are posted to the
 * event loop rather than made directly.
 */
#include "protocol/vokra_wireless_system.h"

#include "platform/async_task.h"
#include "platform/log.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <vector>

namespace airdeck {

namespace {

// Function-local static: the logger is created on first use and shared by every later call.
const Logger &log()
{
    static const Logger logger = Log::getLogger(QStringLiteral("airdeck.discovery"));
    return logger;
}

// Scan generations are unique in the process, so that a scan of an earlier system (before a test
// started a fresh context) never mistakes a newer system's scan for its own.
quint64 g_lastGeneration = 0;

} // namespace

VokraWirelessSystem::VokraWirelessSystem(QObject *parent) : QObject(parent) {}

// Only the kept port is closed here; a port still being swept belongs to the scan coroutine, which
// holds its own shared pointer and closes it when it finds the system gone.
VokraWirelessSystem::~VokraWirelessSystem()
{
    if (_connection) {
        _connection->close();
    }
}

void VokraWirelessSystem::_emitChannel(std::shared_ptr<VokraChannel> channel)
{
    // Queued with this object as context, so the listener runs later on the event loop and the
    // call is dropped if the object is destroyed first. The listener is copied and tested, so an
    // empty one is skipped and the copy stays alive while it runs.
    QMetaObject::invokeMethod(
        this,
        [this, channel] {
            if (auto listener = _channelListener) {
                listener(channel);
            }
        },
        Qt::QueuedConnection);
}

void VokraWirelessSystem::_emitProgress(VokraScanStatus status)
{
    // Same queued pattern as _emitChannel; progress records arrive in the order they were posted.
    QMetaObject::invokeMethod(
        this,
        [this, status] {
            if (auto listener = _progressListener) {
                listener(status);
            }
        },
        Qt::QueuedConnection);
}

void VokraWirelessSystem::_emitError(VokraError error, QString portName)
{
    // Both signals go out from one queued call, so an error raised inside a serial callback
    // reaches receivers only after that callback has returned, and no other posted event runs
    // between linkLost and linkError.
    QMetaObject::invokeMethod(
        this,
        [this, error, portName] {
            // The holders of running work first, while the channels are still in place.
            Q_EMIT _linkEvents.linkLost(portName);
            Q_EMIT linkError(error);
        },
        Qt::QueuedConnection);
}

bool VokraWirelessSystem::_stopRequested(quint64 generation) const
{
    // A generation is over when stopScanChannel set _stopScan or a newer startScanChannel has
    // replaced _generation. Example: scan 3 is stopped and scan 4 starts; _stopScan is false
    // again, but _generation is 4, so scan 3's checks still return true.
    return _stopScan || _generation != generation;
}

QCoro::Task<bool> VokraWirelessSystem::setRemoteControl(std::shared_ptr<VokraConnect> connection, bool on)
{
    // The request is "#00A", then '1' or '0', then the kEnding character. Turning on awaits a
    // reply and fails on any status but success. Turning off passes 100 instead of 200 as the
    // second send argument and ignores the result, so it reports true even when nothing answered.
    const QString request =
        QStringLiteral("#00A%1").arg(on ? QLatin1Char('1') : QLatin1Char('0')) + QLatin1Char(kEnding);
    if (on) {
        auto command = co_await connection->send(request, 350, 200);
        if (command->status != VokraCmdStatus::success) {
            log().w(QStringLiteral("setAllRemoteControl : true, Failed!"));
            co_return false;
        }
        co_return true;
    }
    auto command = co_await connection->send(request, 350, 100);
    Q_UNUSED(command);
    co_return true;
}

// Up to five rounds of firmware, group/channel and frequency queries, each repeated only until it
// has succeeded once.
QCoro::Task<bool> VokraWirelessSystem::guaranteedGetFirmwareGrChFreq(std::shared_ptr<VokraChannel> channel)
{
    bool firmware = false;
    bool groupChannel = false;
    bool frequency = false;
    // Each flag latches, so a query that succeeded is not sent again. Example: firmware and
    // group/channel succeed in round 1, frequency fails until round 3; that costs 3 + 1 + 1 = 5
    // queries and returns true.
    for (int round = 0; round < 5; ++round) {
        if (!firmware) {
            firmware = co_await channel->readFirmwareVersion();
        }
        if (!groupChannel) {
            groupChannel = co_await channel->readGroupAndChannel();
        }
        if (!frequency) {
            frequency = co_await channel->readFrequency();
        }
        if (firmware && groupChannel && frequency) {
            co_return true;
        }
    }
    // Reached only when some query still failed after five rounds.
    co_return false;
}

void VokraWirelessSystem::_didFindDeviceChannel(const std::shared_ptr<VokraChannel> &channel, quint64 generation)
{
    log().i(QStringLiteral("didFindDeviceChannel : %1").arg(channel->intAddress()));
    // A stopped or superseded scan neither stores nor announces the channel.
    if (_stopRequested(generation)) {
        return;
    }
    // Replaces an existing entry at the same address rather than adding a second one.
    _putChannel(channel->intAddress(), channel);
    // The listener hears of the channel later on the event loop; by then _found already holds it.
    _emitChannel(channel);
}

// Sweeps the 64 addresses of one port; true when at least one answered the model query.
// Progress over several ports: (p * 64 + i) / (ports * 64 + 1), so a running scan stays strictly
// between 0 and 1 and only the final record reads 1.0. Ends quietly when the system goes away.
QCoro::Task<bool> VokraWirelessSystem::_checkAllChannels(std::shared_ptr<VokraConnectSerial> connection, int p,
                                                         int portCount, quint64 generation)
{
    // The coroutine may outlive the system. After every co_await it breaks out before touching
    // members if this QPointer has turned null.
    const QPointer<VokraWirelessSystem> self(this);
    bool answered = false;
    const QString portName = connection->getName().value_or(QString());
    // Example with 2 ports: total is 129. The first address of the first port reports 1/129, and
    // the last address of the second port (p 1, i 64) reports 128/129 ≈ 0.992.
    const double total = double(portCount) * 64.0 + 1.0;
    for (int i = 1; i <= 64; ++i) {
        if (!self || _stopRequested(generation)) {
            break;
        }
        // Addresses are two-digit, zero-padded strings from "01" to "64". The channel holds only a
        // weak reference, so it does not keep the connection alive.
        auto channel = std::make_shared<VokraChannel>(QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0')),
                                                      std::weak_ptr<VokraConnect>(connection));
        // The model query decides whether anything sits at this address; a silent address still
        // advances the progress.
        const bool model = co_await channel->readModel();
        if (!self) {
            break;
        }
        if (model) {
            answered = true;
            const bool followUps = co_await VokraWirelessSystem::guaranteedGetFirmwareGrChFreq(channel);
            if (!self) {
                break;
            }
            // Counted only while the scan still runs, so queries cut short by a stop do not raise
            // lastScanUnreadableCount; such a channel is never published.
            if (!followUps && !_stopRequested(generation)) {
                ++_unreadableCount;
                log().w(QStringLiteral("channel %1 answered its model query but not its status queries")
                            .arg(channel->address));
            }
            if (followUps) {
                // No await lies between this check and publishing, so a stop that arrived during
                // the follow-up queries ends the sweep without publishing this channel.
                if (_stopRequested(generation)) {
                    log().i(QStringLiteral("scan stopped, channel %1 not published").arg(channel->address));
                    break;
                }
                _didFindDeviceChannel(channel, generation);
                const bool firstFound = _found.empty();
                const bool groups = co_await channel->readMaxGroupOnly(firstFound);
                Q_UNUSED(groups);
                if (!self) {
                    break;
                }
            }
        }
        // A stopped or superseded scan emits no further records, including no final 1.0.
        if (!_stopRequested(generation)) {
            _emitProgress(VokraScanStatus{portName, (double(p) * 64.0 + i) / total});
        }
    }
    // True when any address answered the model query, even if none passed the follow-ups; the
    // caller keeps the port on that alone.
    co_return answered;
}

void VokraWirelessSystem::_finishScanChannel(bool emitDone)
{
    // Only with emitDone is the final ("", 1.0) record sent; _scanning is cleared either way.
    if (emitDone) {
        log().i(QStringLiteral("finishScanChannel"));
        _emitProgress(VokraScanStatus{QString(), 1.0});
    }
    _scanning = false;
}

void VokraWirelessSystem::_onReceivedError(const SerialPortError &error)
{
    // An error without text is described by its code; for example, code 5 becomes "error 5".
    const QString message = error.message.isEmpty() ? QStringLiteral("error %1").arg(error.code) : error.message;
    log().w(QStringLiteral("onReceivedError: ") + message);
    VokraError record;
    QString portName;
    // With a kept port, the record is code 1 naming that port (empty if it has no name). Without
    // one, a socket error gives code 2 with the error text, and anything else gives code 1 with a
    // fixed serial label. During a sweep no port is kept yet, so errors on the port being swept
    // take the last two forms. portName stays empty unless a port is kept.
    if (_connection) {
        portName = _connection->getName().value_or(QString());
        record = VokraError{1, portName};
    } else if (error.isSocketError) {
        record = VokraError{2, message};
    } else {
        record = VokraError{1, QStringLiteral("USB <--> Serial")};
    }
    _emitError(record, portName);
}

QCoro::Task<void> VokraWirelessSystem::startScanChannel(ChannelListener onChannelFound, ProgressListener onProgress)
{
    // A second call while a scan runs returns at once; the running scan and its listeners stay as
    // they are.
    if (_scanning) {
        log().i(QStringLiteral("startScanChannel - a scan is running"));
        co_return;
    }
    const QPointer<VokraWirelessSystem> self(this);
    // Pre-incrementing the shared counter gives each scan in the process a distinct, nonzero
    // number. Storing it in _generation is what makes any older scan still in flight see itself as
    // superseded.
    const quint64 generation = ++g_lastGeneration;
    _generation = generation;
    _stopScan = false;
    _scanning = true;
    // The previous kept port is closed and the found list emptied before sweeping, so an earlier
    // scan's channels never mix with this one's.
    clearScanResult();
    // Once a listener is set, later calls' arguments are discarded. A call with an empty
    // std::function leaves the slot empty, so a later call can still fill it.
    if (!_channelListener) {
        _channelListener = std::move(onChannelFound);
    }
    if (!_progressListener) {
        _progressListener = std::move(onProgress);
    }

    _portFailures.clear();
    _unreadableCount = 0;
    // One connection object serves every port: it is closed after a port fails and reopened on the
    // next name.
    auto connection = std::make_shared<VokraConnectSerial>();
    const QStringList ports = portsForScan();
    log().i(QStringLiteral("startScanChannel - ports: ") + ports.join(QStringLiteral(", ")));
    // The callback captures the QPointer, not this, so an error arriving after destruction is
    // ignored.
    const auto onError = [self](const SerialPortError &error) {
        if (self) {
            self->_onReceivedError(error);
        }
    };
    bool kept = false;
    for (int p = 0; p < ports.size(); ++p) {
        const bool opened = co_await connection->open(ports[p], onError);
        if (!self) {
            break;
        }
        // Recorded only while this scan is current, so a superseded scan does not write into the
        // newer scan's failure list.
        if (!opened && _generation == generation) {
            _portFailures.append(VokraPortFailure{ports[p], connection->lastError()});
        }
        if (opened) {
            co_await sleepMs(200);
            if (!self) {
                break;
            }
            const bool remote = co_await VokraWirelessSystem::setRemoteControl(connection, true);
            if (!self) {
                break;
            }
            // No receiver acknowledged remote control: the port is closed without sweeping its
            // addresses, and the loop moves to the next port.
            if (!remote) {
                connection->close();
            } else {
                const bool answered = co_await _checkAllChannels(connection, p, int(ports.size()), generation);
                // The port is kept only if something answered, the system still exists and no
                // newer scan took over; otherwise it is closed, so no port stays open unowned.
                if (answered && self && _generation == generation) {
                    _connection = connection;
                    kept = true;
                } else {
                    connection->close();
                }
            }
        }
        // The loop ends at the first kept port (later ports are not searched), on a stop, or when
        // the system is gone.
        if (!self || kept || _stopRequested(generation)) {
            break;
        }
    }
    // A superseded or orphaned scan returns without touching _scanning, which now belongs to the
    // newer scan or no longer exists.
    if (!self || _generation != generation) {
        // The system has gone, or a newer scan has started since this one was stopped and owns
        // the state now.
        if (!kept) {
            connection->close();
        }
        co_return;
    }
    // A stopped scan skips the final record; stopScanChannel already cleared _scanning.
    if (!_stopScan) {
        _finishScanChannel(true);
    }
}

void VokraWirelessSystem::stopScanChannel()
{
    log().i(QStringLiteral("stopScanChannel"));
    // Only flags are set. The scan notices at its next _stopRequested check, after the query it is
    // awaiting. Because _scanning drops at once, a new startScanChannel may begin while the old
    // coroutine is still finishing, which the generation numbers handle.
    _stopScan = true;
    _scanning = false;
}

bool VokraWirelessSystem::isScanning() const
{
    return _scanning;
}

std::shared_ptr<VokraChannel> VokraWirelessSystem::getChannel(int intAddress) const
{
    for (const auto &[address, channel] : _found) {
        if (address == intAddress) {
            // A channel whose connection no longer exists is reported as absent, although it stays
            // in _found and getFoundChannelList still returns it.
            if (channel->_connect.expired()) {
                return nullptr;
            }
            return channel;
        }
    }
    return nullptr;
}

QList<std::shared_ptr<VokraChannel>> VokraWirelessSystem::getFoundChannelList() const
{
    // The list follows insertion order, which is the order of discovery. Unlike getChannel, it
    // does not check whether the connection still exists.
    QList<std::shared_ptr<VokraChannel>> list;
    for (const auto &entry : _found) {
        list << entry.second;
    }
    return list;
}

QList<int> VokraWirelessSystem::getFoundAddressList() const
{
    QList<int> list;
    for (const auto &entry : _found) {
        list << entry.first;
    }
    return list;
}

int VokraWirelessSystem::getFoundChannelCount() const
{
    return int(_found.size());
}

QCoro::Task<void> VokraWirelessSystem::setAllRemoteControl(bool on)
{
    // The local copy keeps the connection alive across the await, even if clearScanResult resets
    // _connection meanwhile.
    std::shared_ptr<VokraConnectSerial> connection = _connection;
    if (!connection) {
        log().w(QStringLiteral("setAllRemoteControl : %1, no port kept")
                    .arg(on ? QStringLiteral("true") : QStringLiteral("false")));
        co_return;
    }
    const bool done = co_await VokraWirelessSystem::setRemoteControl(connection, on);
    Q_UNUSED(done);
}

VokraLinkEvents &VokraWirelessSystem::linkEvents()
{
    return _linkEvents;
}

bool VokraWirelessSystem::clearScanResult()
{
    log().i(QStringLiteral("clearScanResult"));
    // The found channels are cleared whether or not a port had been kept.
    const bool hadPort = _connection != nullptr;
    if (_connection) {
        _connection->close();
        _connection.reset();
    }
    _found.clear();
    return hadPort;
}

void VokraWirelessSystem::dispose()
{
    // Drops the scan result but leaves the listeners and the last scan's statistics in place.
    clearScanResult();
}

std::shared_ptr<VokraConnectSerial> VokraWirelessSystem::keptConnection() const
{
    return _connection;
}

void VokraWirelessSystem::setPortsToTry(QStringList names)
{
    _portsToTry = std::move(names);
}

void VokraWirelessSystem::setExtraPorts(QStringList names)
{
    _extraPorts = std::move(names);
}

QStringList VokraWirelessSystem::portsForScan() const
{
    // An explicit list is returned exactly as given, with no deduplication and no platform ports.
    // Otherwise extra ports come first (empty names and repeats dropped), then the listed ports
    // not already present. Example: extras [X, X, ""] and listed [A, X] give [X, A].
    if (!_portsToTry.isEmpty()) {
        return _portsToTry;
    }
    QStringList ports;
    for (const QString &name : std::as_const(_extraPorts)) {
        if (!name.isEmpty() && !ports.contains(name)) {
            ports << name;
        }
    }
    // A temporary connection object is built only to obtain the listed port names.
    for (const QString &name : VokraConnectSerial().getConnectableAddress()) {
        if (!ports.contains(name)) {
            ports << name;
        }
    }
    return ports;
}

bool VokraWirelessSystem::isExtraPort(const QString &name) const
{
    // An exact, case-sensitive match against the extra ports only; names given to setPortsToTry do
    // not count.
    return _extraPorts.contains(name);
}

QList<VokraPortFailure> VokraWirelessSystem::lastScanPortFailures() const
{
    return _portFailures;
}

int VokraWirelessSystem::lastScanUnreadableCount() const
{
    return _unreadableCount;
}

void VokraWirelessSystem::adoptChannels(std::shared_ptr<VokraConnectSerial> connection,
                                        const QList<std::shared_ptr<VokraChannel>> &channels)
{
    // A different connection makes clearScanResult close the old kept port. The same connection
    // stays open, and only the channel list is replaced.
    if (_connection != connection) {
        clearScanResult();
    }
    _found.clear();
    _connection = std::move(connection);
    for (const auto &channel : channels) {
        // A later entry with the same address replaces an earlier one.
        _putChannel(channel->intAddress(), channel);
    }
}

void VokraWirelessSystem::_putChannel(int address, std::shared_ptr<VokraChannel> channel)
{
    // A linear search; a replaced address keeps its first position, so the list order stays the
    // order of first insertion.
    for (auto &entry : _found) {
        if (entry.first == address) {
            entry.second = std::move(channel);
            return;
        }
    }
    _found.emplace_back(address, std::move(channel));
}

} // namespace airdeck
