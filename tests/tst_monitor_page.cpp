// The Monitor tab on the main window against the in-process simulated bus: the cards follow the
// monitor selection, poll while the tab is shown and no other channel's control dialog is open,
// show what the channel reports, and are reordered by dragging; the sort button, the side panel
// and the hide timer of the unattended display.

#include "state/app_values.h"
#include "state/monitor_selection.h"
#include "support/screen_fixture.h"
#include "uikit/button_factory.h"
#include "uikit/common_widgets.h"
#include "uikit/floating_action_button.h"
#include "uikit/kit_style.h"
#include "uikit/smooth_level_bar.h"
#include "views/monitor/monitor_channel_widget.h"
#include "views/monitor/monitor_page.h"
#include "views/monitor/reorderable_flow.h"
#include "views/scanner/receiver_scanner_view.h"
#include "views/shell/home.h"
#include "views/shell/main_window.h"

#include <QCheckBox>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QtTest>

#include <optional>

using namespace airdeck;

namespace {

constexpr int kMonitorTab = 2;
constexpr int kOtherTab = 1; // not the Device Arrangement tab: its scanner scans when first shown
const QString kRequester = ChannelState::kMonitorChannelWidget;

// A mouse movement over a widget without a button held, as the window system delivers it.
void hover(QWidget *widget, QPoint pos = QPoint(20, 20))
{
    QMouseEvent move(QEvent::MouseMove, pos, widget->mapToGlobal(pos), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
}

// Drags a card by a point of its body (not a button) and drops it over the centre of another
// position's card, in steps, with the left button held.
void dragCard(ReorderableFlow *flow, QWidget *card, QWidget *target)
{
    const QPoint grab(80, 70); // the frequency, below the address row
    QTest::mousePress(card, Qt::LeftButton, Qt::NoModifier, grab);
    const QPoint start = card->mapTo(flow, grab);
    const QPoint end = target->geometry().center() + (grab - card->rect().center());
    for (int i = 1; i <= 10; ++i) {
        QTest::mouseMove(flow, start + (end - start) * i / 10);
    }
    QTest::mouseRelease(flow, Qt::LeftButton, Qt::NoModifier, end);
}

// Whether every card is shown at its position of the flow's grid.
bool laidOut(MonitorPage *page)
{
    ReorderableFlow *flow = page->cardArea();
    const QList<QRect> cells = flow->flowLayout()->slotRects(flow->rect());
    const QList<int> order = page->cardOrder();
    for (int i = 0; i < order.size(); ++i) {
        const QWidget *card = page->card(order[i]);
        if (!card->isVisible() || card->geometry() != cells.value(i)) {
            return false;
        }
    }
    return true;
}

// Whether a widget is shown whole inside the page: within the page's rectangle and not cut by
// any parent on the way.
bool shownWholeIn(QWidget *widget, QWidget *page)
{
    if (!widget || !widget->isVisible()) {
        return false;
    }
    const QRect inPage(widget->mapTo(page, QPoint(0, 0)), widget->size());
    return page->rect().contains(inPage) && widget->visibleRegion().boundingRect() == widget->rect();
}

bool isMonitoring(const std::shared_ptr<ChannelState> &state)
{
    return state && state->monitoringRequesters().contains(kRequester);
}

} // namespace

class TestMonitorPage : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        fixture.emplace();
        // The control dialog is modal: the tests record which one would open.
        opened.clear();
        MonitorChannelWidget::setDialogOpener([this](QWidget *, int address) { opened.append(address); });
    }
    void cleanup()
    {
        MonitorChannelWidget::setDialogOpener({});
        window.reset();
        fixture.reset();
    }

    void cardsFollowTheSelection();
    void monitoringFollowsTabAndDialog();
    void cardShowsTheChannel_data();
    void cardShowsTheChannel();
    void cardWithoutChannelState();
    void offlineAndBusyDisableTheButtons();
    void muteAndMore();
    void dragReorders_data();
    void dragReorders();
    void pressOnAButtonStartsNoDrag();
    void sortByAddress();
    void hideTimerFadesAndHidesThePointer();
    void sidePanelOpensAfterFirstShowAndAfterARescan();
    void sidePanelScannerChoosesTheCards();
    void buttonsFollowTheChannelAfterRescans();
    void controlsStayInTheWindow();

private:
    // The main window, opened on a tab (the Monitor tab unless told otherwise), after the test's
    // own scan. It never shows the Device Arrangement tab, whose scanner would scan again.
    MonitorPage *showWindow(int tab = kMonitorTab)
    {
        fixture->context().values().homeTab.setValue(tab);
        window.emplace(fixture->context());
        window->resize(1400, 830);
        window->show();
        if (!QTest::qWaitForWindowExposed(&*window)) {
            return nullptr;
        }
        return window->findChild<MonitorPage *>();
    }
    QTabBar *tabs() const { return window->findChild<QTabBar *>(QStringLiteral("homeTabs")); }
    MonitorSelection &monitor() { return fixture->context().monitor(); }

    std::optional<ScreenFixture> fixture;
    std::optional<MainWindow> window;
    QList<int> opened;
};

void TestMonitorPage::cardsFollowTheSelection()
{
    for (int a : {3, 5, 9}) {
        fixture->add(SimFamily::qav7, a);
    }
    QVERIFY(fixture->scan());
    MonitorPage *page = showWindow();
    QVERIFY(page);
    QCOMPARE(window->home()->page(kMonitorTab), page);
    // No channel chosen: the page says where to choose them.
    monitor().unselectAll();
    QVERIFY(page->cardOrder().isEmpty());
    QVERIFY(page->emptyHint()->isVisible());
    QCOMPARE(page->emptyHint()->text(), QStringLiteral("Choose channels in the side panel"));

    monitor().setSelectedAddressList({9, 3});
    QVERIFY(!page->emptyHint()->isVisible());
    QCOMPARE(page->cardOrder(), QList<int>({9, 3}));
    MonitorChannelWidget *nine = page->card(9);
    QVERIFY(nine);
    QCOMPARE(nine->size(), QSize(160, 325));

    // Cards are kept while their address stays; the order follows the list.
    monitor().addToAddressList(5);
    QCOMPARE(page->cardOrder(), QList<int>({9, 3, 5}));
    QCOMPARE(page->card(9), nine);
    monitor().removeAddressFromList(9);
    QCOMPARE(page->cardOrder(), QList<int>({3, 5}));
    QVERIFY(!page->card(9));

    // Laid out in rows with a gap of 10 on the left and above each card.
    QTRY_VERIFY(laidOut(page));
    QCOMPARE(page->card(3)->pos(), QPoint(10, 10));
    QCOMPARE(page->card(5)->pos(), QPoint(180, 10));
}

void TestMonitorPage::monitoringFollowsTabAndDialog()
{
    fixture->add(SimFamily::qav7, 3);
    fixture->add(SimFamily::qav8, 5);
    QVERIFY(fixture->scan());
    monitor().setSelectedAddressList({3, 5});
    MonitorPage *page = showWindow(kOtherTab);
    QVERIFY(page);
    const auto three = fixture->notifier(3);
    const auto five = fixture->notifier(5);
    spinFor(60);
    QVERIFY(!isMonitoring(three) && !isMonitoring(five));
    QCOMPARE(fixture->count("%03N"), 0);

    // The Monitor tab is shown: every card polls.
    clickTab(tabs(), kMonitorTab);
    QTRY_VERIFY(isMonitoring(three) && isMonitoring(five));
    QTRY_VERIFY(fixture->count("%03N") >= 3 && fixture->count("%05N") >= 3);

    // The control dialog of 5 opens: 3 stops (its levels marked as paused), 5 goes on; it closes:
    // both poll again.
    QVERIFY(!page->card(3)->isPaused() && !page->card(5)->isPaused());
    fixture->context().values().ctrlDialogAddress.setValue(5);
    QVERIFY(!isMonitoring(three));
    QVERIFY(isMonitoring(five));
    QVERIFY(page->card(3)->isPaused());
    QVERIFY(page->card(3)->findChild<QWidget *>(QStringLiteral("pausedMark"))->isVisible());
    QVERIFY(!page->card(5)->isPaused());
    fixture->context().values().ctrlDialogAddress.setValue(0);
    QTRY_VERIFY(isMonitoring(three) && isMonitoring(five));
    QVERIFY(!page->card(3)->isPaused());

    // Another tab: every card stops; a dialog closing there starts nothing.
    clickTab(tabs(), kOtherTab);
    QVERIFY(!isMonitoring(three) && !isMonitoring(five));
    fixture->context().values().ctrlDialogAddress.setValue(3);
    fixture->context().values().ctrlDialogAddress.setValue(0);
    spinFor(50);
    QVERIFY(!isMonitoring(three) && !isMonitoring(five));
    spinFor(60);
    const int polls = fixture->count("%03N");
    spinFor(150);
    QCOMPARE(fixture->count("%03N"), polls);

    // Back on the tab: polling again.
    clickTab(tabs(), kMonitorTab);
    QTRY_VERIFY(fixture->count("%03N") > polls + 2);
}

void TestMonitorPage::cardShowsTheChannel_data()
{
    QTest::addColumn<int>("family");
    QTest::addColumn<bool>("userFrequency");
    QTest::addColumn<double>("mhz");
    QTest::addColumn<QString>("frequency");
    QTest::addColumn<QString>("groupAndChannel");
    QTest::addColumn<bool>("twoBars");

    QTest::newRow("QAV-8 on a user frequency") << int(SimFamily::qav8) << true << 606.125 << "606.125 MHz"
                                               << "GR:-- | CH:--" << false;
    QTest::newRow("QAV-7 on a preset") << int(SimFamily::qav7) << false << 0.0 << ""
                                       << "GR:01 | CH:01" << true;
    QTest::newRow("QAV-5 on a preset") << int(SimFamily::qav5) << false << 0.0 << ""
                                       << "GR:01 | CH:01" << true;
}

void TestMonitorPage::cardShowsTheChannel()
{
    QFETCH(int, family);
    QFETCH(bool, userFrequency);
    QFETCH(double, mhz);
    QFETCH(QString, frequency);
    QFETCH(QString, groupAndChannel);
    QFETCH(bool, twoBars);
    SimReceiverChannel &receiver = fixture->add(SimFamily(family), 7, [&](SimChannelConfig &c) {
        c.initial.name = QStringLiteral("LEAD");
        c.initial.squelch = 3;
        if (userFrequency) {
            c.initial.userDefinedFrequency = true;
            c.initial.frequencyUnits = simUnitsFromMHz(mhz);
        }
    });
    if (frequency.isEmpty()) {
        frequency = QString::number(receiver.frequencyMHz(), 'f', 3) + QStringLiteral(" MHz");
    }
    QVERIFY(fixture->scan());
    monitor().setSelectedAddressList({7});
    MonitorPage *page = showWindow();
    QVERIFY(page);
    MonitorChannelWidget *card = page->card(7);
    QVERIFY(card);

    auto text = [card](const char *name) { return card->findChild<QLabel *>(QLatin1String(name))->text(); };
    QTRY_COMPARE(text("name"), QStringLiteral("LEAD"));
    QTRY_COMPARE(text("groupAndChannel"), groupAndChannel);
    QCOMPARE(text("frequency"), frequency);
    QCOMPARE(text("address"), QStringLiteral("07"));

    // One RF bar for QAV-8, two for the others; the red mark at the squelch threshold.
    auto *barB = card->findChild<SmoothLevelBar *>(QStringLiteral("rfBarB"));
    auto *barA = card->findChild<SmoothLevelBar *>(QStringLiteral("rfBarA"));
    QCOMPARE(barB->isVisible(), twoBars);
    const auto state = fixture->notifier(7);
    QTRY_VERIFY(state->sqLevel >= 0);
    QCOMPARE(barA->marker(), (6 + 6.8 * state->sqLevel) / 60.0);

    // The levels of the polls reach the bars.
    SimMicrophone microphone;
    microphone.frequencyMHz = receiver.frequencyMHz();
    microphone.levelDbuv = 35;
    fixture->environment->microphones.append(microphone);
    QTRY_VERIFY(barA->value() > 0.3);
    if (twoBars) {
        QTRY_VERIFY(barB->value() > 0.3);
    }
}

void TestMonitorPage::cardWithoutChannelState()
{
    // Selected, but no receiver was found at the address: "Not live" instead of placeholders that
    // would read as a tuning, zeros, one bar, buttons inert.
    fixture->add(SimFamily::qav7, 3);
    QVERIFY(fixture->scan());
    monitor().setSelectedAddressList({3, 12});
    MonitorPage *page = showWindow();
    QVERIFY(page);
    MonitorChannelWidget *card = page->card(12);
    QVERIFY(card && !card->hasState());
    QVERIFY(card->isPaused());
    QCOMPARE(card->values().frequency, QStringLiteral("Not live"));
    QCOMPARE(card->values().groupAndChannel, QStringLiteral("GR:-- | CH:--"));
    QCOMPARE(card->values().name, QString());
    QVERIFY(!card->findChild<QWidget *>(QStringLiteral("rfBarB"))->isVisible());
    QVERIFY(!card->findChild<QWidget *>(QStringLiteral("mute"))->isEnabled());
    QVERIFY(!card->findChild<QWidget *>(QStringLiteral("more"))->isEnabled());
}

void TestMonitorPage::offlineAndBusyDisableTheButtons()
{
    fixture->add(SimFamily::qav8, 4);
    QVERIFY(fixture->scan());
    monitor().setSelectedAddressList({4});
    MonitorPage *page = showWindow();
    QVERIFY(page);
    MonitorChannelWidget *card = page->card(4);
    auto *mute = card->findChild<MuteButton *>(QStringLiteral("mute"));
    auto *more = card->findChild<QWidget *>(QStringLiteral("more"));
    auto *address = card->findChild<QLabel *>(QStringLiteral("address"));
    QTRY_VERIFY(mute->isEnabled() && more->isEnabled());
    QCOMPARE(address->palette().color(QPalette::WindowText), QColor(Qt::white));

    // Any channel busy: both disabled.
    fixture->context().values().busyAddress.setValue(9);
    QVERIFY(!mute->isEnabled() && !more->isEnabled());
    fixture->context().values().busyAddress.setValue(0);
    QVERIFY(mute->isEnabled() && more->isEnabled());

    QVERIFY(!card->isPaused());
    // The receiver stops answering: the address turns red, the buttons are disabled, the
    // antenna boxes go grey, the levels are marked as paused.
    fixture->hook(4, [](const QByteArray &) {
        return std::optional<std::optional<QByteArray>>(std::in_place, std::nullopt); // silence
    });
    QTRY_VERIFY_WITH_TIMEOUT(card->values().offline, 10000);
    QVERIFY(!mute->isEnabled() && !more->isEnabled());
    QCOMPARE(address->palette().color(QPalette::WindowText), KitStyle::readableRed());
    QVERIFY(!card->values().antennaA && !card->values().antennaB);
    QVERIFY(card->isPaused());

    // Back: enabled again.
    fixture->unhook(4);
    QTRY_VERIFY_WITH_TIMEOUT(!card->values().offline, 10000);
    QVERIFY(mute->isEnabled() && more->isEnabled());
    QVERIFY(!card->isPaused());
}

void TestMonitorPage::muteAndMore()
{
    SimReceiverChannel &receiver = fixture->add(SimFamily::qav7, 6);
    QVERIFY(fixture->scan());
    monitor().setSelectedAddressList({6});
    MonitorPage *page = showWindow();
    QVERIFY(page);
    MonitorChannelWidget *card = page->card(6);
    auto *mute = card->findChild<MuteButton *>(QStringLiteral("mute"));
    auto *more = card->findChild<QWidget *>(QStringLiteral("more"));
    QTRY_VERIFY(mute->isEnabled());
    const auto state = fixture->notifier(6);
    QTRY_VERIFY(state->sqLevel >= 0); // the monitor's first reads are done

    // Muted, and the receiver's status read back; then unmuted again.
    const int statusReads = fixture->count("%06B");
    QTest::mouseClick(mute, Qt::LeftButton);
    QTRY_VERIFY(receiver.settings().mute);
    QTRY_VERIFY(fixture->count("%06B") > statusReads);
    QTRY_VERIFY(mute->isMuted());
    QTest::mouseClick(mute, Qt::LeftButton);
    QTRY_VERIFY(!receiver.settings().mute);
    QTRY_VERIFY(!mute->isMuted());

    QTest::mouseClick(more, Qt::LeftButton);
    QCOMPARE(opened, QList<int>({6}));
}

void TestMonitorPage::dragReorders_data()
{
    QTest::addColumn<bool>("manual");
    QTest::addColumn<QList<int>>("list");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<QList<int>>("expected");

    // The first drag in address mode switches to manual; the others stay sorted.
    QTest::newRow("address mode, last to first")
        << false << QList<int>{3, 5, 9, 12} << 3 << 0 << QList<int>{12, 3, 5, 9};
    QTest::newRow("address mode, first to third")
        << false << QList<int>{3, 5, 9, 12} << 0 << 2 << QList<int>{5, 9, 3, 12};
    // Found in another order than by address: the dragged card is the one moved.
    QTest::newRow("address mode, unsorted list") << false << QList<int>{3, 12, 5} << 1 << 2 << QList<int>{3, 5, 12};
    QTest::newRow("manual, order kept") << true << QList<int>{9, 3, 12, 5} << 0 << 2 << QList<int>{3, 12, 9, 5};
    QTest::newRow("manual, onto the second row")
        << true << QList<int>{9, 3, 12, 5, 4, 6, 7, 8, 10} << 1 << 8 << QList<int>{9, 12, 5, 4, 6, 7, 8, 10, 3};
}

void TestMonitorPage::dragReorders()
{
    QFETCH(bool, manual);
    QFETCH(QList<int>, list);
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QList<int>, expected);
    for (int a : list) {
        fixture->add(SimFamily::qav7, a);
    }
    QVERIFY(fixture->scan());
    if (manual) {
        monitor().setSortBy(MonitorSortBy::manual);
    }
    monitor().setSelectedAddressList(list);
    MonitorPage *page = showWindow();
    QVERIFY(page);
    QCOMPARE(page->cardOrder(), list);

    ReorderableFlow *flow = page->cardArea();
    QTRY_VERIFY(laidOut(page));
    dragCard(flow, page->card(list[from]), page->card(list[to]));
    QCOMPARE(monitor().sortBy(), MonitorSortBy::manual);
    QCOMPARE(monitor().selectedAddressList(), expected);
    QCOMPARE(page->cardOrder(), expected);
    QVERIFY(!flow->isDragging());
    // Every card back in the flow's grid, in the new order.
    QTRY_VERIFY(laidOut(page));
    QCOMPARE(page->card(expected[0])->pos(), QPoint(10, 10));
}

void TestMonitorPage::pressOnAButtonStartsNoDrag()
{
    for (int a : {3, 5}) {
        fixture->add(SimFamily::qav7, a);
    }
    QVERIFY(fixture->scan());
    monitor().setSelectedAddressList({3, 5});
    MonitorPage *page = showWindow();
    QVERIFY(page);
    ReorderableFlow *flow = page->cardArea();
    QTRY_VERIFY(laidOut(page));
    QSignalSpy reordered(flow, &ReorderableFlow::reordered);

    // A drag from the "More…" button moves nothing.
    QWidget *more = page->card(3)->findChild<QWidget *>(QStringLiteral("more"));
    QTest::mousePress(more, Qt::LeftButton);
    const QPoint start = more->mapTo(flow, more->rect().center());
    QTest::mouseMove(flow, start + QPoint(100, 0));
    QTest::mouseMove(flow, start + QPoint(170, 0));
    QTest::mouseRelease(more, Qt::LeftButton);
    QCOMPARE(reordered.count(), 0);
    QCOMPARE(opened, QList<int>({3})); // it was a click on "More…"

    // A drag dropped back on its own place reports nothing either.
    dragCard(flow, page->card(3), page->card(3));
    QCOMPARE(reordered.count(), 0);
    QCOMPARE(monitor().selectedAddressList(), QList<int>({3, 5}));
    QCOMPARE(monitor().sortBy(), MonitorSortBy::address);
}

void TestMonitorPage::sortByAddress()
{
    for (int a : {3, 5, 9}) {
        fixture->add(SimFamily::qav7, a);
    }
    QVERIFY(fixture->scan());
    monitor().setSelectedAddressList({3, 5, 9});
    MonitorPage *page = showWindow();
    QVERIFY(page);
    auto *sort = qobject_cast<KitButton *>(page->sortButton());
    QVERIFY(sort);
    QCOMPARE(sort->text(), QStringLiteral("Sort By Address"));
    QCOMPARE(sort->icon(), QStringLiteral(":/assets/images/ic_check_box.svg"));

    // Already sorted by address: nothing changes, nothing is notified.
    QSignalSpy changed(&monitor(), &MonitorSelection::changed);
    const quint64 version = monitor().listVersion();
    QTest::mouseClick(sort, Qt::LeftButton);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(monitor().listVersion(), version);
    QCOMPARE(page->cardOrder(), QList<int>({3, 5, 9}));

    // In manual order: sorted by address again, the box ticked again.
    monitor().setSortBy(MonitorSortBy::manual);
    monitor().setSelectedAddressList({9, 3, 5});
    sort = qobject_cast<KitButton *>(page->sortButton());
    QCOMPARE(sort->icon(), QStringLiteral(":/assets/images/ic_check_box_blank.svg"));
    QTest::mouseClick(sort, Qt::LeftButton);
    QCOMPARE(monitor().sortBy(), MonitorSortBy::address);
    QCOMPARE(page->cardOrder(), QList<int>({3, 5, 9}));
    QCOMPARE(qobject_cast<KitButton *>(page->sortButton())->icon(), QStringLiteral(":/assets/images/ic_check_box.svg"));
}

void TestMonitorPage::hideTimerFadesAndHidesThePointer()
{
    fixture->add(SimFamily::qav7, 3);
    QVERIFY(fixture->scan());
    monitor().setSelectedAddressList({3});
    MonitorPage *page = showWindow();
    QVERIFY(page);
    page->closePanel();
    QTimer *timer = page->hideTimer();
    QVERIFY(timer->isActive());
    QCOMPARE(timer->interval(), 5000);
    QVERIFY(timer->isSingleShot());
    QVERIFY(page->buttonsVisible());
    QCOMPARE(page->buttonsOpacity(), 1.0);

    // Five seconds without movement: the buttons fade, the pointer hides over the cards.
    QMetaObject::invokeMethod(timer, "timeout");
    QVERIFY(!page->buttonsVisible());
    QCOMPARE(page->buttonsOpacity(), 0.2);
    QCOMPARE(page->cardArea()->cursor().shape(), Qt::BlankCursor);
    QWidget *more = page->card(3)->findChild<QWidget *>(QStringLiteral("more"));
    QCOMPARE(more->cursor().shape(), Qt::BlankCursor);
    // A change of the selection (a rebuild) leaves them hidden.
    monitor().setSortBy(MonitorSortBy::manual);
    QVERIFY(!page->buttonsVisible());
    QVERIFY(!timer->isActive());

    // Faded buttons stay usable.
    QTest::mouseClick(page->panelButton(), Qt::LeftButton);
    QVERIFY(page->isPanelOpen());
    page->closePanel();

    // Any movement over the cards shows them again and starts the timer again.
    hover(page->card(3)->findChild<QLabel *>(QStringLiteral("frequency")));
    QVERIFY(page->buttonsVisible());
    QCOMPARE(page->buttonsOpacity(), 1.0);
    QVERIFY(timer->isActive());
    QCOMPARE(page->cardArea()->cursor().shape(), Qt::ArrowCursor);
    QCOMPARE(more->cursor().shape(), Qt::PointingHandCursor);

    // Movement elsewhere (the tab bar) does not count.
    QMetaObject::invokeMethod(timer, "timeout");
    hover(tabs());
    QVERIFY(!page->buttonsVisible());
}

void TestMonitorPage::sidePanelOpensAfterFirstShowAndAfterARescan()
{
    fixture->add(SimFamily::qav7, 3);
    QVERIFY(fixture->scan());
    MonitorPage *page = showWindow(kOtherTab);
    QVERIFY(page);
    spinFor(300);
    QVERIFY(!page->isPanelOpen()); // not before the page is shown

    clickTab(tabs(), kMonitorTab);
    QVERIFY(!page->isPanelOpen());
    QTRY_VERIFY(page->isPanelOpen());
    QWidget *panel = page->sidePanel();
    QCOMPARE(panel->width(), 386);
    QTRY_COMPARE(panel->geometry().right(), page->rect().right());
    QVERIFY(panel->isVisible());

    // A press beside the panel closes it; shown again later, it does not open by itself.
    QWidget *scrim = page->findChild<QWidget *>(QStringLiteral("monitorScrim"));
    QTest::mouseClick(scrim, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
    QVERIFY(!page->isPanelOpen());
    QTRY_VERIFY(!panel->isVisible());
    clickTab(tabs(), kOtherTab);
    clickTab(tabs(), kMonitorTab);
    spinFor(300);
    QVERIFY(!page->isPanelOpen());

    // A new scan empties the discovered list and fills it again: the panel opens again.
    QVERIFY(fixture->scan());
    QTRY_VERIFY(page->isPanelOpen());
}

void TestMonitorPage::sidePanelScannerChoosesTheCards()
{
    for (int a : {3, 5, 9}) {
        fixture->add(SimFamily::qav7, a);
    }
    QVERIFY(fixture->scan());
    monitor().selectAll();
    MonitorPage *page = showWindow();
    QVERIFY(page);
    QTRY_VERIFY(page->isPanelOpen());
    auto *scanner = page->sidePanel()->findChild<ReceiverScannerView *>();
    QVERIFY(scanner);
    QCOMPARE(scanner->mode(), ReceiverScannerMode::multiSelect);
    QCOMPARE(scanner->width(), 386);
    QCOMPARE(page->cardOrder(), QList<int>({3, 5, 9}));

    // Unticking the row of 5 takes its card away; ticking it again brings it back.
    QTRY_VERIFY(scanner->rowCheckBox(1));
    QCheckBox *five = scanner->rowCheckBox(1);
    QVERIFY(five->isChecked());
    five->click();
    QTRY_COMPARE(page->cardOrder(), QList<int>({3, 9}));
    five->click();
    QTRY_COMPARE(page->cardOrder(), QList<int>({3, 5, 9}));
}

void TestMonitorPage::buttonsFollowTheChannelAfterRescans()
{
    // Every rescan replaces the channel states; an unmuted, answering channel's new state looks
    // like the defaults. The card's buttons must follow the new state each time.
    SimReceiverChannel &receiver = fixture->add(SimFamily::qav7, 6);
    QVERIFY(fixture->scan());
    monitor().setSelectedAddressList({6});
    MonitorPage *page = showWindow();
    QVERIFY(page);
    MonitorChannelWidget *card = page->card(6);
    auto *mute = card->findChild<MuteButton *>(QStringLiteral("mute"));
    auto *more = card->findChild<QWidget *>(QStringLiteral("more"));
    QTRY_VERIFY(mute->isEnabled() && more->isEnabled());

    for (int round = 1; round <= 3; ++round) {
        const auto before = fixture->notifier(6);
        QVERIFY(fixture->scan());
        const auto after = fixture->notifier(6);
        QVERIFY(after && after != before);
        QTRY_VERIFY2(mute->isEnabled() && more->isEnabled(), qPrintable(QStringLiteral("rescan %1").arg(round)));
        QVERIFY(!card->values().offline);
    }

    // The buttons act on the channel's current state.
    QTRY_VERIFY(fixture->notifier(6)->sqLevel >= 0);
    QTest::mouseClick(mute, Qt::LeftButton);
    QTRY_VERIFY(receiver.settings().mute);
    QTRY_VERIFY(mute->isMuted());
    QTest::mouseClick(more, Qt::LeftButton);
    QCOMPARE(opened, QList<int>({6}));
}

void TestMonitorPage::controlsStayInTheWindow()
{
    // Two rows of cards that fit the page.
    QList<int> addresses;
    for (int a = 1; a <= 9; ++a) {
        fixture->add(SimFamily::qav7, a);
        addresses << a;
    }
    QVERIFY(fixture->scan());
    monitor().setSelectedAddressList(addresses);
    MonitorPage *page = showWindow();
    QVERIFY(page);
    QTRY_VERIFY(page->isPanelOpen()); // it opens by itself once shown
    page->closePanel();
    QTRY_VERIFY(!page->sidePanel()->isVisible());
    QTRY_VERIFY(laidOut(page));
    auto *scroll = page->findChild<QScrollArea *>(QStringLiteral("monitorScroll"));
    ReorderableFlow *flow = page->cardArea();
    QVERIFY(flow->flowLayout()->contentHeightForWidth(page->width()) <= page->height());
    QVERIFY(page->cardOrder().size() > 8); // more than one row
    auto controlsShown = [page] {
        return shownWholeIn(page->sortButton(), page) && shownWholeIn(page->panelButton(), page);
    };
    QVERIFY(controlsShown());
    QVERIFY(!scroll->verticalScrollBar()->isVisible());

    // The first drag switches to manual order (the sort box empties); the sort button brings
    // address order back; a change of the order from elsewhere too. The buttons stay whole.
    dragCard(flow, page->card(9), page->card(1));
    QCOMPARE(monitor().sortBy(), MonitorSortBy::manual);
    QTest::qWait(50); // what a change shows later has been shown
    QVERIFY(controlsShown());
    QTest::mouseClick(page->sortButton(), Qt::LeftButton);
    QCOMPARE(monitor().sortBy(), MonitorSortBy::address);
    QTest::qWait(50);
    QVERIFY(controlsShown());
    monitor().setSortBy(MonitorSortBy::manual);
    QTest::qWait(50);
    QVERIFY(controlsShown());
    QVERIFY(!scroll->verticalScrollBar()->isVisible());

    // More cards than the page holds: they scroll, and the last row scrolls clear of the buttons.
    for (int a = 10; a <= 24; ++a) {
        addresses << a;
    }
    monitor().setSelectedAddressList(addresses);
    QTRY_VERIFY(scroll->verticalScrollBar()->isVisible());
    QTRY_VERIFY(laidOut(page));
    QWidget *last = page->card(addresses.last());
    const auto lastRowClear = [&] {
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        const int lastBottom = last->mapTo(page, QPoint(0, last->height())).y();
        return lastBottom <= page->panelButton()->mapTo(page, QPoint(0, 0)).y();
    };
    QTRY_VERIFY(lastRowClear());
    QVERIFY(controlsShown());
}

QTEST_MAIN(TestMonitorPage)
#include "tst_monitor_page.moc"
