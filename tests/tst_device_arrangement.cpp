// The device arrangement page against the in-process simulated bus: racks, receivers and channel
// slotViews, the address menu, live slotViews, the files and the main window's close, minimise and
// restore.

#include "l10n/app_localizations.h"
#include "platform/data_folder.h"
#include "protocol/vokra_wireless_system.h"
#include "state/app_values.h"
#include "state/monitor_selection.h"
#include "state/racks_model.h"
#include "support/modal_dialogs.h"
#include "support/popup_menus.h"
#include "support/screen_fixture.h"
#include "support/test_files.h"
#include "uikit/battery_level_bar.h"
#include "uikit/blinking_button.h"
#include "uikit/button_factory.h"
#include "uikit/countdown_button.h"
#include "uikit/floating_action_button.h"
#include "uikit/input_dialog.h"
#include "uikit/interval_level_bar.h"
#include "uikit/kit_style.h"
#include "uikit/snack_bar.h"
#include "uikit/theme.h"
#include "views/arrangement/arrangement_confirm_dialog.h"
#include "views/arrangement/device_arrangement_page.h"
#include "views/arrangement/device_arrangement_sizes.h"
#include "views/arrangement/rack_widget.h"
#include "views/arrangement/receiver_widget.h"
#include "views/arrangement/rx_channel_widget.h"
#include "views/control/channel_control_dialog.h"
#include "views/monitor/monitor_channel_widget.h"
#include "views/scanner/receiver_scanner_view.h"
#include "views/shell/home.h"
#include "views/shell/main_window.h"

#include <QAccessible>
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScopeGuard>
#include <QTabBar>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

using namespace airdeck;

namespace {

// The requester tag the arrangement page's slots register on a channel state while they poll it.
// Tests check for it in monitoringRequesters() to tell whether the slots, rather than another
// screen, are polling a channel.
const QString kRequester = ChannelState::kRxChannelWidget;

// Collects each action's text in menu order, separators included, so callers can compare the
// entries a user would see.
QStringList menuTexts(QMenu *menu)
{
    QStringList texts;
    for (QAction *action : menu->actions()) {
        texts << action->text();
    }
    return texts;
}

// The address an entry of the address menu stands for ("05  LEAD · QAV-7 · 470.500" → "05"),
// or the entry itself ("None").
QString entryAddress(const QString &entry)
{
    // Only the first character is tested for a digit, and then two characters are taken. "05  LEAD
    // · QAV-7 · 470.500" gives "05", while "None" fails the digit test and comes back whole.
    return entry.size() >= 2 && entry.at(0).isDigit() ? entry.left(2) : entry;
}

// Opens the slot's address menu as a user does, notes its entries (their addresses, or "None")
// and picks `choice` (nothing: closes it with Escape).
QStringList pickAddress(RxChannelWidget *slot, const std::optional<QString> &choice, QStringList *entries = nullptr)
{
    // Filled by the popup handler with the address of every entry, whether or not `choice`
    // matched. Callers compare it right after the call, so the handler has already run by the time
    // the release returns.
    QStringList seen;
    // Registered before the press so it is in place when the address menu appears during the
    // click. The handler answers the menu itself, so no popup is left open for the next step.
    whenPopupShown([&seen, choice, entries](QMenu *menu) {
        if (entries) {
            *entries = menuTexts(menu);
        }
        // When several entries share an address, the last match wins. With no match, `chosen`
        // stays null and the menu is closed with Escape, leaving the slot unchanged.
        QAction *chosen = nullptr;
        for (QAction *action : menu->actions()) {
            seen << entryAddress(action->text());
            if (choice && entryAddress(action->text()) == *choice) {
                chosen = action;
            }
        }
        // Return triggers the active action, exactly as a keyboard user would pick the entry.
        if (chosen) {
            menu->setActiveAction(chosen);
            QTest::keyClick(menu, Qt::Key_Return);
        } else {
            QTest::keyClick(menu, Qt::Key_Escape);
        }
    });
    // Press and release are sent as two events on the slot's address button; this pair opens the
    // menu (or, with no channels, shows a snack bar instead).
    QTest::mousePress(slot->addressButton(), Qt::LeftButton);
    QTest::mouseRelease(slot->addressButton(), Qt::LeftButton);
    return seen;
}

// Answers the next question dialog: the button with that text, or Escape when none.
void answerQuestion(const std::optional<QString> &button, QString *title = nullptr, int *tabWhenShown = nullptr,
                    AppValues *values = nullptr)
{
    // The title and the current home tab are read as soon as the dialog appears, before it is
    // answered. The tab is read only when both `tabWhenShown` and `values` are given.
    whenModalShown<ArrangementConfirmDialog>([button, title, tabWhenShown, values](ArrangementConfirmDialog *d) {
        if (title) {
            *title = d->title();
        }
        if (tabWhenShown && values) {
            *tabWhenShown = values->homeTab.value();
        }
        // No button means the user dismissed the question; Escape goes through the dialog's own
        // key handling.
        if (!button) {
            QTest::keyClick(d, Qt::Key_Escape);
            return;
        }
        // The first ActionButton whose text matches is clicked.
        for (auto *b : d->findChildren<ActionButton *>()) {
            if (b->text() == *button) {
                b->click();
                return;
            }
        }
        // If no button has that text, the dialog is rejected, so the test never blocks on a modal
        // that stays open.
        d->reject();
    });
}

// Records what the page's file dialogs were asked and answers with the given paths.
struct FakeDialogs {
    // Returned by every open call; a path to a file that does not exist lets the page fail the
    // load.
    QString openAnswer;
    // Returned by every save call; an empty string makes the page treat the save as cancelled, and
    // nothing is written.
    QString saveAnswer;
    // Counts open calls, so a test can prove whether loading went ahead as far as the dialog.
    int opened = 0;
    // Each save call appends the suggested name, in call order.
    QStringList suggested;
    QStringList titles;

    // The lambdas capture `this`, so this object must outlive the page that uses them. Answers
    // changed after setFileDialogs take effect on the next call, which
    // saveSuggestsTheNameAndAddsJson relies on.
    ArrangementFileDialogs dialogs()
    {
        ArrangementFileDialogs d;
        d.open = [this](QWidget *) {
            ++opened;
            return openAnswer;
        };
        d.save = [this](QWidget *, const QString &title, const QString &name) {
            titles << title;
            suggested << name;
            return saveAnswer;
        };
        return d;
    }
};

// Walks racks, then receivers, then channels, in page order. Tests index the result: with a
// 2-channel receiver in rack one and a 1-channel receiver in rack two, [0] and [1] are rack one
// and [2] is rack two.
QList<RxChannelWidget *> slotsOf(const DeviceArrangementPage &page)
{
    QList<RxChannelWidget *> all;
    for (RackWidget *rack : page.rackWidgets()) {
        for (ReceiverWidget *receiver : rack->receiverWidgets()) {
            all << receiver->channelWidgets();
        }
    }
    return all;
}

void waitForNoMessage()
{
    // Waits up to 6 s for any snack bar to go away, so the next SnackBar::current() check sees a
    // message caused by the step under test.
    QTRY_VERIFY_WITH_TIMEOUT(!SnackBar::isShowing(), 6000);
}

} // namespace

class TestDeviceArrangement : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Keeps the application running when the close test hides the last MainWindow; later test
    // functions still need the event loop.
    void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }
    // Each test function, and each data row, gets a fresh fixture, so racks, settings and
    // simulated channels do not carry over.
    void init() { fixture.emplace(); }
    void cleanup()
    {
        // The fixture is destroyed first; the short wait then lets queued events run before the
        // next test builds a new one.
        fixture.reset();
        QTest::qWait(20);
    }

    void sizesFollowTheWindowWidth_data();
    void sizesFollowTheWindowWidth();
    void saveIsEnabledByTheFirstRack();
    void saveSuggestsTheNameAndAddsJson();
    void failedSaveWarns();
    void loadAsksAboutUnsavedChanges_data();
    void loadAsksAboutUnsavedChanges();
    void unreadableFileKeepsTheArrangement_data();
    void unreadableFileKeepsTheArrangement();
    void fileNamedAtStartIsLoaded();
    void rackAndReceiverMenus();
    void addressNeverOfferedTwice();
    void labelWithoutChannelsSaysSo();
    void placedChannelShowsLiveLevels();
    void slotBecomesLiveAfterItsChannelIsFound();
    void tabSwitchesStopAndRestartMonitoring();
    void close_data();
    void close();
    void minimiseAndRestoreSwitchRemoteControl();
    void everyControlHasAnAccessibleName();
    void deletingKeepsTheChannelStatesForTheOtherScreens_data();
    void deletingKeepsTheChannelStatesForTheOtherScreens();
    void syncingSlotBlinksWhileTheOthersWait();
    void slotsAndTheAddressMenuTellWhatIsThere();
    void slotTextRules_data();
    void slotTextRules();
    void receiverNamesStayUniqueInARack();
    void fileDialogsStartInTheDocumentsAndRememberTheFolder();
    void titleNamesTheFileAndShortcutsSaveAndLoad();

private:
    // Shows the page or window and waits for the end of the scanner's start-up scan (the bus's
    // empty addresses answer at once).
    bool showAndScan(QWidget &widget)
    {
        // Without this call the bus's empty addresses time out and the start-up scan is slow.
        // slotBecomesLiveAfterItsChannelIsFound skips it on purpose for that reason.
        fixture->fillEmptyAddresses();
        widget.show();
        if (!QTest::qWaitForWindowExposed(&widget)) {
            return false;
        }
        QElapsedTimer clock;
        clock.start();
        // Polls every 10 ms for up to 30 s. Both the registry's reported progress reaching 1 and
        // the wireless system having stopped scanning are required.
        while (clock.elapsed() < 30000) {
            if (fixture->registry().scanProgress().value().progress >= 1 && !fixture->wireless().isScanning()) {
                return true;
            }
            QTest::qWait(10);
        }
        // A timed-out scan returns false, so the caller's QVERIFY fails instead of testing a page
        // mid-scan.
        return false;
    }

    // Optional so init() and cleanup() can build and drop it around each test.
    // fileDialogsStartInTheDocumentsAndRememberTheFolder also resets and re-emplaces it to act out
    // separate runs.
    std::optional<ScreenFixture> fixture;
};

void TestDeviceArrangement::sizesFollowTheWindowWidth_data()
{
    QTest::addColumn<int>("window");
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("buttonHeight");

    // The first three rows fit channel width = (window − 456) / 4: 1000 gives 136, 1400 gives 236
    // and 3000 gives 636. Button height is 0.6 × unit with unit = 0.24 × width, so 1000 gives 0.6
    // × 32.64 = 19.584.
    QTest::newRow("1000 wide") << 1000 << 136.0 << 0.6 * 0.24 * 136.0;
    QTest::newRow("1400 wide") << 1400 << 236.0 << 0.6 * 0.24 * 236.0;
    // Uncapped, 0.6 × 0.24 × 636 would be about 91.6; the row expects the 50 cap.
    QTest::newRow("3000 wide: buttons at most 50 high") << 3000 << 636.0 << 50.0;
    // (300 − 456) / 4 would be −39; the row expects a width of 40, the floor used below that.
    QTest::newRow("narrower than the scanner") << 300 << 40.0 << 0.6 * 0.24 * 40.0;
}

void TestDeviceArrangement::sizesFollowTheWindowWidth()
{
    QFETCH(int, window);
    QFETCH(double, width);
    QFETCH(double, buttonHeight);
    // QCOMPARE on doubles compares fuzzily, so products such as 0.65 × 136 need not match bit for
    // bit.
    const DeviceArrangementSizes s = DeviceArrangementSizes::forWindowWidth(window);
    QCOMPARE(s.channelWidth, width);
    // Every other size is a fixed ratio of the channel width; for 1000 wide, height is 88.4 and
    // unit is 32.64.
    QCOMPARE(s.channelHeight, 0.65 * width);
    QCOMPARE(s.unit, 0.24 * width);
    QCOMPARE(s.addressHeight, 0.65 * s.unit);
    QCOMPARE(s.buttonHeight, buttonHeight);
    QCOMPARE(s.levelCellWidth, 0.106 * width);
    QCOMPARE(s.batteryCellHeight, 0.74 * 0.075 * width);

    // The slotViews take the sizes of the window they are shown in.
    fixture->context().racks().addNewRack()->addNewReceiver(4);
    MainWindow mainWindow(fixture->context());
    // The minimum size is cleared so the window can be resized near the tested width. It is still
    // kept at least 600 wide, so the 300 row shows a 600-wide window.
    mainWindow.setMinimumSize(0, 0);
    mainWindow.resize(qMax(window, 600), 800);
    QVERIFY(showAndScan(mainWindow));
    const QList<RxChannelWidget *> slotViews = slotsOf(*mainWindow.deviceArrangementPage());
    QCOMPARE(slotViews.size(), 4);
    // Sizes are recomputed from the width the window actually got, which may differ from the
    // request. The QTRY waits for the layout to apply them.
    const DeviceArrangementSizes shown = DeviceArrangementSizes::forWindowWidth(mainWindow.width());
    // Widget sizes are integers, so the expected double is rounded: 136 × 0.65 = 88.4 becomes 88.
    QTRY_COMPARE(slotViews.first()->width(), qRound(shown.channelWidth));
    QCOMPARE(slotViews.first()->height(), qRound(shown.channelHeight));
}

void TestDeviceArrangement::saveIsEnabledByTheFirstRack()
{
    DeviceArrangementPage page(fixture->context(), {});
    page.resize(1400, 800);
    QVERIFY(showAndScan(page));
    // With no rack, Save is disabled while Load is always enabled.
    QVERIFY(!page.saveButton()->isEnabled());
    QVERIFY(page.loadButton()->isEnabled());
    // With no rack the page says what to do next.
    QVERIFY(page.emptyHint()->isVisible());
    QCOMPARE(page.emptyHint()->text(), QStringLiteral("Add a rack with +"));

    // Clicking + adds one rack to the model, and the page shows it named RACK1.
    QTest::mouseClick(page.addRackButton(), Qt::LeftButton);
    QVERIFY(!page.emptyHint()->isVisible());
    QCOMPARE(fixture->context().racks().racks().size(), size_t(1));
    QVERIFY(page.saveButton()->isEnabled());
    QCOMPARE(page.rackWidgets().size(), 1);
    QCOMPARE(page.rackWidgets().first()->nameLabel()->text(), QStringLiteral("RACK1"));

    // The rack is deleted through the model, not the page; the page still follows, hiding the
    // rack, disabling Save and showing the hint again.
    fixture->context().racks().deleteRack(fixture->context().racks().racks().front());
    QVERIFY(!page.saveButton()->isEnabled());
    QVERIFY(page.rackWidgets().isEmpty());
    QVERIFY(page.emptyHint()->isVisible());
}

void TestDeviceArrangement::saveSuggestsTheNameAndAddsJson()
{
    // Removed with its contents at the end of the test.
    QTemporaryDir dir;
    FakeDialogs files;
    // Answered without an extension; the page appends ".json".
    files.saveAnswer = dir.filePath(QStringLiteral("rackConf"));
    DeviceArrangementPage page(fixture->context(), {});
    page.setFileDialogs(files.dialogs());
    page.resize(1400, 800);
    QVERIFY(showAndScan(page));
    QTest::mouseClick(page.addRackButton(), Qt::LeftButton);
    // Clears the message from adding the rack so the check below sees the save's message.
    waitForNoMessage();

    QTest::mouseClick(page.saveButton(), Qt::LeftButton);
    // With no file yet, the suggested name is "rackConf".
    QCOMPARE(files.suggested, QStringList{QStringLiteral("rackConf")});
    QCOMPARE(files.titles.first(), QStringLiteral("Please specify the file path to save:"));
    const QString written = dir.filePath(QStringLiteral("rackConf.json"));
    QVERIFY(QFileInfo::exists(written));
    QCOMPARE(readAll(written), fixture->context().racks().toJsonText().toUtf8());
    QVERIFY(SnackBar::current());
    QCOMPARE(SnackBar::current()->text(), QStringLiteral("\"rackConf.json\" has been saved successfully"));
    // A successful save clears the modified flag.
    QVERIFY(!fixture->context().racks().isJsonModified());

    // Saving again proposes the file's name; a name already ending in ".json" stays as it is.
    files.saveAnswer = dir.filePath(QStringLiteral("other.json"));
    QTest::mouseClick(page.saveButton(), Qt::LeftButton);
    QCOMPARE(files.suggested.last(), QStringLiteral("rackConf"));
    QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("other.json"))));
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("other.json.json"))));

    // A cancelled dialog writes nothing.
    files.saveAnswer.clear();
    QFile::remove(written);
    QTest::mouseClick(page.saveButton(), Qt::LeftButton);
    // The suggestion now comes from the last saved file, other.json.
    QCOMPARE(files.suggested.last(), QStringLiteral("other"));
    QVERIFY(!QFileInfo::exists(written));
}

void TestDeviceArrangement::failedSaveWarns()
{
    QTemporaryDir dir;
    FakeDialogs files;
    // The parent folders do not exist, so writing fails.
    files.saveAnswer = dir.filePath(QStringLiteral("missing/folder/rackConf"));
    DeviceArrangementPage page(fixture->context(), {});
    page.setFileDialogs(files.dialogs());
    page.resize(1400, 800);
    QVERIFY(showAndScan(page));
    QTest::mouseClick(page.addRackButton(), Qt::LeftButton);
    waitForNoMessage();

    QTest::mouseClick(page.saveButton(), Qt::LeftButton);
    QVERIFY(SnackBar::isShowing());
    QVERIFY(SnackBar::current());
    // Why, as the command-line tool says it.
    QCOMPARE(SnackBar::current()->text(),
             QStringLiteral("Unable to save file. ") + fixture->context().racks().lastError());
    QVERIFY(SnackBar::current()->text().contains(QStringLiteral("does not exist")));
    // A failed save is shown on an amber background.
    QCOMPARE(SnackBar::current()->backgroundColor(), KitStyle::amber());
    // After the failure the arrangement stays modified and gets no file path.
    QVERIFY(fixture->context().racks().isJsonModified());
    QVERIFY(!fixture->context().racks().filePath());
    // Long enough to read the reason.
    QTest::qWait(4000);
    QVERIFY(SnackBar::isShowing());
    QTRY_VERIFY_WITH_TIMEOUT(!SnackBar::isShowing(), 4000);
}

void TestDeviceArrangement::loadAsksAboutUnsavedChanges_data()
{
    QTest::addColumn<bool>("modified");
    QTest::addColumn<QString>("answer"); // "" = dismissed
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("saved");
    QTest::addColumn<bool>("loaded");

    // Dismissing the question neither saves nor opens the file dialog, so the current rack stays.
    QTest::newRow("not modified: loads at once") << false << QString() << false << false << true;
    QTest::newRow("modified, No: loads without saving") << true << QStringLiteral("No") << true << false << true;
    QTest::newRow("modified, Save: saves, then loads") << true << QStringLiteral("Save") << true << true << true;
    QTest::newRow("modified, dismissed: nothing") << true << QString() << true << false << false;
}

void TestDeviceArrangement::loadAsksAboutUnsavedChanges()
{
    QFETCH(bool, modified);
    QFETCH(QString, answer);
    QFETCH(bool, asked);
    QFETCH(bool, saved);
    QFETCH(bool, loaded);

    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("stage.json"));
    // One rack "STAGE" with one receiver whose address_list holds 3 and 0. The test expects two
    // slots, the first placed at 3 and the second empty.
    writeFile(source, R"([{"name":"STAGE","receivers":[{"name":"RX1","channelType":2,"address_list":[3,0]}]}])");
    FakeDialogs files;
    files.openAnswer = source;
    // A Save answer writes "mine.json", because the page appends the extension.
    files.saveAnswer = dir.filePath(QStringLiteral("mine"));
    RackManager &manager = fixture->context().racks();
    DeviceArrangementPage page(fixture->context(), {});
    page.setFileDialogs(files.dialogs());
    page.resize(1400, 800);
    QVERIFY(showAndScan(page));
    // Adding a rack marks the arrangement modified; the unmodified row saves to before.json to
    // clear that flag.
    manager.addNewRack();
    if (!modified) {
        QVERIFY(manager.save(dir.filePath(QStringLiteral("before.json"))));
    }

    QString title;
    // The handler is set only when a question is expected. Otherwise `title` stays empty, which
    // proves no dialog appeared.
    if (asked) {
        answerQuestion(answer.isEmpty() ? std::nullopt : std::optional<QString>(answer), &title);
    }
    QTest::mouseClick(page.loadButton(), Qt::LeftButton);
    QCOMPARE(title, asked ? QStringLiteral("Unsaved Changes") : QString());
    QCOMPARE(QFileInfo::exists(dir.filePath(QStringLiteral("mine.json"))), saved);
    // The open dialog is consulted only when loading goes ahead.
    QCOMPARE(files.opened, loaded ? 1 : 0);
    if (loaded) {
        QTRY_COMPARE(page.rackWidgets().size(), 1);
        QTRY_COMPARE(page.rackWidgets().first()->nameLabel()->text(), QStringLiteral("STAGE"));
        QTRY_COMPARE(slotsOf(page).size(), 2);
        QCOMPARE(slotsOf(page).first()->address(), 3);
    } else {
        // Nothing loaded: the rack added above, RACK1, is still the first rack.
        QCOMPARE(manager.racks().front()->name, QStringLiteral("RACK1"));
    }
}

void TestDeviceArrangement::unreadableFileKeepsTheArrangement_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("reason"); // shown after "Unable to load file."
    QTest::addColumn<bool>("fromTheCommandLine");

    QTest::newRow("cut off") << QByteArray("[{\"name\":") << "not JSON" << false;
    // The loop runs r = 0 … kMaxRacks inclusive, one object more than the limit: with a limit of 2
    // it writes three objects. A comma goes before every object but the first.
    QByteArray racks = "[";
    for (int r = 0; r <= RackManager::kMaxRacks; ++r) {
        racks += QByteArray(r ? "," : "") + "{\"name\":\"R\",\"receivers\":[]}";
    }
    QTest::newRow("beyond the rack limit")
        << racks + "]" << QStringLiteral("the file has more than %1 racks").arg(RackManager::kMaxRacks) << false;
    // Empty text means no file is written, so the path does not exist; it is loaded with loadPath
    // as a command-line file would be.
    QTest::newRow("no such file, named at start") << QByteArray() << "does not exist" << true;
}

void TestDeviceArrangement::unreadableFileKeepsTheArrangement()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, reason);
    QFETCH(bool, fromTheCommandLine);
    QTemporaryDir dir;
    const QString broken = dir.filePath(QStringLiteral("broken.json"));
    if (!text.isEmpty()) {
        writeFile(broken, text);
    }
    FakeDialogs files;
    files.openAnswer = broken;
    DeviceArrangementPage page(fixture->context(), {});
    page.setFileDialogs(files.dialogs());
    page.resize(1400, 800);
    QVERIFY(showAndScan(page));
    // Clears any leftover message so SnackBar::current() below is the load error.
    waitForNoMessage();

    if (fromTheCommandLine) {
        page.loadPath(broken);
    } else {
        QTest::mouseClick(page.loadButton(), Qt::LeftButton);
    }
    QTRY_VERIFY(SnackBar::current());
    const QString shown = SnackBar::current()->text();
    QVERIFY2(shown.startsWith(QStringLiteral("Unable to load file. ")), qPrintable(shown));
    QVERIFY2(shown.contains(reason), qPrintable(shown));
    QCOMPARE(shown, QStringLiteral("Unable to load file. ") + fixture->context().racks().lastError());
    // The fixture starts with no racks, and a failed load leaves it that way.
    QVERIFY(fixture->context().racks().isEmpty());
}

// A file named on the command line (as a desktop entry passes it) is loaded without a dialog.
void TestDeviceArrangement::fileNamedAtStartIsLoaded()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("stage.json"));
    // One receiver with two empty slots (address 0 in both).
    writeFile(path, R"([{"name":"STAGE","receivers":[{"name":"RX1","channelType":2,"address_list":[0,0]}]}])");
    FakeDialogs files;
    DeviceArrangementPage page(fixture->context(), {});
    page.setFileDialogs(files.dialogs());
    page.resize(1400, 800);
    QVERIFY(showAndScan(page));

    // Loads straight from the path, without going through the open dialog.
    page.loadPath(path);
    QTRY_COMPARE(page.findChildren<RxChannelWidget *>().size(), 2);
    // The loaded file becomes the current file, and the arrangement counts as unmodified.
    QCOMPARE(fixture->context().racks().filePath(), std::optional<QString>(path));
    QCOMPARE(fixture->context().racks().racks().front()->name, QStringLiteral("STAGE"));
    QVERIFY(!fixture->context().racks().isJsonModified());
}

void TestDeviceArrangement::rackAndReceiverMenus()
{
    // A simulated QAV-7 channel at address 3, so the address menu has something to offer.
    fixture->add(SimFamily::qav7, 3);
    RackManager &manager = fixture->context().racks();
    DeviceArrangementPage page(fixture->context(), {});
    page.resize(1400, 900);
    QVERIFY(showAndScan(page));
    QTest::mouseClick(page.addRackButton(), Qt::LeftButton);
    RackWidget *rack = page.rackWidgets().first();

    // "+ 2CH Receiver" and "+ 1CH Receiver" from the menu, as a user picks them.
    for (const QString &entry : {QStringLiteral("+ 2CH Receiver"), QStringLiteral("+ 1CH Receiver")}) {
        whenPopupShown([entry](QMenu *menu) {
            for (QAction *action : menu->actions()) {
                if (action->text() == entry) {
                    menu->setActiveAction(action);
                }
            }
            QTest::keyClick(menu, Qt::Key_Return);
        });
        QTest::mouseClick(rack->menuButton(), Qt::LeftButton);
    }
    QCOMPARE(rack->receiverWidgets().size(), 2);
    QCOMPARE(rack->receiverWidgets()[0]->channelWidgets().size(), 2);
    QCOMPARE(rack->receiverWidgets()[1]->channelWidgets().size(), 1);
    // The receivers are numbered in the order they were added, so the second is RX2.
    QCOMPARE(rack->receiverWidgets()[1]->nameButton()->text(), QStringLiteral("RX2"));

    // Rename the rack; an empty name keeps the old one.
    whenModalShown<InputDialog>([](InputDialog *d) {
        d->editor()->setText(QStringLiteral("STAGE LEFT"));
        QTest::keyClick(d->editor(), Qt::Key_Return);
    });
    // The menu item is invoked directly by its id, bypassing the popup.
    rack->onMenu(RackWidget::kRename);
    QCOMPARE(rack->nameLabel()->text(), QStringLiteral("STAGE LEFT"));
    QCOMPARE(manager.racks().front()->name, QStringLiteral("STAGE LEFT"));
    whenModalShown<InputDialog>([](InputDialog *d) {
        d->editor()->clear();
        QTest::keyClick(d->editor(), Qt::Key_Return);
    });
    rack->onMenu(RackWidget::kRename);
    QCOMPARE(rack->nameLabel()->text(), QStringLiteral("STAGE LEFT"));

    // Place channel 3 in the first receiver, then delete that receiver: Cancel keeps it, Delete
    // removes it and stops the slot's polling (the channel's state stays for the other screens);
    // the other receiver keeps its name.
    RxChannelWidget *slot = rack->receiverWidgets()[0]->channelWidgets()[0];
    pickAddress(slot, QStringLiteral("03"));
    QCOMPARE(slot->address(), 3);
    // Placing the channel creates a holder for address 3 in the registry.
    QVERIFY(fixture->registry().channelHolderAddresses().contains(3));
    QString title;
    // Cancel first: the confirmation's title is recorded and the receiver is kept.
    answerQuestion(QStringLiteral("Cancel"), &title);
    rack->receiverWidgets()[0]->onMenu(ReceiverWidget::kDelete);
    QCOMPARE(title, QStringLiteral("Delete Confirmation"));
    QCOMPARE(rack->receiverWidgets().size(), 2);
    answerQuestion(QStringLiteral("Delete"));
    rack->receiverWidgets()[0]->onMenu(ReceiverWidget::kDelete);
    QCOMPARE(rack->receiverWidgets().size(), 1);
    QCOMPARE(rack->receiverWidgets()[0]->nameButton()->text(), QStringLiteral("RX2"));
    // After deletion the channel's state is still held and not disposed, and only the slot's
    // requester is gone.
    QVERIFY(fixture->registry().channelHolderAddresses().contains(3));
    QVERIFY(!fixture->notifier(3)->isDisposed());
    QVERIFY(!fixture->notifier(3)->monitoringRequesters().contains(kRequester));

    // Delete the rack.
    answerQuestion(QStringLiteral("Delete"));
    // Deleting the rack also asks; answered with Delete, it removes the rack from the model and
    // the page.
    rack->onMenu(RackWidget::kDelete);
    QVERIFY(manager.isEmpty());
    QVERIFY(page.rackWidgets().isEmpty());
}

void TestDeviceArrangement::addressNeverOfferedTwice()
{
    // Three channels, at addresses 3, 5 and 7.
    for (int a : {3, 5, 7}) {
        fixture->add(SimFamily::qav7, a);
    }
    RackManager &manager = fixture->context().racks();
    // Rack one has a 2-channel receiver and rack two a 1-channel receiver, giving slotViews[0] and
    // [1] in rack one and [2] in rack two.
    manager.addNewRack()->addNewReceiver(2);
    manager.addNewRack()->addNewReceiver(1);
    DeviceArrangementPage page(fixture->context(), {});
    page.resize(1400, 900);
    QVERIFY(showAndScan(page));
    const QList<RxChannelWidget *> slotViews = slotsOf(page);
    QCOMPARE(slotViews.size(), 3);

    // An empty slot gets no "None" entry; all three channels are offered and 05 is taken.
    QCOMPARE(pickAddress(slotViews[0], QStringLiteral("05")),
             (QStringList{QStringLiteral("03"), QStringLiteral("05"), QStringLiteral("07")}));
    QCOMPARE(slotViews[0]->address(), 5);
    // Placed in one rack: offered nowhere else, and the slot itself offers "None" first.
    QCOMPARE(pickAddress(slotViews[2], QStringLiteral("03")),
             (QStringList{QStringLiteral("03"), QStringLiteral("07")}));
    // With 03 and 05 placed, the other empty slot is offered only 07.
    QCOMPARE(pickAddress(slotViews[1], std::nullopt), (QStringList{QStringLiteral("07")}));
    // A filled slot lists "None" first and omits its own address, 05.
    QCOMPARE(pickAddress(slotViews[0], std::nullopt), (QStringList{QStringLiteral("None"), QStringLiteral("07")}));
    // One value per slot in page order, 0 for empty: 5, 0, 3.
    QCOMPARE(manager.getSelectedChannelList(), (std::vector<int>{5, 0, 3}));

    // "None" frees the address (its state is kept), deleting the rack frees its addresses.
    pickAddress(slotViews[0], QStringLiteral("None"));
    QCOMPARE(slotViews[0]->address(), 0);
    QVERIFY(fixture->registry().channelHolderAddresses().contains(5));
    QCOMPARE(pickAddress(slotViews[1], std::nullopt), (QStringList{QStringLiteral("05"), QStringLiteral("07")}));
    // Deleting rack two frees 03, so all three addresses come back.
    manager.deleteRack(manager.racks().back());
    QCOMPARE(pickAddress(slotViews[1], std::nullopt),
             (QStringList{QStringLiteral("03"), QStringLiteral("05"), QStringLiteral("07")}));
}

void TestDeviceArrangement::labelWithoutChannelsSaysSo()
{
    // One 1-channel receiver and no channel found on the bus.
    fixture->context().racks().addNewRack()->addNewReceiver(1);
    DeviceArrangementPage page(fixture->context(), {});
    page.resize(1400, 900);
    QVERIFY(showAndScan(page));
    waitForNoMessage();
    RxChannelWidget *slot = slotsOf(page).first();
    QTest::mousePress(slot->addressButton(), Qt::LeftButton);
    QTest::mouseRelease(slot->addressButton(), Qt::LeftButton);
    // No popup opens when there is nothing to offer; a snack bar explains instead and the slot
    // stays empty.
    QVERIFY(!QApplication::activePopupWidget());
    QVERIFY(SnackBar::current());
    QCOMPARE(SnackBar::current()->text(), QStringLiteral("No channel available."));
    QCOMPARE(slot->address(), 0);
}

void TestDeviceArrangement::placedChannelShowsLiveLevels()
{
    fixture->add(SimFamily::qav7, 3);
    // Channel 3 answers level queries with the fixed reply built by levelReplyQav7.
    fixture->hook(3, levelHook(3, [] { return levelReplyQav7(120, 120, 60, 19); }));
    fixture->context().racks().addNewRack()->addNewReceiver(1);
    DeviceArrangementPage page(fixture->context(), {});
    page.resize(1400, 900);
    QVERIFY(showAndScan(page));
    RxChannelWidget *slot = slotsOf(page).first();
    // Before a channel is placed, the RF bar and the QAV button are either absent or hidden.
    QVERIFY(!slot->rfBar() || !slot->rfBar()->isVisible());
    QVERIFY(!slot->qavButton() || !slot->qavButton()->isVisible());

    pickAddress(slot, QStringLiteral("03"));
    const auto state = fixture->notifier(3);
    QVERIFY(state);
    // Placement adds the page's requester to the channel's state, and polling fills its levels.
    QTRY_VERIFY(state->monitoringRequesters().contains(kRequester));
    QTRY_VERIFY(state->rfLevelA > 0 && state->afLevel > 0 && state->batteryLevel > 0);
    // The RF bar shows the larger of the two RF levels, A and B.
    QTRY_COMPARE(slot->rfBar()->value(), std::max(state->rfLevelA, state->rfLevelB));
    QCOMPARE(slot->afBar()->value(), state->afLevel);
    QCOMPARE(slot->batteryBar()->level(), state->batteryLevel);
    // displayedValue(), checked apart from value(), must also rise above zero.
    QTRY_VERIFY(slot->rfBar()->displayedValue() > 0);
    QVERIFY(slot->qavButton()->isVisible() && slot->settingsButton()->isVisible());
    QCOMPARE(slot->addressButton()->labelBackground(), QColor(Qt::black));

    // A busy channel elsewhere disables "QAV" and "...".
    QVERIFY(slot->qavButton()->isEnabled() && slot->settingsButton()->isEnabled());
    // Any nonzero busyAddress other than this slot's, here 9, disables both buttons; 0 means no
    // channel is busy.
    fixture->context().values().busyAddress.setValue(9);
    QVERIFY(!slot->qavButton()->isEnabled() && !slot->settingsButton()->isEnabled());
    fixture->context().values().busyAddress.setValue(0);
    QVERIFY(slot->qavButton()->isEnabled());

    // "..." opens the channel's control dialog; while it is open the slot keeps polling.
    int dialogAddress = 0;
    bool pollingWhileOpen = false;
    // Read while the dialog is open: the address it was opened for and whether the slot still
    // polls. Closing it sets ctrlDialogAddress back to 0.
    whenModalShown<ChannelControlDialog>([&](ChannelControlDialog *d) {
        dialogAddress = d->address();
        pollingWhileOpen = state->monitoringRequesters().contains(kRequester);
        d->close();
    });
    QTest::mouseClick(slot->settingsButton(), Qt::LeftButton);
    QCOMPARE(dialogAddress, 3);
    QVERIFY(pollingWhileOpen);
    QTRY_COMPARE(fixture->context().values().ctrlDialogAddress.value(), 0);

    // The channel falls silent: offline, the error-coloured label, bars at zero.
    fixture->hook(3, [](const QByteArray &) { return std::optional<std::optional<QByteArray>>(std::in_place); });
    // Allows up to 10 s for the slot to notice and go offline.
    QTRY_VERIFY_WITH_TIMEOUT(slot->isOffline(), 10000);
    QCOMPARE(slot->addressButton()->labelBackground(), Theme::error());
    QTRY_COMPARE(slot->rfBar()->value(), 0);
    QVERIFY(!slot->qavButton()->isVisible());
    // An offline slot keeps running a presence check until the channel answers.
    QVERIFY(slot->isPresenceCheckRunning());
    // It answers again: live once more.
    fixture->unhook(3);
    QTRY_VERIFY_WITH_TIMEOUT(!slot->isOffline(), 10000);
    QCOMPARE(slot->addressButton()->labelBackground(), QColor(Qt::black));
}

void TestDeviceArrangement::slotBecomesLiveAfterItsChannelIsFound()
{
    // A slot placed in an earlier session: channel 3 has not been found.
    fixture->add(SimFamily::qav7, 3);
    auto rack = fixture->context().racks().addNewRack();
    // The channel is set in the model before the page exists, as a file loaded from an earlier
    // session would be.
    rack->addNewReceiver(1)->setChannel(0, 3);
    DeviceArrangementPage page(fixture->context(), {});
    page.resize(1400, 900);
    page.show(); // the scanner's start-up scan is slow: the empty addresses time out
    RxChannelWidget *slot = slotsOf(page).first();
    QCOMPARE(slot->addressButton()->labelText(), QStringLiteral("03"));
    QVERIFY(slot->isOffline());
    QCOMPARE(slot->addressButton()->labelBackground(), Theme::error());
    QVERIFY(slot->isPresenceCheckRunning());
    QVERIFY(!slot->isLive());

    // The start-up scan finds channel 3 early; while it runs, the slot stays as it is.
    QTRY_VERIFY_WITH_TIMEOUT(fixture->wireless().getChannel(3) != nullptr, 10000);
    QVERIFY(fixture->wireless().isScanning());
    QElapsedTimer during;
    during.start();
    // For up to 2.6 s of the ongoing scan, the slot must not go live.
    while (fixture->wireless().isScanning() && during.elapsed() < 2600) {
        QTest::qWait(50);
        QVERIFY(!slot->isLive());
    }
    // The loop must have run the full 2.6 s, so the scan was still running for at least one
    // presence-check period.
    QVERIFY2(during.elapsed() >= 2600, "the scan must outlast one presence check");
    // The slot sent none of the counted requests to address 3 while the scan ran.
    QCOMPARE(fixture->count("%03N"), 0);

    // Once the scan is over, the next check finds it: live, polled, black label.
    QTRY_VERIFY_WITH_TIMEOUT(!fixture->wireless().isScanning(), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(slot->isLive(), 3000);
    QVERIFY(!slot->isOffline());
    QVERIFY(!slot->isPresenceCheckRunning());
    QCOMPARE(slot->addressButton()->labelBackground(), QColor(Qt::black));
    QTRY_VERIFY(fixture->count("%03N") > 2);
}

void TestDeviceArrangement::tabSwitchesStopAndRestartMonitoring()
{
    for (int a : {3, 5}) {
        fixture->add(SimFamily::qav7, a);
    }
    // One 2-channel receiver holding 3 and 5.
    auto receiver = fixture->context().racks().addNewRack()->addNewReceiver(2);
    receiver->setChannel(0, 3);
    receiver->setChannel(1, 5);
    MainWindow window(fixture->context());
    window.resize(1400, 900);
    QVERIFY(showAndScan(window));
    // Found by its object name; clickTab switches the tabs as a click would.
    auto *bar = window.findChild<QTabBar *>(QStringLiteral("homeTabs"));
    const auto three = fixture->notifier(3);
    const auto five = fixture->notifier(5);
    QTRY_VERIFY(three->monitoringRequesters().contains(kRequester));
    QTRY_VERIFY(five->monitoringRequesters().contains(kRequester));

    // The frequency analysis tab stops every channel's monitoring (the Monitor tab would start its
    // own cards' polling of the same channels).
    clickTab(bar, 1);
    QVERIFY(!three->monitoringRequesters().contains(kRequester));
    QVERIFY(!five->monitoringRequesters().contains(kRequester));
    // The first 60 ms lets requests already under way finish; over the next 200 ms the counts must
    // not grow.
    QTest::qWait(60);
    const int polls = fixture->count("%03N") + fixture->count("%05N");
    QTest::qWait(200);
    QCOMPARE(fixture->count("%03N") + fixture->count("%05N"), polls);

    clickTab(bar, 0);
    QTRY_VERIFY(three->monitoringRequesters().contains(kRequester));
    QTRY_VERIFY(five->monitoringRequesters().contains(kRequester));
    // `polls` sums both channels, so polls / 2 is about one channel's earlier count. If it was 20,
    // each count must pass 13, about four new requests per channel.
    QTRY_VERIFY(fixture->count("%03N") > polls / 2 + 3 && fixture->count("%05N") > polls / 2 + 3);

    // Channel 3's control dialog: 5 stops (its bars marked as paused), 3 goes on; closed: 5 again.
    const QList<RxChannelWidget *> slotViews = slotsOf(*window.deviceArrangementPage());
    QVERIFY(!slotViews[0]->isPaused() && !slotViews[1]->isPaused());
    // Set directly, as if channel 3's control dialog were open: 3 keeps polling and 5 stops and is
    // marked paused.
    fixture->context().values().ctrlDialogAddress.setValue(3);
    QVERIFY(three->monitoringRequesters().contains(kRequester));
    QVERIFY(!five->monitoringRequesters().contains(kRequester));
    QVERIFY(!slotViews[0]->isPaused());
    QVERIFY(slotViews[1]->isPaused());
    // The paused mark is the child named "rxPausedMark".
    QVERIFY(slotViews[1]->findChild<QWidget *>(QStringLiteral("rxPausedMark"))->isVisible());
    fixture->context().values().ctrlDialogAddress.setValue(0);
    QTRY_VERIFY(five->monitoringRequesters().contains(kRequester));
    QVERIFY(!slotViews[1]->isPaused());

    // A channel that stops answering is marked too, until it answers again.
    fixture->hook(5, [](const QByteArray &) { return std::optional<std::optional<QByteArray>>(std::in_place); });
    QTRY_VERIFY_WITH_TIMEOUT(slotViews[1]->isOffline(), 10000);
    // An offline slot counts as paused too, and it is cleared once the channel answers again.
    QVERIFY(slotViews[1]->isPaused());
    fixture->unhook(5);
    QTRY_VERIFY_WITH_TIMEOUT(!slotViews[1]->isOffline(), 10000);
    QVERIFY(!slotViews[1]->isPaused());
}

void TestDeviceArrangement::close_data()
{
    QTest::addColumn<QString>("arrangement"); // empty, saved, modified
    QTest::addColumn<QString>("answer");      // "", "No", "Save", "Save (cancelled)", "Escape"
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("closes");
    QTest::addColumn<bool>("written");

    QTest::newRow("empty: closes at once") << "empty"
                                           << "" << false << true << false;
    QTest::newRow("saved, unchanged: closes at once") << "saved"
                                                      << "" << false << true << false;
    QTest::newRow("modified, No: closes without saving") << "modified"
                                                         << "No" << true << true << false;
    QTest::newRow("modified, Save: saves and closes") << "modified"
                                                      << "Save" << true << true << true;
    QTest::newRow("modified, Save, dialog cancelled: stays") << "modified"
                                                             << "Save (cancelled)" << true << false << false;
    QTest::newRow("modified, dismissed: stays") << "modified"
                                                << "Escape" << true << false << false;
}

void TestDeviceArrangement::close()
{
    QFETCH(QString, arrangement);
    QFETCH(QString, answer);
    QFETCH(bool, asked);
    QFETCH(bool, closes);
    QFETCH(bool, written);

    fixture->add(SimFamily::qav7, 3);
    QTemporaryDir dir;
    RackManager &manager = fixture->context().racks();
    // "empty" adds no rack; "saved" and "modified" add one, and "saved" writes it so it is
    // unmodified.
    if (arrangement != QLatin1String("empty")) {
        manager.addNewRack();
    }
    if (arrangement == QLatin1String("saved")) {
        QVERIFY(manager.save(dir.filePath(QStringLiteral("saved.json"))));
    }
    MainWindow window(fixture->context());
    FakeDialogs files;
    // Only the plain Save row gets a save path; "Save (cancelled)" gets an empty one, which
    // cancels the dialog.
    files.saveAnswer = answer == QLatin1String("Save") ? dir.filePath(QStringLiteral("closing")) : QString();
    window.deviceArrangementPage()->setFileDialogs(files.dialogs());
    window.resize(1400, 900);
    QVERIFY(showAndScan(window));
    // The connection is kept while the window runs and is dropped on close.
    QVERIFY(fixture->wireless().keptConnection());
    // Tab 2 is shown so the test can prove the question first brings tab 0 forward.
    window.home()->setHomeTabIndex(2);
    waitForNoMessage();

    QString title;
    int tabWhenAsked = -1;
    if (asked) {
        // For the "Escape" row `button` stays empty, and the dialog gets Escape.
        std::optional<QString> button;
        if (answer == QLatin1String("No")) {
            button = QStringLiteral("No");
        } else if (answer.startsWith(QLatin1String("Save"))) {
            button = QStringLiteral("Save");
        }
        // The values are passed so the tab in use is read at the moment the dialog shows.
        answerQuestion(button, &title, &tabWhenAsked, &fixture->context().values());
    }
    window.close();
    if (asked) {
        QCOMPARE(title, QStringLiteral("Unsaved Changes"));
        QCOMPARE(tabWhenAsked, 0); // shown on the Device Arrangement tab
    }
    QCOMPARE(QFileInfo::exists(dir.filePath(QStringLiteral("closing.json"))), written);
    if (closes) {
        QTRY_VERIFY(!window.isVisible());
        // Remote control released before the end, the wireless system disposed.
        QVERIFY(fixture->count("#00A0") >= 1);
        QVERIFY(!fixture->wireless().keptConnection());
        QVERIFY(!SnackBar::isShowing()); // no success message on the way out
    } else {
        // 300 ms gives a late close a chance to happen; the window must still be shown and none of
        // the counted "#00A0" requests sent.
        QTest::qWait(300);
        QVERIFY(window.isVisible());
        QCOMPARE(fixture->count("#00A0"), 0);
        QVERIFY(fixture->wireless().keptConnection());
    }
}

void TestDeviceArrangement::minimiseAndRestoreSwitchRemoteControl()
{
    fixture->add(SimFamily::qav7, 3);
    MainWindow window(fixture->context());
    window.resize(1400, 900);
    QVERIFY(showAndScan(window));
    // Baseline taken after start-up: minimising must bring exactly one "#00A0" and restoring one
    // more "#00A1".
    const int on = fixture->count("#00A1");
    window.setWindowState(Qt::WindowMinimized);
    QTRY_COMPARE(fixture->count("#00A0"), 1);
    window.setWindowState(Qt::WindowNoState);
    QTRY_COMPARE(fixture->count("#00A1"), on + 1);
}

void TestDeviceArrangement::everyControlHasAnAccessibleName()
{
    fixture->add(SimFamily::qav7, 3);
    // A filled slot and an empty one, so both "Channel slot 03" and "Empty channel slot" are
    // present.
    auto receiver = fixture->context().racks().addNewRack()->addNewReceiver(2);
    receiver->setChannel(0, 3);
    DeviceArrangementPage page(fixture->context(), {});
    page.resize(1400, 900);
    QVERIFY(showAndScan(page));
    // Waits until the live slot's QAV button shows, so its buttons are part of the check.
    QTRY_VERIFY(slotsOf(page).first()->qavButton()->isVisible());
    const QList<QAbstractButton *> buttons = page.findChildren<QAbstractButton *>();
    QVERIFY(buttons.size() >= 8);
    QStringList names;
    for (QAbstractButton *button : buttons) {
        // Hidden buttons are skipped; only visible controls need a name.
        if (!button->isVisible()) {
            continue;
        }
        QAccessibleInterface *a11y = QAccessible::queryAccessibleInterface(button);
        QVERIFY(a11y);
        const QString name = a11y->text(QAccessible::Name);
        // The button's object name is printed if its accessible name is empty.
        QVERIFY2(!name.isEmpty(), qPrintable(button->objectName()));
        names << name;
    }
    // A subset check: each listed name must belong to some visible button.
    for (const QString &expected :
         {QStringLiteral("Add rack"), QStringLiteral("Rack menu"), QStringLiteral("Load"), QStringLiteral("Save"),
          QStringLiteral("RX1"), QStringLiteral("Channel slot 03"), QStringLiteral("Empty channel slot"),
          QStringLiteral("QAV"), QStringLiteral("Channel settings")}) {
        QVERIFY2(names.contains(expected), qPrintable(expected));
    }
}

void TestDeviceArrangement::deletingKeepsTheChannelStatesForTheOtherScreens_data()
{
    QTest::addColumn<bool>("wholeRack");
    QTest::newRow("a receiver") << false;
    QTest::newRow("a rack") << true;
}

void TestDeviceArrangement::deletingKeepsTheChannelStatesForTheOtherScreens()
{
    // Channel 3 is placed in a slot and shown on a Monitor card; the slot goes with its receiver
    // or rack. The card and the scanner's "Check" still use the channel's state.
    QFETCH(bool, wholeRack);
    fixture->add(SimFamily::qav7, 3);
    auto rack = fixture->context().racks().addNewRack();
    rack->addNewReceiver(1)->setChannel(0, 3);
    rack->addNewReceiver(1);
    MainWindow window(fixture->context());
    window.resize(1400, 900);
    QVERIFY(showAndScan(window));
    DeviceArrangementPage *page = window.deviceArrangementPage();
    const auto state = fixture->notifier(3);
    QVERIFY(state);
    QTRY_VERIFY(state->monitoringRequesters().contains(kRequester));
    // Selecting 3 on the Monitor screen gives it a card that uses the same channel state.
    fixture->context().monitor().setSelectedAddressList({3});

    answerQuestion(QStringLiteral("Delete"));
    if (wholeRack) {
        page->rackWidgets().first()->onMenu(RackWidget::kDelete);
        QVERIFY(page->rackWidgets().isEmpty());
    } else {
        page->rackWidgets().first()->receiverWidgets().first()->onMenu(ReceiverWidget::kDelete);
        QCOMPARE(page->rackWidgets().first()->receiverWidgets().size(), 1);
    }
    // The slot let go of its own polling only; the state lives on in the registry.
    QVERIFY(!state->isDisposed());
    // The registry still returns the same state object.
    QCOMPARE(fixture->notifier(3), state);
    QVERIFY(!state->monitoringRequesters().contains(kRequester));

    // The Monitor card still shows the channel and polls it.
    window.home()->setHomeTabIndex(2);
    // The card is found by its object name, which holds the two-digit address.
    auto *card = window.findChild<MonitorChannelWidget *>(QStringLiteral("monitorCard03"));
    QVERIFY(card && card->hasState());
    // The card polls under its own requester once its tab is shown.
    QTRY_VERIFY(state->monitoringRequesters().contains(ChannelState::kMonitorChannelWidget));
    QVERIFY(!card->values().offline);
    QTRY_VERIFY(card->findChild<QWidget *>(QStringLiteral("more"))->isEnabled());

    // "Check" in the scanner makes the receiver blink (squelch writes) as before.
    window.home()->setHomeTabIndex(0);
    // Baseline count of "#03F" before pressing the scanner's first "Check"; afterwards it must
    // grow by at least two, and busyAddress must return to 0.
    const int writes = fixture->count("#03F");
    CountdownButton *check = page->scanner()->checkButton(0);
    QVERIFY(check && check->isEnabled());
    QTest::mouseClick(check, Qt::LeftButton);
    QTRY_VERIFY(fixture->count("#03F") > writes + 1);
    QTRY_COMPARE(fixture->context().values().busyAddress.value(), 0);
}

void TestDeviceArrangement::syncingSlotBlinksWhileTheOthersWait()
{
    for (int a : {3, 5}) {
        fixture->add(SimFamily::qav7, a);
    }
    auto receiver = fixture->context().racks().addNewRack()->addNewReceiver(2);
    receiver->setChannel(0, 3);
    receiver->setChannel(1, 5);
    // A sync that lasts: the receiver stays silent and the countdown ticks slowly.
    fixture->context().channelTiming().qavTickMs = 400;
    DeviceArrangementPage page(fixture->context(), {});
    page.resize(1400, 900);
    QVERIFY(showAndScan(page));
    const QList<RxChannelWidget *> slotViews = slotsOf(page);
    BlinkingButton *syncing = slotViews[0]->qavButton();
    BlinkingButton *other = slotViews[1]->qavButton();
    QTRY_VERIFY(syncing->isVisible() && syncing->isEnabled() && other->isVisible() && other->isEnabled());
    // Level queries to 3 get an empty reply, so the receiver stays silent during the sync.
    fixture->hook(3, levelHook(3, [] { return std::nullopt; }));

    QTest::mouseClick(syncing, Qt::LeftButton);
    // The sync marks 3 as busy, and that disables the other slot's buttons.
    QTRY_COMPARE(fixture->context().values().busyAddress.value(), 3);
    // The syncing channel's button blinks in its colours; the other channel's is disabled.
    QVERIFY(syncing->blinking());
    QVERIFY(syncing->isEnabled());
    QVERIFY(!other->isEnabled());
    QVERIFY(!slotViews[1]->settingsButton()->isEnabled());
    // The highlight turns on and off within 1.5 s each way, switching between the two container
    // colours.
    QTRY_VERIFY_WITH_TIMEOUT(syncing->isHighlighted(), 1500);
    QCOMPARE(syncing->backgroundColor(), Theme::onPrimaryContainer());
    QTRY_VERIFY_WITH_TIMEOUT(!syncing->isHighlighted(), 1500);
    QCOMPARE(syncing->backgroundColor(), Theme::primaryContainer());
    // A press while it blinks starts nothing.
    const int syncs = fixture->count("%03O");
    QTest::mouseClick(syncing, Qt::LeftButton);
    QTest::qWait(50);
    QCOMPARE(fixture->count("%03O"), syncs);

    // The sync ends: steady and enabled again, the other slot too.
    QTRY_VERIFY_WITH_TIMEOUT(fixture->context().values().busyAddress.value() == 0, 10000);
    QTRY_VERIFY(!syncing->blinking() && !syncing->isHighlighted());
    QVERIFY(syncing->isEnabled() && other->isEnabled());
}

void TestDeviceArrangement::slotsAndTheAddressMenuTellWhatIsThere()
{
    // The config lambdas set each simulated channel's starting name; VOX also gets a directly set
    // 512.125 MHz frequency.
    SimReceiverChannel &lead = fixture->add(SimFamily::qav8, 3, [](SimChannelConfig &c) { c.initial.name = "LEAD"; });
    SimReceiverChannel &vox = fixture->add(SimFamily::qav7, 5, [](SimChannelConfig &c) {
        c.initial.name = "VOX";
        c.initial.userDefinedFrequency = true;
        c.initial.frequencyUnits = simUnitsFromMHz(512.125);
    });
    fixture->context().racks().addNewRack()->addNewReceiver(2);
    DeviceArrangementPage page(fixture->context(), {});
    page.resize(1400, 900);
    QVERIFY(showAndScan(page));
    const QList<RxChannelWidget *> slotViews = slotsOf(page);
    // LEAD keeps the simulator's frequency, so the expected text formats it with three decimals,
    // as the page does.
    const QString leadFrequency = QString::number(lead.frequencyMHz(), 'f', 3);

    // After the scan the names are read: the menu tells each channel's name, model and frequency.
    QTRY_COMPARE(addressMenuText(RxChannelWidget::channelInfoOf(fixture->context(), 5)),
                 QStringLiteral("05  VOX \u00B7 QAV-7 \u00B7 512.125"));
    QStringList entries;
    pickAddress(slotViews[0], QStringLiteral("03"), &entries);
    QCOMPARE(entries, (QStringList{QStringLiteral("03  LEAD \u00B7 QAV-8 \u00B7 ") + leadFrequency,
                                   QStringLiteral("05  VOX \u00B7 QAV-7 \u00B7 512.125")}));

    // A placed channel shows its name under the address; the tooltip tells the rest.
    QTRY_COMPARE(slotViews[0]->channelName(), QStringLiteral("LEAD"));
    // The tooltip has one line each for the name, the model and the frequency in MHz, then the
    // group and channel. LEAD shows GR:01 | CH:01.
    QCOMPARE(slotViews[0]->toolTip(),
             QStringLiteral("LEAD\nQAV-8\n") + leadFrequency + QStringLiteral(" MHz\nGR:01 | CH:01"));
    QCOMPARE(slotViews[0]->addressButton()->toolTip(), slotViews[0]->toolTip());
    pickAddress(slotViews[1], QStringLiteral("05"));
    QTRY_COMPARE(slotViews[1]->channelName(), QStringLiteral("VOX"));
    // VOX's directly set frequency replaces its group and channel with "--".
    QCOMPARE(slotViews[1]->toolTip(), QStringLiteral("VOX\nQAV-7\n512.125 MHz\nGR:-- | CH:--"));
    // An empty slot says nothing.
    pickAddress(slotViews[1], QStringLiteral("None"));
    QCOMPARE(slotViews[1]->channelName(), QString());
    QCOMPARE(slotViews[1]->toolTip(), QString());
    // vox is only used for its config, so this silences the unused warning.
    Q_UNUSED(vox);
}

void TestDeviceArrangement::slotTextRules_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("model");
    QTest::addColumn<double>("mhz");
    QTest::addColumn<int>("group");
    QTest::addColumn<bool>("userFrequency");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("tip");

    // All of it known: the entry joins name, model and frequency, and the group is padded to two
    // digits: 2 gives "02", and channel 9 gives "09".
    QTest::newRow("everything known") << "LEAD"
                                      << "QAV-8" << 470.5 << 2 << false << "07  LEAD \u00B7 QAV-8 \u00B7 470.500"
                                      << "LEAD\nQAV-8\n470.500 MHz\nGR:02 | CH:09";
    // An empty name is left out of both the entry and the tooltip, with no stray separator.
    QTest::newRow("no name yet") << ""
                                 << "QAV-7" << 606.125 << 1 << false << "07  QAV-7 \u00B7 606.125"
                                 << "QAV-7\n606.125 MHz\nGR:01 | CH:09";
    // A directly set frequency hides group and channel as "--", even with group 3 and channel 9.
    QTest::newRow("directly set frequency") << "VOX"
                                            << "QAV-5" << 512.0 << 3 << true << "07  VOX \u00B7 QAV-5 \u00B7 512.000"
                                            << "VOX\nQAV-5\n512.000 MHz\nGR:-- | CH:--";
    // Frequency 0 and empty texts leave only "07" in the entry. With group 0, both group and
    // channel show "--", even though channel is 9.
    QTest::newRow("nothing known") << ""
                                   << "" << 0.0 << 0 << false << "07"
                                   << "GR:-- | CH:--";
}

void TestDeviceArrangement::slotTextRules()
{
    QFETCH(QString, name);
    QFETCH(QString, model);
    QFETCH(double, mhz);
    QFETCH(int, group);
    QFETCH(bool, userFrequency);
    QFETCH(QString, entry);
    QFETCH(QString, tip);
    // The address stays 7 and the channel 9 in every row; only the row's columns vary.
    SlotChannelInfo info;
    info.address = 7;
    info.name = name;
    info.model = model;
    info.frequency = mhz;
    info.group = group;
    info.channel = 9;
    info.userDefinedFrequency = userFrequency;
    QCOMPARE(addressMenuText(info), entry);
    QCOMPARE(slotToolTip(info), tip);
}

void TestDeviceArrangement::receiverNamesStayUniqueInARack()
{
    // Two receivers, named RX1 and RX2.
    auto rack = fixture->context().racks().addNewRack();
    rack->addNewReceiver(1);
    rack->addNewReceiver(1);
    DeviceArrangementPage page(fixture->context(), {});
    page.resize(1400, 900);
    QVERIFY(showAndScan(page));
    waitForNoMessage();
    ReceiverWidget *second = page.rackWidgets().first()->receiverWidgets()[1];

    // Renaming RX2 to RX1 is refused with a warning; a free name is taken.
    whenModalShown<InputDialog>([](InputDialog *d) {
        d->editor()->setText(QStringLiteral("RX1"));
        QTest::keyClick(d->editor(), Qt::Key_Return);
    });
    second->onMenu(ReceiverWidget::kRename);
    // The clashing name is refused: model and button keep RX2, and a snack bar explains.
    QCOMPARE(rack->receivers[1]->name, QStringLiteral("RX2"));
    QCOMPARE(second->nameButton()->text(), QStringLiteral("RX2"));
    QVERIFY(SnackBar::current());
    QCOMPARE(SnackBar::current()->text(), QStringLiteral("Another receiver of this rack already has this name."));
    whenModalShown<InputDialog>([](InputDialog *d) {
        d->editor()->setText(QStringLiteral("BASS"));
        QTest::keyClick(d->editor(), Qt::Key_Return);
    });
    second->onMenu(ReceiverWidget::kRename);
    QCOMPARE(rack->receivers[1]->name, QStringLiteral("BASS"));

    // Deleting the first and adding one: the new receiver takes a name no other has.
    answerQuestion(QStringLiteral("Delete"));
    page.rackWidgets().first()->receiverWidgets()[0]->onMenu(ReceiverWidget::kDelete);
    page.rackWidgets().first()->onMenu(RackWidget::kAdd1);
    page.rackWidgets().first()->onMenu(RackWidget::kAdd1);
    QStringList names;
    for (const auto &receiver : rack->receivers) {
        names << receiver->name;
    }
    QCOMPARE(names, (QStringList{QStringLiteral("BASS"), QStringLiteral("RX2"), QStringLiteral("RX3")}));
}

void TestDeviceArrangement::fileDialogsStartInTheDocumentsAndRememberTheFolder()
{
    QTemporaryDir dir;
    const QString documents = dir.filePath(QStringLiteral("Documents"));
    const QString home = dir.filePath(QStringLiteral("home"));
    const QString elsewhere = dir.filePath(QStringLiteral("racks"));
    // Documents, home and a third folder are created inside the temporary directory.
    for (const QString &folder : {documents, home, elsewhere}) {
        QVERIFY(QDir().mkpath(folder));
    }
    // Points the data folder into the temporary directory. The scope guard clears the override on
    // any exit, including a failed QVERIFY.
    DataFolder::setOverride(dir.filePath(QStringLiteral("data")));
    const auto restore = qScopeGuard([] { DataFolder::setOverride(QString()); });
    // An empty arrangement outside the documents, to be chosen from the open dialog.
    writeFile(QDir(elsewhere).filePath(QStringLiteral("stage.json")), "[]");

    // The start folder: the remembered one while it exists, else the documents, else home.
    const ArrangementFolders places{documents, home};
    QCOMPARE(places.startFolder(QString()), documents);
    QCOMPARE(places.startFolder(elsewhere), elsewhere);
    // A remembered folder that no longer exists falls back to the documents.
    QCOMPARE(places.startFolder(dir.filePath(QStringLiteral("gone"))), documents);
    // With no documents folder either, home is used.
    QCOMPARE((ArrangementFolders{dir.filePath(QStringLiteral("no documents")), home}).startFolder(QString()), home);

    // A first run: the open dialog starts in the documents; a file chosen elsewhere is remembered.
    fixture.reset();
    fixture.emplace();
    QString shownIn;
    {
        DeviceArrangementPage page(fixture->context(), {});
        // The platform dialogs, backed by the fixture's settings, open a real QFileDialog, which
        // whenModalShown answers.
        page.setFileDialogs(ArrangementFileDialogs::platform(fixture->context().settings(), places));
        page.resize(1400, 800);
        QVERIFY(showAndScan(page));
        whenModalShown<QFileDialog>([&](QFileDialog *d) {
            shownIn = d->directory().absolutePath();
            d->selectFile(QDir(elsewhere).filePath(QStringLiteral("stage.json")));
            // The cast reaches the public QDialog::accept(), which dispatches virtually to the
            // file dialog's own accept.
            static_cast<QDialog *>(d)->accept();
        });
        QTest::mouseClick(page.loadButton(), Qt::LeftButton);
        QCOMPARE(shownIn, QDir(documents).absolutePath());
        QTRY_COMPARE(fixture->context().racks().filePath().value_or(QString()),
                     QDir(elsewhere).filePath(QStringLiteral("stage.json")));
    }

    // The next run starts there, the load and the save dialogs alike.
    fixture.reset();
    fixture.emplace();
    fixture->context().racks().addNewRack();
    DeviceArrangementPage page(fixture->context(), {});
    page.setFileDialogs(ArrangementFileDialogs::platform(fixture->context().settings(), places));
    page.resize(1400, 800);
    QVERIFY(showAndScan(page));
    waitForNoMessage();
    QString saveShownIn;
    QString suggested;
    whenModalShown<QFileDialog>([&](QFileDialog *d) {
        saveShownIn = d->directory().absolutePath();
        // The first selected file is the name the save dialog suggests.
        suggested = d->selectedFiles().value(0);
        d->reject();
    });
    QTest::mouseClick(page.saveButton(), Qt::LeftButton);
    QCOMPARE(saveShownIn, QDir(elsewhere).absolutePath());
    QCOMPARE(QFileInfo(suggested).fileName(), QStringLiteral("rackConf"));
    shownIn.clear();
    // Adding a rack made the arrangement modified, so the load asks first; "No" lets it go on.
    answerQuestion(QStringLiteral("No")); // unsaved changes: load anyway
    whenModalShown<QFileDialog>([&](QFileDialog *d) {
        shownIn = d->directory().absolutePath();
        d->reject();
    });
    QTest::mouseClick(page.loadButton(), Qt::LeftButton);
    QTRY_COMPARE(shownIn, QDir(elsewhere).absolutePath());
}

void TestDeviceArrangement::titleNamesTheFileAndShortcutsSaveAndLoad()
{
    // The title rule.
    const QString app = QStringLiteral("VOKRA Airdeck");
    // No file and nothing modified gives the bare application name; modified without a file gives
    // "Untitled".
    QCOMPARE(MainWindow::titleFor(app, std::nullopt, false), app);
    QCOMPARE(MainWindow::titleFor(app, std::nullopt, true), QStringLiteral("Untitled[*] \u2014 VOKRA Airdeck"));
    // With a file, its name leads the title whatever the modified flag. "[*]" is Qt's placeholder,
    // shown only while the window is marked modified.
    QCOMPARE(MainWindow::titleFor(app, QStringLiteral("/stage/rackConf.json"), false),
             QStringLiteral("rackConf.json[*] \u2014 VOKRA Airdeck"));

    fixture->add(SimFamily::qav7, 3);
    QTemporaryDir dir;
    const QString other = dir.filePath(QStringLiteral("other.json"));
    writeFile(other, R"([{"name":"STAGE","receivers":[]}])");
    FakeDialogs files;
    files.saveAnswer = dir.filePath(QStringLiteral("rackConf"));
    files.openAnswer = other;
    MainWindow window(fixture->context());
    window.deviceArrangementPage()->setFileDialogs(files.dialogs());
    window.resize(1400, 900);
    QVERIFY(showAndScan(window));
    // The window must be active for the keyboard shortcuts to reach it.
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    waitForNoMessage();
    QCOMPARE(window.windowTitle(), app);
    QVERIFY(!window.isWindowModified());

    // Nothing to save: Ctrl+S opens no dialog.
    QTest::keyClick(&window, Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(files.suggested.size(), 0);

    // A new rack: unsaved, not named yet.
    QTest::mouseClick(window.deviceArrangementPage()->addRackButton(), Qt::LeftButton);
    QCOMPARE(window.windowTitle(), QStringLiteral("Untitled[*] \u2014 VOKRA Airdeck"));
    QVERIFY(window.isWindowModified());

    // Ctrl+S saves (from another tab too): the file is named, nothing unsaved.
    window.home()->setHomeTabIndex(2);
    QTest::keyClick(&window, Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(files.suggested.size(), 1);
    QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("rackConf.json"))));
    QCOMPARE(window.windowTitle(), QStringLiteral("rackConf.json[*] \u2014 VOKRA Airdeck"));
    QVERIFY(!window.isWindowModified());
    waitForNoMessage();

    // Each kind of edit marks it: a receiver added, a slot filled.
    window.home()->setHomeTabIndex(0);
    RackWidget *rack = window.deviceArrangementPage()->rackWidgets().first();
    // Adding a 1-channel receiver marks the window modified.
    rack->onMenu(RackWidget::kAdd1);
    QVERIFY(window.isWindowModified());
    QTest::keyClick(&window, Qt::Key_S, Qt::ControlModifier);
    QVERIFY(!window.isWindowModified());
    waitForNoMessage();
    // Filling a slot also marks it modified, which is why the Ctrl+O below asks first.
    pickAddress(rack->receiverWidgets().first()->channelWidgets().first(), QStringLiteral("03"));
    QVERIFY(window.isWindowModified());

    // Ctrl+O asks about the unsaved changes first, then loads: the new file's name, unmodified.
    QString title;
    answerQuestion(QStringLiteral("No"), &title);
    QTest::keyClick(&window, Qt::Key_O, Qt::ControlModifier);
    QCOMPARE(title, QStringLiteral("Unsaved Changes"));
    // The open dialog was consulted once, after "No".
    QCOMPARE(files.opened, 1);
    QTRY_COMPARE(window.windowTitle(), QStringLiteral("other.json[*] \u2014 VOKRA Airdeck"));
    QTRY_VERIFY(!window.isWindowModified());
    QTRY_COMPARE(window.deviceArrangementPage()->rackWidgets().first()->nameLabel()->text(), QStringLiteral("STAGE"));

    // The demo mark stays in the title.
    window.setDemoMode(true);
    QCOMPARE(window.windowTitle(), QStringLiteral("other.json[*] \u2014 VOKRA Airdeck \u2014 DEMO"));
}

QTEST_MAIN(TestDeviceArrangement)
#include "tst_device_arrangement.moc"
