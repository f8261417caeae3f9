#include "state/monitor_selection.h"

#include "platform/async_task.h"
#include "platform/current_instance.h"
#include "protocol/vokra_wireless_system.h"
#include "state/app_values.h"
#include "state/state_registry.h"

#include <algorithm>
#include <memory>

namespace airdeck {

MonitorSelection &currentMonitorSelection()
{
    return CurrentInstance<MonitorSelection>::get();
}

void resetMonitorSelectionForTest()
{
    CurrentInstance<MonitorSelection>::replace();
}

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
    _replaceList(VokraWirelessSystem::current().getFoundAddressList());
    for (const auto &row : StateRegistry::current().scanRows().value()) {
        row->setSelected(true);
    }
    _updateChannelMonitor();
    _updateTristateCheckBox();
    Q_EMIT changed();
}

void MonitorSelection::unselectAll()
{
    _replaceList(QList<int>());
    for (const auto &row : StateRegistry::current().scanRows().value()) {
        row->setSelected(false);
    }
    _updateChannelMonitor();
    _updateTristateCheckBox();
    Q_EMIT changed();
}

void MonitorSelection::setSortBy(MonitorSortBy value)
{
    if (value == _sortBy) {
        return;
    }
    _sortBy = value;
    std::sort(_selectedAddressList.begin(), _selectedAddressList.end());
    _forceNotifyUpdateList();
}

void MonitorSelection::_updateChannelMonitor()
{
    if (currentHomeTab().value() != kMonitorTab) {
        return;
    }
    for (int address : VokraWirelessSystem::current().getFoundAddressList()) {
        const auto holder = StateRegistry::current().channelHolder(address);
        if (!holder) {
            continue;
        }
        const std::shared_ptr<ChannelState> notifier = holder->read();
        if (_selectedAddressList.contains(address)) {
            launchDetached(notifier->startMonitoring(kRequester), "start monitoring");
        } else {
            notifier->stopMonitoring(kRequester);
        }
    }
}

void MonitorSelection::_updateTristateCheckBox()
{
    const int found = VokraWirelessSystem::current().getFoundChannelCount();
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
    _replaceList(QList<int>(_selectedAddressList));
    Q_EMIT changed();
}

} // namespace airdeck
