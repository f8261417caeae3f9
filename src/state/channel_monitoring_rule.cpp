/*
 * Ties one tile's channel polling to the shared main-tab and control-dialog values. The
 * constructor subscribes to both values. setAddress stops monitoring under the old address before
 * applying the rule for the new one. apply looks up the address's holder in the registry, starts
 * monitoring detached, or stops it at once under the tile's requester.
 */
#include "state/channel_monitoring_rule.h"

#include "platform/async_task.h"
#include "state/app_values.h"
#include "state/state_registry.h"

namespace airdeck {

ChannelMonitoringRule::ChannelMonitoringRule(AppValues &values, StateRegistry &registry, int tab, QString requester,
                                             QObject *parent)
    : QObject(parent), _values(values), _registry(registry), _tab(tab), _requester(std::move(requester))
{
    connect(&_values.homeTab, &ObservableInt::changed, this, [this] { apply(); });
    // A dialog opening for this tile's own address leaves wantsMonitoring's answer unchanged, so
    // it is skipped; a dialog closing (current 0) re-applies.
    connect(&_values.ctrlDialogAddress, &ObservableInt::changed, this, [this](int, int current) {
        if (current != _address) {
            apply();
        }
    });
}

void ChannelMonitoringRule::setAddress(int address)
{
    if (address == _address) {
        return;
    }
    // Stop under the old address first: otherwise that channel keeps this requester and goes on
    // polling.
    _stop(_address);
    _address = address;
    apply();
}

bool ChannelMonitoringRule::wantsMonitoring() const
{
    const int dialog = _values.ctrlDialogAddress.value();
    return _values.homeTab.value() == _tab && (dialog < 1 || dialog == _address);
}

void ChannelMonitoringRule::apply()
{
    // Address 0 means no tile channel, and without a holder in the registry there is nothing to
    // start or stop.
    if (_address < 1) {
        return;
    }
    const auto holder = _registry.channelHolder(_address);
    if (!holder) {
        return;
    }
    const auto notifier = holder->read();
    if (wantsMonitoring()) {
        launchDetached(notifier->startMonitoring(_requester), "start monitoring");
    } else {
        notifier->stopMonitoring(_requester);
    }
}

void ChannelMonitoringRule::_stop(int address)
{
    if (address < 1) {
        return;
    }
    if (const auto holder = _registry.channelHolder(address)) {
        holder->read()->stopMonitoring(_requester);
    }
}

} // namespace airdeck
