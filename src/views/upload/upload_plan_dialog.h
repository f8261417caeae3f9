#pragma once

// "Upload plan": what the report upload will write, before anything is written. One row per
// receiver of the same kind as the analysing one (the analysing receiver among them), in the
// order found: a tick box, its address, name and model, where it is now (group-channel and
// frequency) → the group-channel and frequency it gets. A receiver that reports its panel locked
// is listed unticked with "locked" and cannot be ticked. Unticking a receiver hands its channel
// to the next ticked one. Receivers of another kind are named under the table with the reason.
//
// "Write" writes the ticked receivers one after the other (SpectrumState::uploadPlan);
// each row then shows its outcome (written and read back, failed, skipped, with the reason as
// its tooltip) and, once written, offers "QAV" to sync the receiver's transmitter. Closing the
// dialog while it writes stops the upload after the receiver in progress.
//
// Opened by the report dialog's "Upload" (window-modal, open()); it deletes itself when closed.

#include "state/free_channel_analysis.h"
#include "uikit/state_binding.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <QList>
#include <QPointer>

#include <memory>

class QCheckBox;
class QLabel;
class QTableView;

namespace airdeck {

class AppContext;
class CircularButton;
class SpectrumState;
class KitButton;

// ---- Rules ---------------------------------------------------------------------------------

// Where a receiver is tuned, as a cell shows it: "03-01  470.100 MHz", or "user  512.350 MHz".
QString uploadTuningText(bool userFrequency, int group, int channel, double frequencyMHz);
// The result cell of a row: before the upload what will happen ("will be written", "locked",
// "no channel left", "not written"), afterwards the outcome ("written", "failed", "skipped").
QString uploadRowStatusText(const UploadPlanRow &row, bool uploadStarted);

// ---- The table -----------------------------------------------------------------------------

class UploadPlanModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { ColWrite, ColAddress, ColName, ColModel, ColNow, ColNew, ColResult, ColQav, ColumnCount };
    static constexpr int kColumnWidths[ColumnCount] = {48, 64, 84, 64, 150, 150, 128, 70};
    static constexpr int kRowHeight = 36;

    explicit UploadPlanModel(std::shared_ptr<UploadPlan> plan, QObject *parent = nullptr);

    const std::shared_ptr<UploadPlan> &plan() const { return _plan; }
    // Once the upload has started the ticks are fixed and the result column shows outcomes.
    void setUploadStarted(bool started);
    // Ticks or unticks a row (not a locked one, not after the start); the channels move.
    void setTicked(int row, bool ticked);
    bool uploadStarted() const { return _started; }
    // The rows' values changed (an outcome, a tick that moved the channels).
    void refresh();

    QString cellText(int row, int column) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

Q_SIGNALS:
    void ticksChanged();

private:
    std::shared_ptr<UploadPlan> _plan;
    bool _started = false;
};

// ---- The dialog ----------------------------------------------------------------------------

class UploadPlanDialog : public QDialog {
    Q_OBJECT
public:
    UploadPlanDialog(AppContext &context, std::shared_ptr<SpectrumState> spectrum, std::shared_ptr<UploadPlan> plan,
                     QWidget *parent = nullptr);
    ~UploadPlanDialog() override;

    UploadPlanModel *model() const { return _model; }
    QTableView *table() const { return _table; }
    bool isWriting() const { return _writing; }
    bool isDone() const { return _done; }
    // The "QAV" button of a row, or null while the row has none.
    KitButton *qavButton(int row) const;
    // The tick box of a row ("Write 05" on the accessibility bus).
    QCheckBox *tickBox(int row) const;

    // The buttons' actions.
    void write();
    void closeDialog();
    // The end of the writes started here.
    void _writeFinished();

protected:
    void paintEvent(QPaintEvent *event) override;
    void reject() override;

private:
    void _sync();
    void _syncQavButtons();
    void _syncTickBoxes();

    AppContext &_context;
    std::shared_ptr<UploadPlan> _plan;
    UploadPlanModel *_model = nullptr;
    bool _writing = false;
    bool _done = false;

    QLabel *_summary = nullptr;
    QTableView *_table = nullptr;
    QLabel *_passedOver = nullptr;
    QLabel *_status = nullptr;
    KitButton *_cancelButton = nullptr;
    KitButton *_writeButton = nullptr;
    CircularButton *_closeButton = nullptr;
    QList<QPointer<KitButton>> _qavButtons;
    QList<QPointer<QCheckBox>> _tickBoxes;

    StateBinding<SpectrumState> _spectrum{this, [this] { _sync(); }};
};

} // namespace airdeck
