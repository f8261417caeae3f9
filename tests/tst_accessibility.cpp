// What screen readers, UI automation and the eye get from the screens, against the in-process
// simulated bus: every text readable on its fill (offline and busy states included), the pop-up
// menus opened under their buttons from the keyboard and listed on the accessibility bus with
// their entries, the scanner's select-all box, alerts for the message bars, named group frames.

#include "platform/power_events.h"
#include "state/monitor_selection.h"
#include "state/racks_model.h"
#include "support/modal_dialogs.h"
#include "support/popup_menus.h"
#include "support/screen_fixture.h"
#include "support/text_contrast.h"
#include "uikit/button_factory.h"
#include "uikit/common_widgets.h"
#include "uikit/floating_action_button.h"
#include "uikit/group_widget.h"
#include "uikit/snack_bar.h"
#include "uikit/theme.h"
#include "views/arrangement/device_arrangement_page.h"
#include "views/arrangement/rack_widget.h"
#include "views/arrangement/receiver_widget.h"
#include "views/arrangement/rx_channel_widget.h"
#include "views/control/channel_control_dialog.h"
#include "views/monitor/monitor_channel_widget.h"
#include "views/monitor/monitor_page.h"
#include "views/scanner/receiver_scanner_view.h"
#include "views/shell/application.h"
#include "views/shell/home.h"
#include "views/shell/main_window.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QTableView>
#include <QtTest>

#include <optional>

using namespace airdeck;

namespace {

// Flattens every slot widget on the page in rack, then receiver, then channel order, so with one
// rack holding one receiver, index 0 is that receiver's first channel.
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

// The accessible children of an interface, as a screen reader walks them.
QList<QAccessibleInterface *> childrenOf(QAccessibleInterface *parent)
{
    // A null parent yields an empty list and null children are skipped, so a position in this list
    // matches the interface's own child index only while no child is null.
    QList<QAccessibleInterface *> children;
    for (int i = 0; parent && i < parent->childCount(); ++i) {
        if (QAccessibleInterface *child = parent->child(i)) {
            children << child;
        }
    }
    return children;
}

// Whether a node with that name and role lies in the accessible tree below `root`.
bool inTree(QAccessibleInterface *root, const QString &name, QAccessible::Role role, int depth = 0)
{
    // The depth cap of 40 ends the walk on a cyclic or runaway tree; anything deeper is reported
    // as absent.
    if (!root || depth > 40) {
        return false;
    }
    // Name and role must both match: a node showing the same text under another role does not
    // count.
    if (root->text(QAccessible::Name) == name && root->role() == role) {
        return true;
    }
    for (QAccessibleInterface *child : childrenOf(root)) {
        if (inTree(child, name, role, depth + 1)) {
            return true;
        }
    }
    return false;
}

} // namespace

// Each test starts from a fresh fixture made in init(); only showWindow() builds the main window,
// and cleanup() tears both down after every test.
class TestAccessibility : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Windows are shown and closed test after test; with Qt's default, closing the last one
        // would quit the application mid-run.
        QApplication::setQuitOnLastWindowClosed(false);
        Application::apply(*qApp); // the theme and the kit's accessibility, as at start-up
    }
    void init() { fixture.emplace(); }
    void cleanup()
    {
        // The window is built from the fixture's context, so it is destroyed before the fixture.
        window.reset();
        fixture.reset();
        // Gives queued events of the torn-down widgets time to run before the next test starts.
        QTest::qWait(20);
    }

    void textsReadOnEveryScreen();
    void textsReadInTheControlDialog_data();
    void textsReadInTheControlDialog();
    void menusOpenUnderTheirButtonsFromTheKeyboard();
    void openMenusAreOnTheBusWithTheirEntries();
    void selectAllBoxIsOnTheBus();
    void messageBarsAreAnnouncedAsAlerts();
    void groupFramesAreNamedGroups();

private:
    // The main window over a scanned bus, on a tab; false when the start-up scan did not end.
    bool showWindow(int tab)
    {
        fixture->fillEmptyAddresses();
        // Set before the window is built, so the window opens on that tab.
        fixture->context().values().homeTab.setValue(tab);
        window.emplace(fixture->context());
        window->resize(1400, 830);
        window->show();
        if (!QTest::qWaitForWindowExposed(&*window)) {
            return false;
        }
        // Only tab 0 waits for the scan that comes with the window's start-up; any other tab runs
        // the fixture's own scan and returns its result.
        if (tab != 0) {
            return fixture->scan();
        }
        QElapsedTimer clock;
        clock.start();
        // Polls every 10 ms for up to 30 s; the scan counts as ended only when progress has
        // reached 1 and the wireless layer no longer reports scanning.
        while (clock.elapsed() < 30000) {
            if (fixture->registry().scanProgress().value().progress >= 1 && !fixture->wireless().isScanning()) {
                return true;
            }
            QTest::qWait(10);
        }
        return false;
    }

    std::optional<ScreenFixture> fixture;
    std::optional<MainWindow> window;
};

void TestAccessibility::textsReadOnEveryScreen()
{
    // The check finds what the offline label used to draw: white on the light error colour.
    {
        // A scope of its own, so this surface is destroyed before the main window is shown.
        QWidget surface;
        KitStyle::setFill(&surface, Theme::error());
        auto *text = new QLabel(QStringLiteral("05"), &surface);
        QPalette pal = text->palette();
        pal.setColor(QPalette::WindowText, Qt::white);
        text->setPalette(pal);
        surface.show();
        // White on the error fill is the one text counted unreadable; once the palette takes
        // readableOn's colour, none is.
        QCOMPARE(unreadableTexts(&surface).size(), 1);
        pal.setColor(QPalette::WindowText, KitStyle::readableOn(Theme::error()));
        text->setPalette(pal);
        QCOMPARE(unreadableTexts(&surface).size(), 0);
    }

    // Channel 3 answers, 5 stops answering (offline), 7 is placed but was never found.
    fixture->add(SimFamily::qav8, 3, [](SimChannelConfig &c) { c.initial.name = "LEAD"; });
    fixture->add(SimFamily::qav7, 5, [](SimChannelConfig &c) { c.initial.name = "VOX"; });
    auto rack = fixture->context().racks().addNewRack();
    // A four-channel receiver: slots 0 to 2 get addresses 3, 5 and 7, and slot 3 stays empty.
    auto receiver = rack->addNewReceiver(4);
    receiver->setChannel(0, 3);
    receiver->setChannel(1, 5);
    receiver->setChannel(2, 7);
    // The same three addresses are selected for the Monitor page checked further down.
    fixture->context().monitor().setSelectedAddressList({3, 5, 7});
    QVERIFY(showWindow(0));
    DeviceArrangementPage *page = window->deviceArrangementPage();
    const QList<RxChannelWidget *> slotViews = slotsOf(*page);
    // Slot 0 (address 3) must be live and show its simulated name before the outage is set up.
    QTRY_VERIFY(slotViews[0]->isLive() && !slotViews[0]->isOffline());
    QTRY_COMPARE(slotViews[0]->channelName(), QStringLiteral("LEAD"));
    // Every request to address 5 gets the hook's result, an engaged outer optional holding an
    // empty inner one; the wait below shows this takes the slot offline.
    fixture->hook(5, [](const QByteArray &) { return std::optional<std::optional<QByteArray>>(std::in_place); });
    // The longer 10 s timeout leaves room for the channel's polls to go unanswered.
    QTRY_VERIFY_WITH_TIMEOUT(slotViews[1]->isOffline(), 10000);
    QVERIFY(slotViews[2]->isOffline());
    // The offline address button sits on the error fill, the combination the first block showed
    // can go unreadable.
    QCOMPARE(slotViews[1]->addressButton()->labelBackground(), Theme::error());
    QStringList problems = unreadableTexts(window->home()->page(0));
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));

    // Another channel's control dialog open: the slots' bars marked as paused.
    fixture->context().values().ctrlDialogAddress.setValue(9);
    QVERIFY(slotViews[0]->isPaused());
    problems = unreadableTexts(window->home()->page(0));
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    // Reset so the later checks see no dialog marked open.
    fixture->context().values().ctrlDialogAddress.setValue(0);

    // The Monitor page: a live card, an offline one, one without a channel state, the side panel.
    window->home()->setHomeTabIndex(2);
    auto *monitor = window->findChild<MonitorPage *>();
    // Both waits let the page fill its panel and cards before the texts are read.
    QTRY_VERIFY(monitor->isPanelOpen());
    QTRY_VERIFY(monitor->card(5)->values().offline);
    problems = unreadableTexts(window->home()->page(2));
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));

    // The empty states.
    fixture->context().monitor().unselectAll();
    QVERIFY(monitor->emptyHint()->isVisible());
    fixture->context().racks().deleteRack(rack);
    // isVisibleTo(page) rather than isVisible(): tab 2 is current, so the arrangement page itself
    // is hidden.
    QVERIFY(page->emptyHint()->isVisibleTo(page));
    for (int tab : {0, 2}) {
        problems = unreadableTexts(window->home()->page(tab));
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }
}

// Three rows: address 3 alone, address 3 with another address marked busy, and address 5 taken
// offline.
void TestAccessibility::textsReadInTheControlDialog_data()
{
    QTest::addColumn<int>("address");
    QTest::addColumn<bool>("offline");
    QTest::addColumn<bool>("busy");
    QTest::newRow("QAV-8") << 3 << false << false;
    QTest::newRow("QAV-8, another channel busy") << 3 << false << true;
    QTest::newRow("QAV-7 offline") << 5 << true << false;
}

void TestAccessibility::textsReadInTheControlDialog()
{
    QFETCH(int, address);
    QFETCH(bool, offline);
    QFETCH(bool, busy);
    fixture->add(SimFamily::qav8, 3, [](SimChannelConfig &c) { c.initial.name = "LEAD"; });
    fixture->add(SimFamily::qav7, 5);
    QVERIFY(fixture->scan());
    // The scan must have found the channel; its model is handed to the dialog.
    const auto channel = fixture->wireless().getChannel(address);
    QVERIFY(channel);
    ChannelControlDialog dialog(fixture->context(), address, channel->model);
    // Qualified, so QDialog's show is called rather than any show the dialog class declares
    // itself.
    dialog.QDialog::show();
    const auto state = fixture->notifier(address);
    // Waits until the dialog's state holds a read end frequency and squelch level, so texts are
    // checked with their values in place.
    QTRY_VERIFY(state->endFrequency > 0 && state->sqLevel >= 0);
    if (offline) {
        fixture->hook(address,
                      [](const QByteArray &) { return std::optional<std::optional<QByteArray>>(std::in_place); });
        QTRY_VERIFY_WITH_TIMEOUT(state->isOffline, 10000);
    }
    if (busy) {
        // A busy address other than the dialog's own; it is reset to 0 after the check.
        fixture->context().values().busyAddress.setValue(9);
    }
    const QStringList problems = unreadableTexts(&dialog);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    fixture->context().values().busyAddress.setValue(0);
    dialog.close();
}

void TestAccessibility::menusOpenUnderTheirButtonsFromTheKeyboard()
{
    fixture->add(SimFamily::qav7, 3);
    // One rack with a one-channel receiver gives exactly one of each button tested below.
    fixture->context().racks().addNewRack()->addNewReceiver(1);
    // Small enough for the screen of the tests, so that no menu is pushed back onto it.
    fixture->fillEmptyAddresses();
    DeviceArrangementPage page(fixture->context(), {});
    page.resize(780, 560);
    page.show();
    // Keyboard focus and the Space key reach the buttons only in an active window.
    page.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&page));
    QVERIFY(fixture->scan());
    RackWidget *rack = page.rackWidgets().first();
    ReceiverWidget *receiver = rack->receiverWidgets().first();
    RxChannelWidget *slot = receiver->channelWidgets().first();
    // The rack's menu button, the receiver's name button and the slot's address button, each
    // expected to open a pop-up menu.
    const QList<QWidget *> buttons{static_cast<QWidget *>(rack->menuButton()), receiver->nameButton(),
                                   slot->addressButton()};
    for (QWidget *button : buttons) {
        // The pointer far away: the menu must not follow it.
        QCursor::setPos(page.mapToGlobal(QPoint(5, page.height() - 5)));
        // TabFocusReason gives the focus as if it came from the keyboard.
        button->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(button->hasFocus());
        QPoint shownAt;
        // Runs when the menu shows: records where it opened, then closes it with Escape so the
        // loop is not held by the open pop-up.
        whenPopupShown([&shownAt](QMenu *menu) {
            shownAt = menu->pos();
            QTest::keyClick(menu, Qt::Key_Escape);
        });
        QTest::keyClick(button, Qt::Key_Space);
        // If no menu opened this passes at once and shownAt stays at (0, 0), which the comparison
        // below then rejects.
        QTRY_VERIFY(!QApplication::activePopupWidget());
        QCOMPARE(shownAt, CommonWidgets::popupPositionUnder(button));
    }
}

void TestAccessibility::openMenusAreOnTheBusWithTheirEntries()
{
    fixture->add(SimFamily::qav7, 3);
    // A rack with no receivers, so a receiver can only come from the menu's entry.
    fixture->context().racks().addNewRack();
    fixture->fillEmptyAddresses();
    DeviceArrangementPage page(fixture->context(), {});
    page.resize(780, 560);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QVERIFY(fixture->scan());
    QAccessibleInterface *application = QAccessible::queryAccessibleInterface(qApp);
    QVERIFY(application);
    // The application's top-level accessible children before the menu opens; the menu is expected
    // at this index, right after them.
    const int windows = application->childCount();

    QString name;
    QStringList entries;
    int listedAt = -1;
    // Runs while the menu is shown: finds the application child whose object is the menu and
    // records its position, name and entries.
    whenPopupShown([&](QMenu *menu) {
        const QList<QAccessibleInterface *> tops = childrenOf(application);
        for (int i = 0; i < tops.size(); ++i) {
            if (tops[i]->object() == menu) {
                listedAt = i;
                name = tops[i]->text(QAccessible::Name);
                for (QAccessibleInterface *item : childrenOf(tops[i])) {
                    entries << item->text(QAccessible::Name);
                }
                // The index the application reports must match the position found by walking its
                // children.
                QCOMPARE(application->indexOfChild(tops[i]), i);
                QCOMPARE(tops[i]->role(), QAccessible::PopupMenu);
                // A screen reader chooses "+ 1CH Receiver" through the entry's own action.
                QAccessibleInterface *entry = tops[i]->child(2);
                if (entry && entry->actionInterface()) {
                    // Without an action interface nothing is pressed, and the receiver counts
                    // checked below fail.
                    entry->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
                }
            }
        }
    });
    QTest::mouseClick(page.rackWidgets().first()->menuButton(), Qt::LeftButton);
    QTRY_VERIFY(!QApplication::activePopupWidget());
    // One receiver with one channel shows the press went through the accessible action.
    QCOMPARE(page.rackWidgets().first()->receiverWidgets().size(), 1);
    QCOMPARE(page.rackWidgets().first()->receiverWidgets().first()->channelWidgets().size(), 1);
    QCOMPARE(listedAt, windows); // after the windows
    QCOMPARE(name, QStringLiteral("Rack menu"));
    QCOMPARE(entries,
             (QStringList{QStringLiteral("+ 4CH Receiver"), QStringLiteral("+ 2CH Receiver"),
                          QStringLiteral("+ 1CH Receiver"), QStringLiteral("Rename"), QStringLiteral("Delete")}));
    // Closed: no longer listed.
    QTRY_COMPARE(application->childCount(), windows);
}

void TestAccessibility::selectAllBoxIsOnTheBus()
{
    fixture->add(SimFamily::qav7, 3);
    QVERIFY(fixture->scan());
    // The view takes ownership of the FakePowerEvents through the unique_ptr.
    ReceiverScannerView view(fixture->context(), ReceiverScannerMode::multiSelect, std::make_unique<FakePowerEvents>());
    view.resize(ReceiverScannerView::kWidth, 400);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QCheckBox *box = view.selectAllCheckBox();
    QVERIFY(box && box->isVisible());
    // Over the header, in the column of the rows' boxes.
    QHeaderView *header = view.table()->horizontalHeader();
    // The header's rectangle in the view's coordinates; the box's rectangle must lie wholly inside
    // it.
    const QRect onHeader(header->mapTo(&view, QPoint(0, 0)), header->size());
    QVERIFY(onHeader.contains(QRect(box->mapTo(&view, QPoint(0, 0)), box->size())));
    // Both the header's box and the row's box for address 3 must be reachable as named check
    // boxes.
    QVERIFY(inTree(QAccessible::queryAccessibleInterface(&view), QStringLiteral("Select all"), QAccessible::CheckBox));
    QVERIFY(inTree(QAccessible::queryAccessibleInterface(&view), QStringLiteral("Select channel 03"),
                   QAccessible::CheckBox));
}

void TestAccessibility::messageBarsAreAnnouncedAsAlerts()
{
    QWidget host;
    host.resize(600, 300);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    // The snack bar is tracked statically, so one left over from an earlier test must be gone
    // first, within 6 s.
    QTRY_VERIFY_WITH_TIMEOUT(!SnackBar::isShowing(), 6000);
    // An alert in the window's tree, named by its text: screen readers speak an alert when it
    // shows (the alert event itself reaches only an active accessibility bridge).
    SnackBar::showWarning(&host, QStringLiteral("Unable to save file."), 500);
    SnackBar *bar = SnackBar::current();
    QVERIFY(bar);
    QAccessibleInterface *a11y = QAccessible::queryAccessibleInterface(bar);
    QCOMPARE(a11y->role(), QAccessible::AlertMessage);
    QCOMPARE(a11y->text(QAccessible::Name), QStringLiteral("Unable to save file."));
    QVERIFY(inTree(QAccessible::queryAccessibleInterface(&host), QStringLiteral("Unable to save file."),
                   QAccessible::AlertMessage));
    // While a bar is showing, a second message does not replace it: current() is still the
    // warning.
    SnackBar::showMessage(&host, QStringLiteral("dropped"), 500); // one at a time
    QCOMPARE(SnackBar::current(), bar);
    // Once the warning stops showing, current() clears as well.
    QTRY_VERIFY_WITH_TIMEOUT(!SnackBar::isShowing(), 3000);
    QTRY_VERIFY(!SnackBar::current());
    SnackBar::showMessage(&host, QStringLiteral("\"rackConf.json\" has been saved successfully"), 300);
    // A plain message is an alert too, not only a warning.
    QCOMPARE(QAccessible::queryAccessibleInterface(SnackBar::current())->role(), QAccessible::AlertMessage);
}

void TestAccessibility::groupFramesAreNamedGroups()
{
    fixture->add(SimFamily::qav8, 3);
    QVERIFY(fixture->scan());
    ChannelControlDialog dialog(fixture->context(), 3, VokraModel::qav8);
    dialog.QDialog::show();
    QStringList names;
    // Every GroupWidget in the dialog, whatever its title, must be a Grouping named by that title.
    for (GroupWidget *group : dialog.findChildren<GroupWidget *>()) {
        QAccessibleInterface *a11y = QAccessible::queryAccessibleInterface(group);
        QCOMPARE(a11y->role(), QAccessible::Grouping);
        QCOMPARE(a11y->text(QAccessible::Name), group->title());
        names << group->title();
    }
    // These six titles must be among them; further groups are allowed.
    for (const QString &title : {QStringLiteral("Group"), QStringLiteral("Channel"), QStringLiteral("Name"),
                                 QStringLiteral("Frequency (MHz)"), QStringLiteral("EQ"), QStringLiteral("Antenna")}) {
        QVERIFY2(names.contains(title), qPrintable(title));
    }
    dialog.close();
}

// With widgets shown, QTEST_MAIN runs the tests under a QApplication.
QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
