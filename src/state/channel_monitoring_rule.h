#pragma once

#include <QObject>
#include <QString>

namespace airdeck {

struct AppValues;
class StateRegistry;

// The monitoring rule of a channel tile on a main tab (the channel slot of the device arrangement,
// the card of the monitor page): the channel state of the tile's address polls under the tile's
// requester while the tile's tab is shown and no other channel's control dialog is open, and stops
// otherwise. It follows the main tab and the control-dialog address of the context's values and
// acts only when the address has a channel state (the holder of the registry it is given). A dialog opening for the
// tile's own address changes nothing. Make it a child of the tile; it ends with it.
//
//     _monitoring = new ChannelMonitoringRule(context.values(), context.registry(), kDeviceArrangementTab,
//                                             ChannelState::kRxChannelWidget, this);
//     _monitoring->setAddress(address); // applies the rule for the new address at once
class ChannelMonitoringRule : public QObject {
public:
    ChannelMonitoringRule(AppValues &values, StateRegistry &registry, int tab, QString requester,
                          QObject *parent = nullptr);

    int address() const { return _address; }
    // Moves the tile to another address (0 = none): monitoring stops under the old address and
    // the rule is applied for the new one.
    void setAddress(int address);

    // Whether the rule wants the channel polled now: the tab is shown and no other channel's
    // control dialog is open.
    bool wantsMonitoring() const;
    // Starts or stops monitoring now, as the rule wants.
    void apply();

private:
    void _stop(int address);

    AppValues &_values;
    StateRegistry &_registry;
    const int _tab;
    const QString _requester;
    int _address = 0;
};

} // namespace airdeck
