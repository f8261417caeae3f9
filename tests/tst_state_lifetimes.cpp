// Channel states under stress: a new scan while channels are polled, syncing and blinking; a
// state disposed while its work is in flight; the adapter pulled mid-operation. Nothing may
// crash, notify after disposal, fire into a freed object or leave the bus locked.

#include "platform/async_task.h"
#include "state_fixture.h"

#include <QPointer>

using namespace airdeck;

namespace {

// Watches one state object: whether it ever notified after it was disposed, and when it is freed.
struct Watch {
    // Expires only when every shared owner has released the state, so a state still held by
    // in-flight work keeps this alive.
    std::weak_ptr<ChannelState> weak;
    // Becomes null when the QObject is actually destroyed; freed() needs both this and the weak
    // pointer to expire.
    QPointer<ChannelState> object;
    // Kept behind a shared_ptr because the vector of watches may move Watch objects, and the slot
    // below holds its own copy of this pointer rather than the Watch's address.
    std::shared_ptr<bool> notifiedWhileDisposed = std::make_shared<bool>(false);

    explicit Watch(const std::shared_ptr<ChannelState> &n) : weak(n), object(n.get())
    {
        auto flag = notifiedWhileDisposed;
        ChannelState *raw = n.get();
        // Using the state itself as the context object drops the connection when the state is
        // destroyed, so the lambda never runs with a dangling raw pointer.
        QObject::connect(raw, &ChannelState::changed, raw, [flag, raw] {
            if (raw->isDisposed()) {
                *flag = true;
            }
        });
    }
    bool freed() const { return weak.expired() && object.isNull(); }
};

// The channel works: a fresh state polls it and sees it online.
bool pollsAgain(ReceiverBench &bench, int address)
{
    // Returns false at once when the bench has no state for this address.
    const auto n = bench.notifier(address);
    if (!n) {
        return false;
    }
    awaitTask(n->startMonitoring(ChannelState::kRxChannelWidget));
    // Builds the poll query, for example address 3 gives "3", padded to "03", so the query is
    // "%03N".
    const QByteArray query = "%" + QByteArray::number(address).rightJustified(2, '0') + "N";
    const int before = bench.count(query);
    QElapsedTimer clock;
    clock.start();
    // Waits up to 5 s for at least three more polls, handling events in 20 ms slices so the timers
    // and replies can run.
    while (clock.elapsed() < 5000 && bench.count(query) < before + 3) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // Passes only if three polls went out, the state still reports online and no ADC failure was
    // counted.
    const bool ok = bench.count(query) >= before + 3 && !n->isOffline && n->adcFailureCount() == 0;
    // Ends the monitoring this check started, on success and on failure alike.
    n->stopMonitoring(ChannelState::kRxChannelWidget);
    return ok;
}

} // namespace

class TestStateLifetimes : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void newScanWhilePolledSyncingAndBlinking();
    void disposeWhileWorkIsInFlight_data();
    void disposeWhileWorkIsInFlight();
    void adapterPulledMidOperation();

private:
    std::unique_ptr<ReceiverBench> _bench;
};

void TestStateLifetimes::init()
{
    // Qt calls init before each test function and each data row, so every run gets a fresh bench.
    _bench = std::make_unique<ReceiverBench>();
}

void TestStateLifetimes::cleanup()
{
    _bench.reset();
}

void TestStateLifetimes::newScanWhilePolledSyncingAndBlinking()
{
    // Short timings so polling, sync ticks, location checks and corrections all run within the
    // test's waits.
    auto &t = _bench->context().channelTiming();
    t.pollMs = 20;
    t.pollSkipMs = 50;
    t.qavTickMs = 400;
    t.checkLocationMs = 3000;
    t.checkLocationStepMs = 50;
    t.correctionMs = 200;
    _bench->add(SimFamily::qav8, 3, [](SimChannelConfig &c) { c.qavSyncMs = 100; });
    _bench->add(SimFamily::qav8, 4);
    _bench->add(SimFamily::qav7, 5);
    _bench->add(SimFamily::qav5, 6);
    QVERIFY(_bench->scan());

    std::vector<Watch> watches;
    {
        // The shared pointers live only in this block; after it, the states are held only by the
        // registry and their own work, which the second scan must release.
        const auto n3 = _bench->notifier(3);
        const auto n4 = _bench->notifier(4);
        const auto n5 = _bench->notifier(5);
        const auto n6 = _bench->notifier(6);
        for (const auto &n : {n3, n4, n5, n6}) {
            watches.emplace_back(n);
        }
        awaitTask(n5->startMonitoring(ChannelState::kMonitorChannelWidget));
        awaitTask(n6->startMonitoring(ChannelState::kControlDialog));
        n4->sqLevel = 2;
        // Channel 3 takes the shared busy address; the check two lines down expects it to hold 3.
        launchDetached(n3->qav(_bench->context().values().busyAddress));
        launchDetached(n4->checkLocation());
        launchDetached(n5->setFrequency(n5->frequency + 0.1));
        launchDetached(n6->eqUp());
        n6->toggleMute();
        QVERIFY(n3->isBusy && n4->isBusy);
        QCOMPARE(_bench->context().values().busyAddress.value(), 3);
    }

    // Rescans while all four states are still monitoring or running work, so the states from the
    // first scan are replaced mid-flight.
    QVERIFY(_bench->scan());

    for (const Watch &w : watches) {
        // Each old state must be destroyed within 10 s and must never have emitted changed after
        // disposal.
        QTRY_VERIFY_WITH_TIMEOUT(w.freed(), 10000);
        QVERIFY(!*w.notifiedWhileDisposed);
    }
    // Disposal must release both exclusive slots and the busy address, not leave them at 3 or 4.
    QCOMPARE(_bench->context().exclusiveOperations().qavAddress, 0);
    QCOMPARE(_bench->context().exclusiveOperations().checkLocationAddress, 0);
    QCOMPARE(_bench->context().values().busyAddress.value(), 0);
    QCOMPARE(_bench->wireless().getFoundAddressList(), (QList<int>{3, 4, 5, 6}));
    for (int address : {3, 4, 5, 6}) {
        // The address is the failure message, so a failing channel is named.
        QVERIFY2(pollsAgain(*_bench, address), qPrintable(QString::number(address)));
    }
}

// Work that is in flight when the state is disposed through the registry and let go.
void TestStateLifetimes::disposeWhileWorkIsInFlight_data()
{
    // One row per kind of work that can be in flight when the state is disposed.
    QTest::addColumn<QString>("work");
    QTest::newRow("poll") << "poll";
    QTest::newRow("frequency write") << "frequency";
    QTest::newRow("pending correction") << "correction";
    QTest::newRow("mute retries") << "mute";
    QTest::newRow("control dialog init") << "init";
    QTest::newRow("sync countdown") << "qav";
    QTest::newRow("location blink") << "blink";
}

void TestStateLifetimes::disposeWhileWorkIsInFlight()
{
    QFETCH(QString, work);
    auto &t = _bench->context().channelTiming();
    t.pollMs = 20;
    t.correctionMs = 150;
    t.muteRetryMs = 30;
    // Left long on purpose: disposal must end these waits, not their timers.
    t.qavTickMs = 20000;
    t.checkLocationMs = 20000;
    _bench->add(SimFamily::qav8, 3, [](SimChannelConfig &c) {
        c.initial.squelch = 3;
        c.qavSyncMs = 0;
    });
    QVERIFY(_bench->scan());
    // The 30 ms reply delay is set after the scan, so the scan stays fast while each piece of work
    // is still waiting on a reply at disposal.
    _bench->bus->faults().replyDelayMs = 30;

    // Heap-held so the watch outlives the block that drops the last test-held reference.
    std::unique_ptr<Watch> watch;
    // Filled only in the correction row, to show afterwards that no further frequency read was
    // sent.
    int frequencyReads = 0;
    {
        const auto n = _bench->notifier(3);
        watch = std::make_unique<Watch>(n);
        if (work == "poll") {
            awaitTask(n->startMonitoring(ChannelState::kRxChannelWidget));
            const int before = _bench->count("%03N");
            QTRY_VERIFY(_bench->count("%03N") > before);
        } else if (work == "frequency") {
            launchDetached(n->setFrequency(500.0));
            QTRY_COMPARE(_bench->count("#03E"), 1);
        } else if (work == "correction") {
            QVERIFY(awaitTask(n->setFrequency(500.0)));
            QVERIFY(n->hasPendingCorrection());
            frequencyReads = _bench->count("%03E");
        } else if (work == "mute") {
            // For "#03B" lines this returns an engaged outer value holding an empty inner one.
            // Every other line gets an empty outer value, so the mute command alone is treated
            // differently.
            _bench->hook(3, [](const QByteArray &line) -> std::optional<std::optional<QByteArray>> {
                if (line.startsWith("#03B")) {
                    return std::optional<std::optional<QByteArray>>(std::in_place, std::nullopt);
                }
                return std::nullopt;
            });
            n->toggleMute();
            // Two sends of the mute command show a retry has already started.
            QTRY_COMPARE(_bench->count("#03B"), 2);
        } else if (work == "init") {
            launchDetached(n->startMonitoring(ChannelState::kControlDialog));
            QTRY_VERIFY(_bench->count("%03E") > 0);
        } else if (work == "qav") {
            launchDetached(n->qav(_bench->context().values().busyAddress));
            // One "%03O" request shows the sync countdown has begun; the countdown's long tick
            // means it is still waiting when disposed.
            QTRY_COMPARE(_bench->count("%03O"), 1);
            QCOMPARE(_bench->context().values().busyAddress.value(), 3);
        } else if (work == "blink") {
            n->sqLevel = 3;
            launchDetached(n->checkLocation());
            // At least two blink writes means the location check is mid-blink.
            QTRY_VERIFY(_bench->count("#03F") >= 2);
        }
        // Disposal must take effect immediately: disposed, no longer polling, and any pending
        // correction dropped, before any event is processed.
        _bench->registry().disposeChannelHolder(3);
        QVERIFY(n->isDisposed());
        QVERIFY(!n->isPolling());
        QVERIFY(!n->hasPendingCorrection());
    }
    // Let go by everyone: freed once its work has run out (the long waits end at disposal).
    QTRY_VERIFY_WITH_TIMEOUT(watch->freed(), 5000);
    QVERIFY(!*watch->notifiedWhileDisposed);
    QCOMPARE(_bench->context().exclusiveOperations().qavAddress, 0);
    QCOMPARE(_bench->context().exclusiveOperations().checkLocationAddress, 0);
    QCOMPARE(_bench->context().values().busyAddress.value(), 0);
    if (work == "blink") {
        // Cut short, the blink still puts the squelch back.
        QCOMPARE(_bench->requests("#03F").last(), QByteArray("#03F03"));
        QCOMPARE(_bench->receivers[3]->settings().squelch, 3);
    }
    if (work == "correction") {
        // 300 ms is twice the 150 ms correction delay, so a correction that survived disposal
        // would have sent a read by now.
        spinFor(300);
        QCOMPARE(_bench->count("%03E"), frequencyReads); // the correction never ran
    }
    // Removes the mute hook so the next check polls a channel that answers normally.
    _bench->unhook(3);
    // A new state for the same address must work after the disposed one.
    QVERIFY(pollsAgain(*_bench, 3));
}

void TestStateLifetimes::adapterPulledMidOperation()
{
    _bench->context().channelTiming().pollMs = 20;
    // Offline polling is shortened to 100 ms so retries are seen within the test.
    _bench->context().channelTiming().pollOfflineMs = 100;
    _bench->add(SimFamily::qav7, 3);
    _bench->add(SimFamily::qav8, 4);
    QVERIFY(_bench->scan());
    std::vector<Watch> watches;
    {
        const auto n3 = _bench->notifier(3);
        const auto n4 = _bench->notifier(4);
        watches.emplace_back(n3);
        watches.emplace_back(n4);
        awaitTask(n3->startMonitoring(ChannelState::kRxChannelWidget));
        awaitTask(n4->startMonitoring(ChannelState::kMonitorChannelWidget));
        QTRY_VERIFY(_bench->count("%03N") > 0 && _bench->count("%04N") > 0);
        // The delay keeps the frequency write below waiting on its reply when the bus is
        // unplugged.
        _bench->bus->faults().replyDelayMs = 40;
        // Kept rather than detached so its result can be awaited after the unplug, where it must
        // report failure.
        auto write = n4->setFrequency(500.0);
        QTRY_COMPARE(_bench->count("#04E"), 1);

        _bench->bus->unplug();
        QVERIFY(!awaitTask(std::move(write)));
        QTRY_VERIFY(n3->isOffline && n4->isOffline);
        // Going offline must also reset the audio level to 0.
        QCOMPARE(n3->afLevel, 0);
        QVERIFY(n3->isPolling()); // still trying, every 3 s (here 100 ms)
        // Mute and a location check are started while offline; neither may crash, notify after
        // disposal or keep the check-location slot.
        n4->toggleMute();
        launchDetached(n4->checkLocation());
        // 200 ms covers two 100 ms offline poll intervals.
        spinFor(200);
    }
    // What the scanner view does on the link error: forget everything; then a new scan.
    _bench->registry().clearAllChannels();
    for (const Watch &w : watches) {
        QTRY_VERIFY_WITH_TIMEOUT(w.freed(), 10000);
        QVERIFY(!*w.notifiedWhileDisposed);
    }
    _bench->bus->plugIn();
    _bench->bus->faults().replyDelayMs = 0;
    _bench->receivers[3]->powerCycle();
    _bench->receivers[4]->powerCycle();
    QVERIFY(_bench->scan());
    QCOMPARE(_bench->wireless().getFoundAddressList(), (QList<int>{3, 4}));
    QVERIFY(pollsAgain(*_bench, 3));
    QVERIFY(pollsAgain(*_bench, 4));
    // The location check started while offline must not leave its exclusive slot held after the
    // rescan.
    QCOMPARE(_bench->context().exclusiveOperations().checkLocationAddress, 0);
}

// Runs the tests under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestStateLifetimes)
#include "tst_state_lifetimes.moc"
