#pragma once

#include "state/rx_channel_info.h"

#include <QAbstractTableModel>
#include <QFont>
#include <QList>
#include <QMetaObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace airdeck {

class ChannelState;
class StateRegistry;

// The cell rules of the scanner's grid, free of widgets.
namespace scanner_cells {
// "GR ＆ CH": "-" without a channel state or on a user-defined frequency; else group and channel
// as "%02d-%02d", where a 0 of the channel state is replaced by the row's value.
QString groupAndChannel(bool hasState, bool isUserDefinedFrequency, int group, int channel, int rowGroup,
                        int rowChannel);
// "Freq. (MHz)": the channel state's frequency when above 0, else the row's, with 3 decimals.
QString frequency(double stateFrequency, double rowFrequency);
} // namespace scanner_cells

// The rows of the scanner's grid: one per scan result row, five columns. Each row follows its
// channel state (asked once to copy the scan values) and tells the grid when one of its texts
// changed. The rows are rebuilt only when the number of scan rows differs from theirs.
class ReceiverScannerDataSource : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { colAdd, colModel, colGrAndCh, colFreq, colChkLoc, kColumnCount };

    // "ColAdd", "ColModel", "ColGrAndCh", "ColFreq", "ColChkLoc".
    static QString columnId(int column);
    // 45, 70, 80, 95; the last column takes the remaining width (94 of the view's 384).
    static int columnWidth(int column);

    // Called with the integer address and the new value when a row's check box changes.
    using SelectChanged = std::function<void(int address, bool selected)>;

    ReceiverScannerDataSource(StateRegistry &registry, bool isMultiSelect, QObject *parent = nullptr);
    ~ReceiverScannerDataSource() override;

    bool isMultiSelect() const { return _isMultiSelect; }
    void setOnSelectChanged(SelectChanged callback) { _onSelectChanged = std::move(callback); }
    // The title of the location buttons: "Check".
    QString buttonTitle() const;

    // Rebuilds the rows from the scan rows when their number differs; whether it did.
    bool refresh(const RxChannelInfoList &list);

    std::shared_ptr<RxChannelInfo> rowInfo(int row) const;
    // The row of a two-digit address, or -1.
    int rowOfAddress(const QString &address) const;
    // The row's channel state while it exists (null when the channel vanished).
    std::shared_ptr<ChannelState> channelState(int row) const;

    // Stores a row's check mark and reports the change (multi-select).
    void setRowSelected(int row, bool selected);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    // What a row's texts are made of, kept to skip the formatting when nothing of it changed
    // (a level poll notifies ten times a second and changes none of it).
    struct TextInputs {
        bool live = false;
        bool userDefined = false;
        int group = 0;
        int channel = 0;
        double frequency = 0.0;
        bool operator==(const TextInputs &) const = default;
    };
    struct Row {
        std::shared_ptr<RxChannelInfo> info;
        std::weak_ptr<ChannelState> state;
        QMetaObject::Connection connection;
        std::optional<TextInputs> inputs; // empty until the texts were first made
        QString groupAndChannel;
        QString frequency;
    };

    void _clearRows();
    // Recomputes the row's texts from its channel state; whether one changed.
    bool _updateTexts(Row &row);
    void _rowStateChanged(int row);

    StateRegistry &_registry;
    bool _isMultiSelect;
    QFont _font; // monospaced, for every cell
    SelectChanged _onSelectChanged;
    QList<Row> _rows;
};

} // namespace airdeck
