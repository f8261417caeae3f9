/*
 * Shows an upload plan as a table with one row per receiver, lets the user choose which receivers
 * to write, then writes them and reports each outcome. UploadPlanModel wraps the plan that the
 * dialog shares with the write coroutine, and the dialog keeps a tick box per row in the write
 * column and, once done, a QAV button per written row. Ticking goes through
 * UploadPlanModel::setTicked, which changes the plan and emits ticksChanged, and the dialog
 * answers with _sync to redraw everything. write() sets _writing and marks the model started
 * before it launches runPlanUpload; when that returns, _writeFinished sets _done. Closing while
 * _writing asks the spectrum to stop the upload.
 */
#include "views/upload/upload_plan_dialog.h"

#include "l10n/app_localizations.h"
#include "platform/async_task.h"
#include "protocol/receiver_texts.h"
#include "state/app_context.h"
#include "state/app_values.h"
#include "state/channel_state.h"
#include "state/spectrum_state.h"
#include "state/state_registry.h"
#include "uikit/button_factory.h"
#include "uikit/circular_button.h"
#include "uikit/kit_style.h"
#include "uikit/theme.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTableView>
#include <QVBoxLayout>

namespace airdeck {

namespace {

const QColor kDialogBackground = QColor::fromRgba(0xFF2B3133);
const QColor kHeaderColor = QColor::fromRgba(0xFF3B494E);
// The same faint dark shade the report table gives its odd rows, so both tables look alike.
constexpr quint32 kOddRowShade = 0x20000000;
constexpr QRgb kWrittenColor = 0xFF81C995;
constexpr QRgb kFailedColor = 0xFFFFB4AB;
constexpr QRgb kMutedColor = 0xFF9AA0A6;
constexpr qreal kCornerRadius = 16;
constexpr int kPadding = 16;
constexpr int kTableMargin = 8; // beside the table, inside the rounded corners

// Writes the plan and lets the dialog know when it is over (if it is still there).
QCoro::Task<void> runPlanUpload(QPointer<UploadPlanDialog> dialog, std::shared_ptr<SpectrumState> spectrum,
                                std::shared_ptr<UploadPlan> plan)
{
    // The dialog can be destroyed while the plan is being written. The QPointer then reads null,
    // so _writeFinished is only called on a dialog that still exists.
    co_await spectrum->uploadPlan(std::move(plan));
    if (dialog) {
        dialog->_writeFinished();
    }
}

QString groupChannelText(int group, int channel)
{
    return ReceiverTexts::addressText(group) + QLatin1Char('-') + ReceiverTexts::addressText(channel);
}

} // namespace

// ---- Rules ---------------------------------------------------------------------------------

QString uploadTuningText(bool userFrequency, int group, int channel, double frequencyMHz)
{
    const AppLocalizations &t = AppLocalizations::of();
    // A row tuned to a user frequency, or with no group (group below 1), shows the user-frequency
    // label instead of a group-channel pair. For example, group 0 and channel 5 gives that label,
    // two spaces, the MHz text and the unit.
    const QString where = userFrequency || group < 1 ? t.uploadUserFrequency() : groupChannelText(group, channel);
    return where + QStringLiteral("  ") + ReceiverTexts::mhzText(frequencyMHz) + t.unitMhz();
}

// Once the upload has started and a row has an outcome, the outcome decides the text; a skipped
// row that is locked still reads "locked". Otherwise the planned state decides, in this order:
// locked, not ticked, no channel assigned, then writing or will-be-written. For example, a ticked
// row with no assignment before the start reads "no channel left".
QString uploadRowStatusText(const UploadPlanRow &row, bool uploadStarted)
{
    const AppLocalizations &t = AppLocalizations::of();
    if (uploadStarted && row.outcome != UploadOutcome::none) {
        switch (row.outcome) {
        case UploadOutcome::written:
            return t.uploadWritten();
        case UploadOutcome::failed:
            return t.uploadFailed();
        case UploadOutcome::skipped:
            return row.locked ? t.uploadLocked() : t.uploadSkipped();
        case UploadOutcome::none:
            break;
        }
    }
    if (row.locked) {
        return t.uploadLocked();
    }
    if (!row.ticked) {
        return t.uploadNotWritten();
    }
    if (!row.assignment) {
        return t.uploadNoChannelLeft();
    }
    return uploadStarted ? t.uploadWriting() : t.uploadWillBeWritten();
}

// ---- UploadPlanModel -----------------------------------------------------------------------

UploadPlanModel::UploadPlanModel(std::shared_ptr<UploadPlan> plan, QObject *parent)
    : QAbstractTableModel(parent), _plan(std::move(plan))
{}

// The result column's text and colours depend on _started, so every cell is refreshed.
void UploadPlanModel::setUploadStarted(bool started)
{
    _started = started;
    refresh();
}

void UploadPlanModel::refresh()
{
    // An empty plan emits nothing, because index(-1, …) would not be a valid range.
    if (rowCount() > 0) {
        Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
    }
}

QString UploadPlanModel::cellText(int row, int column) const
{
    if (!_plan || row < 0 || row >= int(_plan->rows.size())) {
        return {};
    }
    const UploadPlanRow &r = _plan->rows[size_t(row)];
    switch (column) {
    case ColAddress:
        return ReceiverTexts::addressText(r.address);
    case ColName:
        return r.name;
    case ColModel:
        return modelLabel(r.model);
    case ColNow:
        return uploadTuningText(r.userFrequency, r.group, r.channel, r.frequency);
    case ColNew:
        // The new tuning always uses the plan's group, never the row's, and is never a user
        // frequency. A row without an assignment shows an em dash.
        return r.assignment ? uploadTuningText(false, _plan->group, r.assignment->channel, r.assignment->frequency)
                            : QStringLiteral("\u2014");
    case ColResult:
        return uploadRowStatusText(r, _started);
    default:
        return {};
    }
}

int UploadPlanModel::rowCount(const QModelIndex &parent) const
{
    // The model is flat: child indexes and a missing plan both give zero rows.
    return parent.isValid() || !_plan ? 0 : int(_plan->rows.size());
}

int UploadPlanModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant UploadPlanModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || !_plan || index.row() >= int(_plan->rows.size())) {
        return {};
    }
    const UploadPlanRow &r = _plan->rows[size_t(index.row())];
    const AppLocalizations &t = AppLocalizations::of();
    switch (role) {
    case Qt::DisplayRole:
        return cellText(index.row(), index.column());
    case Qt::AccessibleTextRole:
        // The write column has no display text (cellText returns empty for it), so screen readers
        // get the prefix plus the receiver's address instead.
        if (index.column() == ColWrite) {
            return t.a11yUploadWritePrefix() + ReceiverTexts::addressText(r.address);
        }
        return cellText(index.row(), index.column());
    case Qt::ToolTipRole:
        // A row's note appears only as a tooltip on the result column.
        return index.column() == ColResult && !r.note.isEmpty() ? QVariant(r.note) : QVariant();
    case Qt::TextAlignmentRole:
        return int((index.column() == ColName || index.column() == ColResult ? Qt::AlignLeft : Qt::AlignHCenter) |
                   Qt::AlignVCenter);
    case Qt::BackgroundRole:
        return index.row() % 2 == 1 ? QVariant(QColor::fromRgba(kOddRowShade)) : QVariant();
    case Qt::ForegroundRole:
        // A written or failed outcome colours only the result cell, and only after the start. Rows
        // that will not be written and have no written or failed outcome are muted in every
        // column. All other cells use the theme's on-surface colour.
        if (index.column() == ColResult && _started && r.outcome == UploadOutcome::written) {
            return QColor::fromRgba(kWrittenColor);
        }
        if (index.column() == ColResult && _started && r.outcome == UploadOutcome::failed) {
            return QColor::fromRgba(kFailedColor);
        }
        if (!r.willWrite() && r.outcome != UploadOutcome::written && r.outcome != UploadOutcome::failed) {
            return QColor::fromRgba(kMutedColor);
        }
        return Theme::onSurface();
    default:
        return {};
    }
}

bool UploadPlanModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    // Only a check-state change in the write column is accepted. flags() never makes cells
    // checkable, so in practice ticks arrive through the tick boxes that call setTicked directly.
    if (!index.isValid() || index.column() != ColWrite || role != Qt::CheckStateRole) {
        return false;
    }
    setTicked(index.row(), value.toInt() == Qt::Checked);
    return true;
}

void UploadPlanModel::setTicked(int row, bool ticked)
{
    // Once the upload has started the ticks are frozen. Out-of-range rows and a missing plan are
    // ignored.
    if (_started || !_plan || row < 0 || row >= int(_plan->rows.size())) {
        return;
    }
    _plan->setTicked(row, ticked);
    refresh(); // the channels move to the ticked rows
    // The dialog answers this signal with _sync, which updates the summary count and the Write
    // button.
    Q_EMIT ticksChanged();
}

QVariant UploadPlanModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    const AppLocalizations &t = AppLocalizations::of();
    switch (section) {
    case ColWrite:
        return t.colUploadWrite();
    case ColAddress:
        return t.colAssignedAddress();
    case ColName:
        return t.colUploadName();
    case ColModel:
        return t.colUploadModel();
    case ColNow:
        return t.colUploadNow();
    case ColNew:
        return t.colUploadNew();
    case ColResult:
        return t.colUploadResult();
    default:
        return {};
    }
}

Qt::ItemFlags UploadPlanModel::flags(const QModelIndex &index) const
{
    // Rows are enabled but neither selectable nor editable; the tick boxes and QAV buttons are
    // separate widgets.
    if (!index.isValid() || !_plan || index.row() >= int(_plan->rows.size())) {
        return Qt::NoItemFlags;
    }
    return Qt::ItemIsEnabled;
}

// ---- UploadPlanDialog ----------------------------------------------------------------------

UploadPlanDialog::UploadPlanDialog(AppContext &context, std::shared_ptr<SpectrumState> spectrum,
                                   std::shared_ptr<UploadPlan> plan, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), _context(context), _plan(std::move(plan)),
      _model(new UploadPlanModel(_plan, this))
{
    const AppLocalizations &t = AppLocalizations::of();
    setObjectName(QStringLiteral("uploadPlanDialog"));
    setWindowTitle(t.uploadPlanTitle());
    setAccessibleName(t.uploadPlanTitle());
    // Together with the frameless hint, a translucent background lets paintEvent draw rounded
    // corners with nothing showing behind them.
    setAttribute(Qt::WA_TranslucentBackground);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 12, 0, kPadding);
    column->setSpacing(10);

    auto *titleRow = new QHBoxLayout();
    titleRow->setContentsMargins(kPadding, 0, 10, 0);
    auto *title = new QLabel(t.uploadPlanTitle(), this);
    title->setFont(KitStyle::font(20, QFont::Medium));
    titleRow->addWidget(title, 1);
    // The close button goes through closeDialog, so closing also stops a running write.
    _closeButton = new CircularButton([this] { closeDialog(); }, this);
    _closeButton->setObjectName(QStringLiteral("uploadPlanClose"));
    _closeButton->setAccessibleName(t.btnClose());
    titleRow->addWidget(_closeButton);
    column->addLayout(titleRow);

    _summary = new QLabel(this);
    _summary->setObjectName(QStringLiteral("uploadPlanSummary"));
    _summary->setFont(KitStyle::font(15));
    _summary->setContentsMargins(kPadding, 0, kPadding, 0);
    _summary->setWordWrap(true);
    column->addWidget(_summary);

    _table = new QTableView(this);
    _table->setObjectName(QStringLiteral("uploadPlanTable"));
    _table->setAccessibleName(t.uploadPlanTitle());
    _table->setModel(_model);
    _table->setSelectionMode(QAbstractItemView::NoSelection);
    _table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _table->setShowGrid(false);
    _table->setFrameShape(QFrame::NoFrame);
    _table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    _table->verticalHeader()->hide();
    _table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    _table->verticalHeader()->setDefaultSectionSize(UploadPlanModel::kRowHeight);
    QHeaderView *header = _table->horizontalHeader();
    header->setFixedHeight(UploadPlanModel::kRowHeight);
    header->setSectionResizeMode(QHeaderView::Fixed);
    header->setHighlightSections(false);
    // The fixed column widths are summed here; the table and the whole dialog take their widths
    // from this sum.
    int width = 0;
    for (int c = 0; c < UploadPlanModel::ColumnCount; ++c) {
        header->resizeSection(c, UploadPlanModel::kColumnWidths[c]);
        width += UploadPlanModel::kColumnWidths[c];
    }
    _table->setFont(KitStyle::font(14));
    _table->setStyleSheet(QStringLiteral("QTableView { background: transparent; color: %1; border: none; }"
                                         "QHeaderView::section { background: %2; color: %1; border: none;"
                                         " font-weight: 600; padding: 0 4px; }")
                              .arg(Theme::onSurface().name(), kHeaderColor.name()) +
                          Theme::scrollBarStyleSheet());
    // The header plus at most ten rows, plus 2 pixels. Three rows give kRowHeight × 4 + 2. Twelve
    // rows give kRowHeight × 11 + 2, and the table scrolls.
    const int rowsHeight = UploadPlanModel::kRowHeight * (1 + std::min(_model->rowCount(), 10)) + 2;
    _table->setFixedSize(width + 2, rowsHeight);
    column->addWidget(_table, 0, Qt::AlignHCenter);
    // The table's width plus a margin on each side, so the table sits inside the rounded corners.
    setFixedWidth(width + 2 + 2 * kTableMargin);

    _passedOver = new QLabel(this);
    _passedOver->setObjectName(QStringLiteral("uploadPlanPassedOver"));
    _passedOver->setFont(KitStyle::font(13));
    _passedOver->setContentsMargins(kPadding, 0, kPadding, 0);
    _passedOver->setWordWrap(true);
    QPalette muted = _passedOver->palette();
    muted.setColor(QPalette::WindowText, QColor::fromRgba(kMutedColor));
    _passedOver->setPalette(muted);
    column->addWidget(_passedOver);

    auto *buttons = new QHBoxLayout();
    buttons->setContentsMargins(kPadding, 0, kPadding, 0);
    _status = new QLabel(this);
    _status->setObjectName(QStringLiteral("uploadPlanStatus"));
    _status->setFont(KitStyle::font(15));
    buttons->addWidget(_status, 1);
    // Cancel also goes through closeDialog. After the write, _sync relabels it "Close".
    _cancelButton = ButtonFactory::buildTextButton(this, t.btnCancel(), 16, [this] { closeDialog(); });
    _cancelButton->setObjectName(QStringLiteral("uploadPlanCancel"));
    _cancelButton->setAccessibleName(t.btnCancel());
    buttons->addWidget(_cancelButton);
    _writeButton =
        ButtonFactory::buildFilledButton(this, t.btnUploadWrite(), QSize(150, 34), QString(), [this] { write(); });
    _writeButton->setObjectName(QStringLiteral("uploadPlanWrite"));
    _writeButton->setAccessibleName(t.btnUploadWrite());
    buttons->addWidget(_writeButton);
    column->addLayout(buttons);

    // The passed-over receivers do not change.
    QStringList passed;
    // Each passed-over receiver is shown as "address (reason)", joined with commas behind one
    // prefix. The label is hidden when there are none.
    for (const auto &[address, reason] : _plan->passedOver) {
        passed << ReceiverTexts::addressText(address) + QStringLiteral(" (") + reason + QLatin1Char(')');
    }
    _passedOver->setText(passed.isEmpty() ? QString() : t.uploadPassedOverPrefix() + passed.join(QStringLiteral(", ")));
    _passedOver->setVisible(!passed.isEmpty());

    // A tick change redraws the summary, the statuses and the Write button.
    connect(_model, &UploadPlanModel::ticksChanged, this, [this] { _sync(); });
    // When a receiver becomes busy or free, the QAV buttons' actions must be switched off or back
    // on.
    connect(&_context.values().busyAddress, &ObservableInt::changed, this, [this] { _syncQavButtons(); });
    _spectrum.bind(spectrum); // syncs
    adjustSize();
}

UploadPlanDialog::~UploadPlanDialog() = default;

KitButton *UploadPlanDialog::qavButton(int row) const
{
    // Null for a row out of range, and also once the button has been removed (the QPointer
    // clears).
    return row >= 0 && row < _qavButtons.size() ? _qavButtons[row].data() : nullptr;
}

QCheckBox *UploadPlanDialog::tickBox(int row) const
{
    return row >= 0 && row < _tickBoxes.size() ? _tickBoxes[row].data() : nullptr;
}

// Creates each row's tick box only once, inside a holder widget placed as the index widget of the
// write column. Later calls only bring the box's state in line with the plan.
void UploadPlanDialog::_syncTickBoxes()
{
    const AppLocalizations &t = AppLocalizations::of();
    const int rows = _model->rowCount();
    _tickBoxes.resize(rows);
    for (int row = 0; row < rows; ++row) {
        const UploadPlanRow &r = _plan->rows[size_t(row)];
        QPointer<QCheckBox> &box = _tickBoxes[row];
        if (!box) {
            auto *holder = new QWidget();
            auto *line = new QHBoxLayout(holder);
            line->setContentsMargins(0, 0, 0, 0);
            box = new QCheckBox(holder);
            box->setObjectName(QStringLiteral("uploadPlanTick"));
            box->setAccessibleName(t.a11yUploadWritePrefix() + ReceiverTexts::addressText(r.address));
            line->addWidget(box, 0, Qt::AlignCenter);
            _table->setIndexWidget(_model->index(row, UploadPlanModel::ColWrite), holder);
            // The captured row index stays valid because the plan's rows are not reordered here.
            connect(box, &QCheckBox::toggled, this, [this, row](bool on) { _model->setTicked(row, on); });
        }
        if (box->isChecked() != r.ticked) {
            // Blocking signals keeps this programmatic change from coming back through setTicked
            // as if the user had ticked the box.
            const QSignalBlocker quiet(box);
            box->setChecked(r.ticked);
        }
        // A locked receiver is never written; after "Write" the ticks are what was written.
        box->setEnabled(!r.locked && !_model->uploadStarted());
    }
}

void UploadPlanDialog::_sync()
{
    const AppLocalizations &t = AppLocalizations::of();
    const int count = _plan->writeCount();
    // The summary gives the group, the squelch level, the number of free channels and the number
    // of receivers that will be written.
    _summary->setText(t.uploadPlanSummary()
                          .arg(ReceiverTexts::addressText(_plan->group))
                          .arg(_plan->sqLevel)
                          .arg(_plan->channels.size())
                          .arg(count));
    _model->refresh();
    const auto spectrum = _spectrum.lock();
    if (_writing && spectrum) {
        // Progress runs from 0 to 1 and is rounded to a whole percent: 0.437 shows as "44 %".
        const int percent = int(std::lround(spectrum->uploadProgress * 100.0));
        _status->setText(t.msgUploading() + QStringLiteral(" %1 %").arg(percent));
    } else if (_done) {
        int written = 0;
        int failed = 0;
        for (const UploadPlanRow &row : _plan->rows) {
            written += row.outcome == UploadOutcome::written ? 1 : 0;
            failed += row.outcome == UploadOutcome::failed ? 1 : 0;
        }
        // Counts outcomes across all rows. Skipped and untouched rows are in neither count.
        _status->setText(t.uploadDoneSummary().arg(written).arg(failed));
    } else {
        _status->clear();
    }
    // After the write the button is hidden. While writing, or with nothing ticked, it stays
    // visible but has an empty action and does nothing.
    _writeButton->setVisible(!_done);
    _writeButton->setAction(!_writing && !_done && count > 0 ? ActionButton::Action([this] { write(); })
                                                             : ActionButton::Action());
    _cancelButton->setLabel(_done ? t.btnClose() : t.btnCancel());
    _cancelButton->setAccessibleName(_done ? t.btnClose() : t.btnCancel());
    _syncTickBoxes();
    _syncQavButtons();
}

// QAV buttons appear only after the write is done, and only on rows whose outcome is written. A
// button is created once and removed if its row stops qualifying.
void UploadPlanDialog::_syncQavButtons()
{
    const AppLocalizations &t = AppLocalizations::of();
    const int rows = _model->rowCount();
    _qavButtons.resize(rows);
    // While any receiver is busy (a non-zero busy address), every QAV button gets an empty action.
    const bool busy = _context.values().busyAddress.value() != 0;
    for (int row = 0; row < rows; ++row) {
        const UploadPlanRow &r = _plan->rows[size_t(row)];
        const bool offered = _done && r.outcome == UploadOutcome::written;
        QPointer<KitButton> &button = _qavButtons[row];
        if (offered && !button) {
            auto *holder = new QWidget();
            auto *line = new QHBoxLayout(holder);
            line->setContentsMargins(4, 0, 4, 0);
            button = ButtonFactory::buildOutlinedButton(holder, t.btnQav(), QString(), {});
            button->setObjectName(QStringLiteral("uploadPlanQav"));
            button->setFixedHeight(UploadPlanModel::kRowHeight - 8);
            button->setAccessibleName(t.btnQav() + QLatin1Char(' ') + ReceiverTexts::addressText(r.address));
            line->addWidget(button, 0, Qt::AlignCenter);
            _table->setIndexWidget(_model->index(row, UploadPlanModel::ColQav), holder);
        } else if (!offered && button) {
            // Removing the index widget deletes the holder and its button. The pointer is cleared
            // explicitly so the next pass sees no button.
            _table->setIndexWidget(_model->index(row, UploadPlanModel::ColQav), nullptr);
            button = nullptr;
        }
        if (button) {
            const int address = r.address;
            // The action captures the context and the address, not the dialog. It looks up the
            // receiver's channel state at the time of the click and does nothing if there is none.
            AppContext *context = &_context;
            button->setAction(busy ? ActionButton::Action() : ActionButton::Action([address, context] {
                const auto holder = context->registry().channelHolder(address);
                if (const auto state = holder ? holder->read() : nullptr) {
                    launchDetached(state->qav(context->values().busyAddress), "QAV after upload");
                }
            }));
        }
    }
}

void UploadPlanDialog::write()
{
    const auto spectrum = _spectrum.lock();
    // Refuses a second start, a start after completion, a start without spectrum state, and a
    // start with nothing to write.
    if (_writing || _done || !spectrum || _plan->writeCount() == 0) {
        return;
    }
    _writing = true;
    // Marking the model started before _sync disables the tick boxes and switches the statuses to
    // "writing" in the same redraw.
    _model->setUploadStarted(true);
    _sync();
    launchDetached(runPlanUpload(QPointer<UploadPlanDialog>(this), spectrum, _plan), "upload plan");
}

// Reached only from runPlanUpload, and only while the dialog still exists.
void UploadPlanDialog::_writeFinished()
{
    _writing = false;
    _done = true;
    _sync();
}

void UploadPlanDialog::closeDialog()
{
    // A finished or never-started write needs no stop; the dialog simply closes.
    if (_writing) {
        if (const auto spectrum = _spectrum.lock()) {
            spectrum->stopUploadReport(); // after the receiver in progress
        }
    }
    QDialog::reject();
}

// Escape and other rejects go through closeDialog too, so they also stop a running write.
void UploadPlanDialog::reject()
{
    closeDialog();
}

// Fills a rounded rectangle with the dialog colour. Outside the corners the translucent window
// stays see-through.
void UploadPlanDialog::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    p.fillPath(shape, kDialogBackground);
}

} // namespace airdeck
