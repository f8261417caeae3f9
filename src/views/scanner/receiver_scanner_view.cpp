/*
 * Shows scanned receiver channels in a fixed-width table, in one of three modes. Main mode adds a
 * bottom bar with scan progress and stop and scan buttons. It runs one scan after the first show,
 * stops work on tab changes and link errors, and switches remote control off and on across system
 * sleep. Single-select lets the user pick a row, which sets selectedAddress unless an analysis is
 * running. Multi-select puts a check box on each row and a select-all box in the header, both tied
 * to the monitor selection. _rebuild runs on every change of the scan rows, the progress or the
 * selected address; when the rows are replaced it recreates the per-row widgets on an overlay
 * layer that _placeCells keeps aligned with the grid.
 */
#include "views/scanner/receiver_scanner_view.h"

#include "l10n/app_localizations.h"
#include "link/serial_port.h"
#include "platform/async_task.h"
#include "platform/log.h"
#include "platform/power_events.h"
#include "protocol/receiver_texts.h"
#include "protocol/vokra_wireless_system.h"
#include "state/app_context.h"
#include "state/app_values.h"
#include "state/monitor_selection.h"
#include "state/rf_monitor_state.h"
#include "state/spectrum_state.h"
#include "state/state_registry.h"
#include "uikit/button_factory.h"
#include "uikit/circular_busy_indicator.h"
#include "uikit/countdown_button.h"
#include "uikit/icons.h"
#include "uikit/kit_style.h"
#include "uikit/snack_bar.h"
#include "uikit/svg_painter.h"
#include "uikit/theme.h"
#include "views/scanner/receiver_scanner_state.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <functional>
#include <optional>
#include <utility>

namespace airdeck {

namespace {

const Logger &log()
{
    static const Logger logger = Log::getLogger(QStringLiteral("airdeck.scanner"));
    return logger;
}

// A scan from the registry; `done` runs with its outcome unless `guard` has gone meanwhile.
QCoro::Task<void> startScanThen(StateRegistry &registry, QPointer<QObject> guard, std::function<void(bool)> done)
{
    // The guard is checked after the await because the scan can outlast the object; when the guard
    // is null the outcome is dropped rather than delivered.
    const bool finished = co_await registry.startScan();
    if (guard) {
        done(finished);
    }
}

// The location blink of a channel, with the busy address set for its whole run.
QCoro::Task<void> checkLocationWhileBusy(std::weak_ptr<ChannelState> weak, int address, QPointer<ObservableInt> busy)
{
    // Locking at the start means a channel removed before the task runs leaves busyAddress
    // untouched.
    std::shared_ptr<ChannelState> state = weak.lock();
    if (!state || !busy) {
        co_return;
    }
    busy->setValue(address);
    QCoro::Task<void> blink = state->checkLocation();
    // The strong reference is released before waiting, so this coroutine holds none while the
    // blink runs.
    state.reset();
    co_await std::move(blink);
    // busy may have been destroyed during the blink; otherwise it goes back to 0, which
    // _updateCheckButtons reads as idle.
    if (busy) {
        busy->setValue(0);
    }
}

// Both ends count as not running: 0 before any scan and 1 once it has ended. For example, 0.42 is
// running and 1.0 is not.
bool isScanRunning(double progress)
{
    return progress > 0 && progress < 1;
}

// A check box drawn in the theme's colours: the kit's check-box icons, a filled square with a
// dash for the partial state. The whole box takes presses.
class ScannerCheckBox : public QCheckBox {
public:
    static constexpr int kSize = 24;
    explicit ScannerCheckBox(QWidget *parent = nullptr) : QCheckBox(parent)
    {
        setFixedSize(kSize, kSize);
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover); // repaint on enter and leave
    }
    QSize sizeHint() const override { return QSize(kSize, kSize); }

protected:
    // The whole widget rectangle counts, so a press on the rim outside the icon still toggles the
    // box.
    bool hitButton(const QPoint &pos) const override { return rect().contains(pos); }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor on = isEnabled() ? Theme::primary() : KitStyle::disabledForeground();
        const QColor off = isEnabled() ? Theme::onSurface() : KitStyle::disabledForeground();
        // The focus ring shows only when focus came from the keyboard, so a box focused by a mouse
        // click does not stay lit.
        const bool keyboardFocus = hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange);
        if (keyboardFocus || underMouse()) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(255, 255, 255, 28));
            p.drawEllipse(QRectF(rect()));
        }
        // The icon is inset by 2 px on each side, so the 24 px widget gets a 20 px icon.
        const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
        switch (checkState()) {
        case Qt::Checked:
            SvgPainter::paint(p, icons::checkBox(), box, on);
            break;
        case Qt::Unchecked:
            SvgPainter::paint(p, icons::checkBoxBlank(), box, off);
            break;
        case Qt::PartiallyChecked: {
            // The icons' square: 3..21 of 24 units, corner radius 2.5.
            const qreal unit = box.width() / 24.0;
            // With a 20 px box, unit is 20/24 ≈ 0.83, so the square starts 2.5 px in and is 15 px
            // wide.
            const QRectF square(box.left() + 3 * unit, box.top() + 3 * unit, 18 * unit, 18 * unit);
            p.setPen(Qt::NoPen);
            p.setBrush(on);
            p.drawRoundedRect(square, 2.5 * unit, 2.5 * unit);
            p.setBrush(Theme::background());
            // The dash is 10 units by 2, starting 4 units into the 18-unit square so it leaves 4
            // on each side. It is painted in the background colour so it looks cut out of the
            // square.
            p.drawRect(QRectF(square.left() + 4 * unit, square.center().y() - unit, 10 * unit, 2 * unit));
            break;
        }
        }
    }
};

// The select-all box: shows the monitor selection's three states; a click asks for the next
// state in the order unchecked → checked → partial → unchecked and hands it to `choose`, which
// changes the selection; the box then shows what the selection says.
class SelectAllCheckBox : public ScannerCheckBox {
public:
    using Choose = std::function<void(Qt::CheckState)>;
    SelectAllCheckBox(Choose choose, QWidget *parent) : ScannerCheckBox(parent), _choose(std::move(choose))
    {
        setTristate(true);
    }

protected:
    // The base class is not called, so a click alone leaves checkState unchanged; the new look
    // comes from _updateSelectAll reading the selection.
    void nextCheckState() override
    {
        const Qt::CheckState now = checkState();
        const Qt::CheckState next = now == Qt::Unchecked ? Qt::Checked
                                    : now == Qt::Checked ? Qt::PartiallyChecked
                                                         : Qt::Unchecked;
        _choose(next);
    }

private:
    Choose _choose;
};

// An empty optional, meaning a mixed selection, maps to the partial state.
Qt::CheckState toCheckState(std::optional<bool> value)
{
    if (!value) {
        return Qt::PartiallyChecked;
    }
    return *value ? Qt::Checked : Qt::Unchecked;
}

// Wraps child in a cell without margins so the layout centres it inside whatever geometry
// _placeCells gives the cell.
QWidget *centred(QWidget *child, QWidget *parent)
{
    auto *cell = new QWidget(parent);
    auto *row = new QHBoxLayout(cell);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(child, 0, Qt::AlignCenter);
    return cell;
}

} // namespace

// Only main mode gets the system sleep and wake source; the other modes have none. The second
// constructor lets a caller pass its own source.
ReceiverScannerView::ReceiverScannerView(AppContext &context, ReceiverScannerMode mode, QWidget *parent)
    : ReceiverScannerView(context, mode,
                          mode == ReceiverScannerMode::main ? PowerEvents::createSystemSource() : nullptr, parent)
{}

// The state is a Qt child of the view, so it is destroyed with it.
ReceiverScannerView::ReceiverScannerView(AppContext &context, ReceiverScannerMode mode,
                                         std::unique_ptr<PowerEvents> powerEvents, QWidget *parent)
    : QWidget(parent), _context(context), _mode(mode),
      _state(new ReceiverScannerState(context.registry(), mode == ReceiverScannerMode::multiSelect,
                                      std::move(powerEvents), this))
{
    setObjectName(QStringLiteral("receiverScannerView"));
    setFixedWidth(kWidth);
    log().i(QStringLiteral("ReceiverScannerView build, mode %1").arg(int(mode)));

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The table must exist before the listeners and the first _rebuild, since they use _table,
    // _cellLayer and the data source set on the table.
    _createTable();
    column->addWidget(_table, 1);
    if (_mode == ReceiverScannerMode::main) {
        _createBottomBar();
        column->addWidget(_bottomBar);
        _setupMainListeners();
    }

    if (_mode == ReceiverScannerMode::multiSelect) {
        // Each row selection change the data source reports goes to the monitor selection through
        // _onRowSelectChanged.
        dataSource()->setOnSelectChanged(
            [this](int address, bool selected) { _onRowSelectChanged(address, selected); });
        // The select-all box follows the monitor selection, whatever changed it.
        connect(&_context.monitor(), &MonitorSelection::changed, this, &ReceiverScannerView::_updateSelectAll);
    }

    // The build rule runs again whenever one of the values it reads changes.
    connect(&_context.registry().scanRows(), &ObservableScanRows::changed, this, &ReceiverScannerView::_rebuild);
    connect(&_context.registry().scanProgress(), &ObservableScanStatus::changed, this, [this] {
        _rebuild();
        _updateBottomBar();
    });
    connect(&_context.values().selectedAddress, &ObservableInt::changed, this, &ReceiverScannerView::_rebuild);
    // busyAddress only changes which location buttons respond, so it updates them without a
    // rebuild.
    connect(&_context.values().busyAddress, &ObservableInt::changed, this, &ReceiverScannerView::_updateCheckButtons);

    // A first pass at build time, since the connections fire only on later changes.
    _rebuild();
    _updateBottomBar();
    _updateSelectAll();
}

ReceiverScannerView::~ReceiverScannerView()
{
    log().i(QStringLiteral("ReceiverScannerView dispose"));
    // The header still signals while the base class hides the children: this view is no longer
    // there to place its cells and box.
    if (_table) {
        _table->horizontalHeader()->disconnect(this);
    }
    if (_mode == ReceiverScannerMode::main) {
        // The link-error slot is detached explicitly, so no link error reaches _onLinkError while
        // the view is being torn down.
        disconnect(&_context.wireless(), &VokraWirelessSystem::linkError, this, nullptr);
    }
}

ReceiverScannerDataSource *ReceiverScannerView::dataSource() const
{
    return _state->dataSource();
}

void ReceiverScannerView::_createTable()
{
    _table = new QTableView(this);
    _table->setObjectName(QStringLiteral("scannerTable"));
    _table->setAccessibleName(AppLocalizations::of().accessibleScannerTable());
    _table->setModel(dataSource());
    _table->setShowGrid(false);
    _table->setWordWrap(false);
    _table->setTextElideMode(Qt::ElideRight);
    _table->setFrameShape(QFrame::NoFrame);
    _table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Only the frequency analysis panel lets the user choose a row; the others show the selected
    // address's row without letting a click move it.
    _table->setSelectionMode(_mode == ReceiverScannerMode::singleSelect ? QAbstractItemView::SingleSelection
                                                                        : QAbstractItemView::NoSelection);
    _table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Focus is only needed in singleSelect, where the keyboard can move the selected row.
    _table->setFocusPolicy(_mode == ReceiverScannerMode::singleSelect ? Qt::StrongFocus : Qt::NoFocus);
    _table->verticalHeader()->hide();
    _table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    _table->verticalHeader()->setDefaultSectionSize(kRowHeight);
    QHeaderView *header = _table->horizontalHeader();
    header->setHighlightSections(false);
    header->setSectionsClickable(false);
    header->setFixedHeight(kRowHeight);
    // Every column but the last gets its fixed width from the data source; the last one stretches
    // to fill the rest of kWidth.
    for (int c = 0; c < ReceiverScannerDataSource::kColumnCount - 1; ++c) {
        header->setSectionResizeMode(c, QHeaderView::Fixed);
        header->resizeSection(c, ReceiverScannerDataSource::columnWidth(c));
    }
    header->setStretchLastSection(true);
    const QString line = QStringLiteral("#3A4142");
    // %1 is the divider colour, shared by the item rows and the header.
    _table->setStyleSheet(
        QStringLiteral("QTableView { background: transparent; border: none; outline: 0; color: #E1E3E3;"
                       " selection-background-color: rgba(77, 217, 230, 70); selection-color: #FFFFFF; }"
                       "QTableView::item { border-bottom: 1px solid %1; padding: 0px 2px; }"
                       "QHeaderView::section { background: #1F2526; color: #C4C7C7; border: none;"
                       " border-bottom: 1px solid %1; font-size: 13px; padding: 0px 2px; }")
            .arg(line));

    // The location buttons and check boxes are children of the view on a layer over the last
    // column (not index widgets of the grid), so that the accessibility tree lists them.
    _cellLayer = new QWidget(this);
    _cellLayer->setObjectName(QStringLiteral("scannerCellLayer"));
    // The table does not move the layer's widgets, so scrolling and column resizes must place them
    // again.
    connect(_table->verticalScrollBar(), &QScrollBar::valueChanged, this, &ReceiverScannerView::_placeCells);
    connect(header, &QHeaderView::sectionResized, this, &ReceiverScannerView::_placeCells);
    // Resize and move events of the viewport reach eventFilter, which places the cells again.
    _table->viewport()->installEventFilter(this);

    // _applyingSelection separates user selections from the ones _selectRow makes in code. Only
    // user selections reach _onUserSelection, and a pure deselection (empty selected) is ignored.
    connect(_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection &selected, const QItemSelection &) {
                if (!_applyingSelection && !selected.isEmpty()) {
                    _onUserSelection();
                }
            });

    if (_mode == ReceiverScannerMode::multiSelect) {
        // The box is not set here. Any next state other than Checked, partial included, unselects
        // all; the box then shows whatever state the selection reports.
        _selectAll = new SelectAllCheckBox(
            [this](Qt::CheckState next) {
                if (next == Qt::Checked) {
                    _context.monitor().selectAll();
                } else {
                    _context.monitor().unselectAll();
                }
                _updateSelectAll();
            },
            this);
        _selectAll->setObjectName(QStringLiteral("selectAllCheckBox"));
        _selectAll->setAccessibleName(AppLocalizations::of().accessibleSelectAll());
        // A child of the view laid over the header (as the row cells are over the grid), so that
        // the accessibility tree lists it: the header's own children are not.
        _selectAll->raise();
        // The box sits over the header but is not part of it, so header geometry changes must move
        // it.
        connect(header, &QHeaderView::sectionResized, this, &ReceiverScannerView::_placeSelectAll);
        connect(header, &QHeaderView::geometriesChanged, this, &ReceiverScannerView::_placeSelectAll);
    }
}

void ReceiverScannerView::_createBottomBar()
{
    const AppLocalizations &texts = AppLocalizations::of();
    _bottomBar = new QWidget(this);
    _bottomBar->setObjectName(QStringLiteral("scannerBottomBar"));
    _bottomBar->setFixedHeight(kBottomBarHeight);
    auto *row = new QHBoxLayout(_bottomBar);
    row->setContentsMargins(12, 7, 12, 7);
    row->setSpacing(10);

    _ring = new CircularBusyIndicator(46, QColor::fromRgba(0xFFA0F0FE), 4, QString(), 12, Qt::white, _bottomBar);
    _ring->setObjectName(QStringLiteral("scanBusyRing"));
    _infoIcon = new SvgImage(icons::info(), QSize(24, 24), _bottomBar, Theme::onSurface());
    _infoIcon->setObjectName(QStringLiteral("scanInfoIcon"));
    _statusText = new QLabel(_bottomBar);
    _statusText->setObjectName(QStringLiteral("scanStatusText"));
    _statusText->setWordWrap(false);
    // Stop only asks the registry to stop; the bar changes when scanProgress reports the new
    // status.
    _stopButton = ButtonFactory::buildOutlinedButton(_bottomBar, texts.btnStop(), QString(),
                                                     [this] { _context.registry().stopScan(); });
    _stopButton->setObjectName(QStringLiteral("stopButton"));
    _stopButton->setAccessibleName(texts.btnStop());
    _scanButton =
        ButtonFactory::buildOutlinedButton(_bottomBar, texts.btnScan(), icons::restart(), [this] { _startScan(); });
    _scanButton->setObjectName(QStringLiteral("scanButton"));
    _scanButton->setAccessibleName(texts.btnScan());

    // All five widgets are always in the row; _updateBottomBar decides which ones are visible.
    row->addWidget(_ring);
    row->addWidget(_infoIcon);
    row->addWidget(_statusText, 1);
    row->addWidget(_stopButton);
    row->addWidget(_scanButton);
}

void ReceiverScannerView::_setupMainListeners()
{
    // Tab changes can stop monitoring or a running scan; see _onHomeTabChanged.
    connect(&_context.values().homeTab, &ObservableInt::changed, this, &ReceiverScannerView::_onHomeTabChanged);
    connect(&_context.wireless(), &VokraWirelessSystem::linkError, this, &ReceiverScannerView::_onLinkError);
    if (PowerEvents *power = _state->powerState()) {
        // The remote-control tasks run detached, so the power handlers return without waiting for
        // them.
        connect(power, &PowerEvents::sleeping, this, [this] {
            log().i(QStringLiteral("system sleep: remote control off"));
            launchDetached(_context.wireless().setAllRemoteControl(false), "remote control off before sleep");
        });
        connect(power, &PowerEvents::woke, this, [this] {
            log().i(QStringLiteral("system wake: remote control on"));
            launchDetached(_context.wireless().setAllRemoteControl(true), "remote control on after wake");
        });
    }
}

void ReceiverScannerView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The start-up scan is guarded by _shownOnce and by the state's flag. The flag is set before
    // the timer fires, so a later show cannot schedule another scan.
    if (!_shownOnce) {
        _shownOnce = true;
        // The select-all box is placed on the first show as well as on every resize.
        _placeSelectAll();
        if (_mode == ReceiverScannerMode::main && !_state->firstLaunchDone()) {
            _state->setFirstLaunchDone();
            // The timer uses this as its context, so it does not fire once the view is gone.
            QTimer::singleShot(kStartupScanDelayMs, this, [this] { _startScan(); });
        }
    }
}

void ReceiverScannerView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _placeSelectAll();
    _placeCells();
}

bool ReceiverScannerView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _table->viewport() && (event->type() == QEvent::Resize || event->type() == QEvent::Move)) {
        _placeCells();
    }
    // A click beside a row's button or check box is a click on the row.
    const QEvent::Type type = event->type();
    // Cells get this filter in _installCellWidgets. A mouse event on a cell is re-sent to the
    // viewport at the same screen point, so the table handles it as a click on that row.
    if ((type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease ||
         type == QEvent::MouseButtonDblClick) &&
        watched->isWidgetType() && _cells.contains(static_cast<QWidget *>(watched))) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        QWidget *viewport = _table->viewport();
        // The position goes through global coordinates because the cell is a child of the layer,
        // not of the viewport.
        const QPointF at = viewport->mapFromGlobal(static_cast<QWidget *>(watched)->mapToGlobal(mouse->position()));
        QMouseEvent forwarded(type, at, mouse->globalPosition(), mouse->button(), mouse->buttons(), mouse->modifiers());
        QCoreApplication::sendEvent(viewport, &forwarded);
        // Returning true stops the cell from handling the original event itself.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void ReceiverScannerView::_rebuild()
{
    ReceiverScannerDataSource *source = dataSource();
    // hadSelection is read before refresh, which may reset the index, so a selection that refresh
    // cleared still counts in the scan check below.
    const bool hadSelection = _state->selectedIndex() != -1;
    // refresh returns true when the rows were replaced; only then are the cell widgets rebuilt.
    if (source->refresh(_context.registry().scanRows().value())) {
        // The old rows are gone, and with them the row the selection pointed at.
        _state->setSelectedIndex(-1);
        _installCellWidgets();
    }

    // While a scan replaces the channels, the analysis panel chooses none.
    if (_mode == ReceiverScannerMode::singleSelect &&
        isScanRunning(_context.registry().scanProgress().value().progress) &&
        (hadSelection || _state->selectedIndex() != -1 || _context.values().selectedAddress.value() != 0)) {
        _selectRow(-1);
        QPointer<ObservableInt> selected(&_context.values().selectedAddress);
        // selectedAddress is cleared after 100 ms, and only if the scan is still running then.
        QTimer::singleShot(100, this, [this, selected] {
            // A scan that has ended meanwhile has chosen again: that choice stays.
            if (selected && isScanRunning(_context.registry().scanProgress().value().progress)) {
                selected->setValue(0);
            }
        });
        // Returning skips selecting the address's row, so the grid keeps no selection while the
        // scan runs.
        return;
    }

    const int address = _context.values().selectedAddress.value();
    // 0 means no channel is chosen. An address missing from the rows gives row -1 and leaves the
    // selection alone.
    if (address > 0) {
        const int row = source->rowOfAddress(ReceiverTexts::addressText(address));
        if (row >= 0 && row != _state->selectedIndex()) {
            _selectRow(row);
        }
    }
}

void ReceiverScannerView::_installCellWidgets()
{
    // The pointer lists are cleared first. Then every direct child of the layer, which are the
    // centred cells, is deleted along with its button or box.
    _checkButtons.clear();
    _rowCheckBoxes.clear();
    qDeleteAll(_cellLayer->findChildren<QWidget *>(Qt::FindDirectChildrenOnly));
    _cells.clear();
    ReceiverScannerDataSource *source = dataSource();
    const AppLocalizations &texts = AppLocalizations::of();
    for (int r = 0; r < source->rowCount(); ++r) {
        const std::shared_ptr<RxChannelInfo> info = source->rowInfo(r);
        if (_mode == ReceiverScannerMode::multiSelect) {
            // Created without a parent; centred() adds it to the cell's layout, which reparents
            // it.
            auto *box = new ScannerCheckBox();
            box->setObjectName(QStringLiteral("selectCheckBox_") + info->address);
            box->setAccessibleName(texts.accessibleSelectChannelPrefix() + info->address);
            box->setChecked(info->selected());
            connect(box, &QCheckBox::clicked, this,
                    [this, r](bool checked) { dataSource()->setRowSelected(r, checked); });
            // The box follows selection changes made elsewhere, such as select-all. With box as
            // the context, the connection ends when the box is deleted, and the equality check
            // skips setting a state it already has.
            connect(info.get(), &RxChannelInfo::selectedChanged, box, [box](bool selected) {
                if (box->isChecked() != selected) {
                    box->setChecked(selected);
                }
            });
            _cells.append(centred(box, _cellLayer));
            _rowCheckBoxes.append(box);
        } else {
            // Created with an empty press action; _updateCheckButtons sets the real one while
            // nothing is busy.
            auto *button = new CountdownButton(source->buttonTitle(), 5, {});
            button->setObjectName(QStringLiteral("checkButton_") + info->address);
            button->setAccessibleName(texts.accessibleCheckPrefix() + info->address);
            button->setTickIntervalMs(_checkTickMs);
            _cells.append(centred(button, _cellLayer));
            _checkButtons.append(button);
        }
    }
    // The filter turns clicks on a cell's margins into clicks on the grid row; see eventFilter.
    for (QWidget *cell : std::as_const(_cells)) {
        cell->installEventFilter(this);
        cell->show();
    }
    _placeCells();
    _updateCheckButtons();
}

void ReceiverScannerView::_placeCells()
{
    // The layer covers the last column of the grid's viewport; each row's widget sits on its row.
    QWidget *viewport = _table->viewport();
    const int column = ReceiverScannerDataSource::colChkLoc;
    // columnViewportPosition already accounts for horizontal scrolling; mapping it to this view
    // gives the layer's top-left corner.
    const QPoint origin = viewport->mapTo(this, QPoint(_table->columnViewportPosition(column), 0));
    _cellLayer->setGeometry(origin.x(), origin.y(), _table->columnWidth(column), viewport->height());
    for (int r = 0; r < _cells.size(); ++r) {
        // rowViewportPosition is negative for rows scrolled above the top, so their cells lie
        // outside the layer and are clipped.
        _cells[r]->setGeometry(0, _table->rowViewportPosition(r), _cellLayer->width(), _table->rowHeight(r));
    }
    // The layer is raised on every placement so it stays above the table.
    _cellLayer->raise();
}

void ReceiverScannerView::_updateCheckButtons()
{
    // The busy rule: every location button is enabled only while no exclusive operation runs.
    const bool idle = _context.values().busyAddress.value() == 0;
    // Entries are guarded pointers, so a deleted button reads as null and is skipped.
    for (int r = 0; r < _checkButtons.size(); ++r) {
        CountdownButton *button = _checkButtons[r];
        if (!button) {
            continue;
        }
        if (idle) {
            // While busy, each button gets an empty press action instead of being disabled.
            button->setOnPressed([this, r] { _checkLocation(r); });
        } else {
            button->setOnPressed({});
        }
    }
}

void ReceiverScannerView::_checkLocation(int row)
{
    const std::shared_ptr<ChannelState> state = dataSource()->channelState(row);
    const std::shared_ptr<RxChannelInfo> info = dataSource()->rowInfo(row);
    if (!state || !info) {
        log().w(QStringLiteral("Check location - no channel state for row %1").arg(row));
        return;
    }
    // busyAddress holds this channel's address while the blink runs, which turns every location
    // button off through _updateCheckButtons, and goes back to 0 afterwards.
    launchDetached(checkLocationWhileBusy(state, info->intAddress(), &_context.values().busyAddress), "check location");
}

void ReceiverScannerView::setCheckTickIntervalMs(int ms)
{
    // The interval is stored so that buttons created by later rebuilds get it too.
    _checkTickMs = ms;
    for (CountdownButton *button : std::as_const(_checkButtons)) {
        if (button) {
            button->setTickIntervalMs(ms);
        }
    }
}

CountdownButton *ReceiverScannerView::checkButton(int row) const
{
    // A row out of range or a deleted button gives null.
    return row >= 0 && row < _checkButtons.size() ? _checkButtons[row].data() : nullptr;
}

QCheckBox *ReceiverScannerView::rowCheckBox(int row) const
{
    return row >= 0 && row < _rowCheckBoxes.size() ? _rowCheckBoxes[row].data() : nullptr;
}

void ReceiverScannerView::_updateBottomBar()
{
    // Only main mode has a bottom bar.
    if (!_bottomBar) {
        return;
    }
    const AppLocalizations &texts = AppLocalizations::of();
    const VokraScanStatus status = _context.registry().scanProgress().value();
    const bool running = isScanRunning(status.progress);
    if (running) {
        // For example, progress 0.427 shows 43 followed by the percent suffix.
        _ring->setText(QString::number(std::lround(status.progress * 100)) + texts.scanPercentSuffix());
        QString text = texts.scanSearching();
        if (!status.portName.isEmpty()) {
            text += QLatin1Char('\n') + status.portName;
        }
        _statusText->setText(text);
    } else if (_state->scanFinished()) {
        const int rows = dataSource()->rowCount();
        _statusText->setText(rows > 0 ? QLocale().toString(rows) + texts.msgChannelsFound()
                                      : texts.msgDeviceNotFound());
    } else {
        // Until a scan has ended there is no result text.
        _statusText->clear();
    }
    _ring->setVisible(running);
    _stopButton->setVisible(running);
    _infoIcon->setVisible(!running && _state->scanFinished());
    _scanButton->setVisible(!running);
}

void ReceiverScannerView::_placeSelectAll()
{
    if (!_selectAll) {
        return;
    }
    QHeaderView *header = _table->horizontalHeader();
    const int column = ReceiverScannerDataSource::colChkLoc;
    const QSize size = _selectAll->sizeHint();
    // Centres the box in the colChkLoc section: a 24 px box in a 60 px section at viewport x 300
    // gives x = 300 + (60 − 24) / 2 = 318.
    const int x = header->sectionViewportPosition(column) + (header->sectionSize(column) - size.width()) / 2;
    // Mapped from header to view coordinates, because the box is a child of the view.
    const QPoint at = header->mapTo(this, QPoint(x, (header->height() - size.height()) / 2));
    _selectAll->setGeometry(QRect(at, size));
    _selectAll->raise();
}

void ReceiverScannerView::_updateSelectAll()
{
    if (_selectAll) {
        _selectAll->setCheckState(toCheckState(_context.monitor().selectAllState()));
    }
}

void ReceiverScannerView::_selectRow(int index)
{
    // The index is stored even when it is out of range; in that case the grid selection is
    // cleared.
    _state->setSelectedIndex(index);
    // The flag marks this change as made in code, so the selectionChanged handler does not treat
    // it as the user's.
    _applyingSelection = true;
    QItemSelectionModel *selection = _table->selectionModel();
    if (index < 0 || index >= dataSource()->rowCount()) {
        selection->clearSelection();
    } else {
        const QModelIndex cell = dataSource()->index(index, 0);
        selection->setCurrentIndex(cell, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    _applyingSelection = false;
}

void ReceiverScannerView::chooseRow(int index)
{
    log().i(QStringLiteral("chooseRow Index = %1").arg(index));
    _selectRow(index);
    // The row's address is also published as selectedAddress; for an index with no row info, only
    // the grid selection changes.
    if (const std::shared_ptr<RxChannelInfo> info = dataSource()->rowInfo(index)) {
        _context.values().selectedAddress.setValue(info->intAddress());
    }
}

void ReceiverScannerView::_onUserSelection()
{
    if (_mode != ReceiverScannerMode::singleSelect) {
        return;
    }
    // Single selection mode, so the first selected row is the chosen one.
    const QModelIndexList rows = _table->selectionModel()->selectedRows();
    if (rows.isEmpty()) {
        return;
    }
    const int chosen = rows.first().row();
    // The channel the analysis pages work on may not change under a running sweep or recording.
    const int current = _context.values().selectedAddress.value();
    if (current > 0) {
        const auto spectrum = _context.registry().spectrumHolder(current)->peek();
        const auto rfMonitor = _context.registry().rfMonitorHolder(current)->peek();
        // A null value from either holder counts as not running.
        const bool running = (spectrum && spectrum->chartState == SpectrumChartState::running) ||
                             (rfMonitor && rfMonitor->chartState == SpectrumChartState::running);
        if (running) {
            const int row = dataSource()->rowOfAddress(ReceiverTexts::addressText(current));
            // The grid goes back to the current address's row, and the new choice is dropped with
            // a warning.
            _selectRow(row);
            SnackBar::showWarning(this, AppLocalizations::of().msgCannotLeaveWhileAnalysing(), 2000);
            return;
        }
    }
    chooseRow(chosen);
}

void ReceiverScannerView::_onRowSelectChanged(int address, bool selected)
{
    MonitorSelection &monitor = _context.monitor();
    // When sorting by address, the registry rebuilds the list; otherwise the single address is
    // added or removed.
    if (monitor.sortBy() == MonitorSortBy::address) {
        _context.registry().updateSelectedAddressList();
    } else if (selected) {
        monitor.addToAddressList(address);
    } else {
        monitor.removeAddressFromList(address);
    }
}

void ReceiverScannerView::_startScan()
{
    // startScanThen's guard keeps done from running once the view is gone, and the lambda checks
    // its own typed pointer again before calling _onScanEnded.
    QPointer<ReceiverScannerView> guard(this);
    launchDetached(startScanThen(_context.registry(), QPointer<QObject>(this),
                                 [guard](bool finished) {
                                     if (guard) {
                                         guard->_onScanEnded(finished);
                                     }
                                 }),
                   "receiver scan");
}

void ReceiverScannerView::_onScanEnded(bool finished)
{
    // A scan refused because another one runs does not hide the result of an earlier one.
    if (finished) {
        _state->setScanFinished(true);
    }
    // Row 0 is chosen after every scan end, refused or not; with no rows, only the grid selection
    // is cleared.
    chooseRow(0);
    _updateBottomBar();
    if (finished && _context.wireless().getFoundChannelCount() == 0) {
        // Nothing found: say why where a port could not be opened because another program uses
        // it or the user lacks the permission (then also how to get it), or where it is a port
        // the user named.
        QStringList reasons;
        bool permissionDenied = false;
        // A failure is listed only when the port was in use, access was denied, or the user added
        // the port; other failures are left out.
        for (const VokraPortFailure &failure : _context.wireless().lastScanPortFailures()) {
            const bool denied = SerialPorts::isPermissionDenied(failure.reason);
            if (failure.reason.startsWith(QLatin1String("in use")) || denied ||
                _context.wireless().isExtraPort(failure.port)) {
                // Each line reads as the quoted port, the cannot-open text, then the reason.
                reasons << QStringLiteral("'%1' %2 %3")
                               .arg(failure.port, AppLocalizations::of().msgPortCannotOpen(), failure.reason);
                permissionDenied = permissionDenied || denied;
            }
        }
        if (permissionDenied) {
            reasons << AppLocalizations::of().msgPortPermissionHint();
        }
        if (!reasons.isEmpty()) {
            // Longer with the hint: a command to read and copy.
            SnackBar::showWarning(this, reasons.join(QLatin1Char('\n')), permissionDenied ? 10000 : 6000);
        }
    }
}

void ReceiverScannerView::_onHomeTabChanged(int previous, int current)
{
    // Switching to tab 1 force-stops all monitoring.
    if (current == 1) {
        _context.registry().forceStopAllMonitoring();
    }
    // Leaving tab 0 while the wireless system scans stops the scan and tells the user.
    if (previous == 0 && _context.wireless().isScanning()) {
        _context.registry().stopScan();
        SnackBar::showMessage(this, AppLocalizations::of().msgDeviceScanStopped(), 1000);
    }
}

void ReceiverScannerView::_onLinkError(const VokraError &error)
{
    log().w(QStringLiteral("link error %1: %2").arg(error.code).arg(error.message));
    // A running scan is stopped first, then every channel is cleared.
    if (_context.wireless().isScanning()) {
        _context.registry().stopScan();
    }
    _context.registry().clearAllChannels();
    // For code 1, a message X becomes 'X' followed by the port-removed text; other codes show the
    // message alone.
    const QString text = error.code == 1 ? QStringLiteral("'") + error.message + QStringLiteral("' ") +
                                               AppLocalizations::of().msgPortWasRemoved()
                                         : error.message;
    SnackBar::showWarning(this, text, 3000);
    // The bar is refreshed because a stopped scan changes what it shows.
    _updateBottomBar();
}

} // namespace airdeck
