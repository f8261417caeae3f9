/*
 * Keeps the monitor page's list of selected bus addresses and, after each change, pushes it out in
 * a fixed order: the list is replaced (bumping listVersion), level polling is started or stopped
 * for every found channel, the select-all state is recomputed, and changed() is emitted. Adding
 * and removing go through _forceNotifyUpdateList, which replaces the list a second time, so
 * listVersion moves on by two there. When a registry is bound it supplies the found addresses, the
 * scan rows and the channel holders; without one the list is kept but nothing is polled.
 */
#include "state/monitor_selection.h"

#include "platform/async_task.h"
#include "protocol/vokra_wireless_system.h"
#include "state/app_values.h"
#include "state/state_registry.h"

#include <algorithm>
#include <memory>

namespace airdeck {

// Every replacement bumps _listVersion, even when the new list has the same entries, so watchers
// can tell that the list was set again.
void MonitorSelection::_replaceList(QList<int> list)
{
    _selectedAddressList = std::move(list);
    ++_listVersion;
}

void MonitorSelection::addToAddressList(int address)
{
    QList<int> list = _selectedAddressList;
    list.append(address);
    _replaceList(std::move(list));
    _updateChannelMonitor();
    _updateTristateCheckBox();
    _forceNotifyUpdateList();
}

void MonitorSelection::removeAddressFromList(int address)
{
    QList<int> list = _selectedAddressList;
    // removeOne drops only the first match. An address that is not in the list leaves it
    // unchanged, but the list is still replaced and changed() is still emitted.
    list.removeOne(address);
    _replaceList(std::move(list));
    _updateChannelMonitor();
    _updateTristateCheckBox();
    _forceNotifyUpdateList();
}

void MonitorSelection::setSelectedAddressList(const QList<int> &list)
{
    _replaceList(list);
    _updateChannelMonitor();
    _updateTristateCheckBox();
    Q_EMIT changed();
}

void MonitorSelection::selectAll()
{
    if (_registry) {
        // The selection becomes the wireless system's found addresses, and every scan row is
        // ticked so the scanner shows the same state.
        _replaceList(_registry->wireless().getFoundAddressList());
        for (const auto &row : _registry->scanRows().value()) {
            row->setSelected(true);
        }
    } else {
        _replaceList(QList<int>());
    }
    _updateChannelMonitor();
    _updateTristateCheckBox();
    Q_EMIT changed();
}

void MonitorSelection::unselectAll()
{
    _replaceList(QList<int>());
    if (_registry) {
        for (const auto &row : _registry->scanRows().value()) {
            row->setSelected(false);
        }
    }
    _updateChannelMonitor();
    _updateTristateCheckBox();
    Q_EMIT changed();
}

void MonitorSelection::setSortBy(MonitorSortBy value)
{
    // Choosing the order already in use returns before any sort or notification.
    if (value == _sortBy) {
        return;
    }
    _sortBy = value;
    std::sort(_selectedAddressList.begin(), _selectedAddressList.end());
    _forceNotifyUpdateList();
}

void MonitorSelection::_updateChannelMonitor()
{
    // Polling follows the list only while the values' homeTab equals the monitor tab.
    if (_values.homeTab.value() != _monitorTab || !_registry) {
        return;
    }
    for (int address : _registry->wireless().getFoundAddressList()) {
        const auto holder = _registry->channelHolder(address);
        if (!holder) {
            continue;
        }
        const std::shared_ptr<ChannelState> notifier = holder->read();
        if (_selectedAddressList.contains(address)) {
            // Starting is asynchronous and launched detached, while stopping is a plain call. Each
            // found channel with a holder is either started or stopped, so channels that were
            // deselected stop polling. Selected addresses that are not among the found ones are
            // not touched.
            launchDetached(notifier->startMonitoring(kRequester), "start monitoring");
        } else {
            notifier->stopMonitoring(kRequester);
        }
    }
}

void MonitorSelection::_updateTristateCheckBox()
{
    // Example: with 4 found channels, 4 selected gives true, none selected gives false, and 2
    // selected gives none. When no channel is found the state is none, even if the list still
    // holds addresses.
    const int found = _registry ? _registry->wireless().getFoundChannelCount() : 0;
    if (found == 0) {
        _selectAllState.reset();
    } else if (_selectedAddressList.isEmpty()) {
        _selectAllState = false;
    } else if (_selectedAddressList.size() == found) {
        _selectAllState = true;
    } else {
        _selectAllState.reset();
    }
}

void MonitorSelection::_forceNotifyUpdateList()
{
    // Replacing the list with a copy forces a new list and a version bump, so views redraw even
    // though the entries are unchanged.
    _replaceList(QList<int>(_selectedAddressList));
    Q_EMIT changed();
}

} // namespace airdeck
