#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>

class QCheckBox;
class QLabel;
class QTableView;

namespace airdeck {

class AppContext;
class CircularBusyIndicator;
class PowerEvents;
class ReceiverScannerDataSource;
class ReceiverScannerState;
class KitButton;
class CountdownButton;
class SvgImage;
struct VokraError;

// Where the scanner is shown and what it adds there:
// - main: the device arrangement page's left panel: the bottom bar with Scan / Stop and the
//   result text, the start-up scan, the location "Check" buttons, and the reactions to link
//   errors, tab changes and system sleep / wake;
// - singleSelect: the frequency analysis page's panel: choosing a row chooses the channel the
//   analysis works on (the selected address);
// - multiSelect: the monitor page's drawer: a check box per row chooses the monitored channels,
//   with a select-all box in the header.
enum class ReceiverScannerMode { main, singleSelect, multiSelect };

// The list of the channels found by the receiver scan: a grid of address, model, group and
// channel, frequency and a location button or check box. Fixed width 386, objectName
// "receiverScannerView". Its state lives as long as the view, so it survives its page being
// hidden behind another tab.
class ReceiverScannerView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 386;
    static constexpr int kBottomBarHeight = 60;
    static constexpr int kRowHeight = 40;
    static constexpr int kStartupScanDelayMs = 100;

    // Main mode follows the system's sleep and wake.
    ReceiverScannerView(AppContext &context, ReceiverScannerMode mode, QWidget *parent = nullptr);
    // The same with the given source of sleep and wake events (tests: a FakePowerEvents).
    ReceiverScannerView(AppContext &context, ReceiverScannerMode mode, std::unique_ptr<PowerEvents> powerEvents,
                        QWidget *parent = nullptr);
    ~ReceiverScannerView() override;

    // Selects grid row `index` and, when it exists, makes its address the selected address.
    void chooseRow(int index);

    ReceiverScannerMode mode() const { return _mode; }
    ReceiverScannerState *state() const { return _state; }
    ReceiverScannerDataSource *dataSource() const;
    QTableView *table() const { return _table; }
    // The location button of a row (main and single-select mode), or null.
    CountdownButton *checkButton(int row) const;
    // The check box of a row (multi-select mode), or null.
    QCheckBox *rowCheckBox(int row) const;
    // The select-all box in the header (multi-select mode), or null.
    QCheckBox *selectAllCheckBox() const { return _selectAll; }
    // The countdown step of the location buttons (1000 ms; tests shorten it).
    void setCheckTickIntervalMs(int ms);

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _createTable();
    void _createBottomBar();
    void _setupMainListeners();
    // The build rule: refresh the rows, clear the selection while a scan runs (single-select),
    // select the row of the selected address.
    void _rebuild();
    void _installCellWidgets();
    void _placeCells();
    void _updateCheckButtons();
    void _updateBottomBar();
    void _updateSelectAll();
    void _placeSelectAll();
    void _selectRow(int index);
    void _onUserSelection();
    void _onRowSelectChanged(int address, bool selected);
    void _startScan();
    void _onScanEnded(bool finished);
    void _onHomeTabChanged(int previous, int current);
    void _onLinkError(const VokraError &error);
    void _checkLocation(int row);

    AppContext &_context;
    const ReceiverScannerMode _mode;
    ReceiverScannerState *_state;
    QTableView *_table = nullptr;
    QCheckBox *_selectAll = nullptr;
    QWidget *_cellLayer = nullptr;
    QList<QWidget *> _cells; // one per row, children of _cellLayer
    QList<QPointer<CountdownButton>> _checkButtons;
    QList<QPointer<QCheckBox>> _rowCheckBoxes;
    int _checkTickMs = 1000;
    bool _applyingSelection = false;
    bool _shownOnce = false;

    // Main mode's bottom bar.
    QWidget *_bottomBar = nullptr;
    CircularBusyIndicator *_ring = nullptr;
    SvgImage *_infoIcon = nullptr;
    QLabel *_statusText = nullptr;
    KitButton *_stopButton = nullptr;
    KitButton *_scanButton = nullptr;
};

} // namespace airdeck
