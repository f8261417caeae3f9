// The registry of channel states and the scan result rows.

#include "state_fixture.h"

#include <QElapsedTimer>

using namespace airdeck;

namespace {

// A state kind of its own, for the per-address maps that scans leave alone.
class OtherState : public QObject {
public:
    int value = 0;
};

QList<int> rowAddresses(ReceiverBench &bench)
{
    QList<int> list;
    for (const auto &row : bench.registry().scanRows().value()) {
        list << row->intAddress();
    }
    return list;
}

} // namespace

class TestRegistry : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void scanPublishesRowsAndProgress();
    void scanThatFindsNothingEndsEmpty();
    void rescanDisposesStatesAndPausesAfterClosingThePort();
    void secondScanWhileOneRunsIsRefused();
    void channelHolderIsSharedPerAddress();
    void staleHolderIsDroppedAndDisposed();
    void disposeChannelHolderForgetsTheState();
    void otherStatesSurviveNewScans();
    void selectedAddressesReachTheMonitorOnlyWhenTheCountChanges();
    void forceStopAllMonitoringStopsEveryPoll();
};

void TestRegistry::scanPublishesRowsAndProgress()
{
    ReceiverBench bench;
    bench.add(SimFamily::qav7, 3);
    bench.add(SimFamily::qav8, 17, [](SimChannelConfig &c) {
        c.initial.group = 2;
        c.initial.channel = 5;
        c.initial.frequencyUnits = c.presetUnits(2, 5);
    });

    QObject scope; // ends the connections with the test
    QList<double> progress;
    connect(&bench.registry().scanProgress(), &ObservableScanStatus::changed, &scope,
            [&progress](const VokraScanStatus &, const VokraScanStatus &current) { progress << current.progress; });
    QList<int> listSizes;
    connect(&bench.registry().scanRows(), &ObservableScanRows::changed, &scope,
            [&listSizes](const RxChannelInfoList &previous, const RxChannelInfoList &current) {
                // Every change is a new list; the previous one is left as it was.
                QVERIFY(previous.size() != current.size() || current.isEmpty());
                listSizes << int(current.size());
            });

    QVERIFY(bench.scan());

    QCOMPARE(rowAddresses(bench), (QList<int>{3, 17}));
    const RxChannelInfoList rows = bench.registry().scanRows().value();
    QCOMPARE(rows[0]->address, QStringLiteral("03"));
    QCOMPARE(rows[0]->model, QStringLiteral("QAV-7"));
    QCOMPARE(rows[1]->model, QStringLiteral("QAV-8"));
    QCOMPARE(rows[1]->group, 2);
    QCOMPARE(rows[1]->channel, 5);
    QCOMPARE(qRound(rows[1]->frequency * 1000), qRound(bench.receivers[17]->frequencyMHz() * 1000));
    QVERIFY(rows[0]->selected());
    QCOMPARE(rows[1]->weakVokraChannel.lock(), bench.wireless().getChannel(17));
    QCOMPARE(listSizes, (QList<int>{0, 1, 2}));

    QVERIFY(progress.size() >= 3);
    QCOMPARE(progress.first(), 0.01);
    QCOMPARE(progress.last(), 1.0);
    for (int i = 1; i + 1 < progress.size(); ++i) {
        QVERIFY2(progress[i] > 0 && progress[i] < 1, qPrintable(QString::number(progress[i])));
    }
    QCOMPARE(bench.registry().scanProgress().value().portName, QString());
    // Every found channel ends up on the monitor page.
    QCOMPARE(bench.context().monitor().selectedAddressList(), (QList<int>{3, 17}));
}

void TestRegistry::scanThatFindsNothingEndsEmpty()
{
    ReceiverBench bench;
    QVERIFY(bench.scan());
    QVERIFY(bench.registry().scanRows().value().isEmpty());
    QCOMPARE(bench.registry().scanProgress().value().progress, 1.0);
    QVERIFY(bench.context().monitor().selectedAddressList().isEmpty());
    QVERIFY(bench.registry().channelHolder(1) == nullptr);
}

void TestRegistry::rescanDisposesStatesAndPausesAfterClosingThePort()
{
    ReceiverBench bench;
    bench.add(SimFamily::qav7, 5);
    QVERIFY(bench.scan());
    const std::shared_ptr<ChannelState> old = bench.notifier(5);
    QVERIFY(old);
    awaitTask(old->startMonitoring(ChannelState::kRxChannelWidget));
    QVERIFY(old->isPolling());

    // The moment the progress shows a running scan, and the first request on the bus after it.
    QElapsedTimer clock;
    qint64 shownAt = -1;
    qint64 firstRequestAt = -1;
    bool listEmptied = false;
    QObject scope; // ends the connections with the test
    connect(&bench.registry().scanProgress(), &ObservableScanStatus::changed, &scope,
            [&](const VokraScanStatus &, const VokraScanStatus &current) {
                if (current.progress == 0.01 && shownAt < 0) {
                    shownAt = clock.elapsed();
                    // The rows and states are gone before the progress shows.
                    listEmptied = bench.registry().scanRows().value().isEmpty() && old->isDisposed();
                }
            });
    connect(bench.bus, &SimBus::requestReceived, &scope, [&](const QByteArray &) {
        if (shownAt >= 0 && firstRequestAt < 0) {
            firstRequestAt = clock.elapsed();
        }
    });
    clock.start();
    QVERIFY(bench.scan());

    QVERIFY(listEmptied);
    QVERIFY(old->isDisposed());
    QVERIFY(!old->isPolling());
    QVERIFY(shownAt >= 0 && firstRequestAt >= 0);
    QVERIFY2(firstRequestAt - shownAt >= 280, qPrintable(QString::number(firstRequestAt - shownAt)));
    // The address came back with a new channel object and a new state.
    const std::shared_ptr<ChannelState> fresh = bench.notifier(5);
    QVERIFY(fresh);
    QVERIFY(fresh != old);
    QCOMPARE(rowAddresses(bench), (QList<int>{5}));
}

void TestRegistry::secondScanWhileOneRunsIsRefused()
{
    ReceiverBench bench;
    bench.add(SimFamily::qav7, 2);
    bench.fillEmptyAddresses();
    QVERIFY(bench.scan());

    auto first = bench.registry().startScan();
    // The first scan is in its pause or sweep: a second one changes nothing.
    const bool second = awaitTask(bench.registry().startScan());
    QVERIFY(!second);
    QCOMPARE(bench.registry().scanProgress().value().progress, 0.01);
    const bool firstDone = awaitTask(std::move(first), 60000);
    QVERIFY(firstDone);
    QCOMPARE(rowAddresses(bench), (QList<int>{2}));
    QCOMPARE(bench.registry().scanProgress().value().progress, 1.0);
}

void TestRegistry::channelHolderIsSharedPerAddress()
{
    ReceiverBench bench;
    bench.add(SimFamily::qav8, 5);
    QVERIFY(bench.scan());

    const auto holder = bench.registry().channelHolder(5);
    QVERIFY(holder);
    QVERIFY(!holder->peek()); // created on first read only
    const auto again = bench.registry().channelHolder(5);
    QCOMPARE(again, holder);
    QCOMPARE(holder->read(), again->read());
    QCOMPARE(holder->read()->weakVokraChannel.lock(), bench.wireless().getChannel(5));
    QCOMPARE(bench.registry().channelHolderAddresses(), (QList<int>{5}));

    // An address the scan did not find has no state.
    QVERIFY(bench.registry().channelHolder(6) == nullptr);
    QCOMPARE(bench.registry().channelHolderAddresses(), (QList<int>{5}));
}

void TestRegistry::staleHolderIsDroppedAndDisposed()
{
    ReceiverBench bench;
    bench.add(SimFamily::qav7, 9);
    QVERIFY(bench.scan());
    const std::shared_ptr<ChannelState> state = bench.notifier(9);
    awaitTask(state->startMonitoring(ChannelState::kRxChannelWidget));

    // The wireless system forgets its channels (the port closes) behind the registry's back.
    QVERIFY(bench.wireless().clearScanResult());
    QVERIFY(bench.registry().channelHolder(9) == nullptr);
    QVERIFY(bench.registry().channelHolderAddresses().isEmpty());
    QVERIFY(state->isDisposed());
    QVERIFY(!state->isPolling());
}

void TestRegistry::disposeChannelHolderForgetsTheState()
{
    ReceiverBench bench;
    bench.add(SimFamily::qav7, 5);
    QVERIFY(bench.scan());
    const std::shared_ptr<ChannelState> first = bench.notifier(5);
    awaitTask(first->startMonitoring(ChannelState::kRxChannelWidget));
    QSignalSpy spy(first.get(), &ChannelState::changed);

    LogCapture logs;
    bench.registry().disposeChannelHolder(5);
    QVERIFY(logs.contains(QStringLiteral("disposeChannelHolder : 5")));
    QVERIFY(first->isDisposed());
    QVERIFY(!first->isPolling());
    QVERIFY(first->isOffline);
    // Going offline is the last thing its watchers hear; polls in flight stay silent.
    QCOMPARE(spy.count(), 1);
    spinFor(300);
    QCOMPARE(spy.count(), 1);

    // Unknown addresses are fine; the next read makes a new state.
    bench.registry().disposeChannelHolder(33);
    const std::shared_ptr<ChannelState> second = bench.notifier(5);
    QVERIFY(second && second != first);
    QVERIFY(!second->isDisposed());
}

void TestRegistry::otherStatesSurviveNewScans()
{
    ReceiverBench bench;
    bench.add(SimFamily::qav7, 4);
    QVERIFY(bench.scan());
    int created = 0;
    auto make = [&created] {
        ++created;
        return std::make_shared<OtherState>();
    };
    const auto holder = bench.registry().stateHolder<OtherState>(4, make);
    holder->read()->value = 42;
    // Without any check against the wireless system: an address nobody answered on works too.
    const auto elsewhere = bench.registry().stateHolder<OtherState>(60, make);
    QVERIFY(elsewhere);

    QVERIFY(bench.scan());
    const auto after = bench.registry().stateHolder<OtherState>(4, make);
    QCOMPARE(after, holder);
    QCOMPARE(after->read()->value, 42);
    QCOMPARE(created, 1);
}

void TestRegistry::selectedAddressesReachTheMonitorOnlyWhenTheCountChanges()
{
    ReceiverBench bench;
    bench.add(SimFamily::qav7, 3);
    bench.add(SimFamily::qav7, 5);
    bench.add(SimFamily::qav8, 17);
    QVERIFY(bench.scan());
    MonitorSelection &monitor = bench.context().monitor();
    QCOMPARE(monitor.selectedAddressList(), (QList<int>{3, 5, 17}));

    const RxChannelInfoList rows = bench.registry().scanRows().value();
    QSignalSpy spy(&monitor, &MonitorSelection::changed);
    rows[0]->setSelected(false);
    bench.registry().updateSelectedAddressList();
    QCOMPARE(monitor.selectedAddressList(), (QList<int>{5, 17}));
    QCOMPARE(spy.count(), 1);

    // One unticked, another ticked: the same count leaves the monitor list as it is.
    rows[0]->setSelected(true);
    rows[2]->setSelected(false);
    bench.registry().updateSelectedAddressList();
    QCOMPARE(monitor.selectedAddressList(), (QList<int>{5, 17}));
    QCOMPARE(spy.count(), 1);

    // Rows whose channel object is gone do not count.
    bench.wireless().clearScanResult();
    bench.registry().updateSelectedAddressList();
    QVERIFY(monitor.selectedAddressList().isEmpty());
}

void TestRegistry::forceStopAllMonitoringStopsEveryPoll()
{
    ReceiverBench bench;
    bench.add(SimFamily::qav7, 1);
    bench.add(SimFamily::qav8, 2);
    QVERIFY(bench.scan());
    const auto one = bench.notifier(1);
    const auto two = bench.notifier(2);
    awaitTask(one->startMonitoring(ChannelState::kRxChannelWidget));
    awaitTask(two->startMonitoring(ChannelState::kMonitorChannelWidget));
    QTRY_VERIFY(bench.count("%01N") > 0 && bench.count("%02N") > 0);

    bench.registry().forceStopAllMonitoring();
    QVERIFY(!one->isPolling() && !two->isPolling());
    QVERIFY(one->monitoringRequesters().isEmpty() && two->monitoringRequesters().isEmpty());
    spinFor(50); // a read in flight may still complete
    const int polls = bench.count("%01N") + bench.count("%02N");
    spinFor(400);
    QCOMPARE(bench.count("%01N") + bench.count("%02N"), polls);
    QVERIFY(!one->isDisposed());
}

QTEST_GUILESS_MAIN(TestRegistry)
#include "tst_registry.moc"
