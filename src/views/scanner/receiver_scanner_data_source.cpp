/*
 * Supplies the scanner grid's table model and the text rules of its cells. `refresh` builds one
 * row per scan entry, attaches it to its channel state from the registry, and connects that
 * state's `changed` signal to `_rowStateChanged` by row index. `_updateTexts` formats the
 * group-and-channel and frequency texts through `scanner_cells`, keeping the inputs so that
 * unchanged notifications skip formatting. A `dataChanged` signal is emitted only when a text
 * really differs. `setRowSelected` writes check marks into the shared `RxChannelInfo` and forwards
 * them to the select callback.
 */
#include "views/scanner/receiver_scanner_data_source.h"

#include "l10n/app_localizations.h"
#include "protocol/receiver_texts.h"
#include "state/channel_state.h"
#include "state/state_registry.h"
#include "uikit/theme.h"

#include <QFont>

namespace airdeck {

namespace scanner_cells {

QString groupAndChannel(bool hasState, bool isUserDefinedFrequency, int group, int channel, int rowGroup,
                        int rowChannel)
{
    if (!hasState || isUserDefinedFrequency) {
        return AppLocalizations::of().noGroupAndChannel();
    }
    // A zero from the state falls back to the row's value: group 0 and channel 5 with row group 3
    // gives "03-05".
    const int g = group != 0 ? group : rowGroup;
    const int c = channel != 0 ? channel : rowChannel;
    return QStringLiteral("%1-%2").arg(g, 2, 10, QLatin1Char('0')).arg(c, 2, 10, QLatin1Char('0'));
}

QString frequency(double stateFrequency, double rowFrequency)
{
    // A state frequency of 0 or below counts as unknown, so the scan row's frequency is shown
    // instead.
    return ReceiverTexts::mhzText(stateFrequency > 0 ? stateFrequency : rowFrequency);
}

} // namespace scanner_cells

QString ReceiverScannerDataSource::columnId(int column)
{
    switch (column) {
    case colAdd:
        return QStringLiteral("ColAdd");
    case colModel:
        return QStringLiteral("ColModel");
    case colGrAndCh:
        return QStringLiteral("ColGrAndCh");
    case colFreq:
        return QStringLiteral("ColFreq");
    case colChkLoc:
        return QStringLiteral("ColChkLoc");
    default:
        return QString();
    }
}

int ReceiverScannerDataSource::columnWidth(int column)
{
    switch (column) {
    case colAdd:
        return 45;
    case colModel:
        return 70;
    case colGrAndCh:
        return 80;
    case colFreq:
        return 95;
    case colChkLoc:
        return 94;
    default:
        return 0;
    }
}

ReceiverScannerDataSource::ReceiverScannerDataSource(StateRegistry &registry, bool isMultiSelect, QObject *parent)
    : QAbstractTableModel(parent), _registry(registry), _isMultiSelect(isMultiSelect), _font(Theme::monoFontFamily())
{
    // The hint makes font matching prefer a fixed-pitch face if the theme family cannot be found.
    _font.setStyleHint(QFont::Monospace);
    _font.setPixelSize(14);
}

ReceiverScannerDataSource::~ReceiverScannerDataSource()
{
    // Disconnecting first stops any channel state from calling `_rowStateChanged` on a model that
    // is being destroyed.
    _clearRows();
}

QString ReceiverScannerDataSource::buttonTitle() const
{
    return AppLocalizations::of().btnCheck();
}

void ReceiverScannerDataSource::_clearRows()
{
    for (Row &row : _rows) {
        QObject::disconnect(row.connection);
    }
    _rows.clear();
}

bool ReceiverScannerDataSource::refresh(const RxChannelInfoList &list)
{
    // The rebuild depends only on the count, so a same-length list with other entries keeps the
    // existing rows and returns false.
    if (list.size() == _rows.size()) {
        return false;
    }
    // The reset bracket makes attached views drop every index before the rows are replaced.
    beginResetModel();
    _clearRows();
    _rows.reserve(list.size());
    for (const std::shared_ptr<RxChannelInfo> &info : list) {
        Row row;
        row.info = info;
        // Without a channel holder, the row keeps an empty state and shows the no-channel text.
        if (const auto holder = _registry.channelHolder(info->intAddress())) {
            const std::shared_ptr<ChannelState> state = holder->read();
            state->initForScanList();
            row.state = state;
            // Rows are only ever rebuilt all at once (disconnecting these first): the index holds.
            row.connection = connect(state.get(), &ChannelState::changed, this,
                                     [this, index = int(_rows.size())] { _rowStateChanged(index); });
        }
        // The texts are made before appending, so the row is complete when views read it after
        // `endResetModel`.
        _updateTexts(row);
        _rows.append(std::move(row));
    }
    endResetModel();
    return true;
}

bool ReceiverScannerDataSource::_updateTexts(Row &row)
{
    const std::shared_ptr<ChannelState> state = row.state.lock();
    // A disposed state is treated like an expired one: the row falls back to its scan values.
    const bool live = state && !state->isDisposed();
    const RxChannelInfo &info = *row.info;
    TextInputs inputs;
    if (live) {
        // A missing state leaves the default inputs (`live` false, zeros), so a row switching from
        // live to gone still compares as changed.
        inputs = {true, state->isUserDefinedFrequency, state->group, state->channel, state->frequency};
    }
    // On the first call `inputs` is empty and never equals a value, so the texts are always
    // formatted once.
    if (row.inputs == inputs) {
        return false;
    }
    row.inputs = inputs;
    QString gc = live ? scanner_cells::groupAndChannel(true, state->isUserDefinedFrequency, state->group,
                                                       state->channel, info.group, info.channel)
                      : scanner_cells::groupAndChannel(false, false, 0, 0, info.group, info.channel);
    QString freq = scanner_cells::frequency(live ? state->frequency : 0.0, info.frequency);
    // Changed inputs can still format to the same texts; in that case no repaint is requested.
    if (gc == row.groupAndChannel && freq == row.frequency) {
        return false;
    }
    row.groupAndChannel = std::move(gc);
    row.frequency = std::move(freq);
    return true;
}

void ReceiverScannerDataSource::_rowStateChanged(int row)
{
    // This guards against an index that no longer fits, for example during a rebuild.
    if (row < 0 || row >= _rows.size()) {
        return;
    }
    // Level polls notify ten times a second: only a changed text reaches the grid.
    if (_updateTexts(_rows[row])) {
        // The two text columns are adjacent, so one range covers both of them.
        Q_EMIT dataChanged(index(row, colGrAndCh), index(row, colFreq), {Qt::DisplayRole});
    }
}

std::shared_ptr<RxChannelInfo> ReceiverScannerDataSource::rowInfo(int row) const
{
    if (row < 0 || row >= _rows.size()) {
        return nullptr;
    }
    return _rows[row].info;
}

int ReceiverScannerDataSource::rowOfAddress(const QString &address) const
{
    for (int i = 0; i < _rows.size(); ++i) {
        // This compares the stored address string exactly and returns the first matching row.
        if (_rows[i].info->address == address) {
            return i;
        }
    }
    return -1;
}

std::shared_ptr<ChannelState> ReceiverScannerDataSource::channelState(int row) const
{
    if (row < 0 || row >= _rows.size()) {
        return nullptr;
    }
    std::shared_ptr<ChannelState> state = _rows[row].state.lock();
    // A disposed state is hidden from callers in the same way as a vanished one.
    if (state && state->isDisposed()) {
        return nullptr;
    }
    return state;
}

void ReceiverScannerDataSource::setRowSelected(int row, bool selected)
{
    const std::shared_ptr<RxChannelInfo> info = rowInfo(row);
    // A missing row or an unchanged value does nothing, so the callback fires only on real
    // changes.
    if (!info || info->selected() == selected) {
        return;
    }
    info->setSelected(selected);
    if (_onSelectChanged) {
        _onSelectChanged(info->intAddress(), selected);
    }
}

int ReceiverScannerDataSource::rowCount(const QModelIndex &parent) const
{
    // The table is flat: any valid parent has no children.
    return parent.isValid() ? 0 : int(_rows.size());
}

int ReceiverScannerDataSource::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant ReceiverScannerDataSource::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= _rows.size()) {
        return {};
    }
    const Row &row = _rows[index.row()];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        switch (index.column()) {
        case colAdd:
            return row.info->address;
        case colModel:
            return row.info->model;
        case colGrAndCh:
            return row.groupAndChannel;
        case colFreq:
            return row.frequency;
        case colChkLoc:
            // The cell holds a button or a check box, which announce themselves.
            return {};
        default:
            return {};
        }
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
    case Qt::FontRole:
        return _font;
    default:
        return {};
    }
}

QVariant ReceiverScannerDataSource::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal) {
        return {};
    }
    const AppLocalizations &texts = AppLocalizations::of();
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
        switch (section) {
        case colAdd:
            return texts.colAddress();
        case colModel:
            return texts.colModel();
        case colGrAndCh:
            return texts.colGroupAndChannel();
        case colFreq:
            return texts.colFrequency();
        case colChkLoc:
            // Multi-select: the select-all check box sits in this section instead of a title.
            return _isMultiSelect ? QString() : texts.colLocation();
        default:
            return {};
        }
    }
    if (role == Qt::TextAlignmentRole) {
        return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
    }
    return {};
}

Qt::ItemFlags ReceiverScannerDataSource::flags(const QModelIndex &index) const
{
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    // Cells can be enabled and selected, but never edited.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

} // namespace airdeck
