#include "state/state_registry.h"

#include "platform/async_task.h"
#include "platform/current_instance.h"
#include "state/monitor_selection.h"

#include <cmath>
#include <map>
#include <utility>

namespace airdeck {

namespace {

using ChannelEntry = StateRegistryData::ChannelEntry;

StateRegistryData &s()
{
    return CurrentInstance<StateRegistryData>::get();
}

void disposeEntry(const ChannelEntry &entry)
{
    if (auto notifier = entry.holder->peek()) {
        notifier->dispose();
    }
}

} // namespace

std::shared_ptr<ChannelStateHolder> StateRegistry::channelHolder(int address)
{
    const std::shared_ptr<VokraChannel> channel = VokraWirelessSystem::getChannel(address);
    auto &map = s().channelHolders;
    auto it = map.find(address);
    if (!channel) {
        if (it != map.end()) {
            const ChannelEntry stale = it->second;
            map.erase(it);
            disposeEntry(stale);
        }
        return nullptr;
    }
    if (it != map.end()) {
        if (it->second.channel.lock() == channel) {
            return it->second.holder;
        }
        // Bound to a channel object of an earlier scan.
        const ChannelEntry stale = it->second;
        map.erase(it);
        disposeEntry(stale);
    }
    const std::weak_ptr<VokraChannel> weak = channel;
    ChannelEntry entry{std::make_shared<ChannelStateHolder>([weak] { return ChannelState::create(weak); }), weak};
    map.emplace(address, entry);
    return entry.holder;
}

void StateRegistry::disposeChannelHolder(int address)
{
    log().i(QStringLiteral("disposeChannelHolder : %1").arg(address));
    auto &map = s().channelHolders;
    auto it = map.find(address);
    if (it == map.end()) {
        return;
    }
    const ChannelEntry entry = it->second;
    map.erase(it);
    disposeEntry(entry);
}

std::shared_ptr<void> &StateRegistry::_stateSlot(std::type_index type, int address)
{
    return s().stateMaps[std::make_pair(type, address)];
}

ObservableScanRows &StateRegistry::scanRows()
{
    return s().scanRows;
}

ObservableScanStatus &StateRegistry::scanProgress()
{
    return s().scanProgress;
}

QList<int> StateRegistry::channelHolderAddresses()
{
    QList<int> list;
    for (const auto &entry : s().channelHolders) {
        list << entry.first;
    }
    return list;
}

QCoro::Task<bool> StateRegistry::startScan()
{
    log().i(QStringLiteral("startScan"));
    if (s().scanRunning || VokraWirelessSystem::isScanning()) {
        // Clearing now would pull the channels from under the running scan.
        log().w(QStringLiteral("startScan - a scan is running, ignored"));
        co_return false;
    }
    const quint64 generation = s().serial;
    s().scanRunning = true;
    const bool hadPort = clearAllChannels();
    s().scanProgress.setValue(VokraScanStatus{QString(), 0.01});
    if (hadPort) {
        // Give the port just closed a moment before it is opened again.
        co_await sleepMs(300);
    }
    if (generation == s().serial) {
        auto onFound = [](const std::shared_ptr<VokraChannel> &channel) { StateRegistry::_didFindChannel(channel); };
        auto onProgress = [](const VokraScanStatus &status) {
            log().i(QStringLiteral(" startScan - %1 progress : %2 %")
                        .arg(status.portName)
                        .arg(std::lround(status.progress * 100)));
            s().scanProgress.setValue(status);
        };
        co_await VokraWirelessSystem::startScanChannel(onFound, onProgress);
    }
    if (generation != s().serial) {
        co_return false;
    }
    s().scanProgress.setValue(VokraScanStatus{QString(), 1.0});
    s().scanRunning = false;
    updateSelectedAddressList();
    co_return true;
}

void StateRegistry::stopScan()
{
    log().i(QStringLiteral("stopScan"));
    VokraWirelessSystem::stopScanChannel();
}

void StateRegistry::_didFindChannel(const std::shared_ptr<VokraChannel> &channel)
{
    if (!channel) {
        return;
    }
    log().i(QStringLiteral(" didFindChannel : ") + channel->address);
    RxChannelInfoList list = s().scanRows.value();
    list.append(RxChannelInfo::fromVokraChannel(channel));
    s().scanRows.setValue(std::move(list));
}

bool StateRegistry::clearAllChannels()
{
    log().i(QStringLiteral("clearAllChannels"));
    const bool hadPort = VokraWirelessSystem::clearScanResult();
    // Disposing may run listeners: take the map out first.
    std::map<int, ChannelEntry> entries;
    std::swap(entries, s().channelHolders);
    for (const auto &entry : entries) {
        disposeEntry(entry.second);
    }
    s().scanRows.setValue(RxChannelInfoList());
    return hadPort;
}

void StateRegistry::updateSelectedAddressList()
{
    QList<int> addresses;
    for (const auto &row : s().scanRows.value()) {
        if (row->selected() && !row->weakVokraChannel.expired()) {
            addresses << row->intAddress();
        }
    }
    MonitorSelection &monitor = currentMonitorSelection();
    if (addresses.size() != monitor.selectedAddressList().size()) {
        monitor.setSelectedAddressList(addresses);
    }
}

void StateRegistry::forceStopAllMonitoring()
{
    log().i(QStringLiteral("forceStopAllMonitoring"));
    // A copy: stopping may run listeners that reach the registry.
    const std::map<int, ChannelEntry> entries = s().channelHolders;
    for (const auto &entry : entries) {
        if (auto notifier = entry.second.holder->peek()) {
            notifier->forceStopMonitoring();
        }
    }
}

void StateRegistry::resetForTest()
{
    if (CurrentInstance<StateRegistryData>::peek()) {
        disposeAll();
    }
    CurrentInstance<StateRegistryData>::replace();
}

void StateRegistry::disposeAll()
{
    std::map<int, ChannelEntry> entries;
    std::swap(entries, s().channelHolders);
    for (const auto &entry : entries) {
        disposeEntry(entry.second);
    }
}

namespace {
quint64 g_lastSerial = 0;
}

StateRegistryData::StateRegistryData() : serial(++g_lastSerial) {}

StateRegistryData::~StateRegistryData() = default;

} // namespace airdeck
