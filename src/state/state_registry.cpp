/*
 * Keeps one channel-state holder per bus address, bound to the channel object the wireless system
 * holds for that address now, and runs scans that replace the found channels. channelHolder checks
 * the binding on every call: a missing or replaced channel drops the old entry and disposes its
 * state. startScan clears the holders and rows, sweeps the ports, appends a row for each channel
 * found and mirrors progress into scanProgress. Disposal always takes entries out of the map
 * first, so listeners that reach back into the registry see a consistent map.
 */
#include "state/state_registry.h"

#include "platform/async_task.h"
#include "state/monitor_selection.h"

#include <QPointer>

#include <cmath>
#include <map>
#include <utility>

namespace airdeck {

StateRegistry::StateRegistry(VokraWirelessSystem &wireless, MonitorSelection &monitor, SettingsStore &settings,
                             ChannelEnvironment environment, QObject *parent)
    : QObject(parent), _wireless(wireless), _monitor(monitor), _settings(settings), _environment(std::move(environment))
{
    // The destructor undoes this binding, after the states have been disposed.
    _monitor.bindRegistry(this);
}

StateRegistry::~StateRegistry()
{
    disposeAll();
    _monitor.bindRegistry(nullptr);
}

void StateRegistry::_disposeEntry(const ChannelEntry &entry)
{
    // peek, not read: a holder whose state was never created is dropped without creating one just
    // to dispose it.
    if (auto state = entry.holder->peek()) {
        state->dispose();
    }
}

std::shared_ptr<ChannelStateHolder> StateRegistry::channelHolder(int address)
{
    const std::shared_ptr<VokraChannel> channel = _wireless.getChannel(address);
    auto it = _channelHolders.find(address);
    if (!channel) {
        if (it != _channelHolders.end()) {
            const ChannelEntry stale = it->second;
            _channelHolders.erase(it);
            _disposeEntry(stale);
        }
        return nullptr;
    }
    if (it != _channelHolders.end()) {
        // A channel object that has since been freed locks to null, which never equals the live
        // channel, so the holder is rebuilt.
        if (it->second.channel.lock() == channel) {
            return it->second.holder;
        }
        // Bound to a channel object of an earlier scan.
        const ChannelEntry stale = it->second;
        _channelHolders.erase(it);
        _disposeEntry(stale);
    }
    // The factory captures a weak pointer, so neither the holder nor its future state keeps the
    // channel object alive; the environment is copied by value.
    const std::weak_ptr<VokraChannel> weak = channel;
    const ChannelEnvironment environment = _environment;
    ChannelEntry entry{
        std::make_shared<ChannelStateHolder>([weak, environment] { return ChannelState::create(weak, environment); }),
        weak};
    _channelHolders.emplace(address, entry);
    return entry.holder;
}

void StateRegistry::disposeChannelHolder(int address)
{
    log().i(QStringLiteral("disposeChannelHolder : %1").arg(address));
    auto it = _channelHolders.find(address);
    if (it == _channelHolders.end()) {
        return;
    }
    // Copied before erase, which would invalidate the iterator's entry.
    const ChannelEntry entry = it->second;
    _channelHolders.erase(it);
    _disposeEntry(entry);
}

QList<int> StateRegistry::channelHolderAddresses() const
{
    QList<int> list;
    for (const auto &entry : _channelHolders) {
        list << entry.first;
    }
    return list;
}

QCoro::Task<bool> StateRegistry::startScan()
{
    log().i(QStringLiteral("startScan"));
    if (_scanRunning || _wireless.isScanning()) {
        // Clearing now would pull the channels from under the running scan.
        log().w(QStringLiteral("startScan - a scan is running, ignored"));
        co_return false;
    }
    // The registry may go (a test's context ends) while the scan waits.
    const QPointer<StateRegistry> self(this);
    // Set before the first co_await, so a second startScan during the 300 ms pause is refused.
    _scanRunning = true;
    const bool hadPort = clearAllChannels();
    // 0.01 rather than 0, so watchers see the scan as started even before the first progress
    // report.
    _scanProgress.setValue(VokraScanStatus{QString(), 0.01});
    if (hadPort) {
        // Give the port just closed a moment before it is opened again.
        co_await sleepMs(300);
    }
    // Checked again after the pause; the callbacks also hold only the guarded pointer.
    if (self) {
        auto onFound = [self](const std::shared_ptr<VokraChannel> &channel) {
            if (self) {
                self->_didFindChannel(channel);
            }
        };
        auto onProgress = [self](const VokraScanStatus &status) {
            log().i(QStringLiteral(" startScan - %1 progress : %2 %")
                        .arg(status.portName)
                        .arg(std::lround(status.progress * 100)));
            if (self) {
                self->_scanProgress.setValue(status);
            }
        };
        co_await _wireless.startScanChannel(onFound, onProgress);
    }
    // When the registry is gone, neither progress nor the running flag is touched.
    if (!self) {
        co_return false;
    }
    _scanProgress.setValue(VokraScanStatus{QString(), 1.0});
    _scanRunning = false;
    updateSelectedAddressList();
    co_return true;
}

void StateRegistry::stopScan()
{
    log().i(QStringLiteral("stopScan"));
    _wireless.stopScanChannel();
}

void StateRegistry::_didFindChannel(const std::shared_ptr<VokraChannel> &channel)
{
    if (!channel) {
        return;
    }
    log().i(QStringLiteral(" didFindChannel : ") + channel->address);
    // Copied, appended and set as a new value, so the changed signal carries both the old and the
    // new list.
    RxChannelInfoList list = _scanRows.value();
    list.append(RxChannelInfo::fromVokraChannel(channel));
    _scanRows.setValue(std::move(list));
}

bool StateRegistry::clearAllChannels()
{
    log().i(QStringLiteral("clearAllChannels"));
    const bool hadPort = _wireless.clearScanResult();
    // Disposing may run listeners: take the map out first.
    std::map<int, ChannelEntry> entries;
    std::swap(entries, _channelHolders);
    for (const auto &entry : entries) {
        _disposeEntry(entry.second);
    }
    _scanRows.setValue(RxChannelInfoList());
    return hadPort;
}

void StateRegistry::updateSelectedAddressList()
{
    QList<int> addresses;
    for (const auto &row : _scanRows.value()) {
        // Only selected rows whose channel object still exists count.
        if (row->selected() && !row->weakVokraChannel.expired()) {
            addresses << row->intAddress();
        }
    }
    // Only the count is compared: a different selection with the same number of addresses is not
    // passed on.
    if (addresses.size() != _monitor.selectedAddressList().size()) {
        _monitor.setSelectedAddressList(addresses);
    }
}

void StateRegistry::forceStopAllMonitoring()
{
    log().i(QStringLiteral("forceStopAllMonitoring"));
    // A copy: stopping may run listeners that reach the registry.
    const std::map<int, ChannelEntry> entries = _channelHolders;
    for (const auto &entry : entries) {
        if (auto state = entry.second.holder->peek()) {
            state->forceStopMonitoring();
        }
    }
}

void StateRegistry::disposeAll()
{
    // Swapped out first, as in clearAllChannels, so disposal listeners find an empty map.
    std::map<int, ChannelEntry> entries;
    std::swap(entries, _channelHolders);
    for (const auto &entry : entries) {
        _disposeEntry(entry.second);
    }
}

} // namespace airdeck
