#include "state/state_registry.h"

#include "state/monitor_selection.h"
#include "platform/async_task.h"
#include "platform/current_instance.h"

#include <cmath>
#include <map>
#include <utility>

namespace {

using ChannelEntry = VokraProvidersState::ChannelEntry;

VokraProvidersState &s()
{
    return XoCurrent<VokraProvidersState>::get();
}

void disposeEntry(const ChannelEntry &entry)
{
    if (auto notifier = entry.holder->peek()) {
        notifier->dispose();
    }
}

} // namespace

std::shared_ptr<VokraChannelNotifierHolder> VokraProviders::getChannelProvider(int address)
{
    const std::shared_ptr<VokraChannel> channel = VokraWirelessSystem::getChannel(address);
    auto &map = s().chProvidersMap;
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
    ChannelEntry entry{
        std::make_shared<VokraChannelNotifierHolder>([weak] { return VokraChannelNotifier::create(weak); }), weak};
    map.emplace(address, entry);
    return entry.holder;
}

void VokraProviders::disposeChannelProvider(int address)
{
    log().i(QStringLiteral("disposeChannelProvider : %1").arg(address));
    auto &map = s().chProvidersMap;
    auto it = map.find(address);
    if (it == map.end()) {
        return;
    }
    const ChannelEntry entry = it->second;
    map.erase(it);
    disposeEntry(entry);
}

std::shared_ptr<void> &VokraProviders::_stateSlot(std::type_index type, int address)
{
    return s().stateMaps[std::make_pair(type, address)];
}

RxChannelInfoListProvider &VokraProviders::chInfoListProvider()
{
    return s().chInfoListProvider;
}

VokraScanStatusProvider &VokraProviders::scanProgressProvider()
{
    return s().scanProgressProvider;
}

QList<int> VokraProviders::channelProviderAddresses()
{
    QList<int> list;
    for (const auto &entry : s().chProvidersMap) {
        list << entry.first;
    }
    return list;
}

QCoro::Task<bool> VokraProviders::startScan()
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
    s().scanProgressProvider.setValue(VokraScanStatus{QString(), 0.01});
    if (hadPort) {
        // Give the port just closed a moment before it is opened again.
        co_await sleepMs(300);
    }
    if (generation == s().serial) {
        auto onFound = [](const std::shared_ptr<VokraChannel> &channel) { VokraProviders::_didFoundChannel(channel); };
        auto onProgress = [](const VokraScanStatus &status) {
            log().i(QStringLiteral(" startScan - %1 progress : %2 %")
                        .arg(status.portName)
                        .arg(std::lround(status.progress * 100)));
            s().scanProgressProvider.setValue(status);
        };
        co_await VokraWirelessSystem::startScanChannel(onFound, onProgress);
    }
    if (generation != s().serial) {
        co_return false;
    }
    s().scanProgressProvider.setValue(VokraScanStatus{QString(), 1.0});
    s().scanRunning = false;
    updateSelectedAddressList();
    co_return true;
}

void VokraProviders::stopScan()
{
    log().i(QStringLiteral("stopScan"));
    VokraWirelessSystem::stopScanChannel();
}

void VokraProviders::_didFoundChannel(const std::shared_ptr<VokraChannel> &channel)
{
    if (!channel) {
        return;
    }
    log().i(QStringLiteral(" didFoundChannel : ") + channel->address);
    RxChannelInfoList list = s().chInfoListProvider.value();
    list.append(RxChannelInfo::fromVokraChannel(channel));
    s().chInfoListProvider.setValue(std::move(list));
}

bool VokraProviders::clearAllChannels()
{
    log().i(QStringLiteral("clearAllChannels"));
    const bool hadPort = VokraWirelessSystem::clearScanResult();
    // Disposing may run listeners: take the map out first.
    std::map<int, ChannelEntry> entries;
    std::swap(entries, s().chProvidersMap);
    for (const auto &entry : entries) {
        disposeEntry(entry.second);
    }
    s().chInfoListProvider.setValue(RxChannelInfoList());
    return hadPort;
}

void VokraProviders::updateSelectedAddressList()
{
    QList<int> addresses;
    for (const auto &row : s().chInfoListProvider.value()) {
        if (row->selected() && !row->weakVokraChannel.expired()) {
            addresses << row->intAddress();
        }
    }
    MonitorNotifier &monitor = gMonitorProvider();
    if (addresses.size() != monitor.selectedAddressList().size()) {
        monitor.setSelectedAddressList(addresses);
    }
}

void VokraProviders::forceStopAllMonitoring()
{
    log().i(QStringLiteral("forceStopAllMonitoring"));
    // A copy: stopping may run listeners that reach the registry.
    const std::map<int, ChannelEntry> entries = s().chProvidersMap;
    for (const auto &entry : entries) {
        if (auto notifier = entry.second.holder->peek()) {
            notifier->forceStopMonitoring();
        }
    }
}

void VokraProviders::resetForTest()
{
    if (XoCurrent<VokraProvidersState>::peek()) {
        disposeAll();
    }
    XoCurrent<VokraProvidersState>::replace();
}

void VokraProviders::disposeAll()
{
    std::map<int, ChannelEntry> entries;
    std::swap(entries, s().chProvidersMap);
    for (const auto &entry : entries) {
        disposeEntry(entry.second);
    }
}

namespace {
quint64 g_lastSerial = 0;
}

VokraProvidersState::VokraProvidersState() : serial(++g_lastSerial) {}

VokraProvidersState::~VokraProvidersState() = default;
