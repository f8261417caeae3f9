#pragma once

// The "Free Channel Analysis Report" dialog: the free channels of an analysed group (measured
// strictly below the analysing receiver's squelch threshold), their order (by channel or by
// level), and their upload to the other receivers of the same kind. "Upload" first reads the
// receivers and shows the plan (UploadPlanDialog): nothing is written before the user confirms
// there. After an upload each row shows the receiver it went to and whether it was written
// (✓) or failed (✗), with a "Check" button that makes that receiver blink its squelch for a few
// seconds. The assignments stay with the report: reopened, the dialog shows them again.
// "Save…" writes the report, with the assignments, as CSV or JSON.
//
// Entry point (the spectrum screen's "Report" button):
//
//     FreeChannelUploadDialog::show(this, context, spectrum->analysisReport, notifier->dBuVSQ());
//
// It opens the dialog modally (application-modal; a click outside does not close it) and returns
// at once, without waiting for the dialog to close. The dialog deletes itself when closed.
// Closing it (the round close button or Escape) stops a running upload.

#include "state/free_channel_analysis.h"
#include "uikit/state_binding.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>

#include <memory>

class QLabel;
class QPushButton;
class QTableView;

namespace airdeck {

class AppContext;
class CircularButton;
class SpectrumState;
class KitButton;
class ChannelState;
class CountdownButton;

// ---- The rules of the table, as plain functions ----------------------------------------------

// "03-12": the group and the channel, two digits each.
QString uploadGroupAndChannelText(int group, int channel);
// The level in dBm (dBµV − 107), truncated toward zero: 20.7 → −86, 0 → −107.
int uploadLevelDbm(double strengthDbuv);
// The entries measured strictly below the threshold, in report order; sorted by level (weakest
// first, equal levels by channel) when asked. A failed measurement is never listed.
AnalyzedChannelList uploadShownChannels(const AnalyzedChannelList &channels, double thresholdDbuv, bool sortByLevel);
// The status line for an upload progress: "Upload completed." at 1 or more, "Uploading..."
// strictly between 0 and 1, else empty.
QString uploadStatusText(double uploadProgress);

// ---- The table's rows --------------------------------------------------------------------------

// The rows of the report table: one per shown channel, four columns ("ColGrAndCh", "ColFreq",
// "Strength", "ColAdd"). The "Address" column holds the assigned address as two digits (empty
// while none); the dialog puts the "Check" button beside it. Odd rows (second, fourth, …) carry a
// faint dark shade as their background.
class FreeChannelUploadDataSource : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { ColGrAndCh, ColFreq, Strength, ColAdd, ColumnCount };
    static constexpr int kColumnWidths[ColumnCount] = {90, 120, 100, 150};
    static constexpr int kRowHeight = 36;
    static constexpr quint32 kOddRowShade = 0x20000000;

    explicit FreeChannelUploadDataSource(std::shared_ptr<AnalysisReport> report, QObject *parent = nullptr);

    // The column keys, as the table knows them.
    static QString columnKey(int column);

    // Builds the shown list (entries strictly below the threshold, sorted by level when asked),
    // makes one row per entry, notifies the table and returns the list. A rebuild with the same
    // entries in the same order only refreshes the cells.
    AnalyzedChannelList buildDataRow(const AnalyzedChannelList &channels, double thresholdDbuv, bool sortByLevel);

    const AnalyzedChannelList &rows() const { return _rows; }
    // The report whose group the first column shows.
    void setReport(std::shared_ptr<AnalysisReport> report) { _report = std::move(report); }
    // The text of a cell as shown (the "Address" column: the address only).
    QString cellText(int row, int column) const;
    QString checkButtonText() const { return _checkText; }
    void setCheckButtonText(const QString &text) { _checkText = text; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    std::shared_ptr<AnalysisReport> _report;
    AnalyzedChannelList _rows;
    QString _checkText;
};

// ---- The dialog --------------------------------------------------------------------------------

class FreeChannelUploadDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 460;
    static constexpr int kMaxHeight = 510;
    static constexpr int kCheckSeconds = 5;

    // Opens the dialog (see the top of this file). Null without a report.
    static FreeChannelUploadDialog *show(QWidget *parent, AppContext &context,
                                         const std::shared_ptr<AnalysisReport> &report, double thresholdDbuv);
    using QDialog::show;

    FreeChannelUploadDialog(AppContext &context, std::shared_ptr<AnalysisReport> report, double thresholdDbuv,
                            QWidget *parent = nullptr);
    ~FreeChannelUploadDialog() override;

    FreeChannelUploadDataSource *dataSource() const { return _dataSource; }
    QTableView *table() const { return _table; }
    bool isSortByLevel() const { return _sortByLevel; }
    bool isUploading() const { return _uploading; }
    bool isClosed() const { return _closed; }
    int squelchLevel() const { return _sqLevel; }
    QString statusText() const;
    // The "Check" button of a shown row, or null while its row has no address.
    CountdownButton *checkButton(int row) const;
    // The countdown step of the "Check" buttons made from now on (1000 ms; tests shorten it).
    void setCheckTickIntervalMs(int ms) { _checkTickMs = ms; }
    // The pause between the "Upload" press and the reading of the receivers (100 ms).
    void setUploadDelayMs(int ms) { _uploadDelayMs = ms; }
    // The plan dialog while it is open.
    QDialog *planDialog() const { return _planDialog; }

    // Writes the report (CSV, or JSON for a ".json" path): true on success, otherwise false with
    // the reason in *error.
    bool saveReport(const QString &path, QString *error) const;

    // The buttons' actions.
    void _upload();
    void _save();
    void _close();
    void _setSortByLevel(bool byLevel);
    // The plan is read: shows it (or, without one, ends the upload).
    void _showPlan(std::shared_ptr<UploadPlan> plan);
    // The end of an upload started here (or of one that never started because the dialog closed).
    void _uploadFinished();

protected:
    void paintEvent(QPaintEvent *event) override;
    void reject() override;

private:
    std::shared_ptr<SpectrumState> _spectrum() const;
    void _refresh();
    void _syncAddressCells();
    void _syncCheckButtons();
    void _checkLocation(int assignedAddress);

    AppContext &_context;
    std::shared_ptr<AnalysisReport> _report;
    double _threshold;
    bool _sortByLevel = false;
    bool _uploading = false;
    bool _closed = false;
    int _sqLevel = 0;
    int _checkTickMs = 1000;
    int _uploadDelayMs = 100;
    AnalyzedChannelList _shown;
    FreeChannelUploadDataSource *_dataSource;

    QLabel *_title = nullptr;
    CircularButton *_closeButton = nullptr;
    QTableView *_table = nullptr;
    QLabel *_squelch = nullptr;
    QLabel *_sortLabel = nullptr;
    QPushButton *_sortByChannelButton = nullptr;
    QPushButton *_sortByLevelButton = nullptr;
    QLabel *_status = nullptr;
    KitButton *_saveButton = nullptr;
    KitButton *_uploadButton = nullptr;
    QPointer<QDialog> _planDialog;
    // Per shown row: the address it showed a button for and the button (null without one).
    QList<QPair<int, QPointer<CountdownButton>>> _checkButtons;

    StateBinding<SpectrumState> _spectrumBinding{this, [this] { _refresh(); }};
    StateBinding<ChannelState> _channelBinding{this, [this] { _refresh(); }};
};

} // namespace airdeck
