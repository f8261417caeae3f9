// The monitor page's selection: its list, sort order, select-all state and the polling it keeps.

#include "state_fixture.h"

using namespace airdeck;

// Registered so that std::optional<bool> can be a QTest data column and be read back with QFETCH
// in selectAllState.
Q_DECLARE_METATYPE(std::optional<bool>)

namespace {

// Turns the three select-all states into text, so a failing QCOMPARE prints "none", "true" or
// "false" and not an unreadable optional.
QString stateText(std::optional<bool> state)
{
    if (!state) {
        return QStringLiteral("none");
    }
    return *state ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

// The main tab that shows the selection, as the console's monitor page tells it.
constexpr int kMonitorTab = 2;

// Each test gets a fresh bench from init with three simulated receivers: addresses 3 and 5 of the
// qav7 family and 17 of the qav8 family.
class TestMonitorSelection : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void selectAllState_data();
    void selectAllState();
    void setSortBySortsOnceOnChange();
    void everyEditReplacesTheListAndNotifies();
    void selectAllAndUnselectAllMarkTheRows();
    void pollingFollowsTheListOnlyOnTheMonitorTab();

private:
    // Built in init and dropped in cleanup, so no selection, tab or polling request carries over
    // from one test to the next.
    std::unique_ptr<ReceiverBench> _bench;
};

void TestMonitorSelection::init()
{
    _bench = std::make_unique<ReceiverBench>();
    _bench->add(SimFamily::qav7, 3);
    _bench->add(SimFamily::qav7, 5);
    _bench->add(SimFamily::qav8, 17);
}

void TestMonitorSelection::cleanup()
{
    _bench.reset();
}

// The select-all box after setSelectedAddressList, with and without found channels.
void TestMonitorSelection::selectAllState_data()
{
    QTest::addColumn<bool>("found");
    QTest::addColumn<QList<int>>("list");
    QTest::addColumn<std::optional<bool>>("expected");

    // Without a scan there are no found channels, so the state is empty whatever the list holds.
    QTest::newRow("nothing found, empty list") << false << QList<int>{} << std::optional<bool>();
    QTest::newRow("nothing found, a stale list") << false << QList<int>{3, 5, 17} << std::optional<bool>();
    // With all three found, an empty list reads as false; all three in any order reads as true; a
    // part of them reads as empty.
    QTest::newRow("found, none selected") << true << QList<int>{} << std::optional<bool>(false);
    QTest::newRow("found, all selected") << true << QList<int>{17, 3, 5} << std::optional<bool>(true);
    QTest::newRow("found, some selected") << true << QList<int>{5} << std::optional<bool>();
}

void TestMonitorSelection::selectAllState()
{
    QFETCH(bool, found);
    QFETCH(QList<int>, list);
    QFETCH(std::optional<bool>, expected);
    if (found) {
        QVERIFY(_bench->scan());
        QCOMPARE(_bench->wireless().getFoundChannelCount(), 3);
    }
    MonitorSelection &monitor = _bench->context().monitor();
    // The spy starts just before the edit, so it counts only the notification of
    // setSelectedAddressList.
    QSignalSpy spy(&monitor, &MonitorSelection::changed);
    monitor.setSelectedAddressList(list);
    QCOMPARE(stateText(monitor.selectAllState()), stateText(expected));
    QCOMPARE(monitor.selectedAddressList(), list);
    QCOMPARE(spy.count(), 1);
}

void TestMonitorSelection::setSortBySortsOnceOnChange()
{
    MonitorSelection &monitor = _bench->context().monitor();
    // Set before the spy, so its notification is not counted; the list is kept as given and not
    // sorted on entry.
    monitor.setSelectedAddressList({17, 3, 5});
    QSignalSpy spy(&monitor, &MonitorSelection::changed);

    // The same value: nothing, not even a sort.
    monitor.setSortBy(MonitorSortBy::address);
    QCOMPARE(monitor.selectedAddressList(), (QList<int>{17, 3, 5}));
    QCOMPARE(spy.count(), 0);

    // Any real change of mode sorts the list by address once, even a change to manual: {17, 3, 5}
    // becomes {3, 5, 17} with one notification.
    monitor.setSortBy(MonitorSortBy::manual);
    QCOMPARE(monitor.sortBy(), MonitorSortBy::manual);
    QCOMPARE(monitor.selectedAddressList(), (QList<int>{3, 5, 17}));
    QCOMPARE(spy.count(), 1);

    // A drag in manual mode keeps its order; manual again changes nothing.
    monitor.setSelectedAddressList({5, 3, 17});
    // Drops the notification of the drag above, so only the setSortBy calls are counted.
    spy.clear();
    monitor.setSortBy(MonitorSortBy::manual);
    QCOMPARE(monitor.selectedAddressList(), (QList<int>{5, 3, 17}));
    QCOMPARE(spy.count(), 0);

    // Back to address order sorts again.
    monitor.setSortBy(MonitorSortBy::address);
    QCOMPARE(monitor.selectedAddressList(), (QList<int>{3, 5, 17}));
    QCOMPARE(spy.count(), 1);
}

void TestMonitorSelection::everyEditReplacesTheListAndNotifies()
{
    QVERIFY(_bench->scan());
    MonitorSelection &monitor = _bench->context().monitor();
    monitor.setSelectedAddressList({});
    QSignalSpy spy(&monitor, &MonitorSelection::changed);

    // listVersion only has to grow with each edit; the test compares it and does not assume a step
    // size.
    quint64 version = monitor.listVersion();
    monitor.addToAddressList(17);
    monitor.addToAddressList(3);
    QCOMPARE(monitor.selectedAddressList(), (QList<int>{17, 3}));
    QCOMPARE(spy.count(), 2);
    QVERIFY(monitor.listVersion() > version);
    // Two of the three found addresses are listed, a partial selection, so the state is empty.
    QCOMPARE(stateText(monitor.selectAllState()), QStringLiteral("none"));

    // Removing an address that is not there still runs the steps and notifies.
    version = monitor.listVersion();
    monitor.removeAddressFromList(40);
    QCOMPARE(monitor.selectedAddressList(), (QList<int>{17, 3}));
    QCOMPARE(spy.count(), 3);
    QVERIFY(monitor.listVersion() > version);

    // Only the first occurrence goes.
    monitor.addToAddressList(17);
    monitor.removeAddressFromList(17);
    QCOMPARE(monitor.selectedAddressList(), (QList<int>{3, 17}));
    monitor.addToAddressList(5);
    // {3, 17, 5} holds every found address, so the state is true; once all three are removed, the
    // scan still counts, so it is false and not empty.
    QCOMPARE(stateText(monitor.selectAllState()), QStringLiteral("true"));
    monitor.removeAddressFromList(3);
    monitor.removeAddressFromList(17);
    monitor.removeAddressFromList(5);
    QCOMPARE(stateText(monitor.selectAllState()), QStringLiteral("false"));
}

void TestMonitorSelection::selectAllAndUnselectAllMarkTheRows()
{
    QVERIFY(_bench->scan());
    MonitorSelection &monitor = _bench->context().monitor();
    // The rows the scan produced; selectAll and unselectAll must set their selected flags as well
    // as the list.
    const RxChannelInfoList rows = _bench->registry().scanRows().value();
    QCOMPARE(rows.size(), 3);

    monitor.unselectAll();
    QVERIFY(monitor.selectedAddressList().isEmpty());
    for (const auto &row : rows) {
        QVERIFY(!row->selected());
    }
    QCOMPARE(stateText(monitor.selectAllState()), QStringLiteral("false"));

    monitor.selectAll();
    // selectAll copies the found addresses in their found order, here 3, 5 and 17.
    QCOMPARE(monitor.selectedAddressList(), _bench->wireless().getFoundAddressList());
    QCOMPARE(monitor.selectedAddressList(), (QList<int>{3, 5, 17}));
    for (const auto &row : rows) {
        QVERIFY(row->selected());
    }
    QCOMPARE(stateText(monitor.selectAllState()), QStringLiteral("true"));
}

void TestMonitorSelection::pollingFollowsTheListOnlyOnTheMonitorTab()
{
    QVERIFY(_bench->scan());
    MonitorSelection &monitor = _bench->context().monitor();
    // Tells the selection which home tab index is the monitor page; polling follows the list only
    // while homeTab holds this index.
    monitor.setMonitorTab(kMonitorTab);
    monitor.setSelectedAddressList({});
    const auto n3 = _bench->notifier(3);
    const auto n5 = _bench->notifier(5);
    const auto n17 = _bench->notifier(17);

    // On another tab the selection changes no channel's polling.
    _bench->context().values().homeTab.setValue(0);
    monitor.addToAddressList(3);
    monitor.addToAddressList(17);
    // Lets queued work run for a while, so the check that nothing polls is not passing just
    // because it ran too early.
    spinFor(100);
    QVERIFY(!n3->isPolling() && !n5->isPolling() && !n17->isPolling());

    // On the Monitor tab every edit brings polling in line with the list.
    _bench->context().values().homeTab.setValue(kMonitorTab);
    // Only this edit, made on the monitor tab, shows the effect: the list is now {3}, so only
    // address 3 starts polling.
    monitor.removeAddressFromList(17);
    QTRY_VERIFY(n3->isPolling());
    QVERIFY(!n5->isPolling() && !n17->isPolling());
    QCOMPARE(n3->monitoringRequesters(), QStringList{MonitorSelection::kRequester});
    // Waits until the bench has counted requests of this form, so the polling has reached the
    // simulated receivers.
    QTRY_VERIFY(_bench->count("%03N") > 0);

    // Replacing the list moves the polling as well: 3 stops, and 5 and 17 start.
    monitor.setSelectedAddressList({5, 17});
    QTRY_VERIFY(n5->isPolling() && n17->isPolling());
    QVERIFY(!n3->isPolling());

    // A screen of its own keeps a channel polled when the monitor lets it go.
    awaitTask(n5->startMonitoring(ChannelState::kRxChannelWidget));
    monitor.unselectAll();
    QVERIFY(n5->isPolling());
    QVERIFY(!n17->isPolling());
    QCOMPARE(n5->monitoringRequesters(), QStringList{ChannelState::kRxChannelWidget});
}

// Runs the tests with a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestMonitorSelection)
#include "tst_monitor_selection.moc"
