#pragma once

#include "platform/power_events.h"
#include "views/scanner/receiver_scanner_data_source.h"

#include <QObject>

#include <memory>

namespace airdeck {

// What the scanner view keeps while its page is hidden behind another tab: the grid's rows, the
// selected row, whether a scan started from the view has ended (from then on the result text is
// shown), whether the start-up scan has been scheduled, and the system's sleep and wake source
// (main mode).
class StateRegistry;

class ReceiverScannerState : public QObject {
    Q_OBJECT
public:
    ReceiverScannerState(StateRegistry &registry, bool isMultiSelect, std::unique_ptr<PowerEvents> powerState,
                         QObject *parent = nullptr);
    ~ReceiverScannerState() override;

    ReceiverScannerDataSource *dataSource() const { return _rxChannelDataSource; }
    PowerEvents *powerState() const { return _powerState.get(); }

    bool scanFinished() const { return _scanFinished; }
    void setScanFinished(bool finished) { _scanFinished = finished; }

    // The selected row, -1 for none.
    int selectedIndex() const { return _selectedIndex; }
    void setSelectedIndex(int index) { _selectedIndex = index; }

    bool firstLaunchDone() const { return _firstLaunchDone; }
    void setFirstLaunchDone() { _firstLaunchDone = true; }

private:
    ReceiverScannerDataSource *_rxChannelDataSource;
    bool _scanFinished = false;
    int _selectedIndex = -1;
    std::unique_ptr<PowerEvents> _powerState;
    bool _firstLaunchDone = false;
};

} // namespace airdeck
