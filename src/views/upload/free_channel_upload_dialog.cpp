/*
 * Shows a modal report of a free-channel analysis and drives its upload to receivers. The table
 * model filters the analysed channels by the dBµV threshold and can sort them by level; the dialog
 * rebuilds the table in _refresh from the spectrum state's live report, falling back to the report
 * it was opened with. Pressing Upload sets _uploading and starts the runPlan coroutine, which asks
 * the spectrum state for a plan and hands it to _showPlan; that opens an UploadPlanDialog, and
 * when it finishes _uploadFinished clears the flag. Rows with an assigned address get a "Check"
 * countdown button that blinks that receiver, gated by the context's shared busy address. Closing
 * stops the plan dialog and the report upload, and marks the dialog closed for pending coroutines.
 */
#include "views/upload/free_channel_upload_dialog.h"

#include "l10n/app_localizations.h"
#include "platform/async_task.h"
#include "protocol/receiver_texts.h"
#include "state/analysis_files.h"
#include "state/app_context.h"
#include "state/app_values.h"
#include "state/spectrum_state.h"
#include "state/state_registry.h"
#include "uikit/button_factory.h"
#include "uikit/circular_button.h"
#include "uikit/countdown_button.h"
#include "uikit/kit_style.h"
#include "uikit/snack_bar.h"
#include "uikit/theme.h"
#include "views/upload/upload_plan_dialog.h"
#include "views/widgets/export_file_dialog.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace airdeck {

namespace {

const QColor kDialogBackground = QColor::fromRgba(0xFF2B3133);
const QColor kHeaderColor = QColor::fromRgba(0xFF3B494E);
// Used by paintEvent; with the translucent window background, the area outside this rounded shape
// stays see-through.
constexpr qreal kCornerRadius = 16;
constexpr int kPadding = 16;
constexpr int kCheckButtonLeft = 52; // the "Check" button starts after the address and its mark

// Reads the plan of an upload 100 ms after the press, unless the dialog has been closed
// meanwhile, and hands it to the dialog (if it is still there). Nothing is written here.
QCoro::Task<void> runPlan(QPointer<FreeChannelUploadDialog> dialog, std::shared_ptr<SpectrumState> spectrum,
                          AnalyzedChannelList channels, int sqLevel, int delayMs)
{
    // The dialog is checked only after the delay, so a close during the wait cancels the plan
    // read.
    co_await sleepMs(delayMs);
    if (!dialog || dialog->isClosed()) {
        if (dialog) {
            // A closed dialog that still exists must clear _uploading itself, because _showPlan
            // will never be reached.
            dialog->_uploadFinished();
        }
        co_return;
    }
    // The channel list is taken by value, so later rebuilds of the dialog's _shown list don't
    // change what is planned; the dialog may be destroyed while this await runs, hence the check
    // below.
    std::shared_ptr<UploadPlan> plan = co_await spectrum->planUpload(std::move(channels), sqLevel);
    if (dialog) {
        // _showPlan also handles a null plan or a dialog closed meanwhile by ending the upload.
        dialog->_showPlan(std::move(plan));
    }
}

// "Save…": the file dialog, then the report as it is when the user confirms.
QCoro::Task<void> saveReportFlow(QPointer<FreeChannelUploadDialog> dialog, AppContext &context, int address, int group)
{
    const AppLocalizations &t = AppLocalizations::of();
    ExportRequest request{t.saveReportTitle(),
                          QStringLiteral("analysis-%1-group-%2.csv")
                              .arg(ReceiverTexts::addressText(address), ReceiverTexts::addressText(group)),
                          {t.reportFilterCsv(), t.reportFilterJson()},
                          QString()};
    // The dialog pointer may be null here, so the file dialog has no parent in that case.
    const std::optional<ExportAnswer> answer = co_await askExportPath(dialog.data(), context, request);
    // Ends on a cancelled file dialog, or when the upload dialog was destroyed while the file
    // dialog was open.
    if (!answer || !dialog) {
        co_return;
    }
    QString path = answer->path;
    const QString suffix = QFileInfo(path).suffix().toLower();
    // The suffix test ignores case, so "report.CSV" is kept as is; "report.txt" with the second
    // filter (index 1) becomes "report.txt.json", and with any other filter "report.txt.csv".
    if (suffix != QLatin1String("csv") && suffix != QLatin1String("json")) {
        path += answer->filterIndex == 1 ? QStringLiteral(".json") : QStringLiteral(".csv");
    }
    QString error;
    // saveReport reads the report at confirmation time, so an upload that ran while the file
    // dialog was open is included.
    if (dialog->saveReport(path, &error)) {
        SnackBar::showMessage(dialog, QFileInfo(path).fileName() + QLatin1Char(' ') + t.msgSavedSuccessfully(), 3000);
    } else {
        SnackBar::showWarning(dialog, error, 6000);
    }
}

// Holds the busy address for the length of a receiver's location blink.
// The busy value goes with its context, which may end during the blink.
QCoro::Task<void> runCheckLocation(QPointer<ObservableInt> busyAddress, int address,
                                   std::shared_ptr<ChannelState> state)
{
    // A non-zero busy address makes every open dialog remove the press action of its check
    // buttons, through the changed signal connected in the constructor.
    busyAddress->setValue(address);
    co_await state->checkLocation();
    if (busyAddress) {
        // Resetting to 0 gives the check buttons their press actions back.
        busyAddress->setValue(0);
    }
}

// The toggles are checkable but not auto-exclusive; clicking a checked one would uncheck it, and
// _refresh sets both checked states back from _sortByLevel.
QPushButton *makeSortToggle(const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setCheckable(true);
    button->setAutoExclusive(false);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::TabFocus);
    button->setFont(KitStyle::font(14, QFont::Medium));
    button->setFixedHeight(30);
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: 1px solid %1;"
                                         " border-radius: 6px; padding: 2px 10px; }"
                                         "QPushButton:checked { color: %2; background: %1; }")
                              .arg(Theme::primary().name(), Theme::onPrimaryContainer().name()));
    return button;
}

} // namespace

// ---- Rules -------------------------------------------------------------------------------------

QString uploadGroupAndChannelText(int group, int channel)
{
    return ReceiverTexts::addressText(group) + QLatin1Char('-') + ReceiverTexts::addressText(channel);
}

int uploadLevelDbm(double strengthDbuv)
{
    // Converts dBµV to dBm by subtracting 107 and truncating toward zero: 20.6 gives -86.4 and
    // then -86, and 110.5 gives 3.5 and then 3.
    return int(std::trunc(strengthDbuv - 107.0));
}

AnalyzedChannelList uploadShownChannels(const AnalyzedChannelList &channels, double thresholdDbuv, bool sortByLevel)
{
    // Null entries and channels not free at the threshold are dropped; the rest keep the input
    // order unless sorted by level.
    AnalyzedChannelList shown;
    for (const auto &entry : channels) {
        if (entry && entry->isFreeAt(thresholdDbuv)) {
            shown << entry;
        }
    }
    if (sortByLevel) {
        // Ascending by strength, ties broken by channel number, so equal levels still come out in
        // a fixed order.
        std::stable_sort(shown.begin(), shown.end(), [](const auto &a, const auto &b) {
            if (a->strength != b->strength) {
                return a->strength < b->strength;
            }
            return a->channel < b->channel;
        });
    }
    return shown;
}

QString uploadStatusText(double uploadProgress)
{
    // Progress at or above 1 means completed, anything between 0 and 1 means uploading, and 0 or
    // less gives an empty status.
    if (uploadProgress >= 1) {
        return AppLocalizations::of().msgUploadCompleted();
    }
    if (uploadProgress > 0) {
        return AppLocalizations::of().msgUploading();
    }
    return {};
}

// ---- FreeChannelUploadDataSource ---------------------------------------------------------------

FreeChannelUploadDataSource::FreeChannelUploadDataSource(std::shared_ptr<AnalysisReport> report, QObject *parent)
    : QAbstractTableModel(parent), _report(std::move(report)), _checkText(AppLocalizations::of().btnCheck())
{}

QString FreeChannelUploadDataSource::columnKey(int column)
{
    // Gives a fixed key for each known column and an empty string for any other index.
    switch (column) {
    case ColGrAndCh:
        return QStringLiteral("ColGrAndCh");
    case ColFreq:
        return QStringLiteral("ColFreq");
    case Strength:
        return QStringLiteral("Strength");
    case ColAdd:
        return QStringLiteral("ColAdd");
    default:
        return {};
    }
}

AnalyzedChannelList FreeChannelUploadDataSource::buildDataRow(const AnalyzedChannelList &channels, double thresholdDbuv,
                                                              bool sortByLevel)
{
    AnalyzedChannelList shown = uploadShownChannels(channels, thresholdDbuv, sortByLevel);
    // The list holds the same entries in the same order: the cells are repainted with dataChanged
    // instead of a model reset, because assigned addresses and outcomes can change in place.
    if (shown == _rows) {
        if (!_rows.isEmpty()) {
            // An empty list has no valid index range to report, so nothing is emitted.
            Q_EMIT dataChanged(index(0, 0), index(int(_rows.size()) - 1, ColumnCount - 1));
        }
    } else {
        // A reset also makes the view drop the index widgets of the old rows, which _refresh
        // accounts for.
        beginResetModel();
        _rows = shown;
        endResetModel();
    }
    return shown;
}

QString FreeChannelUploadDataSource::cellText(int row, int column) const
{
    // Out-of-range rows give an empty text instead of failing.
    if (row < 0 || row >= _rows.size()) {
        return {};
    }
    const AnalyzedChannelInfo &entry = *_rows[row];
    switch (column) {
    case ColGrAndCh:
        // Without a report the group part is built from 0.
        return uploadGroupAndChannelText(_report ? _report->group : 0, entry.channel);
    case ColFreq:
        return ReceiverTexts::mhzText(entry.frequency);
    case Strength:
        return QString::number(uploadLevelDbm(entry.strength));
    case ColAdd:
        // Unassigned rows (address below 1) show no text and get no check button.
        if (entry.assignedAddress < 1) {
            return {};
        }
        // The address is followed by a written or failed mark when the upload reached an outcome,
        // and stands alone otherwise.
        return ReceiverTexts::addressText(entry.assignedAddress) +
               (entry.uploadOutcome == UploadOutcome::written  ? AppLocalizations::of().uploadWrittenMark()
                : entry.uploadOutcome == UploadOutcome::failed ? AppLocalizations::of().uploadFailedMark()
                                                               : QString());
    default:
        return {};
    }
}

int FreeChannelUploadDataSource::rowCount(const QModelIndex &parent) const
{
    // A flat table: only the invisible root has rows.
    return parent.isValid() ? 0 : int(_rows.size());
}

int FreeChannelUploadDataSource::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant FreeChannelUploadDataSource::data(const QModelIndex &index, int role) const
{
    if (!index.isValid()) {
        return {};
    }
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return cellText(index.row(), index.column());
    case Qt::TextAlignmentRole:
        // The address column is left-aligned so its text sits before the check button placed
        // kCheckButtonLeft pixels in; other columns are centred.
        return int((index.column() == ColAdd ? Qt::AlignLeft : Qt::AlignHCenter) | Qt::AlignVCenter);
    case Qt::BackgroundRole:
        // Only odd rows get the shade; even rows fall back to the view's transparent background.
        return index.row() % 2 == 1 ? QVariant(QColor::fromRgba(kOddRowShade)) : QVariant();
    case Qt::ForegroundRole:
        return Theme::onSurface();
    default:
        return {};
    }
}

QVariant FreeChannelUploadDataSource::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Only horizontal display texts are localized here; every other role or orientation goes to
    // the base class.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    const AppLocalizations &t = AppLocalizations::of();
    switch (section) {
    case ColGrAndCh:
        return t.colGroupAndChannel();
    case ColFreq:
        return t.colFrequency();
    case Strength:
        return t.colLevelDbm();
    case ColAdd:
        return t.colAssignedAddress();
    default:
        return {};
    }
}

Qt::ItemFlags FreeChannelUploadDataSource::flags(const QModelIndex &index) const
{
    // Cells are enabled but neither selectable nor editable.
    return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
}

// ---- FreeChannelUploadDialog -------------------------------------------------------------------

FreeChannelUploadDialog *FreeChannelUploadDialog::show(QWidget *parent, AppContext &context,
                                                       const std::shared_ptr<AnalysisReport> &report,
                                                       double thresholdDbuv)
{
    // Without a report no dialog is created and the caller gets nullptr.
    if (!report) {
        return nullptr;
    }
    // The assignments of an earlier upload stay: the report shows where its channels went.
    auto *dialog = new FreeChannelUploadDialog(context, report, thresholdDbuv, parent);
    // The dialog deletes itself when closed, so the returned pointer dangles afterwards; the
    // coroutines hold it through QPointer for that reason.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::ApplicationModal);
    // Qualified because the static show of this class hides QDialog::show.
    dialog->QDialog::show();
    return dialog;
}

FreeChannelUploadDialog::FreeChannelUploadDialog(AppContext &context, std::shared_ptr<AnalysisReport> report,
                                                 double thresholdDbuv, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), _context(context), _report(std::move(report)),
      _threshold(thresholdDbuv), _dataSource(new FreeChannelUploadDataSource(_report, this))
{
    const AppLocalizations &t = AppLocalizations::of();
    setObjectName(QStringLiteral("freeChannelUploadDialog"));
    setWindowTitle(t.freeChannelAnalysisReport());
    setAccessibleName(t.freeChannelAnalysisReport());
    setModal(true);
    // Lets the rounded shape drawn in paintEvent show through at the corners.
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedWidth(kWidth);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 12, 0, kPadding);
    column->setSpacing(10);

    auto *titleRow = new QHBoxLayout();
    titleRow->setContentsMargins(kPadding, 0, 10, 0);
    _title = new QLabel(t.freeChannelAnalysisReport(), this);
    _title->setObjectName(QStringLiteral("uploadTitle"));
    _title->setFont(KitStyle::font(20, QFont::Medium));
    titleRow->addWidget(_title, 1);
    // The close button takes the same path as Escape, through _close.
    _closeButton = new CircularButton([this] { _close(); }, this);
    _closeButton->setObjectName(QStringLiteral("uploadCloseButton"));
    titleRow->addWidget(_closeButton);
    column->addLayout(titleRow);

    _table = new QTableView(this);
    _table->setObjectName(QStringLiteral("uploadTable"));
    _table->setAccessibleName(t.freeChannelAnalysisReport());
    _table->setModel(_dataSource);
    _table->setSelectionMode(QAbstractItemView::NoSelection);
    _table->setFocusPolicy(Qt::NoFocus);
    _table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _table->setShowGrid(false);
    _table->setFrameShape(QFrame::NoFrame);
    _table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    _table->verticalHeader()->hide();
    _table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    _table->verticalHeader()->setDefaultSectionSize(FreeChannelUploadDataSource::kRowHeight);
    QHeaderView *header = _table->horizontalHeader();
    header->setFixedHeight(FreeChannelUploadDataSource::kRowHeight);
    header->setSectionResizeMode(QHeaderView::Fixed);
    header->setHighlightSections(false);
    for (int c = 0; c < FreeChannelUploadDataSource::ColumnCount; ++c) {
        header->resizeSection(c, FreeChannelUploadDataSource::kColumnWidths[c]);
    }
    // The last column takes any width left over after the fixed column widths.
    header->setStretchLastSection(true);
    _table->setFont(KitStyle::font(15));
    _table->setStyleSheet(QStringLiteral("QTableView { background: transparent; color: %1; border: none; }"
                                         "QHeaderView::section { background: %2; color: %1; border: none;"
                                         " font-weight: 600; padding: 0 6px; }")
                              .arg(Theme::onSurface().name(), kHeaderColor.name()) +
                          Theme::scrollBarStyleSheet());
    column->addWidget(_table, 1);

    auto *sqRow = new QHBoxLayout();
    sqRow->setContentsMargins(kPadding, 0, kPadding, 0);
    sqRow->setSpacing(8);
    _squelch = new QLabel(this);
    _squelch->setObjectName(QStringLiteral("uploadSquelch"));
    _squelch->setFont(KitStyle::font(15));
    sqRow->addWidget(_squelch);
    sqRow->addStretch(1);
    _sortLabel = new QLabel(t.sortBy(), this);
    _sortLabel->setFont(KitStyle::font(15));
    sqRow->addWidget(_sortLabel);
    _sortByChannelButton = makeSortToggle(t.colGroupAndChannel(), this);
    _sortByChannelButton->setObjectName(QStringLiteral("uploadSortByChannel"));
    _sortByLevelButton = makeSortToggle(t.sortByLevel(), this);
    _sortByLevelButton->setObjectName(QStringLiteral("uploadSortByLevel"));
    // The clicks only set the sort mode; _refresh then rebuilds the rows and fixes the checked
    // states.
    connect(_sortByChannelButton, &QPushButton::clicked, this, [this] { _setSortByLevel(false); });
    connect(_sortByLevelButton, &QPushButton::clicked, this, [this] { _setSortByLevel(true); });
    sqRow->addWidget(_sortByChannelButton);
    sqRow->addWidget(_sortByLevelButton);
    column->addLayout(sqRow);

    auto *uploadRow = new QHBoxLayout();
    uploadRow->setContentsMargins(kPadding, 0, kPadding, 0);
    _status = new QLabel(this);
    _status->setObjectName(QStringLiteral("uploadStatus"));
    _status->setFont(KitStyle::font(15));
    uploadRow->addWidget(_status, 1);
    _saveButton = ButtonFactory::buildOutlinedButton(this, t.btnSaveReport(), QString(), [this] { _save(); });
    _saveButton->setObjectName(QStringLiteral("uploadSaveButton"));
    _saveButton->setAccessibleName(t.btnSaveReport());
    uploadRow->addWidget(_saveButton);
    _uploadButton =
        ButtonFactory::buildFilledButton(this, t.btnUpload(), QSize(110, 34), QString(), [this] { _upload(); });
    _uploadButton->setObjectName(QStringLiteral("uploadButton"));
    _uploadButton->setAccessibleName(t.btnUpload());
    _closeButton->setAccessibleName(t.btnClose());
    _table->setAccessibleName(t.freeChannelAnalysisReport());
    _sortByChannelButton->setAccessibleName(t.colGroupAndChannel());
    _sortByLevelButton->setAccessibleName(t.sortByLevel());
    uploadRow->addWidget(_uploadButton);
    column->addLayout(uploadRow);

    // A change of the shared busy address re-gates the press actions of all check buttons.
    connect(&_context.values().busyAddress, &ObservableInt::changed, this, [this] { _syncCheckButtons(); });

    _dataSource->setCheckButtonText(t.btnCheck());
    const auto spectrum = _spectrum();
    // The channel state of the analysing receiver supplies the squelch level; with no report,
    // address 0 is looked up and the holder may be null.
    if (const auto holder = _context.registry().channelHolder(_report ? _report->address : 0)) {
        _channelBinding.bind(holder->read());
    }
    // Bound last, after every widget exists; _refresh returns early while _table is still unset.
    _spectrumBinding.bind(spectrum); // builds
}

FreeChannelUploadDialog::~FreeChannelUploadDialog() = default;

std::shared_ptr<SpectrumState> FreeChannelUploadDialog::_spectrum() const
{
    // A missing report or an address below 1 means no spectrum state to follow.
    if (!_report || _report->address < 1) {
        return nullptr;
    }
    return _context.registry().spectrumHolder(_report->address)->read();
}

QString FreeChannelUploadDialog::statusText() const
{
    return _status->text();
}

CountdownButton *FreeChannelUploadDialog::checkButton(int row) const
{
    if (row < 0 || row >= _checkButtons.size()) {
        return nullptr;
    }
    // The button pointer is null when no button was built for that row or it has been deleted.
    return _checkButtons[row].second.data();
}

void FreeChannelUploadDialog::_refresh()
{
    if (!_table || !_report) {
        return; // still being constructed, or nothing to show
    }
    const std::shared_ptr<SpectrumState> spectrum = _spectrumBinding.lock();

    // The squelch level to upload: the analysing receiver's, when it is known.
    if (const auto channel = _channelBinding.lock(); channel && channel->sqLevel >= 0) {
        _sqLevel = channel->sqLevel;
    }
    _squelch->setText(AppLocalizations::of().squelchEquals() + QString::number(_sqLevel));

    // The spectrum state's report is the live one (the upload writes into it).
    const std::shared_ptr<AnalysisReport> report =
        spectrum && spectrum->analysisReport ? spectrum->analysisReport : _report;
    _dataSource->setReport(report);
    // The row list before the rebuild tells whether the model was reset.
    const AnalyzedChannelList before = _dataSource->rows();
    _shown = _dataSource->buildDataRow(report->analyzedChannels, _threshold, _sortByLevel);
    if (_shown != before) {
        _checkButtons.clear(); // the table dropped its cell widgets with the old rows
    }
    // Rows added by the resize start as an address of 0 with no button, so unassigned rows are
    // then skipped by _syncAddressCells.
    _checkButtons.resize(_shown.size());
    _syncAddressCells();

    // Between the upload press and the plan dialog, while the spectrum state is not yet uploading,
    // the status says the receivers are being read.
    if (_uploading && !_planDialog && spectrum && spectrum->analysisState != FreeChannelAnalysisState::uploading) {
        _status->setText(AppLocalizations::of().msgReadingReceivers());
    } else {
        _status->setText(uploadStatusText(spectrum ? spectrum->uploadProgress : 0));
    }
    // The upload action is removed while uploading, so repeated presses do nothing.
    _uploadButton->setAction(_uploading ? ActionButton::Action() : ActionButton::Action([this] { _upload(); }));
    _sortByChannelButton->setChecked(!_sortByLevel);
    _sortByLevelButton->setChecked(_sortByLevel);

    // As high as the rows need, at most kMaxHeight.
    const int rowsHeight = FreeChannelUploadDataSource::kRowHeight * (1 + int(_shown.size())) + 2;
    _table->setFixedHeight(rowsHeight);
    // When the dialog would be taller than kMaxHeight, the table is shrunk by the excess and its
    // rows scroll per pixel.
    const int excess = sizeHint().height() - kMaxHeight;
    if (excess > 0) {
        _table->setFixedHeight(rowsHeight - excess);
    }
    adjustSize();
}

void FreeChannelUploadDialog::_syncAddressCells()
{
    const auto shown = _dataSource->rows();
    for (int row = 0; row < shown.size(); ++row) {
        const int assigned = shown[row]->assignedAddress;
        auto &[shownFor, button] = _checkButtons[row];
        // A row is left alone when its address is unchanged and it either needs no button or its
        // button still exists; a deleted button is rebuilt.
        if (assigned == shownFor && (assigned < 1 || button)) {
            continue;
        }
        const QModelIndex cell = _dataSource->index(row, FreeChannelUploadDataSource::ColAdd);
        if (assigned < 1) {
            // Removing the index widget lets the model's text show alone in the cell.
            _table->setIndexWidget(cell, nullptr);
            button = nullptr;
        } else {
            // The holder is parented to the table by setIndexWidget, which replaces any earlier
            // widget in that cell.
            auto *holder = new QWidget();
            auto *line = new QHBoxLayout(holder);
            // The left margin places the button after the address text and its outcome mark.
            line->setContentsMargins(kCheckButtonLeft, 0, 0, 0);
            button = new CountdownButton(_dataSource->checkButtonText(), kCheckSeconds, {}, holder);
            button->setObjectName(QStringLiteral("uploadCheckButton"));
            button->setAccessibleName(_dataSource->checkButtonText() + QLatin1Char(' ') +
                                      ReceiverTexts::addressText(assigned));
            button->setTickIntervalMs(_checkTickMs);
            line->addWidget(button, 0, Qt::AlignVCenter);
            line->addStretch(1);
            _table->setIndexWidget(cell, holder);
        }
        shownFor = assigned;
    }
    _syncCheckButtons();
}

void FreeChannelUploadDialog::_syncCheckButtons()
{
    // While any receiver is blinking, every check button loses its press action.
    const bool busy = _context.values().busyAddress.value() != 0;
    for (auto &[address, button] : _checkButtons) {
        if (!button) {
            continue;
        }
        if (busy) {
            button->setOnPressed({});
        } else {
            const int assigned = address;
            // The address is captured by value so the action keeps the address the button was
            // built for.
            button->setOnPressed([this, assigned] { _checkLocation(assigned); });
        }
    }
}

void FreeChannelUploadDialog::_checkLocation(int assignedAddress)
{
    const auto holder = _context.registry().channelHolder(assignedAddress);
    // An unknown receiver or an address below 1 leaves only the button's countdown.
    if (!holder || assignedAddress < 1) {
        return; // nothing beyond the button's countdown
    }
    // Detached so the blink outlives this dialog; the busy address is reset when the blink ends.
    launchDetached(runCheckLocation(&_context.values().busyAddress, assignedAddress, holder->read()), "check location");
}

void FreeChannelUploadDialog::_upload()
{
    // Guards against a second upload while one is being planned or shown.
    if (_uploading) {
        return;
    }
    const auto spectrum = _spectrumBinding.lock();
    if (!spectrum) {
        return;
    }
    // Set before _refresh so the status shows the reading message and the upload action is
    // cleared.
    _uploading = true;
    _uploadButton->setAction({});
    _refresh();
    // The rows as currently shown and sorted are planned, with the current squelch level.
    launchDetached(runPlan(QPointer<FreeChannelUploadDialog>(this), spectrum, _shown, _sqLevel, _uploadDelayMs),
                   "upload plan");
}

void FreeChannelUploadDialog::_showPlan(std::shared_ptr<UploadPlan> plan)
{
    const auto spectrum = _spectrumBinding.lock();
    // With no plan, no spectrum state or a closed dialog, the upload ends without opening
    // anything.
    if (!plan || !spectrum || _closed) {
        _uploadFinished();
        return;
    }
    auto *dialog = new UploadPlanDialog(_context, spectrum, std::move(plan), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // _refresh uses this to choose the status text, and _close to stop the plan dialog.
    _planDialog = dialog;
    // Runs on accept or reject alike, so the upload flag is always cleared when the plan dialog
    // ends.
    connect(dialog, &QDialog::finished, this, [this] {
        _planDialog = nullptr;
        _uploadFinished();
    });
    // open() makes the plan dialog modal to this dialog only.
    dialog->open();
    _refresh();
}

void FreeChannelUploadDialog::_uploadFinished()
{
    _uploading = false;
    _refresh();
}

void FreeChannelUploadDialog::_save()
{
    // Without a report, address and group 0 go into the default file name.
    launchDetached(saveReportFlow(QPointer<FreeChannelUploadDialog>(this), _context, _report ? _report->address : 0,
                                  _report ? _report->group : 0),
                   "save analysis report");
}

bool FreeChannelUploadDialog::saveReport(const QString &path, QString *error) const
{
    const auto spectrum = _spectrumBinding.lock();
    // Same choice as _refresh: the live report from the spectrum state wins over the one the
    // dialog was opened with.
    const std::shared_ptr<AnalysisReport> report =
        spectrum && spectrum->analysisReport ? spectrum->analysisReport : _report;
    if (!report) {
        if (error) {
            *error = AppLocalizations::of().msgNothingToExport();
        }
        return false;
    }
    // The squelch level and threshold used in the dialog are written with the report.
    return AnalysisReportFile::write(path, *report, AnalysisReportFile::Context{_sqLevel, _threshold}, error);
}

void FreeChannelUploadDialog::_close()
{
    // Rejecting the plan dialog first also runs its finished handler, clearing _uploading before
    // the report upload is stopped.
    if (_planDialog) {
        _planDialog->reject(); // stops its writes
    }
    if (const auto spectrum = _spectrumBinding.lock()) {
        spectrum->stopUploadReport();
    }
    // Pending coroutines see this flag through isClosed and end without opening a plan.
    _closed = true;
    // The base reject is called directly; calling this class's reject would re-enter _close.
    QDialog::reject();
}

void FreeChannelUploadDialog::reject()
{
    // Escape closes the dialog like its close button: a running upload stops.
    _close();
}

void FreeChannelUploadDialog::_setSortByLevel(bool byLevel)
{
    _sortByLevel = byLevel;
    _refresh();
}

// The background is drawn as a rounded rectangle only; the child widgets draw themselves on top.
void FreeChannelUploadDialog::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    p.fillPath(shape, kDialogBackground);
}

} // namespace airdeck
