// The report upload dialog: the rules of its table (free channels strictly below the threshold,
// dBm truncated toward zero, the level order), its status line, and the dialog itself against
// the simulated bus: sorting, the upload plan (shown before anything is written, ticks,
// outcomes, QAV), the "Check" buttons, reopening with the assignments, saving, closing.

#include "platform/data_folder.h"
#include "protocol/receiver_texts.h"
#include "state/spectrum_state.h"
#include "support/modal_dialogs.h"
#include "support/screen_fixture.h"
#include "support/test_files.h"
#include "uikit/button_factory.h"
#include "uikit/circular_button.h"
#include "uikit/countdown_button.h"
#include "views/upload/free_channel_upload_dialog.h"
#include "views/upload/upload_plan_dialog.h"

#include <QAccessible>
#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <optional>

using namespace airdeck;

namespace {

// Exercises the free-channel upload dialog at two levels: pure helper functions (tuning and
// row-status texts, dBµV to dBm, which channels are shown and in what order, the status line)
// checked against fixed data, and the whole dialog driven by mouse, keyboard and accessibility
// actions against a simulated receiver bus. Each test gets a fresh ScreenFixture from init;
// prepare adds receivers, scans them and stores an analysis report in the spectrum state of
// address 01, and open then shows the dialog with shortened delays. pressUpload and uploadAll wrap
// the Upload, plan, Write, Close sequence that most dialog tests share. Results are read back from
// table cells, the report's channel entries, the simulated receivers' settings and the bus request
// log.
std::shared_ptr<AnalyzedChannelInfo> entry(int channel, double strength, double frequency = 500)
{
    auto info = std::make_shared<AnalyzedChannelInfo>();
    info->channel = channel;
    info->strength = strength;
    info->frequency = frequency;
    return info;
}

// Reduces a list to its channel numbers in list order, so both the filtering and the sort order
// can be compared with one QCOMPARE.
QList<int> channelsOf(const AnalyzedChannelList &list)
{
    QList<int> numbers;
    for (const auto &info : list) {
        numbers << info->channel;
    }
    return numbers;
}

// Reads a cell as text through the model with the default display role, which is what the table
// shows.
QString cell(FreeChannelUploadDialog *dialog, int row, int column)
{
    return dialog->dataSource()->data(dialog->dataSource()->index(row, column)).toString();
}

// Levels of the twelve channels of group 3, in dBµV: channels 2 and 5 at the threshold (26.4)
// or above, 7 and 9 equally weak.
const QList<double> kLevels = {20.7, 30.0, 12.5, 0.0, 26.4, 18.0, 10.0, 25.9, 10.0, 40.0, 21.0, 15.5};
// Equal to channel 5's level in kLevels, so channel 5 is left out: a channel is free only when its
// level is strictly below this value.
constexpr double kThreshold = 26.4; // squelch level 3

} // namespace

// QtTest runs init before and cleanup after every private slot that is not one of those two, so
// each test starts from an empty simulated bus.
class TestUploadDialog : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // emplace builds a new fixture each time; the optional lets cleanup destroy it explicitly.
    void init() { fixture.emplace(); }
    // Dialogs are deleted before the fixture is reset, so no dialog opened with the fixture's
    // context is left once that context goes away.
    void cleanup()
    {
        // Deleting a report dialog deletes its plan dialog (another top-level window) with it.
        QList<QPointer<QWidget>> dialogs;
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (qobject_cast<FreeChannelUploadDialog *>(w)) {
                dialogs << w;
            }
        }
        // Holding QPointers means that a dialog already deleted along with another one has become
        // null by the time its turn comes, and deleting null does nothing.
        qDeleteAll(dialogs);
        fixture.reset();
    }

    void planTexts();

    void levelInDbm_data();
    void levelInDbm();
    void shownChannels_data();
    void shownChannels();
    void statusText_data();
    void statusText();

    void tableOfTheFreeChannels();
    void uploadAssignsInTheShownOrder();
    void reopenedAfterAnUpload();
    void checkCountsDownAndHoldsTheBusyAddress();
    void closingStopsTheUpload();
    void emptyListStillUploads();
    void planShownBeforeAnythingIsWritten();
    void outcomesAndQavAfterTheUpload();
    void savedReportHoldsTheAssignments();

private:
    // A scanned bus: the analysing QAV-7 at 01 (squelch 3), a QAV-8 at 02, two QAV-7 at 03 and
    // 04; the spectrum state of 01 holds an analysis of group 3 with kLevels.
    void prepare();
    // Shows the dialog for the stored report and shortens its timings: a 100 ms delay before the
    // upload starts and a 40 ms countdown tick for the "Check" buttons.
    FreeChannelUploadDialog *open(double threshold = kThreshold);
    // "Upload", then the plan as it appears (null when it does not).
    UploadPlanDialog *pressUpload(FreeChannelUploadDialog *dialog);
    // "Upload", "Write" in the plan, the writes to their end, the plan closed.
    bool uploadAll(FreeChannelUploadDialog *dialog);

    // Optional so that it can be rebuilt per test by init and torn down by cleanup in a chosen
    // order.
    std::optional<ScreenFixture> fixture;
    // Spectrum state of address 01 as read by prepare; tests watch its analysis state, progress
    // and changed signal.
    std::shared_ptr<SpectrumState> spectrum;
    // The report handed to every dialog; its channel entries keep the assigned address and upload
    // outcome, which is what a reopened dialog shows.
    std::shared_ptr<AnalysisReport> report;
};

// Steps run in order: receivers added, bus scanned, 01's notifier and spectrum state initialised,
// its frequency range read, then the report filled and published.
void TestUploadDialog::prepare()
{
    // Only 01 gets squelch 3; the tests later expect the written receivers and the JSON report to
    // carry this same level.
    fixture->add(SimFamily::qav7, 1, [](SimChannelConfig &c) { c.initial.squelch = 3; });
    fixture->add(SimFamily::qav8, 2);
    fixture->add(SimFamily::qav7, 3);
    fixture->add(SimFamily::qav7, 4);
    QVERIFY(fixture->scan());
    // Must run before the squelch is compared: sqLevel of 01's notifier is expected to equal the
    // configured squelch 3.
    awaitTask(fixture->notifier(1)->initForSpectrumHome());
    QCOMPARE(fixture->notifier(1)->sqLevel, 3);
    spectrum = fixture->registry().spectrumHolder(1)->read();
    awaitTask(spectrum->initWithAddress(1));
    std::shared_ptr<VokraChannel> ch = fixture->wireless().getChannel(1);
    QVERIFY(ch);
    awaitTask(ch->guaranteedGetFrequencyRange());
    // A report for address 01, group 3, with 12 channels, made from the channel whose frequency
    // range was just read.
    report = AnalysisReport::newReport(1, 3, 12, *ch);
    // Channel i takes kLevels[i - 1] and the frequency of preset (3, i) of 01's configuration, so
    // the table's frequency column matches the receiver's own presets.
    for (int i = 1; i <= 12; ++i) {
        report->analyzedChannels << entry(i, kLevels[i - 1],
                                          simMHzFromUnits(fixture->receivers[1]->config().presetUnits(3, i)));
    }
    // Setting the report and the state "analyzed" directly stands in for a finished analysis; the
    // dialog tests start from this state.
    spectrum->analysisReport = report;
    spectrum->analysisState = FreeChannelAnalysisState::analyzed;
    // Lets queued events run before a dialog is opened.
    spinFor(150);
}

FreeChannelUploadDialog *TestUploadDialog::open(double threshold)
{
    auto *dialog = FreeChannelUploadDialog::show(nullptr, fixture->context(), report, threshold);
    if (dialog) {
        // closingStopsTheUpload relies on this 100 ms window to close the dialog before the upload
        // starts.
        dialog->setUploadDelayMs(100);
        // With a 40 ms tick the five countdown labels finish well inside the test timeouts.
        dialog->setCheckTickIntervalMs(40);
    }
    return dialog;
}

// Returns null after 10 s without a visible plan, so the caller's QVERIFY fails instead of the
// test waiting on.
UploadPlanDialog *TestUploadDialog::pressUpload(FreeChannelUploadDialog *dialog)
{
    QTest::mouseClick(dialog->findChild<KitButton *>(QStringLiteral("uploadButton")), Qt::LeftButton);
    // The plan dialog is created after the click and only later becomes visible, so both
    // conditions are polled.
    if (!QTest::qWaitFor([dialog] { return dialog->planDialog() && dialog->planDialog()->isVisible(); }, 10000)) {
        return nullptr;
    }
    return qobject_cast<UploadPlanDialog *>(dialog->planDialog());
}

// Returns false at the first step that times out; a true result means the plan was written, closed
// and the dialog is no longer uploading.
bool TestUploadDialog::uploadAll(FreeChannelUploadDialog *dialog)
{
    UploadPlanDialog *plan = pressUpload(dialog);
    if (!plan) {
        return false;
    }
    QTest::mouseClick(plan->findChild<KitButton *>(QStringLiteral("uploadPlanWrite")), Qt::LeftButton);
    // isDone becomes true once every ticked row has an outcome; 30 s covers every write over the
    // simulated bus.
    if (!QTest::qWaitFor([plan] { return plan->isDone(); }, 30000)) {
        return false;
    }
    QTest::mouseClick(plan->findChild<KitButton *>(QStringLiteral("uploadPlanCancel")), Qt::LeftButton); // "Close"
    // Closing the plan ends the upload; only then is the "Upload" button enabled again.
    return QTest::qWaitFor([dialog] { return !dialog->isUploading(); }, 10000);
}

// Pure text helpers of the plan: the tuning text is "GG-CC" with two digits each or "user", two
// spaces, then MHz with three decimals; 478.25 gives "478.250".
void TestUploadDialog::planTexts()
{
    QCOMPARE(uploadTuningText(false, 3, 5, 478.25), QStringLiteral("03-05  478.250 MHz"));
    QCOMPARE(uploadTuningText(true, 3, 5, 512.35), QStringLiteral("user  512.350 MHz"));
    // A ticked row that has a channel shows "will be written", or "writing…" when the second
    // argument is true; after that the outcome decides the text.
    UploadPlanRow row;
    row.ticked = true;
    row.assignment = entry(5, 10);
    QCOMPARE(uploadRowStatusText(row, false), QStringLiteral("will be written"));
    QCOMPARE(uploadRowStatusText(row, true), QStringLiteral("writing\u2026"));
    row.outcome = UploadOutcome::written;
    QCOMPARE(uploadRowStatusText(row, true), QStringLiteral("written \u2713"));
    row.outcome = UploadOutcome::failed;
    QCOMPARE(uploadRowStatusText(row, true), QStringLiteral("failed \u2717"));
    // Without an assignment a ticked row reads "no channel left"; unticked it reads "not written"
    // whatever the assignment.
    row.outcome = UploadOutcome::none;
    row.assignment = nullptr;
    QCOMPARE(uploadRowStatusText(row, false), QStringLiteral("no channel left"));
    row.ticked = false;
    QCOMPARE(uploadRowStatusText(row, false), QStringLiteral("not written"));
    // A locked row reads "locked" whatever its tick, and even with the outcome "skipped" after the
    // writes.
    row.locked = true;
    QCOMPARE(uploadRowStatusText(row, false), QStringLiteral("locked"));
    row.outcome = UploadOutcome::skipped;
    QCOMPARE(uploadRowStatusText(row, true), QStringLiteral("locked"));
}

// The expected values fit subtracting 107 and truncating toward zero: 20.7 - 107 = -86.3 gives
// -86, 25.99 - 107 = -81.01 gives -81, 108.6 - 107 = 1.6 gives 1.
void TestUploadDialog::levelInDbm_data()
{
    QTest::addColumn<double>("dbuv");
    QTest::addColumn<int>("dbm");
    QTest::newRow("20.7 truncates up") << 20.7 << -86;
    QTest::newRow("0") << 0.0 << -107;
    QTest::newRow("whole") << 26.0 << -81;
    QTest::newRow("just below a whole") << 25.99 << -81;
    QTest::newRow("above 107") << 108.6 << 1;
}

// Data-driven: QtTest runs this once per row of levelInDbm_data.
void TestUploadDialog::levelInDbm()
{
    QFETCH(double, dbuv);
    QFETCH(int, dbm);
    QCOMPARE(uploadLevelDbm(dbuv), dbm);
}

// Channel i + 1 takes levels[i]; the rows check the strict threshold, the sort by level and the
// handling of equal levels.
void TestUploadDialog::shownChannels_data()
{
    QTest::addColumn<QList<double>>("levels"); // channel i + 1
    QTest::addColumn<double>("threshold");
    QTest::addColumn<bool>("byLevel");
    QTest::addColumn<QList<int>>("shown");

    // At 26.4, channels 1 (20.0), 3 (12.0), 4 (26.39) and 5 (12.0) are below; 2 sits exactly at
    // the threshold and 6 at 99999.0 is above it.
    const QList<double> levels = {20.0, 26.4, 12.0, 26.39, 12.0, 99999.0};
    QTest::newRow("report order, the threshold itself excluded") << levels << 26.4 << false << QList<int>{1, 3, 4, 5};
    // By level, 3 and 5 (both 12.0) come first in channel order, then 1 (20.0) and 4 (26.39).
    QTest::newRow("by level, ties by channel") << levels << 26.4 << true << QList<int>{3, 5, 1, 4};
    // The list is reversed from index 1 in shownChannels, so the input order is 1, 4, 3, 2; ties
    // at 12.0 still come out as 2, 3, 4, so ties are ordered by channel number and not by input
    // position.
    QTest::newRow("ties given in reverse order")
        << QList<double>{5.0, 12.0, 12.0, 12.0} << 30.0 << true << QList<int>{1, 2, 3, 4};
    // 12.0 is not strictly below 12.0, so channels 3 and 5 drop out as well and nothing remains.
    QTest::newRow("nothing below") << levels << 12.0 << true << QList<int>{};
    // The 99999.0 level is left out even when the threshold is far above it, so only channel 2 is
    // shown.
    QTest::newRow("a failed measurement never") << QList<double>{99999.0, 1.0} << 1e6 << false << QList<int>{2};
}

// Builds the channel list from the row's levels, then runs the filter and sort helper directly
// without a dialog.
void TestUploadDialog::shownChannels()
{
    QFETCH(QList<double>, levels);
    QFETCH(double, threshold);
    QFETCH(bool, byLevel);
    QFETCH(QList<int>, shown);
    AnalyzedChannelList channels;
    for (int i = 0; i < levels.size(); ++i) {
        channels << entry(i + 1, levels[i]);
    }
    // Only the tie row reorders its input, so the other rows check report order as given.
    if (QByteArray(QTest::currentDataTag()) == "ties given in reverse order") {
        std::reverse(channels.begin() + 1, channels.end());
    }
    QCOMPARE(channelsOf(uploadShownChannels(channels, threshold, byLevel)), shown);
}

// Progress 0 gives an empty line, anything between 0 and 1 "Uploading...", and 1.0 "Upload
// completed.".
void TestUploadDialog::statusText_data()
{
    QTest::addColumn<double>("progress");
    QTest::addColumn<QString>("text");
    QTest::newRow("idle") << 0.0 << QString();
    QTest::newRow("3 of 10") << 0.3 << QStringLiteral("Uploading...");
    QTest::newRow("done") << 1.0 << QStringLiteral("Upload completed.");
}

void TestUploadDialog::statusText()
{
    QFETCH(double, progress);
    QFETCH(QString, text);
    QCOMPARE(uploadStatusText(progress), text);
}

// With kLevels and 26.4 the free channels are 1, 3, 4, 6, 7, 8, 9, 11 and 12: nine rows.
void TestUploadDialog::tableOfTheFreeChannels()
{
    prepare();
    auto *dialog = open();
    QVERIFY(dialog);
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    QVERIFY(dialog->isModal());
    QCOMPARE(dialog->width(), FreeChannelUploadDialog::kWidth);
    // Height is only bounded from above, while the width must equal kWidth.
    QVERIFY(dialog->height() <= 510);

    FreeChannelUploadDataSource *rows = dialog->dataSource();
    QCOMPARE(rows->columnCount(), 4);
    QCOMPARE(rows->headerData(0, Qt::Horizontal).toString(), QStringLiteral("GR \uFF06 CH"));
    QCOMPARE(rows->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Freq. (MHz)"));
    QCOMPARE(rows->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Level (dBm)"));
    QCOMPARE(rows->headerData(3, Qt::Horizontal).toString(), QStringLiteral("Address"));
    // The key of the level column differs from its header text.
    QCOMPARE(FreeChannelUploadDataSource::columnKey(2), QStringLiteral("Strength"));
    // Only the first three column widths are fixed by kColumnWidths; the address column is not
    // compared.
    for (int c = 0; c < 3; ++c) {
        QCOMPARE(dialog->table()->columnWidth(c), FreeChannelUploadDataSource::kColumnWidths[c]);
    }

    // Report order; 2 (30.0), 5 (at the threshold) and 10 (40.0) are not free.
    QCOMPARE(channelsOf(rows->rows()), (QList<int>{1, 3, 4, 6, 7, 8, 9, 11, 12}));
    // Group and channel as two digits each, joined by a hyphen.
    QCOMPARE(cell(dialog, 0, 0), QStringLiteral("03-01"));
    QCOMPARE(cell(dialog, 0, 1), ReceiverTexts::mhzText(report->analyzedChannels[0]->frequency));
    QCOMPARE(cell(dialog, 0, 2), QStringLiteral("-86"));  // 20.7 dBµV
    // Row 2 is channel 4 at 0 dBµV, the weakest level, which converts to -107.
    QCOMPARE(cell(dialog, 2, 2), QStringLiteral("-107")); // 0 dBµV
    // Before any upload the address column is empty and no row has a "Check" button.
    QCOMPARE(cell(dialog, 0, 3), QString());
    QVERIFY(!dialog->checkButton(0));
    // Odd rows shaded, even rows not.
    QCOMPARE(rows->data(rows->index(1, 0), Qt::BackgroundRole).value<QColor>().rgba(), 0x20000000u);
    // Row 1 has a background colour and row 0 has none, so shading alternates starting with the
    // second row.
    QVERIFY(!rows->data(rows->index(0, 0), Qt::BackgroundRole).isValid());

    auto *squelch = dialog->findChild<QLabel *>(QStringLiteral("uploadSquelch"));
    // The squelch label reflects the analysing receiver's level, here 3.
    QCOMPARE(squelch->text(), QStringLiteral("SQ = 3"));
    QCOMPARE(dialog->statusText(), QString());

    // "Level": weakest first, 7 and 9 (both 10.0) in channel order; "GR ＆ CH" back.
    auto *byLevel = dialog->findChild<QPushButton *>(QStringLiteral("uploadSortByLevel"));
    auto *byChannel = dialog->findChild<QPushButton *>(QStringLiteral("uploadSortByChannel"));
    // The channel sort is selected when the dialog opens; the two buttons act as a checked pair.
    QVERIFY(byChannel->isChecked() && !byLevel->isChecked());
    QTest::mouseClick(byLevel, Qt::LeftButton);
    QVERIFY(dialog->isSortByLevel());
    QVERIFY(byLevel->isChecked() && !byChannel->isChecked());
    // Levels 0.0, 10.0, 10.0, 12.5, 15.5, 18.0, 20.7, 21.0, 25.9: channel 7 comes before channel 9
    // because equal levels keep channel order.
    QCOMPARE(channelsOf(rows->rows()), (QList<int>{4, 7, 9, 3, 12, 6, 1, 11, 8}));
    QCOMPARE(cell(dialog, 1, 0), QStringLiteral("03-07"));
    QTest::mouseClick(byChannel, Qt::LeftButton);
    QCOMPARE(channelsOf(rows->rows()), (QList<int>{1, 3, 4, 6, 7, 8, 9, 11, 12}));

    // Accessible names: every control of the dialog.
    auto name = [](QWidget *w) { return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name); };
    QCOMPARE(name(dialog->findChild<CircularButton *>(QStringLiteral("uploadCloseButton"))), QStringLiteral("Close"));
    QCOMPARE(name(byLevel), QStringLiteral("Level"));
    QCOMPARE(name(byChannel), QStringLiteral("GR \uFF06 CH"));
    QCOMPARE(name(dialog->findChild<KitButton *>(QStringLiteral("uploadButton"))), QStringLiteral("Upload"));
    QCOMPARE(name(dialog->findChild<KitButton *>(QStringLiteral("uploadSaveButton"))), QStringLiteral("Save\u2026"));
}

// Sorted by level before the upload, so the weakest free channels go to the receivers first.
void TestUploadDialog::uploadAssignsInTheShownOrder()
{
    prepare();
    auto *dialog = open();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    // The sort order chosen here is the order in which channels are handed out.
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("uploadSortByLevel")), Qt::LeftButton);

    // The status line as it stands after each change of the spectrum state.
    QStringList statuses;
    // Collects the status text on each change of the spectrum state, because the intermediate
    // "Uploading..." text has gone by the time the plan is done.
    connect(spectrum.get(), &SpectrumState::changed, dialog, [&] { statuses << dialog->statusText(); });
    auto *upload = dialog->findChild<KitButton *>(QStringLiteral("uploadButton"));
    UploadPlanDialog *plan = pressUpload(dialog);
    QVERIFY(plan);
    QVERIFY(dialog->isUploading());
    // The "Upload" button stays disabled from the moment the plan appears until the upload ends.
    QVERIFY(!upload->isEnabled()); // one upload at a time
    QTest::mouseClick(plan->findChild<KitButton *>(QStringLiteral("uploadPlanWrite")), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(plan->isDone(), 30000);
    QVERIFY(statuses.contains(QStringLiteral("Uploading...")));
    QTest::mouseClick(plan->findChild<KitButton *>(QStringLiteral("uploadPlanCancel")), Qt::LeftButton);
    QTRY_VERIFY(!dialog->isUploading());
    QVERIFY(upload->isEnabled());
    // Text after the plan is closed; reopenedAfterAnUpload shows it also survives a reopen.
    QCOMPARE(dialog->statusText(), QStringLiteral("Upload completed."));

    // The QAV-7 at 01, 03, 04 take the three weakest channels (4, 7, 9), the QAV-8 nothing; each
    // was written and read back (✓).
    FreeChannelUploadDataSource *rows = dialog->dataSource();
    QCOMPARE(cell(dialog, 0, 3), QStringLiteral("01 \u2713"));
    QCOMPARE(cell(dialog, 1, 3), QStringLiteral("03 \u2713"));
    QCOMPARE(cell(dialog, 2, 3), QStringLiteral("04 \u2713"));
    QCOMPARE(cell(dialog, 3, 3), QString());
    // Row 1 of the level-sorted table is channel 7, which went to address 03.
    QCOMPARE(rows->rows()[1]->channel, 7);
    QCOMPARE(fixture->receivers[3]->settings().group, 3);
    QCOMPARE(fixture->receivers[3]->settings().channel, 7);
    // 04 is expected to carry squelch 3, the same level as the analysing receiver.
    QCOMPARE(fixture->receivers[4]->settings().squelch, 3);
    for (int row = 0; row < 3; ++row) {
        QVERIFY(dialog->checkButton(row));
        QCOMPARE(dialog->checkButton(row)->text(), QStringLiteral("Check"));
    }
    // The fourth row (channel 3) got no receiver, so it has neither an address nor a "Check"
    // button.
    QVERIFY(!dialog->checkButton(3));
}

// Default channel order here, so 01, 03 and 04 get channels 1, 3 and 4.
void TestUploadDialog::reopenedAfterAnUpload()
{
    prepare();
    auto *first = open();
    QVERIFY(uploadAll(first));
    // cellText reads the same text as the table cell.
    QCOMPARE(first->dataSource()->cellText(0, 3), QStringLiteral("01 \u2713"));
    QTest::mouseClick(first->findChild<CircularButton *>(QStringLiteral("uploadCloseButton")), Qt::LeftButton);
    QTRY_VERIFY(!first->isVisible());

    // Reopened: the report still knows where its channels went.
    auto *again = open();
    // The reopened dialog takes its status and addresses from the report, not from a previous
    // dialog.
    QCOMPARE(again->statusText(), QStringLiteral("Upload completed."));
    QCOMPARE(again->dataSource()->cellText(0, 3), QStringLiteral("01 \u2713"));
    QCOMPARE(again->dataSource()->cellText(1, 3), QStringLiteral("03 \u2713"));
    QCOMPARE(again->dataSource()->cellText(2, 3), QStringLiteral("04 \u2713"));
    QVERIFY(again->checkButton(0));
    // The assignment and the outcome are kept on the report's channel entries themselves.
    QCOMPARE(report->analyzedChannels[0]->assignedAddress, 1);
    QCOMPARE(report->analyzedChannels[0]->uploadOutcome, UploadOutcome::written);
    // A new upload starts from nothing assigned.
    UploadPlanDialog *plan = pressUpload(again);
    QVERIFY(plan);
    QTest::mouseClick(plan->findChild<KitButton *>(QStringLiteral("uploadPlanWrite")), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(plan->isDone(), 30000);
    // With the same shown order and receivers, the second upload again gives channel 1 to 01.
    QCOMPARE(report->analyzedChannels[0]->assignedAddress, 1);
}

// Runs after a full upload in channel order, so rows 0 and 1 have "Check" buttons for addresses 01
// and 03.
void TestUploadDialog::checkCountsDownAndHoldsTheBusyAddress()
{
    prepare();
    auto *dialog = open();
    QVERIFY(uploadAll(dialog));
    // Row 1 is channel 3, assigned to 03 in the default channel order.
    CountdownButton *check = dialog->checkButton(1); // channel 3 went to 03
    CountdownButton *other = dialog->checkButton(0);
    QVERIFY(check && other);
    QVERIFY(check->isEnabled());

    QStringList labels;
    // Records each label the button passes through, so the whole countdown can be compared at the
    // end.
    connect(check, &CountdownButton::labelChanged, this, [&labels](const QString &l) { labels << l; });
    // The log is cleared so that only requests caused by the "Check" click are counted.
    fixture->bus->clearRequestLog();
    QTest::mouseClick(check, Qt::LeftButton);
    // The blink of 03 holds the busy address; no "Check" can be pressed meanwhile.
    QTRY_COMPARE(fixture->context().values().busyAddress.value(), 3);
    // While one address is busy, the other "Check" buttons are disabled.
    QVERIFY(!other->isEnabled());
    // Requests are counted by matching "#03" in the request log.
    QTRY_VERIFY(fixture->count("#03") > 0); // the receiver's squelch is written (it blinks)
    QTRY_COMPARE_WITH_TIMEOUT(fixture->context().values().busyAddress.value(), 0, 10000);
    QTRY_VERIFY(other->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(labels.last(), QStringLiteral("Check"), 5000);
    // Five one-second labels and then "Check" again; with the 40 ms tick from open they pass
    // quickly.
    QCOMPARE(labels, (QStringList{QStringLiteral("5s"), QStringLiteral("4s"), QStringLiteral("3s"),
                                  QStringLiteral("2s"), QStringLiteral("1s"), QStringLiteral("Check")}));
    // The squelch the upload wrote, 3, is back after the check.
    QCOMPARE(fixture->receivers[3]->settings().squelch, 3); // restored after the blink
}

// Two cases: closing before the upload begins, and closing the plan while writes are running.
void TestUploadDialog::closingStopsTheUpload()
{
    prepare();
    // Closed before the plan is read (within its 100 ms): nothing is read, nothing written.
    auto *early = open();
    fixture->bus->clearRequestLog();
    QTest::mouseClick(early->findChild<KitButton *>(QStringLiteral("uploadButton")), Qt::LeftButton);
    QTest::mouseClick(early->findChild<CircularButton *>(QStringLiteral("uploadCloseButton")), Qt::LeftButton);
    // 300 ms is well past the 100 ms upload delay set by open, so a start that was not cancelled
    // would have shown up by now.
    spinFor(300);
    QCOMPARE(spectrum->analysisState, FreeChannelAnalysisState::analyzed);
    // Logged bus requests matching "#" are counted; none may appear after an early close.
    QCOMPARE(fixture->count("#"), 0);

    // Closed while it writes: the writes end after the receiver in progress, the state at
    // "uploaded".
    auto *dialog = open();
    // No delay before the upload, and a 20 ms reply delay on the bus, so the Escape below lands
    // while the writes are in progress.
    dialog->setUploadDelayMs(0);
    // Slows every reply so that the writes are still running when the plan is closed.
    fixture->bus->faults().replyDelayMs = 20;
    UploadPlanDialog *plan = pressUpload(dialog);
    QVERIFY(plan);
    QTest::mouseClick(plan->findChild<KitButton *>(QStringLiteral("uploadPlanWrite")), Qt::LeftButton);
    QTRY_COMPARE(spectrum->analysisState, FreeChannelAnalysisState::uploading);
    // Escape closes the plan dialog during the writes.
    QTest::keyClick(plan, Qt::Key_Escape);
    QTRY_COMPARE_WITH_TIMEOUT(spectrum->analysisState, FreeChannelAnalysisState::uploaded, 10000);
    // The stopped upload still reports full progress and the state "uploaded".
    QCOMPARE(spectrum->uploadProgress, 1.0);
    // At most the first receiver got its channel; the last one was never reached.
    QVERIFY(report->analyzedChannels[0]->assignedAddress <= 1);
    for (int i = 1; i < report->analyzedChannels.size(); ++i) {
        QCOMPARE(report->analyzedChannels[i]->assignedAddress, 0);
    }
    // 04 keeps group 1, so the last receiver was never written.
    QCOMPARE(fixture->receivers[4]->settings().group, 1);
    // No request matching "#04" appears in the log.
    QCOMPARE(fixture->count("#04"), 0);
    QTRY_VERIFY(!dialog->isUploading());
}

// A threshold of 0.0 leaves no channel strictly below it, channel 4 at exactly 0.0 included.
void TestUploadDialog::emptyListStillUploads()
{
    prepare();
    // Threshold 0.0: the table is empty, yet "Upload" still opens a plan.
    auto *dialog = open(0.0);
    QCOMPARE(dialog->dataSource()->rowCount(), 0);
    fixture->bus->clearRequestLog();
    // The plan lists the receivers, none with a channel to get: there is nothing to write.
    UploadPlanDialog *plan = pressUpload(dialog);
    QVERIFY(plan);
    // The three QAV-7 receivers (01, 03, 04); the QAV-8 at 02 is not listed.
    QCOMPARE(plan->model()->rowCount(), 3);
    for (int row = 0; row < 3; ++row) {
        QCOMPARE(plan->model()->cellText(row, UploadPlanModel::ColResult), QStringLiteral("no channel left"));
    }
    // With no ticked row that has a channel, "Write" stays disabled.
    QVERIFY(!plan->findChild<KitButton *>(QStringLiteral("uploadPlanWrite"))->isEnabled());
    QTest::mouseClick(plan->findChild<KitButton *>(QStringLiteral("uploadPlanCancel")), Qt::LeftButton);
    QTRY_VERIFY(!dialog->isUploading());
    // Only "Cancel" was pressed, so no request matching "#" was sent and no channel entry has an
    // address.
    QCOMPARE(fixture->count("#"), 0);
    for (const auto &info : report->analyzedChannels) {
        QCOMPARE(info->assignedAddress, 0);
    }
}

// "Upload" shows the plan: one row per receiver that would be written (the analysing one among
// them, a locked one unticked), with where it is and what it gets, on the accessibility bus;
// nothing is written until "Write", and "Cancel" writes nothing at all.
void TestUploadDialog::planShownBeforeAnythingIsWritten()
{
    // Here 01 is a QAV-8, so the plan lists the QAV-8 receivers 01, 03 and 04, and the QAV-7 at 02
    // is passed over.
    fixture->add(SimFamily::qav8, 1, [](SimChannelConfig &c) { c.initial.squelch = 3; });
    fixture->add(SimFamily::qav7, 2);
    // 03 is locked: it appears in the plan, unticked, and gets no channel.
    fixture->add(SimFamily::qav8, 3, [](SimChannelConfig &c) {
        c.initial.locked = true;
        c.initial.name = QStringLiteral("HOST");
    });
    fixture->add(SimFamily::qav8, 4, [](SimChannelConfig &c) { c.initial.name = QStringLiteral("GTR"); });
    QVERIFY(fixture->scan());
    awaitTask(fixture->notifier(1)->initForSpectrumHome());
    spectrum = fixture->registry().spectrumHolder(1)->read();
    awaitTask(spectrum->initWithAddress(1));
    std::shared_ptr<VokraChannel> ch = fixture->wireless().getChannel(1);
    QVERIFY(ch);
    awaitTask(ch->guaranteedGetFrequencyRange());
    // The report covers as many channels as the preset list at index 2 of 01's configuration
    // holds.
    const int count = int(fixture->receivers[1]->config().presets[2].size());
    report = AnalysisReport::newReport(1, 3, count, *ch);
    for (int i = 1; i <= count; ++i) {
        // Channels 1 to 4 get 5, 10, 15 and 20 dBµV, all the others 40, so exactly four channels
        // are free at 26.4.
        report->analyzedChannels << entry(i, i <= 4 ? 5.0 * i : 40.0,
                                          simMHzFromUnits(fixture->receivers[1]->config().presetUnits(3, i)));
    }
    spectrum->analysisReport = report;
    spectrum->analysisState = FreeChannelAnalysisState::analyzed;
    spinFor(150);
    auto *dialog = open();
    // Channels 1 to 4 in order, which is also the order in which they are handed out.
    QCOMPARE(dialog->dataSource()->rowCount(), 4); // channels 1..4 are free at 26.4
    fixture->bus->clearRequestLog();

    UploadPlanDialog *plan = pressUpload(dialog);
    QVERIFY(plan);
    UploadPlanModel *model = plan->model();
    // Rows follow address order: 01, 03, 04.
    QCOMPARE(model->rowCount(), 3); // 01, 03, 04; the QAV-7 at 02 is of another kind
    QCOMPARE(model->cellText(0, UploadPlanModel::ColAddress), QStringLiteral("01"));
    QCOMPARE(model->cellText(1, UploadPlanModel::ColAddress), QStringLiteral("03"));
    QCOMPARE(model->cellText(1, UploadPlanModel::ColName), QStringLiteral("HOST"));
    QCOMPARE(model->cellText(2, UploadPlanModel::ColModel), QStringLiteral("QAV-8"));
    // 04's current tuning is expected as group 1, channel 1 at its present frequency.
    const QString now4 = uploadTuningText(false, 1, 1, fixture->receivers[4]->frequencyMHz());
    QCOMPARE(model->cellText(2, UploadPlanModel::ColNow), now4);
    QCOMPARE(model->cellText(0, UploadPlanModel::ColNew),
             uploadTuningText(false, 3, 1, report->analyzedChannels[0]->frequency));
    // The locked 03 takes no channel, so 04 gets the second free channel, channel 2.
    QCOMPARE(model->cellText(2, UploadPlanModel::ColNew),
             uploadTuningText(false, 3, 2, report->analyzedChannels[1]->frequency));
    // The locked row shows "locked" and a dash as its new tuning.
    QCOMPARE(model->cellText(1, UploadPlanModel::ColResult), QStringLiteral("locked"));
    QCOMPARE(model->cellText(1, UploadPlanModel::ColNew), QStringLiteral("\u2014"));
    QVERIFY(plan->tickBox(0)->isChecked());
    QVERIFY(!plan->tickBox(1)->isChecked());
    QVERIFY(!plan->tickBox(1)->isEnabled()); // a locked receiver cannot be ticked
    QVERIFY(plan->tickBox(2)->isChecked());
    // The label naming passed-over receivers mentions 02.
    QVERIFY(plan->findChild<QLabel *>(QStringLiteral("uploadPlanPassedOver"))->text().contains(QStringLiteral("02")));

    // The rows and their tick boxes on the accessibility bus.
    QAccessibleInterface *table = QAccessible::queryAccessibleInterface(plan->table());
    QVERIFY(table && table->tableInterface());
    QCOMPARE(table->tableInterface()->rowCount(), 3);
    // Each tick box is named "Write" plus its address, both in the table cell and on the box
    // itself.
    QCOMPARE(table->tableInterface()->cellAt(0, UploadPlanModel::ColWrite)->text(QAccessible::Name),
             QStringLiteral("Write 01"));
    QCOMPARE(table->tableInterface()->cellAt(2, UploadPlanModel::ColName)->text(QAccessible::Name),
             QStringLiteral("GTR"));
    QCOMPARE(table->tableInterface()->cellAt(1, UploadPlanModel::ColResult)->text(QAccessible::Name),
             QStringLiteral("locked"));
    QAccessibleInterface *tick = QAccessible::queryAccessibleInterface(plan->tickBox(0));
    QCOMPARE(tick->role(), QAccessible::CheckBox);
    QCOMPARE(tick->text(QAccessible::Name), QStringLiteral("Write 01"));
    QVERIFY(tick->state().checked);
    QVERIFY(QAccessible::queryAccessibleInterface(plan->tickBox(1))->state().disabled);

    // Unticking the analysing receiver (here as a screen reader does, through the box's toggle
    // action) hands its channel to the next one: 04 gets channel 1.
    QVERIFY(tick->actionInterface());
    // Toggled through the accessible action as a screen reader would, not with the mouse.
    tick->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    QTRY_VERIFY(!plan->tickBox(0)->isChecked());
    QVERIFY(!plan->model()->plan()->rows[0].ticked);
    QCOMPARE(model->cellText(0, UploadPlanModel::ColNew), QStringLiteral("\u2014"));
    // With 01 unticked, its channel 1 moves to 04, the next receiver that can take one.
    QCOMPARE(model->cellText(2, UploadPlanModel::ColNew),
             uploadTuningText(false, 3, 1, report->analyzedChannels[0]->frequency));
    // Ticked again with the mouse: back as planned.
    QTest::mouseClick(plan->tickBox(0), Qt::LeftButton);
    QVERIFY(plan->tickBox(0)->isChecked());
    // Ticking 01 again brings the plan back to 01 with channel 1 and 04 with channel 2.
    QCOMPARE(model->cellText(2, UploadPlanModel::ColNew),
             uploadTuningText(false, 3, 2, report->analyzedChannels[1]->frequency));

    // Nothing was written to any receiver; "Cancel" writes nothing either.
    QCOMPARE(fixture->bus->requestLog().isEmpty() ? 0 : fixture->count("#"), 0);
    QTest::mouseClick(plan->findChild<KitButton *>(QStringLiteral("uploadPlanCancel")), Qt::LeftButton);
    QTRY_VERIFY(!dialog->isUploading());
    spinFor(200);
    QCOMPARE(fixture->count("#"), 0);
    // Cancelled before any write, so the spectrum state remains "analyzed".
    QCOMPARE(spectrum->analysisState, FreeChannelAnalysisState::analyzed);
}

// After "Write" every row shows its outcome, and a written receiver offers QAV for its
// transmitter; the locked one was never written.
void TestUploadDialog::outcomesAndQavAfterTheUpload()
{
    prepare();
    auto *dialog = open();
    UploadPlanDialog *plan = pressUpload(dialog);
    QVERIFY(plan);
    UploadPlanModel *model = plan->model();
    QCOMPARE(model->rowCount(), 3);
    // A QAV button only exists for a row that has been written.
    QVERIFY(!plan->qavButton(0)); // nothing offered before the writes
    QTest::mouseClick(plan->findChild<KitButton *>(QStringLiteral("uploadPlanWrite")), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(plan->isDone(), 30000);
    for (int row = 0; row < 3; ++row) {
        QCOMPARE(model->cellText(row, UploadPlanModel::ColResult), QStringLiteral("written \u2713"));
        // Each result also carries a non-empty tooltip.
        QVERIFY(!model->data(model->index(row, UploadPlanModel::ColResult), Qt::ToolTipRole).toString().isEmpty());
        QVERIFY(plan->qavButton(row));
    }
    // The plan's status line counts written and failed rows.
    QCOMPARE(plan->findChild<QLabel *>(QStringLiteral("uploadPlanStatus"))->text(),
             QStringLiteral("3 written, 0 failed"));
    // QAV of the receiver at 03: its transmitter sync starts there.
    KitButton *qav = plan->qavButton(1);
    QCOMPARE(QAccessible::queryAccessibleInterface(qav)->text(QAccessible::Name), QStringLiteral("QAV 03"));
    fixture->bus->clearRequestLog();
    QTest::mouseClick(qav, Qt::LeftButton);
    // Pressing QAV of 03 sends a request matching "%03O" and holds 03 as the busy address.
    QTRY_VERIFY(fixture->count("%03O") >= 1);
    QTRY_COMPARE(fixture->context().values().busyAddress.value(), 3);
    // While one sync runs, the other QAV buttons are disabled.
    QVERIFY(!plan->qavButton(0)->isEnabled()); // one sync at a time
    QTRY_COMPARE_WITH_TIMEOUT(fixture->context().values().busyAddress.value(), 0, 15000);
}

// Saves the report after a full upload, first as JSON through the filter choice and then as CSV by
// the filter alone.
void TestUploadDialog::savedReportHoldsTheAssignments()
{
    prepare();
    QTemporaryDir home;
    // HOME and the data folder both point to a temporary directory, so the file dialog's settings
    // and the saved files stay inside it.
    qputenv("HOME", home.path().toLocal8Bit());
    // Redirects where the dialog stores the folder last used.
    DataFolder::setOverride(home.path()); // the settings file (the folder last used) goes there
    auto *dialog = open();
    QVERIFY(uploadAll(dialog));
    const QString path = home.filePath(QStringLiteral("report.json"));
    whenModalShown<QFileDialog>([&](QFileDialog *d) {
        // The second name filter is the JSON one.
        d->selectNameFilter(d->nameFilters().value(1)); // JSON
        d->selectFile(path);
        static_cast<QDialog *>(d)->accept();
    });
    QTest::mouseClick(dialog->findChild<KitButton *>(QStringLiteral("uploadSaveButton")), Qt::LeftButton);
    // The file dialog may take up to its 10 s limit to come up on a loaded machine.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(path), 15000);
    const QJsonObject doc = QJsonDocument::fromJson(readAll(path)).object();
    QCOMPARE(doc.value("group").toInt(), 3);
    QCOMPARE(doc.value("sqLevel").toInt(), 3);
    const QJsonArray results = doc.value("results").toArray();
    // The saved report lists all 12 channels, the channels that are not free included.
    QCOMPARE(results.size(), 12);
    QCOMPARE(results[0].toObject().value("assignedAddress").toString(), QStringLiteral("01"));
    QCOMPARE(results[0].toObject().value("upload").toString(), QStringLiteral("written"));
    // Channel 2 at 30.0 dBµV is at or above the threshold, so it is saved as not free.
    QCOMPARE(results[1].toObject().value("free").toBool(), false); // 30 dBuV
    // Without ".json" in the name, the chosen filter decides; CSV is the other.
    const QString csv = home.filePath(QStringLiteral("report"));
    whenModalShown<QFileDialog>([&](QFileDialog *d) {
        d->selectFile(csv);
        static_cast<QDialog *>(d)->accept();
    });
    QTest::mouseClick(dialog->findChild<KitButton *>(QStringLiteral("uploadSaveButton")), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(csv + QStringLiteral(".csv")), 15000);
    // With no extension in the name, the CSV filter adds ".csv", and the file opens with a header
    // row.
    QVERIFY(readAll(csv + QStringLiteral(".csv")).startsWith("group,channel,frequency_mhz,"));
    // The environment and the data folder override are put back for the tests that follow.
    qunsetenv("HOME");
    DataFolder::setOverride({});
}

// Creates the application object that the widget tests need and runs every private slot of
// TestUploadDialog.
QTEST_MAIN(TestUploadDialog)
#include "tst_upload_dialog.moc"
