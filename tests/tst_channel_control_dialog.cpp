// The channel control dialog against the in-process simulated bus: the value rules as tables, and
// the real dialog driven through its widgets (typing, focus moves, presses) while the requests the
// bus saw are checked.

#include "l10n/app_localizations.h"
#include "platform/data_folder.h"
#include "platform/settings_store.h"
#include "state/app_values.h"
#include "state/tv_reference.h"
#include "support/modal_dialogs.h"
#include "support/screen_fixture.h"
#include "uikit/autodismiss_dialog.h"
#include "uikit/blinking_button.h"
#include "uikit/circular_button.h"
#include "uikit/common_widgets.h"
#include "uikit/dialog_fit.h"
#include "uikit/floating_action_button.h"
#include "uikit/interval_level_bar.h"
#include "views/control/channel_control_dialog.h"
#include "views/control/ctrl_frequency_group.h"
#include "views/control/ctrl_info_frames.h"
#include "views/control/ctrl_level_bars.h"
#include "views/control/ctrl_model8_row.h"
#include "views/control/ctrl_name_group.h"
#include "views/control/ctrl_qav_group.h"
#include "views/control/ctrl_rules.h"
#include "views/control/ctrl_stepper_group.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <optional>

using namespace airdeck;

// Registering the enum as a metatype lets `QTest::addColumn` and `QFETCH` carry
// `CtrlFrequencyCommit::Kind` values in the data rows of `frequencyCommit`.
Q_DECLARE_METATYPE(CtrlFrequencyCommit::Kind)

namespace {

// Bus address of the simulated QAV-7. The address label shows it as "05", and the request log
// marks this channel's writes with a "#05" prefix.
constexpr int kQav7 = 5;
// Bus address of the simulated QAV-8. Its writes are counted under "#03D" and "#03E" below.
constexpr int kQav8 = 3;

// The warning "Out of range" on screen, if any.
AutoDismissDialog *outOfRangeWarning()
{
    // The warning is its own top-level dialog, not a child of the control dialog, so every
    // top-level widget is searched. The first visible one with the exact message wins, and null
    // means no warning is showing.
    for (QWidget *w : QApplication::topLevelWidgets()) {
        auto *d = qobject_cast<AutoDismissDialog *>(w);
        if (d && d->isVisible() && d->message() == QStringLiteral("Out of range")) {
            return d;
        }
    }
    return nullptr;
}

// Accepts every visible `AutoDismissDialog`. `cleanup` calls it first, so a warning raised by one
// test cannot be mistaken for one in the next.
void closeWarnings()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *d = qobject_cast<AutoDismissDialog *>(w); d && d->isVisible()) {
            d->accept();
        }
    }
}

// Replaces the editor's text as a user would: select everything, type.
void retype(QLineEdit *editor, const QString &text)
{
    // Focus must arrive before the key events, or they would go nowhere. If focus never comes,
    // `QTRY_VERIFY` fails and returns from this helper without typing.
    editor->setFocus(Qt::OtherFocusReason);
    QTRY_VERIFY(editor->hasFocus());
    editor->selectAll();
    QTest::keyClick(editor, Qt::Key_Delete);
    // Each character goes through the editor's input filter one at a time, so refused characters
    // are dropped while later ones may still be taken. The "4x7.12345" case relies on this.
    QTest::keyClicks(editor, text);
}

} // namespace

// Each test slot gets a fresh temporary data folder, a fresh simulated bus with two channels, and
// no dialog, built by `init` and torn down by `cleanup`.
class TestChannelControlDialog : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    // Rules.
    void frequencyCommit_data();
    void frequencyCommit();
    void frequencyInputFilter_data();
    void frequencyInputFilter();
    void valueTexts();

    // The dialog.
    void sizeAndBarsPerFamily_data();
    void sizeAndBarsPerFamily();
    void frequencyEntrySnapsAndCommitsOnFocusMoveAndEnter();
    void frequencyEntryThatChangesNothing_data();
    void frequencyEntryThatChangesNothing();
    void frequencyButtonsStep();
    void nameCommitsOnLeaving();
    void userDefinedFrequencyHidesGroupAndChannel();
    void busyDisablesTheDeviceControls();
    void qavSyncRunsTheLineOfItsOwnChannel();
    void tvFrameAndCountryMenu();
    void rebuildOnlyOnItsTriggers();
    void offlineAndStatelessChannel();
    void everyControlHasAnAccessibleName();
    void showSetsTheDialogAddressAndOnlyTheCloseButtonCloses();
    void showWithAnUnknownAddressShowsNothing();

private:
    ChannelControlDialog *openDialog(int address);
    void waitLoaded(int address);

    // Held in an optional so `init` can build a new fixture in place and `cleanup` can destroy it
    // at a chosen point in the teardown order.
    std::optional<ScreenFixture> fixture;
    std::unique_ptr<QTemporaryDir> dir;
    // The dialog is owned here rather than by a parent widget. Assigning a new one destroys the
    // previous dialog.
    std::unique_ptr<ChannelControlDialog> dialog;
};

void TestChannelControlDialog::init()
{
    dir = std::make_unique<QTemporaryDir>();
    // The data folder is redirected into the temporary directory, so anything stored there is
    // removed with `dir` at the end of the test.
    DataFolder::setOverride(dir->filePath(QStringLiteral("data")));
    fixture.emplace();
    // A QAV-7 on a user frequency of 500 MHz (range 470 .. 606), a QAV-8 on its first preset.
    fixture->add(SimFamily::qav7, kQav7, [](SimChannelConfig &c) {
        // The QAV-7 starts on a user-defined frequency. The group and channel tests expect "--"
        // for it, and the frequency tests start from 500.000.
        c.initial.name = QStringLiteral("LEAD");
        c.initial.userDefinedFrequency = true;
        c.initial.frequencyUnits = simUnitsFromMHz(500.0);
    });
    // Only the name is set here, so the QAV-8 keeps the simulator's defaults. The group test reads
    // them as "01" and "01".
    fixture->add(SimFamily::qav8, kQav8, [](SimChannelConfig &c) { c.initial.name = QStringLiteral("VOX"); });
}

void TestChannelControlDialog::cleanup()
{
    // Teardown runs in reverse dependency order. The dialog was built with the fixture's context,
    // so it goes first. The data folder override is cleared before the directory it points into is
    // deleted.
    closeWarnings();
    dialog.reset();
    fixture.reset();
    DataFolder::setOverride(QString());
    dir.reset();
}

ChannelControlDialog *TestChannelControlDialog::openDialog(int address)
{
    // An address the scan did not find yields null, so `QVERIFY(openDialog(...))` fails instead of
    // building a dialog without a model.
    const auto channel = fixture->wireless().getChannel(address);
    if (!channel) {
        return nullptr;
    }
    dialog = std::make_unique<ChannelControlDialog>(fixture->context(), address, channel->model);
    // The class declares a static `show(parent, context, address)` that hides the base member, so
    // the qualified call is needed to show this instance without a modal loop.
    dialog->QDialog::show();
    // Without an exposed window, focus changes and mouse clicks in the tests would not be
    // delivered.
    if (!QTest::qWaitForWindowExposed(dialog.get())) {
        return nullptr;
    }
    return dialog.get();
}

// The dialog's monitoring has read the channel's settings (the range is known).
void TestChannelControlDialog::waitLoaded(int address)
{
    // `QVERIFY` returns from this helper if the channel has no state, leaving the caller to
    // continue with a failed test.
    const auto state = fixture->notifier(address);
    QVERIFY(state);
    // `endFrequency` and `name` stay empty until the channel's settings have been read back over
    // the bus.
    QTRY_VERIFY(state->endFrequency > 0 && !state->name.isEmpty());
    // The dialog has caught up only when its range label no longer shows the all-zero range it
    // starts with.
    QTRY_VERIFY(dialog->frequencyGroup()->rangeLabel()->text() != QStringLiteral("0.000 ~ 0.000"));
}

// ---- rules ----

void TestChannelControlDialog::frequencyCommit_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("end");
    QTest::addColumn<CtrlFrequencyCommit::Kind>("kind");
    QTest::addColumn<qint64>("kHz");
    QTest::addColumn<bool>("snapped");
    using K = CtrlFrequencyCommit::Kind;
    // Current 500.000, range 470.000 .. end.
    QTest::newRow("12 kHz over rounds down") << "470.012" << 606.0 << K::set << qint64(470000) << true;
    // The grid step is 25 kHz. 12 kHz above 470.000 snaps down, and 13 kHz snaps up to 470.025, so
    // the rounding point lies between the two rows.
    QTest::newRow("13 kHz over rounds up") << "470.013" << 606.0 << K::set << qint64(470025) << true;
    QTest::newRow("on the grid") << "512.525" << 606.0 << K::set << qint64(512525) << false;
    QTest::newRow("one decimal") << "512.5" << 606.0 << K::set << qint64(512500) << false;
    QTest::newRow("trailing point") << "470." << 606.0 << K::set << qint64(470000) << false;
    QTest::newRow("whole range start") << "470" << 606.0 << K::set << qint64(470000) << false;
    QTest::newRow("range end") << "606.000" << 606.0 << K::set << qint64(606000) << false;
    // Equal to the current frequency gives `nothing`, whether written "500.000" or "500". No write
    // should follow.
    QTest::newRow("current frequency") << "500.000" << 606.0 << K::nothing << qint64(0) << false;
    QTest::newRow("current frequency, short") << "500" << 606.0 << K::nothing << qint64(0) << false;
    // Both ends are inclusive. 606.000 is set, but one kHz beyond either end is out of range, as
    // is empty text.
    QTest::newRow("one kHz above the end") << "606.001" << 606.0 << K::outOfRange << qint64(0) << false;
    QTest::newRow("one kHz below the start") << "469.999" << 606.0 << K::outOfRange << qint64(0) << false;
    QTest::newRow("empty") << "" << 606.0 << K::outOfRange << qint64(0) << false;
    // The end, 605.990, is off the grid. 605.988 is 12 kHz below 606.000 and 13 kHz above 605.975,
    // but 606.000 would pass the end, so it snaps to 605.975.
    QTest::newRow("off-grid end keeps inside") << "605.988" << 605.990 << K::set << qint64(605975) << true;
    // 500.010 is 10 kHz above 500.000 and snaps down onto the current frequency. It is still
    // reported as `set` with `snapped` true, unlike typing "500" exactly.
    QTest::newRow("snapping onto the current one") << "500.010" << 606.0 << K::set << qint64(500000) << true;
}

void TestChannelControlDialog::frequencyCommit()
{
    QFETCH(QString, text);
    QFETCH(double, end);
    QFETCH(CtrlFrequencyCommit::Kind, kind);
    QFETCH(qint64, kHz);
    QFETCH(bool, snapped);
    // The arguments are the typed text, the current frequency 500.0, the range start 470.0, and
    // the row's range end, all in MHz.
    const CtrlFrequencyCommit commit = ctrlCommitFrequency(text, 500.0, 470.0, end);
    QCOMPARE(commit.kind, kind);
    QCOMPARE(commit.kHz, kHz);
    QCOMPARE(commit.snapped, snapped);
}

void TestChannelControlDialog::frequencyInputFilter_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("empty while typing") << "" << true;
    QTest::newRow("digits") << "47" << true;
    QTest::newRow("full") << "470.125" << true;
    QTest::newRow("point last") << "470." << true;
    QTest::newRow("digits run on without a point") << "4701" << true; // read later: out of range
    // The filter judges text while it is being typed. "4701" passes even though no frequency reads
    // that way, while a seventh digit, a fourth decimal, a leading point, a letter, a second point
    // or a minus sign is refused.
    QTest::newRow("seven digits") << "4701250" << false;
    QTest::newRow("four decimals") << "470.1250" << false;
    QTest::newRow("leading point") << ".5" << false;
    QTest::newRow("letter") << "47a" << false;
    QTest::newRow("two points") << "47.0.1" << false;
    QTest::newRow("minus") << "-470" << false;
}

void TestChannelControlDialog::frequencyInputFilter()
{
    QFETCH(QString, text);
    QFETCH(bool, allowed);
    QCOMPARE(ctrlFrequencyInputAllowed(text), allowed);
}

void TestChannelControlDialog::valueTexts()
{
    // Group and channel: two digits, "--" below 1 or on a user frequency; EQ: "--" below 0.
    QCOMPARE(ctrlTwoDigitText(7, 1), QStringLiteral("07"));
    QCOMPARE(ctrlTwoDigitText(12, 1), QStringLiteral("12"));
    QCOMPARE(ctrlTwoDigitText(0, 1), QStringLiteral("--"));
    QCOMPARE(ctrlTwoDigitText(7, 1, true), QStringLiteral("--"));
    // The second argument is the lowest value shown as digits. With 1, a 0 shows "--"; with 0, as
    // for EQ, 0 shows "00" and only -1 shows "--".
    QCOMPARE(ctrlTwoDigitText(0, 0), QStringLiteral("00"));
    QCOMPARE(ctrlTwoDigitText(-1, 0), QStringLiteral("--"));
    // TV: the number, "--" for no channel, the settings icon (nothing) before a country.
    QCOMPARE(ctrlTvText(21), std::optional<QString>(QStringLiteral("21")));
    QCOMPARE(ctrlTvText(0), std::optional<QString>(QStringLiteral("--")));
    // Below 0 there is no text at all. The TV frame then shows its settings icon instead of a
    // number.
    QCOMPARE(ctrlTvText(-1), std::nullopt);
    // Both range ends are printed with three decimals, which is the format `waitLoaded` compares
    // against.
    QCOMPARE(ctrlRangeText(470.0, 607.975), QStringLiteral("470.000 ~ 607.975"));
    // An unchanged name gives nothing to commit. A cleared name commits the empty string, and
    // `nameCommitsOnLeaving` expects it as a second write.
    QCOMPARE(ctrlNameToCommit(QStringLiteral("VOX"), QStringLiteral("VOX")), std::nullopt);
    QCOMPARE(ctrlNameToCommit(QString(), QStringLiteral("VOX")), std::optional<QString>(QString()));
}

// ---- the dialog ----

void TestChannelControlDialog::sizeAndBarsPerFamily_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("rfBars");
    QTest::addColumn<bool>("model8Row");
    // The QAV-8 is taller (750) because of its model-8 row and has one RF bar. The QAV-7 is 620
    // high with two RF bars and no such row.
    QTest::newRow("QAV-8") << kQav8 << 750 << 1 << true;
    QTest::newRow("QAV-7") << kQav7 << 620 << 2 << false;
}

void TestChannelControlDialog::sizeAndBarsPerFamily()
{
    QFETCH(int, address);
    QFETCH(int, height);
    QFETCH(int, rfBars);
    QFETCH(bool, model8Row);
    // `openDialog` reads the channel from the wireless list, so the scan must have found it first.
    QVERIFY(fixture->scan());
    QVERIFY(openDialog(address));
    // `contentSize` is the designed size, while `size` is that size fitted to the available screen
    // area. The test's 800 × 600 screen cannot show 750 rows, so the two can differ.
    QCOMPARE(dialog->contentSize(), QSize(440, height));
    // As large as its screen's available area allows (the tests' screen is 800 × 600).
    QCOMPARE(dialog->size(), FittedSize::fit(QSize(440, height), FittedSize::availableSizeFor(dialog.get())).size);
    QCOMPARE(dialog->levelBars()->rfBars().size(), rfBars);
    QCOMPARE(dialog->model8Row() != nullptr, model8Row);
    // The encryption switch and the EQ arrows are found by object name and exist only when the
    // model-8 row does.
    QCOMPARE(dialog->findChild<QWidget *>(QStringLiteral("ctrlEncryptionSwitch")) != nullptr, model8Row);
    QCOMPARE(dialog->findChild<QWidget *>(QStringLiteral("ctrlEqUp")) != nullptr, model8Row);
    // Everything the dialog lays out fits into its title area and its content.
    QWidget *content = dialog->scrollArea()->widget();
    // The scroll area's content is the designed height minus the fixed title area above it.
    QCOMPARE(content->size(), QSize(440, height - ChannelControlDialog::kTitleAreaHeight));
    // Each visible descendant's rectangle is mapped into content coordinates and must lie inside
    // the content. The object name of any control that sticks out becomes the failure message.
    for (QWidget *w : content->findChildren<QWidget *>()) {
        if (w->isVisible()) {
            const QRect r(w->mapTo(content, QPoint(0, 0)), w->size());
            QVERIFY2(content->rect().contains(r), qPrintable(w->objectName()));
        }
    }
    // The dialog polls its channel under its own name.
    waitLoaded(address);
    QVERIFY(fixture->notifier(address)->monitoringRequesters().contains(QStringLiteral("ControlDialog")));
    // The levels arrive: the RF bar of antenna A shows the channel's level.
    QTRY_COMPARE(dialog->levelBars()->rfBars().at(0)->value(), address == kQav8
                                                                   ? qMin(fixture->notifier(address)->rfLevelA, 6)
                                                                   : fixture->notifier(address)->rfLevelA);
}

void TestChannelControlDialog::frequencyEntrySnapsAndCommitsOnFocusMoveAndEnter()
{
    QVERIFY(fixture->scan());
    QVERIFY(openDialog(kQav7));
    waitLoaded(kQav7);
    QLineEdit *editor = dialog->frequencyGroup()->editor();
    // Once loaded, the editor shows the current frequency with three decimals.
    QTRY_COMPARE(editor->text(), QStringLiteral("500.000"));
    QCOMPARE(editor->accessibleName(), QStringLiteral("Frequency in MHz"));

    // 470.012 -> 470.000, committed by moving the focus to another control.
    retype(editor, QStringLiteral("470.012"));
    // The typed text is kept as entered until a commit. Snapping happens only when the editor is
    // left or Enter is pressed.
    QCOMPARE(editor->text(), QStringLiteral("470.012"));
    dialog->nameGroup()->editor()->setFocus(Qt::TabFocusReason);
    // The snap shows at once, synchronously with the focus move. The write and the read-back that
    // follow are awaited with `QTRY`.
    QCOMPARE(editor->text(), QStringLiteral("470.000"));
    // `receivers` is the simulated device's own setting, and `notifier` is the state read back by
    // the app. Checking both shows the write landed and was seen.
    QTRY_COMPARE(fixture->receivers[kQav7]->frequencyMHz(), 470.0);
    QTRY_COMPARE(fixture->notifier(kQav7)->frequency, 470.0);
    QCOMPARE(editor->text(), QStringLiteral("470.000"));

    // 470.013 -> 470.025, committed by Enter.
    retype(editor, QStringLiteral("470.013"));
    QTest::keyClick(editor, Qt::Key_Return);
    // Enter commits just as leaving does: 470.013 is 13 kHz above the grid point and becomes
    // 470.025.
    QCOMPARE(editor->text(), QStringLiteral("470.025"));
    QTRY_COMPARE(fixture->receivers[kQav7]->frequencyMHz(), 470.025);
    QTRY_COMPARE(fixture->notifier(kQav7)->frequency, 470.025);
    QVERIFY(!outOfRangeWarning());

    // The filter refuses what no frequency can be.
    retype(editor, QStringLiteral("4x7.12345"));
    // Traced through the filter: '4' and '7' pass, 'x' is refused, then '.', '1', '2' and '3'
    // pass, and '4' and '5' would make a fourth decimal and are refused. The result is "47.123".
    QCOMPARE(editor->text(), QStringLiteral("47.123"));
}

void TestChannelControlDialog::frequencyEntryThatChangesNothing_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("warns");
    QTest::newRow("the current frequency") << "500.000" << false;
    QTest::newRow("one kHz beyond the high end") << "606.001" << true;
    QTest::newRow("one kHz below the low end") << "469.999" << true;
    QTest::newRow("empty") << "" << true;
}

void TestChannelControlDialog::frequencyEntryThatChangesNothing()
{
    QFETCH(QString, entry);
    QFETCH(bool, warns);
    QVERIFY(fixture->scan());
    QVERIFY(openDialog(kQav7));
    waitLoaded(kQav7);
    QLineEdit *editor = dialog->frequencyGroup()->editor();
    QTRY_COMPARE(editor->text(), QStringLiteral("500.000"));
    // The count is taken before the entry, so the later comparison shows the entry itself caused
    // no "#05E" request.
    const int writes = fixture->count("#05E");

    retype(editor, entry);
    dialog->nameGroup()->editor()->setFocus(Qt::TabFocusReason);
    // Only an unusable entry warns. Retyping the current frequency is silently ignored.
    QTRY_COMPARE(outOfRangeWarning() != nullptr, warns);
    // Every case restores the editor to the frequency the channel still has.
    QCOMPARE(editor->text(), QStringLiteral("500.000"));
    // Gives any late write time to reach the bus before the count is compared.
    spinFor(150);
    QCOMPARE(fixture->count("#05E"), writes);
    QCOMPARE(fixture->receivers[kQav7]->frequencyMHz(), 500.0);
}

void TestChannelControlDialog::frequencyButtonsStep()
{
    QVERIFY(fixture->scan());
    QVERIFY(openDialog(kQav7));
    waitLoaded(kQav7);
    // Each arrow press moves one 25 kHz grid step: 500.000 up to 500.025, down to 500.000, down
    // again to 499.975.
    QTest::mouseClick(dialog->frequencyGroup()->upButton(), Qt::LeftButton);
    QTRY_COMPARE(fixture->receivers[kQav7]->frequencyMHz(), 500.025);
    QTRY_COMPARE(dialog->frequencyGroup()->editor()->text(), QStringLiteral("500.025"));
    QTest::mouseClick(dialog->frequencyGroup()->downButton(), Qt::LeftButton);
    QTRY_COMPARE(fixture->notifier(kQav7)->frequency, 500.0);
    QTest::mouseClick(dialog->frequencyGroup()->downButton(), Qt::LeftButton);
    QTRY_COMPARE(fixture->receivers[kQav7]->frequencyMHz(), 499.975);
    QTRY_COMPARE(dialog->frequencyGroup()->editor()->text(), QStringLiteral("499.975"));
    // Stepping does not move the range, which is still 470 .. 606 from the channel's setup in
    // `init`.
    QCOMPARE(dialog->frequencyGroup()->rangeLabel()->text(), QStringLiteral("470.000 ~ 606.000"));
}

void TestChannelControlDialog::nameCommitsOnLeaving()
{
    QVERIFY(fixture->scan());
    QVERIFY(openDialog(kQav7));
    waitLoaded(kQav7);
    QLineEdit *name = dialog->nameGroup()->editor();
    QTRY_COMPARE(name->text(), QStringLiteral("LEAD"));
    // The limit of six cuts "DRUMS12" to "DRUMS1" while it is being typed.
    QCOMPARE(name->maxLength(), 6);
    QCOMPARE(name->accessibleName(), QStringLiteral("Channel name"));

    // Left unchanged: nothing is written.
    name->setFocus(Qt::OtherFocusReason);
    QTRY_VERIFY(name->hasFocus());
    dialog->frequencyGroup()->editor()->setFocus(Qt::TabFocusReason);
    spinFor(100);
    QCOMPARE(fixture->count("#05C"), 0);

    // At most six characters; Enter renames.
    retype(name, QStringLiteral("DRUMS12"));
    QCOMPARE(name->text(), QStringLiteral("DRUMS1"));
    // The keypad Enter key commits here, while the frequency test uses Return.
    QTest::keyClick(name, Qt::Key_Enter);
    QTRY_COMPARE(fixture->receivers[kQav7]->settings().name, QStringLiteral("DRUMS1"));
    QCOMPARE(fixture->count("#05C"), 1);

    // Cleared and left: the empty name is passed on.
    retype(name, QString());
    dialog->frequencyGroup()->editor()->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(fixture->count("#05C"), 2);
    QTRY_COMPARE(fixture->receivers[kQav7]->settings().name, QString());
}

void TestChannelControlDialog::userDefinedFrequencyHidesGroupAndChannel()
{
    QVERIFY(fixture->scan());
    // The QAV-8 runs on its first preset: group and channel show.
    QVERIFY(openDialog(kQav8));
    waitLoaded(kQav8);
    // The QAV-8's first preset shows as group "01" and channel "01".
    QTRY_COMPARE(dialog->groupGroup()->valueText(), QStringLiteral("01"));
    QTRY_COMPARE(dialog->channelGroup()->valueText(), QStringLiteral("01"));
    // The first dialog is destroyed before the QAV-7 dialog is opened.
    dialog.reset();

    // The QAV-7 runs on a user frequency: "--" for both.
    QVERIFY(openDialog(kQav7));
    waitLoaded(kQav7);
    // On a user-defined frequency, group and channel show "--" whatever their stored values are.
    QVERIFY(fixture->notifier(kQav7)->isUserDefinedFrequency);
    QCOMPARE(dialog->groupGroup()->valueText(), QStringLiteral("--"));
    QCOMPARE(dialog->channelGroup()->valueText(), QStringLiteral("--"));
}

void TestChannelControlDialog::busyDisablesTheDeviceControls()
{
    QVERIFY(fixture->scan());
    QVERIFY(openDialog(kQav8));
    waitLoaded(kQav8);
    // The baseline is taken after loading, so only the busy change below is counted.
    const int builds = dialog->rebuildCount();
    auto *row = dialog->model8Row();
    // Controls that send settings to the device are listed here. `alwaysOn` holds the ones
    // expected to stay usable during another channel's sync.
    const QList<QWidget *> deviceControls = {
        dialog->groupGroup()->upButton(),     dialog->groupGroup()->downButton(),
        dialog->channelGroup()->upButton(),   dialog->channelGroup()->downButton(),
        dialog->frequencyGroup()->upButton(), dialog->frequencyGroup()->downButton(),
        row->eqGroup()->upButton(),           row->eqGroup()->downButton(),
        dialog->levelBars()->sqUp(),          dialog->levelBars()->sqDown(),
        dialog->levelBars()->muteButton(),    dialog->nameGroup()->editor(),
        dialog->frequencyGroup()->editor(),   dialog->qavGroup()->button(),
    };
    const QList<QWidget *> alwaysOn = {row->antennaA(),         row->antennaDiversity(), row->antennaB(),
                                       row->encryptionSwitch(), dialog->tvFrame(),       dialog->closeButton()};
    for (QWidget *w : deviceControls + alwaysOn) {
        QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));
    }

    // A sync runs on another channel: this dialog's device controls are disabled, its line stays
    // empty, and the whole dialog was built once more.
    fixture->context().values().busyAddress.setValue(kQav7);
    for (QWidget *w : deviceControls) {
        QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
    }
    for (QWidget *w : alwaysOn) {
        QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));
    }
    // The running line belongs to the channel being synced. This dialog's channel is not the busy
    // one, so its line stays idle.
    QVERIFY(!dialog->qavGroup()->line()->isRunning());
    QCOMPARE(dialog->rebuildCount(), builds + 1);

    // A disabled button ignores presses; the antenna buttons still work.
    const int groupWrites = fixture->count("#03D");
    QTest::mouseClick(dialog->groupGroup()->upButton(), Qt::LeftButton);
    QTest::mouseClick(row->antennaA(), Qt::LeftButton);
    // Antenna A is stored as 0, and the button shows as selected once the value comes back.
    QTRY_COMPARE(fixture->receivers[kQav8]->settings().antenna, 0);
    QTRY_VERIFY(row->antennaA()->isSelected());
    QCOMPARE(fixture->count("#03D"), groupWrites);

    // A busy address of 0 means no sync is running, and every device control is enabled again.
    fixture->context().values().busyAddress.setValue(0);
    for (QWidget *w : deviceControls) {
        QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));
    }
}

void TestChannelControlDialog::qavSyncRunsTheLineOfItsOwnChannel()
{
    QVERIFY(fixture->scan());
    QVERIFY(openDialog(kQav7));
    waitLoaded(kQav7);
    BlinkingButton *qav = dialog->qavGroup()->button();
    QCOMPARE(qav->accessibleName(), QStringLiteral("QAV"));
    QVERIFY(!dialog->qavGroup()->line()->isRunning());

    // Pressing QAV on this channel makes it the busy address. The dialog then runs its own line,
    // disables the button without blinking, and sends exactly one "%05O" request.
    QTest::mouseClick(qav, Qt::LeftButton);
    QTRY_COMPARE(fixture->context().values().busyAddress.value(), kQav7);
    QVERIFY(dialog->qavGroup()->line()->isRunning());
    QVERIFY(!qav->isEnabled());
    QVERIFY(!qav->blinking());
    QCOMPARE(fixture->count("%05O"), 1);

    // The sync ends: the line empties and the button is back.
    QTRY_COMPARE_WITH_TIMEOUT(fixture->context().values().busyAddress.value(), 0, 10000);
    QVERIFY(!dialog->qavGroup()->line()->isRunning());
    QVERIFY(qav->isEnabled());
}

void TestChannelControlDialog::tvFrameAndCountryMenu()
{
    TvReference &tv = fixture->context().tvReference();
    // The TV reference must be initialised with the localisations before it has country labels to
    // offer in the menu.
    awaitTask(tv.init(&AppLocalizations::of()));
    QVERIFY(!tv.countryLabels().isEmpty());
    QVERIFY(fixture->scan());
    QVERIFY(openDialog(kQav7));
    waitLoaded(kQav7);
    CtrlTvFrame *frame = dialog->tvFrame();

    // Before a country is chosen: the settings icon; the frequency reaches the TV reference.
    QVERIFY(frame->showsSettingsIcon());
    QTRY_COMPARE(tv.frequency(), 500.0);
    QCOMPARE(frame->menuLabels(), tv.countryLabels());
    // The menu selection is numbered from 1, with 0 meaning no country. After picking the last
    // entry it equals `countries().size()`, while `countryIndex` is one less.
    QCOMPARE(frame->menuSelected(), 0);

    // Choosing nothing or an entry outside the list changes nothing.
    frame->chooseCountry(std::nullopt);
    frame->chooseCountry(int(tv.countries().size()) + 1);
    spinFor(50);
    QCOMPARE(tv.countryIndex(), -1);

    // Through the menu, as a user: press the frame, pick the last entry.
    const int builds = dialog->rebuildCount();
    const int last = int(tv.countries().size());
    QStringList shownEntries;
    // The timer is set before the press and inspects whatever popup is active 50 ms later. If the
    // menu has fewer entries than expected it is closed, so the checks below fail instead of the
    // test hanging.
    QTimer::singleShot(50, [last, &shownEntries] {
        if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
            const QList<QAction *> actions = menu->actions();
            for (QAction *a : actions) {
                shownEntries << a->text();
            }
            if (actions.size() >= last) {
                // Actions are indexed from 0, so `last - 1` is the last entry.
                menu->setActiveAction(actions.at(last - 1));
                QTest::keyClick(menu, Qt::Key_Return);
            } else {
                menu->close();
            }
        }
    });
    QTest::mouseClick(frame, Qt::LeftButton);
    QTRY_COMPARE(tv.countryIndex(), last - 1);
    QCOMPARE(shownEntries.size(), tv.countryLabels().size());
    // The first shown entry only has to end with the country label, so the menu may put something
    // before it.
    QVERIFY(shownEntries.first().endsWith(tv.countryLabels().first()));
    QTRY_VERIFY(!frame->showsSettingsIcon());
    QCOMPARE(frame->valueText(), ctrlTvText(tv.tvChannel()));
    QCOMPARE(frame->menuSelected(), last);
    QVERIFY(dialog->rebuildCount() > builds);

    // A new frequency is passed on and looked up.
    QTest::mouseClick(dialog->frequencyGroup()->upButton(), Qt::LeftButton);
    // One step up, 500.025, reaches the TV reference, which is then used for the channel lookup.
    QTRY_COMPARE(tv.frequency(), 500.025);
}

void TestChannelControlDialog::rebuildOnlyOnItsTriggers()
{
    QVERIFY(fixture->scan());
    QVERIFY(openDialog(kQav8));
    waitLoaded(kQav8);
    const auto state = fixture->notifier(kQav8);
    // Lets the updates that follow loading settle before the rebuild baseline is taken.
    spinFor(100);
    const int builds = dialog->rebuildCount();

    // Levels, name and frequency redraw their own groups only.
    state->name = QStringLiteral("OTHER");
    state->afLevel = 4;
    Q_EMIT state->changed();
    QCOMPARE(dialog->nameGroup()->editor()->text(), QStringLiteral("OTHER"));
    QTest::mouseClick(dialog->frequencyGroup()->upButton(), Qt::LeftButton);
    QTRY_VERIFY(fixture->count("#03E") > 0);
    spinFor(100);
    // The name, the AF level and a frequency step each update their own group in place, with no
    // full rebuild.
    QCOMPARE(dialog->rebuildCount(), builds);

    // The EQ level of a QAV-8 is a trigger.
    QTest::mouseClick(dialog->model8Row()->eqGroup()->upButton(), Qt::LeftButton);
    QTRY_VERIFY(dialog->rebuildCount() > builds);
    // The EQ value uses 0 as its lowest shown value, so a level of 0 reads "00".
    QTRY_COMPARE(dialog->model8Row()->eqGroup()->valueText(), ctrlTwoDigitText(state->eqLevel, 0));

    // So is encryption, shown by the switch.
    const int afterEq = dialog->rebuildCount();
    // Toggling encryption is written to the device and also rebuilds the dialog.
    QTest::mouseClick(dialog->model8Row()->encryptionSwitch(), Qt::LeftButton);
    QTRY_VERIFY(dialog->model8Row()->encryptionSwitch()->isChecked());
    QTRY_VERIFY(fixture->receivers[kQav8]->settings().encryption);
    QVERIFY(dialog->rebuildCount() > afterEq);
}

void TestChannelControlDialog::offlineAndStatelessChannel()
{
    QVERIFY(fixture->scan());
    QVERIFY(openDialog(kQav7));
    waitLoaded(kQav7);
    auto *address = dialog->addressView()->label();
    QCOMPARE(address->text(), QStringLiteral("05"));
    // Black is the address label's colour while the channel answers.
    QTRY_COMPARE(address->background(), QColor(Qt::black));

    // The channel stops answering: dark red, levels drop.
    fixture->hook(kQav7, [](const QByteArray &) {
        std::optional<std::optional<QByteArray>> silent;
        silent.emplace(); // handled: stay silent
        return silent;
    });
    // Detecting silence takes several polls, so up to five seconds are allowed for the label to
    // turn to the offline colour.
    QTRY_COMPARE_WITH_TIMEOUT(address->background(), CtrlAddressView::offlineColor(), 5000);
    // Levels are not kept from before: with no answers the AF bar falls to 0.
    QTRY_COMPARE(dialog->levelBars()->afBar()->value(), 0);

    // The state goes away: the dialog shows it as offline, its actions do nothing.
    fixture->unhook(kQav7);
    // Without the hook the channel answers again and the label returns to black.
    QTRY_COMPARE_WITH_TIMEOUT(address->background(), QColor(Qt::black), 5000);
    // Only requests made after this point are checked, so the writes from loading do not count.
    const int requests = int(fixture->bus->requestLog().size());
    // Disposing the channel's holder removes its state while the dialog stays open.
    fixture->registry().disposeChannelHolder(kQav7);
    QTRY_COMPARE(address->background(), CtrlAddressView::offlineColor());
    QTest::mouseClick(dialog->levelBars()->muteButton(), Qt::LeftButton);
    QTest::mouseClick(dialog->frequencyGroup()->upButton(), Qt::LeftButton);
    retype(dialog->nameGroup()->editor(), QStringLiteral("GONE"));
    QTest::keyClick(dialog->nameGroup()->editor(), Qt::Key_Return);
    spinFor(100);
    // No write reached the bus.
    for (const QByteArray &line : fixture->bus->requestLog().mid(requests)) {
        QVERIFY2(!line.startsWith("#05"), line.constData());
    }
    dialog->close();
}

void TestChannelControlDialog::everyControlHasAnAccessibleName()
{
    QVERIFY(fixture->scan());
    QVERIFY(openDialog(kQav8));
    waitLoaded(kQav8);
    int controls = 0;
    for (QWidget *w : dialog->findChildren<QWidget *>()) {
        // Only visible buttons and line edits count as controls, so labels and hidden widgets are
        // skipped.
        if (!w->isVisible() || !(qobject_cast<QAbstractButton *>(w) || qobject_cast<QLineEdit *>(w))) {
            continue;
        }
        ++controls;
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(w);
        QVERIFY(a);
        QVERIFY2(!a->text(QAccessible::Name).isEmpty(), qPrintable(w->objectName()));
    }
    // Close, group, channel, frequency, EQ and squelch arrows, two editors, TV, QAV, antennas,
    // encryption, mute.
    QCOMPARE(controls, 1 + 2 * 5 + 2 + 1 + 1 + 3 + 1 + 1);
    QCOMPARE(QAccessible::queryAccessibleInterface(dialog->groupGroup()->upButton())->text(QAccessible::Name),
             QStringLiteral("Group up"));
}

void TestChannelControlDialog::showSetsTheDialogAddressAndOnlyTheCloseButtonCloses()
{
    QVERIFY(fixture->scan());
    QWidget window;
    window.show();
    bool checked = false;
    // The callback runs once the modal dialog is on screen. Its checks are gathered into `checked`
    // and verified after `show` returns.
    whenModalShown<ChannelControlDialog>([&](ChannelControlDialog *d) {
        checked = fixture->context().values().ctrlDialogAddress.value() == kQav8 && d->address() == kQav8 &&
                  d->model() == VokraModel::qav8 && d->contentSize() == QSize(440, 750);
        const auto state = fixture->notifier(kQav8);
        checked = checked && state && state->monitoringRequesters().contains(QStringLiteral("ControlDialog"));
        // Escape does not close it.
        QTest::keyClick(d, Qt::Key_Escape);
        checked = checked && d->isVisible();
        QTest::mouseClick(d->closeButton(), Qt::LeftButton);
    });
    // By the time this returns the close button has been pressed, so the dialog address must be
    // back to 0 and the "ControlDialog" requester gone.
    ChannelControlDialog::show(&window, fixture->context(), kQav8);
    QVERIFY(checked);
    QCOMPARE(fixture->context().values().ctrlDialogAddress.value(), 0);
    QVERIFY(!fixture->notifier(kQav8)->monitoringRequesters().contains(QStringLiteral("ControlDialog")));
}

void TestChannelControlDialog::showWithAnUnknownAddressShowsNothing()
{
    QVERIFY(fixture->scan());
    QWidget window;
    // The spy records every change of the dialog address. An unknown address must not set it even
    // briefly.
    QSignalSpy changes(&fixture->context().values().ctrlDialogAddress, &ObservableInt::changed);
    // Address 42 is not among the scanned channels, so no dialog and no modal widget should
    // appear.
    ChannelControlDialog::show(&window, fixture->context(), 42);
    QCOMPARE(changes.size(), 0);
    QVERIFY(!QApplication::activeModalWidget());
}

QTEST_MAIN(TestChannelControlDialog)
#include "tst_channel_control_dialog.moc"
