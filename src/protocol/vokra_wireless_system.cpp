#include "protocol/vokra_wireless_system.h"

#include "platform/async_task.h"
#include "platform/current_instance.h"
#include "platform/log.h"

#include <QMetaObject>
#include <QObject>

#include <map>
#include <vector>

namespace airdeck {

namespace {

const Logger &log()
{
    static const Logger logger = Log::getLogger(QStringLiteral("airdeck.discovery"));
    return logger;
}

VokraWirelessSystemState &s()
{
    return CurrentInstance<VokraWirelessSystemState>::get();
}

// Scan generations are unique in the process, so that a scan of an earlier state (before a test
// started a fresh context) never mistakes a newer state's scan for its own.
quint64 g_lastGeneration = 0;

// Events reach their listener later on the event loop, in the order added.
void emitChannel(std::shared_ptr<VokraChannel> channel)
{
    QMetaObject::invokeMethod(
        &s().context,
        [channel] {
            if (auto listener = s().channelListener) {
                listener(channel);
            }
        },
        Qt::QueuedConnection);
}

void emitProgress(VokraScanStatus status)
{
    QMetaObject::invokeMethod(
        &s().context,
        [status] {
            if (auto listener = s().progressListener) {
                listener(status);
            }
        },
        Qt::QueuedConnection);
}

void emitError(VokraError error, QString portName)
{
    QMetaObject::invokeMethod(
        &s().context,
        [error, portName] {
            // The holders of running work first, while the channels are still in place.
            Q_EMIT s().linkEvents.linkLost(portName);
            if (auto listener = s().errorListener) {
                listener(error);
            }
        },
        Qt::QueuedConnection);
}

bool stopRequested(quint64 generation)
{
    return s().stopScan || s().generation != generation;
}

} // namespace

QCoro::Task<bool> VokraWirelessSystem::setRemoteControl(std::shared_ptr<VokraConnect> connection, bool on)
{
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
    co_return false;
}

namespace {

void didFindDeviceChannel(const std::shared_ptr<VokraChannel> &channel, quint64 generation)
{
    log().i(QStringLiteral("didFindDeviceChannel : %1").arg(channel->intAddress()));
    if (stopRequested(generation)) {
        return;
    }
    s().putChannel(channel->intAddress(), channel);
    emitChannel(channel);
}

// Sweeps the 64 addresses of one port; true when at least one answered the model query.
// Progress over several ports: (p * 64 + i) / (ports * 64 + 1), so a running scan stays strictly
// between 0 and 1 and only the final record reads 1.0.
QCoro::Task<bool> checkAllChannels(std::shared_ptr<VokraConnectSerial> connection, int p, int portCount,
                                   quint64 generation)
{
    bool answered = false;
    const QString portName = connection->getName().value_or(QString());
    const double total = double(portCount) * 64.0 + 1.0;
    for (int i = 1; i <= 64; ++i) {
        if (stopRequested(generation)) {
            break;
        }
        auto channel = std::make_shared<VokraChannel>(QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0')),
                                                      std::weak_ptr<VokraConnect>(connection));
        const bool model = co_await channel->readModel();
        if (model) {
            answered = true;
            const bool followUps = co_await VokraWirelessSystem::guaranteedGetFirmwareGrChFreq(channel);
            if (!followUps && !stopRequested(generation)) {
                ++s().unreadableCount;
                log().w(QStringLiteral("channel %1 answered its model query but not its status queries")
                            .arg(channel->address));
            }
            if (followUps) {
                if (stopRequested(generation)) {
                    log().i(QStringLiteral("scan stopped, channel %1 not published").arg(channel->address));
                    break;
                }
                didFindDeviceChannel(channel, generation);
                const bool firstFound = s().foundDevChannels.empty();
                const bool groups = co_await channel->readMaxGroupOnly(firstFound);
                Q_UNUSED(groups);
            }
        }
        if (!stopRequested(generation)) {
            emitProgress(VokraScanStatus{portName, (double(p) * 64.0 + i) / total});
        }
    }
    co_return answered;
}

void finishScanChannel(bool emitDone)
{
    if (emitDone) {
        log().i(QStringLiteral("finishScanChannel"));
        emitProgress(VokraScanStatus{QString(), 1.0});
    }
    s().isScanning = false;
}

void onReceivedError(const SerialPortError &error)
{
    const QString message = error.message.isEmpty() ? QStringLiteral("error %1").arg(error.code) : error.message;
    log().w(QStringLiteral("onReceivedError: ") + message);
    VokraError record;
    QString portName;
    if (s().connectSerial) {
        portName = s().connectSerial->getName().value_or(QString());
        record = VokraError{1, portName};
    } else if (error.isSocketError) {
        record = VokraError{2, message};
    } else {
        record = VokraError{1, QStringLiteral("USB <--> Serial")};
    }
    emitError(record, portName);
}

} // namespace

QCoro::Task<void> VokraWirelessSystem::startScanChannel(ChannelListener onChannelFound, ProgressListener onProgress)
{
    if (s().isScanning) {
        log().i(QStringLiteral("startScanChannel - a scan is running"));
        co_return;
    }
    const quint64 generation = ++g_lastGeneration;
    s().generation = generation;
    s().stopScan = false;
    s().isScanning = true;
    clearScanResult();
    if (!s().channelListener) {
        s().channelListener = std::move(onChannelFound);
    }
    if (!s().progressListener) {
        s().progressListener = std::move(onProgress);
    }

    s().portFailures.clear();
    s().unreadableCount = 0;
    auto connection = std::make_shared<VokraConnectSerial>();
    const QStringList ports = portsForScan();
    log().i(QStringLiteral("startScanChannel - ports: ") + ports.join(QStringLiteral(", ")));
    bool kept = false;
    for (int p = 0; p < ports.size(); ++p) {
        const bool opened = co_await connection->open(ports[p], &onReceivedError);
        if (!opened && s().generation == generation) {
            s().portFailures.append(VokraPortFailure{ports[p], connection->lastError()});
        }
        if (opened) {
            co_await sleepMs(200);
            const bool remote = co_await VokraWirelessSystem::setRemoteControl(connection, true);
            if (!remote) {
                connection->close();
            } else {
                const bool answered = co_await checkAllChannels(connection, p, int(ports.size()), generation);
                if (answered && s().generation == generation) {
                    s().connectSerial = connection;
                    kept = true;
                } else {
                    connection->close();
                }
            }
        }
        if (kept || stopRequested(generation)) {
            break;
        }
    }
    if (s().generation != generation) {
        // A newer scan has started since this one was stopped: it owns the state now.
        if (!kept) {
            connection->close();
        }
        co_return;
    }
    if (!s().stopScan) {
        finishScanChannel(true);
    }
}

void VokraWirelessSystem::stopScanChannel()
{
    log().i(QStringLiteral("stopScanChannel"));
    s().stopScan = true;
    s().isScanning = false;
}

bool VokraWirelessSystem::isScanning()
{
    return s().isScanning;
}

std::shared_ptr<VokraChannel> VokraWirelessSystem::getChannel(int intAddress)
{
    for (const auto &[address, channel] : s().foundDevChannels) {
        if (address == intAddress) {
            if (channel->_connect.expired()) {
                return nullptr;
            }
            return channel;
        }
    }
    return nullptr;
}

QList<std::shared_ptr<VokraChannel>> VokraWirelessSystem::getFoundChannelList()
{
    QList<std::shared_ptr<VokraChannel>> list;
    for (const auto &entry : s().foundDevChannels) {
        list << entry.second;
    }
    return list;
}

QList<int> VokraWirelessSystem::getFoundAddressList()
{
    QList<int> list;
    for (const auto &entry : s().foundDevChannels) {
        list << entry.first;
    }
    return list;
}

int VokraWirelessSystem::getFoundChannelCount()
{
    return int(s().foundDevChannels.size());
}

QCoro::Task<void> VokraWirelessSystem::setAllRemoteControl(bool on)
{
    std::shared_ptr<VokraConnectSerial> connection = s().connectSerial;
    if (!connection) {
        log().w(QStringLiteral("setAllRemoteControl : %1, no port kept")
                    .arg(on ? QStringLiteral("true") : QStringLiteral("false")));
        co_return;
    }
    const bool done = co_await VokraWirelessSystem::setRemoteControl(connection, on);
    Q_UNUSED(done);
}

void VokraWirelessSystem::setErrorListener(ErrorListener callback)
{
    log().i(QStringLiteral("setErrorListener"));
    if (!s().errorListener) {
        s().errorListener = std::move(callback);
    }
}

VokraLinkEvents &VokraWirelessSystem::linkEvents()
{
    return s().linkEvents;
}

void VokraWirelessSystem::cancelErrorListener()
{
    log().i(QStringLiteral("cancelErrorListener"));
    s().errorListener = nullptr;
}

bool VokraWirelessSystem::clearScanResult()
{
    log().i(QStringLiteral("clearScanResult"));
    const bool hadPort = s().connectSerial != nullptr;
    if (s().connectSerial) {
        s().connectSerial->close();
        s().connectSerial.reset();
    }
    s().foundDevChannels.clear();
    return hadPort;
}

void VokraWirelessSystem::dispose()
{
    clearScanResult();
    cancelErrorListener();
}

std::shared_ptr<VokraConnectSerial> VokraWirelessSystem::keptConnection()
{
    return s().connectSerial;
}

void VokraWirelessSystem::setPortsToTry(QStringList names)
{
    s().portsToTry = std::move(names);
}

void VokraWirelessSystem::setExtraPorts(QStringList names)
{
    s().extraPorts = std::move(names);
}

QStringList VokraWirelessSystem::portsForScan()
{
    if (!s().portsToTry.isEmpty()) {
        return s().portsToTry;
    }
    QStringList ports;
    for (const QString &name : std::as_const(s().extraPorts)) {
        if (!name.isEmpty() && !ports.contains(name)) {
            ports << name;
        }
    }
    for (const QString &name : VokraConnectSerial().getConnectableAddress()) {
        if (!ports.contains(name)) {
            ports << name;
        }
    }
    return ports;
}

bool VokraWirelessSystem::isExtraPort(const QString &name)
{
    return s().extraPorts.contains(name);
}

QList<VokraPortFailure> VokraWirelessSystem::lastScanPortFailures()
{
    return s().portFailures;
}

int VokraWirelessSystem::lastScanUnreadableCount()
{
    return s().unreadableCount;
}

void VokraWirelessSystem::adoptChannels(std::shared_ptr<VokraConnectSerial> connection,
                                        const QList<std::shared_ptr<VokraChannel>> &channels)
{
    if (s().connectSerial != connection) {
        clearScanResult();
    }
    s().foundDevChannels.clear();
    s().connectSerial = std::move(connection);
    for (const auto &channel : channels) {
        s().putChannel(channel->intAddress(), channel);
    }
}

void VokraWirelessSystem::resetForTest()
{
    if (s().connectSerial) {
        s().connectSerial->close();
    }
    CurrentInstance<VokraWirelessSystemState>::replace();
}

void VokraWirelessSystemState::putChannel(int address, std::shared_ptr<VokraChannel> channel)
{
    for (auto &entry : foundDevChannels) {
        if (entry.first == address) {
            entry.second = std::move(channel);
            return;
        }
    }
    foundDevChannels.emplace_back(address, std::move(channel));
}

} // namespace airdeck
