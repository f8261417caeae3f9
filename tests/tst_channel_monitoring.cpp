// A channel state's monitoring: requesters, level polling, offline detection, the antenna in use,
// the init routines of the screens, the transmitter sync and the location blink.

#include "platform/async_task.h"
#include "state_fixture.h"

#include <QElapsedTimer>

using namespace airdeck;

// Drives a ChannelState taken from a ReceiverBench, a simulated bus of receivers, and checks its
// fields, its changed signal and the requests it puts on the bus. The bench is rebuilt for each
// test function and data row. A test sets its timing in the bench's context, adds channels, scans,
// then takes the state with notifier(address). SwitchableLevels wraps a level hook so a test can
// swap or silence the reply, timestamp each request and act while a poll is in flight. The QAV
// sync and check-location tests also read busyAddress and exclusiveOperations in the context.
// These metatype declarations let SimFamily and VokraAntenna be QTest data columns.
Q_DECLARE_METATYPE(SimFamily)
Q_DECLARE_METATYPE(VokraAntenna)

namespace {

// A level hook whose answer the test switches: a fixed reply, or silence.
struct SwitchableLevels {
    // Returned on every request while not silent; the hook reads the member at each call, so a
    // test can swap it mid-run and the next poll gets the new bytes.
    QByteArray reply;
    // When true the hook returns nullopt, which the offline test treats as a failed poll.
    bool silent = false;
    // Milliseconds on clock at which each request arrived, in order; the gap checks subtract
    // neighbouring entries.
    QList<qint64> requestTimes;
    QElapsedTimer clock;
    // Runs when a request arrives (the poll is then in flight), before it is answered.
    std::function<void()> onRequest;

    // The clock starts here, so every entry in requestTimes is measured from construction.
    SwitchableLevels(QByteArray r) : reply(std::move(r)) { clock.start(); }
    // The hook captures this by pointer, so the object must stay alive for as long as the bench
    // can call the hook.
    ReceiverBench::Hook hook(int address)
    {
        return levelHook(address, [this]() -> std::optional<QByteArray> {
            // The time is stamped before onRequest runs, so work done in the callback does not
            // shift it.
            requestTimes << clock.elapsed();
            if (onRequest) {
                // Runs before the reply is built, so the callback sees the state as it stands with
                // this poll still unanswered.
                onRequest();
            }
            if (silent) {
                // An empty optional means no reply for this request.
                return std::nullopt;
            }
            return reply;
        });
    }
};

} // namespace

// A Qt Test class: every private slot is a test, and each slot ending in _data adds rows that its
// namesake reads with QFETCH.
class TestChannelMonitoring : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void requesters_data();
    void requesters();
    void initRoutineRunsOncePerRegistration();
    void offlineAfterThirdFailedPollUntilTheNextGoodOne();
    void antennaInUse_data();
    void antennaInUse();
    void notifiesOnlyWhenALevelChanges();
    void onePollLoopAfterLeavingAndRejoining();
    void pollPeriodIsNeverShort();
    void disposedStateStaysSilent();
    void squelchThreshold_data();
    void squelchThreshold();

    void scanListInitCopiesOnceAndNotifiesLater();
    void controlDialogInitReadsEverything();
    void monitorAndSpectrumInitsReadTheirFields();
    void squelchOutsideTheScaleIsResetToZero();

    void qavIsRefusedWhileAnotherChannelSyncs();
    void qavEnds_data();
    void qavEnds();
    void qavWritesAnEncryptedUserFrequencyAgain();
    void checkLocationBlinksAndRestores_data();
    void checkLocationBlinksAndRestores();
    void secondCheckLocationIsRefused();

private:
    // Owned here and replaced in init, so no test sees receivers, hooks or states left by another.
    std::unique_ptr<ReceiverBench> _bench;
};

void TestChannelMonitoring::init()
{
    // Qt Test calls this before each test function and each data row.
    _bench = std::make_unique<ReceiverBench>();
}

void TestChannelMonitoring::cleanup()
{
    // Destroying the bench here drops the simulated receivers and channel states before the next
    // row.
    _bench.reset();
}

// A sequence of registrations (+name) and removals (-name), and whether polling is on after it.
void TestChannelMonitoring::requesters_data()
{
    // A step's first character is the sign and the rest is the requester name.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<bool>("polling");
    QTest::addColumn<int>("requesterCount");

    // Registering a name twice keeps one entry, so a single stop leaves no requesters and polling
    // stops.
    QTest::newRow("same requester twice, stopped once")
        << QStringList{"+RxChannelWidget", "+RxChannelWidget", "-RxChannelWidget"} << false << 0;
    QTest::newRow("two requesters, one leaves")
        << QStringList{"+RxChannelWidget", "+ControlDialog", "-ControlDialog"} << true << 1;
    // Stopping a name that never registered changes nothing: one requester remains and polling
    // goes on.
    QTest::newRow("stopping a stranger") << QStringList{"+RxChannelWidget", "-MonitorChannelWidget"} << true << 1;
    QTest::newRow("all leave") << QStringList{"+MonitorChannelWidget", "+RxChannelWidget", "-RxChannelWidget",
                                              "-MonitorChannelWidget"}
                               << false << 0;
    // Polling that stopped resumes when a requester registers again.
    QTest::newRow("leave and come back") << QStringList{"+RxChannelWidget", "-RxChannelWidget", "+RxChannelWidget"}
                                         << true << 1;
}

void TestChannelMonitoring::requesters()
{
    QFETCH(QStringList, steps);
    QFETCH(bool, polling);
    QFETCH(int, requesterCount);
    _bench->add(SimFamily::qav8, 3);
    QVERIFY(_bench->scan());
    const auto n = _bench->notifier(3);
    for (const QString &step : steps) {
        // mid(1) drops the sign and keeps the requester name.
        const QString name = step.mid(1);
        if (step.startsWith('+')) {
            // Registration is awaited because it may run a screen's init routine; stopMonitoring
            // returns nothing to wait on.
            awaitTask(n->startMonitoring(name));
        } else {
            n->stopMonitoring(name);
        }
    }
    QCOMPARE(n->isPolling(), polling);
    QCOMPARE(n->monitoringRequesters().size(), requesterCount);
    if (polling) {
        // The first level query comes from the poll timer, so it is waited for rather than checked
        // at once.
        QTRY_VERIFY(_bench->count("%03N") > 0);
    } else {
        // The first 50 ms let a query already in flight finish; the count must then hold still for
        // 300 ms.
        spinFor(50);
        const int polls = _bench->count("%03N");
        spinFor(300);
        QCOMPARE(_bench->count("%03N"), polls);
    }
}

void TestChannelMonitoring::initRoutineRunsOncePerRegistration()
{
    _bench->add(SimFamily::qav8, 3);
    QVERIFY(_bench->scan());
    const auto n = _bench->notifier(3);
    // The baseline covers any %03C the scan itself sent, so only the reads caused by registration
    // are counted.
    const int before = _bench->count("%03C");
    awaitTask(n->startMonitoring(ChannelState::kControlDialog));
    awaitTask(n->startMonitoring(ChannelState::kControlDialog));
    // The second registration of the same name adds no read: the init runs once per registration,
    // not once per call.
    QCOMPARE(_bench->count("%03C"), before + 1);
    n->stopMonitoring(ChannelState::kControlDialog);
    // After a stop, the same name counts as a new registration and reads again.
    awaitTask(n->startMonitoring(ChannelState::kControlDialog));
    QCOMPARE(_bench->count("%03C"), before + 2);
    // The device arrangement tile reads nothing when it registers.
    awaitTask(n->startMonitoring(ChannelState::kRxChannelWidget));
    QCOMPARE(_bench->count("%03C"), before + 2);
}

void TestChannelMonitoring::offlineAfterThirdFailedPollUntilTheNextGoodOne()
{
    // The 20 ms poll and the 500 ms offline retry make the test quick; the comment further down
    // calls the offline retry 3 s in normal use.
    _bench->context().channelTiming().pollMs = 20;
    _bench->context().channelTiming().pollOfflineMs = 500;
    _bench->add(SimFamily::qav7, 3);
    SwitchableLevels levels(levelReplyQav7(120, 120, 110, 19));
    _bench->hook(3, levels.hook(3));
    QVERIFY(_bench->scan());
    const auto n = _bench->notifier(3);
    awaitTask(n->startMonitoring(ChannelState::kRxChannelWidget));
    // QTRY waits for the first answered poll to fill the levels.
    QTRY_COMPARE(n->afLevel, 4);
    QCOMPARE(n->batteryLevel, 4);
    QVERIFY(n->rfLevelA > 0 && n->dBuVA > 0);

    // What the state shows when each failing poll goes out (all earlier ones have completed).
    QList<bool> offlineWhenAsked;
    QList<int> afWhenAsked;
    // Runs as each silent request goes out, so it records what the state shows after the previous
    // poll finished. Requests 1 to 3 see 0, 1 and 2 failures and stay online; request 4 comes
    // after the third failure and sees offline.
    levels.onRequest = [&] {
        if (levels.silent) {
            offlineWhenAsked << n->isOffline;
            afWhenAsked << n->afLevel;
        }
    };
    levels.silent = true;
    QTRY_VERIFY(offlineWhenAsked.size() >= 4);
    QCOMPARE(offlineWhenAsked.mid(0, 4), (QList<bool>{false, false, false, true}));
    // The levels stay at 4 through the first two failures and are cleared only when the state goes
    // offline.
    QCOMPARE(afWhenAsked.mid(0, 3), (QList<int>{4, 4, 4}));
    QVERIFY(n->isOffline);
    QCOMPARE(n->afLevel, 0);
    QCOMPARE(n->batteryLevel, 0);
    QCOMPARE(n->rfLevelA, 0);
    QCOMPARE(n->rfLevelB, 0);
    QCOMPARE(n->dBuVA, 0.0);
    QCOMPARE(n->dBuVB, 0.0);
    // Going offline does not stop the poll loop; only its period changes.
    QVERIFY(n->isPolling());

    // Offline: the next poll comes 3 s (here 500 ms) after the failure, not 100 ms.
    const int offlineAt = int(levels.requestTimes.size());
    QTRY_VERIFY_WITH_TIMEOUT(levels.requestTimes.size() > offlineAt, 5000);
    const qint64 gap = levels.requestTimes[offlineAt] - levels.requestTimes[offlineAt - 1];
    // The gap is at least pollOfflineMs (500) rather than pollMs (20).
    QVERIFY2(gap >= 500, qPrintable(QString::number(gap)));
    QVERIFY(n->isOffline);

    // The next poll that is answered brings the state back online.
    levels.silent = false;
    QTRY_VERIFY_WITH_TIMEOUT(!n->isOffline, 5000);
    // One good poll resets the failure count to zero.
    QCOMPARE(n->adcFailureCount(), 0);
    QTRY_COMPARE(n->afLevel, 4);
    // The count starts over: two failures after recovery leave it online.
    offlineWhenAsked.clear();
    levels.silent = true;
    // The three silent requests see 0, 1 and 2 failures since recovery, so all of them show
    // online.
    QTRY_VERIFY(offlineWhenAsked.size() >= 3);
    QCOMPARE(offlineWhenAsked.mid(0, 3), (QList<bool>{false, false, false}));
    // Cleared before return because the callback captures locals of this function by reference.
    levels.onRequest = nullptr;
}

// The antenna shown as receiving after a poll, by family and level reply.
void TestChannelMonitoring::antennaInUse_data()
{
    QTest::addColumn<SimFamily>("family");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<VokraAntenna>("expected");

    // The QAV-8 rows change only the third argument of levelReplyQav8: 18 gives A, 0 gives B and 5
    // gives phase.
    QTest::newRow("QAV-8 phase 18") << SimFamily::qav8 << levelReplyQav8(3, 120, 18, 4) << VokraAntenna::a;
    QTest::newRow("QAV-8 phase 0") << SimFamily::qav8 << levelReplyQav8(3, 120, 0, 4) << VokraAntenna::b;
    QTest::newRow("QAV-8 phase 5") << SimFamily::qav8 << levelReplyQav8(3, 120, 5, 4) << VokraAntenna::phase;
    // For QAV-7 the second argument is compared with the third: 130 against 110 gives A.
    QTest::newRow("QAV-7 A stronger") << SimFamily::qav7 << levelReplyQav7(120, 130, 110, 19) << VokraAntenna::a;
    // Equal readings (110 and 110) give B, so a tie never reports A.
    QTest::newRow("QAV-7 equal") << SimFamily::qav7 << levelReplyQav7(120, 110, 110, 19) << VokraAntenna::b;
    // QAV-5 reads the same reply layout as QAV-7.
    QTest::newRow("QAV-5 B stronger") << SimFamily::qav5 << levelReplyQav7(120, 90, 110, 19) << VokraAntenna::b;
}

void TestChannelMonitoring::antennaInUse()
{
    QFETCH(SimFamily, family);
    QFETCH(QByteArray, reply);
    QFETCH(VokraAntenna, expected);
    _bench->context().channelTiming().pollMs = 20;
    _bench->add(family, 3, [](SimChannelConfig &c) {
        // Same calibration on both antennas: equal readings mean equal levels.
        c.vtaMin = c.vtbMin = 20;
        c.vtaMax = c.vtbMax = 220;
    });
    // The reply is captured by value and returned unchanged on every poll.
    _bench->hook(3, levelHook(3, [reply]() -> std::optional<QByteArray> { return reply; }));
    QVERIFY(_bench->scan());
    const auto n = _bench->notifier(3);
    // The monitor tile's init copies the model, which decides how the phase is read.
    awaitTask(n->startMonitoring(ChannelState::kMonitorChannelWidget));
    // A nonzero afLevel shows that at least one poll was answered, so antennaPhase is set by then.
    QTRY_VERIFY(n->afLevel > 0);
    QCOMPARE(n->antennaPhase, expected);
}

void TestChannelMonitoring::notifiesOnlyWhenALevelChanges()
{
    _bench->context().channelTiming().pollMs = 20;
    _bench->add(SimFamily::qav8, 3);
    SwitchableLevels levels(levelReplyQav8(3, 120, 18, 4));
    _bench->hook(3, levels.hook(3));
    QVERIFY(_bench->scan());
    const auto n = _bench->notifier(3);
    awaitTask(n->startMonitoring(ChannelState::kRxChannelWidget));
    QTRY_COMPARE(n->afLevel, 3);

    // The spy starts after the first levels arrive, so the change they caused is not counted.
    QSignalSpy spy(n.get(), &ChannelState::changed);
    const int polls = int(levels.requestTimes.size());
    // Five more polls with an identical reply must emit nothing.
    QTRY_VERIFY(levels.requestTimes.size() >= polls + 5);
    QCOMPARE(spy.count(), 0);

    // Only the first argument of the reply changes, so afLevel moves from 3 to 5.
    levels.reply = levelReplyQav8(5, 120, 18, 4);
    QTRY_COMPARE(n->afLevel, 5);
    // Exactly one signal for the change.
    QTRY_COMPARE(spy.count(), 1);
    const int later = int(levels.requestTimes.size());
    // Three more identical polls after the change keep the count at one.
    QTRY_VERIFY(levels.requestTimes.size() >= later + 3);
    QCOMPARE(spy.count(), 1);
}

// A poll in flight when the last requester leaves and another registers: still one poll loop,
// so no two polls come closer than the poll period.
void TestChannelMonitoring::onePollLoopAfterLeavingAndRejoining()
{
    _bench->context().channelTiming().pollMs = 150;
    _bench->add(SimFamily::qav8, 3);
    SwitchableLevels levels(levelReplyQav8(3, 120, 18, 4));
    _bench->hook(3, levels.hook(3));
    QVERIFY(_bench->scan());
    // The delay is set after the scan so the scan is not slowed; each reply then lags its request
    // by 60 ms, which gives onRequest room to act with the poll still on the bus.
    _bench->bus->faults().replyDelayMs = 60;
    const auto n = _bench->notifier(3);
    awaitTask(n->startMonitoring(ChannelState::kRxChannelWidget));

    // While each of the next three polls is on the bus (its reply 60 ms away), the last
    // requester leaves and another registers.
    int rounds = 0;
    levels.onRequest = [&] {
        // Only the first three requests disturb the requesters; later polls run undisturbed.
        if (rounds++ >= 3) {
            return;
        }
        // This leaves no requesters while the poll is still waiting for its reply.
        n->stopMonitoring(ChannelState::kRxChannelWidget);
        // launchDetached starts the registration without waiting, because this callback cannot
        // await.
        launchDetached(n->startMonitoring(QStringLiteral("Another")));
        n->stopMonitoring(QStringLiteral("Another"));
        // RxChannelWidget registers again, so polling must continue with a single loop.
        launchDetached(n->startMonitoring(ChannelState::kRxChannelWidget));
    };
    QTRY_VERIFY(rounds >= 3);
    const int from = int(levels.requestTimes.size());
    QTRY_VERIFY_WITH_TIMEOUT(levels.requestTimes.size() >= from + 8, 10000);
    levels.onRequest = nullptr;
    QVERIFY(n->isPolling());
    // Checking starts three polls before from, so the gaps around the disturbed polls are
    // included.
    for (int i = from - 3; i + 1 < levels.requestTimes.size(); ++i) {
        const qint64 gap = levels.requestTimes[i + 1] - levels.requestTimes[i];
        // 140 leaves 10 ms of slack below the 150 ms period; a second loop would produce gaps well
        // under it.
        QVERIFY2(gap >= 140, qPrintable(QStringLiteral("gap %1 ms after poll %2").arg(gap).arg(i)));
    }
}

// The next level poll is written no sooner than 100 ms after the previous poll was answered: the
// poll timer may come late, never early.
void TestChannelMonitoring::pollPeriodIsNeverShort()
{
    // Default timing: the next comment gives the period as 100 ms.
    _bench->add(SimFamily::qav8, 3);
    QVERIFY(_bench->scan());
    const auto n = _bench->notifier(3);
    QElapsedTimer clock;
    clock.start();
    QList<qint64> answeredAt; // ns
    QList<qint64> gapsUs;
    // Both lambdas are tied to scope, which is declared after the locals they capture and so
    // destroyed first, disconnecting them before those locals go away.
    QObject scope;
    connect(_bench->bus, &SimBus::output, &scope, [&](const QByteArray &bytes) {
        // Output starting with $03 is taken as channel 3 answering.
        if (bytes.startsWith("$03")) {
            answeredAt << clock.nsecsElapsed();
        }
    });
    connect(_bench->bus, &SimBus::requestReceived, &scope, [&](const QByteArray &line) {
        if (line == "%03N" && !answeredAt.isEmpty()) {
            // The gap is measured from the latest answer to this query, in microseconds.
            gapsUs << (clock.nsecsElapsed() - answeredAt.last()) / 1000;
        }
    });
    awaitTask(n->startMonitoring(ChannelState::kRxChannelWidget));
    QTRY_VERIFY_WITH_TIMEOUT(gapsUs.size() >= 8, 10000);
    // Stopping first means no new gaps are appended while the list is checked.
    n->stopMonitoring(ChannelState::kRxChannelWidget);
    for (int i = 0; i < gapsUs.size(); ++i) {
        // 100000 us is the 100 ms period; a late timer only makes the gap larger.
        QVERIFY2(
            gapsUs[i] >= 100000,
            qPrintable(QStringLiteral("poll %1 written %2 us after the answer before it").arg(i + 1).arg(gapsUs[i])));
    }
}

void TestChannelMonitoring::disposedStateStaysSilent()
{
    _bench->context().channelTiming().pollMs = 20;
    _bench->add(SimFamily::qav8, 3);
    int level = 1;
    bool disposeNow = false;
    // The hook reaches the state through this weak_ptr, which is filled only after notifier()
    // returns it.
    std::weak_ptr<ChannelState> target;
    _bench->hook(3, levelHook(3, [&]() -> std::optional<QByteArray> {
                     if (disposeNow) {
                         // The poll is on the bus; its reply comes 40 ms later.
                         disposeNow = false;
                         // dispose() is called while the poll is still unanswered, so its late
                         // reply tests that a disposed state ignores it.
                         target.lock()->dispose();
                     }
                     // level++ % 6 cycles through 1 to 5 and then 0, so any reply the state
                     // processed would change afLevel and emit changed.
                     return levelReplyQav8(level++ % 6, 120, 18, 4); // every reply differs
                 }));
    QVERIFY(_bench->scan());
    // The 40 ms delay keeps each reply on the bus long enough for dispose() to come first.
    _bench->bus->faults().replyDelayMs = 40;
    const auto n = _bench->notifier(3);
    target = n;
    awaitTask(n->startMonitoring(ChannelState::kRxChannelWidget));
    QTRY_VERIFY(n->afLevel > 0);
    disposeNow = true;
    // Disposing also marks the state offline and stops polling.
    QTRY_VERIFY(n->isDisposed());
    QVERIFY(n->isOffline);
    QVERIFY(!n->isPolling());
    QSignalSpy spy(n.get(), &ChannelState::changed);
    spinFor(300);
    // The reply that arrives after dispose() emits no signal and leaves afLevel at 0.
    QCOMPARE(spy.count(), 0);
    QVERIFY(n->isOffline);
    QCOMPARE(n->afLevel, 0);
    // Nothing schedules it again.
    awaitTask(n->startMonitoring(ChannelState::kRxChannelWidget));
    // Registering again on a disposed state starts no new polling.
    QVERIFY(!n->isPolling());
}

void TestChannelMonitoring::squelchThreshold_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<double>("dBuV");
    // A level of -1 still maps to a threshold, -0.8 dB.
    QTest::newRow("unknown") << -1 << -0.8;
    QTest::newRow("0") << 0 << 6.0;
    QTest::newRow("2") << 2 << 19.6;
    QTest::newRow("5") << 5 << 40.0;
}

void TestChannelMonitoring::squelchThreshold()
{
    QFETCH(int, level);
    QFETCH(double, dBuV);
    _bench->add(SimFamily::qav7, 3);
    QVERIFY(_bench->scan());
    const auto n = _bench->notifier(3);
    n->sqLevel = level;
    // Adding 1.0 to both sides is needed because qFuzzyCompare fails for values at or near zero,
    // such as the -0.8 row.
    QVERIFY(qFuzzyCompare(n->dBuVSQ() + 1.0, dBuV + 1.0));
}

void TestChannelMonitoring::scanListInitCopiesOnceAndNotifiesLater()
{
    _bench->add(SimFamily::qav8, 12, [](SimChannelConfig &c) {
        c.initial.userDefinedFrequency = true;
        c.initial.frequencyUnits = simUnitsFromMHz(606.125);
        c.initial.mute = true;
        c.initial.encryption = true;
        c.initial.group = 3;
        c.initial.channel = 4;
    });
    QVERIFY(_bench->scan());
    const auto n = _bench->notifier(12);
    QSignalSpy spy(n.get(), &ChannelState::changed);
    // The baseline checks that initForScanList reads only what the scan already learnt.
    const int requests = _bench->bus->requestCount();
    n->initForScanList();
    QCOMPARE(_bench->bus->requestCount(), requests); // no device traffic
    QCOMPARE(n->address, QStringLiteral("12"));
    QCOMPARE(n->frequency, 606.125);
    QVERIFY(n->isUserDefinedFrequency && n->isMute && n->isEncryption);
    QCOMPARE(n->group, 3);
    QCOMPARE(n->channel, 4);
    // Nothing is emitted while the call runs; the single signal comes afterwards.
    QCOMPARE(spy.count(), 0);
    QTRY_COMPARE(spy.count(), 1);

    // Once per state object.
    _bench->wireless().getChannel(12)->frequency = 500.0;
    n->initForScanList();
    QCOMPARE(n->frequency, 606.125);
}

void TestChannelMonitoring::controlDialogInitReadsEverything()
{
    _bench->add(SimFamily::qav8, 7, [](SimChannelConfig &c) {
        c.initial.name = QStringLiteral("GTR");
        c.initial.group = 2;
        c.initial.channel = 5;
        c.initial.frequencyUnits = c.presetUnits(2, 5);
        c.initial.squelch = 3;
        c.initial.eq = 8;
    });
    QVERIFY(_bench->scan());
    const auto n = _bench->notifier(7);
    const auto ch = _bench->wireless().getChannel(7);
    // maxChannels.value(1) returns 0 when nothing is stored for that key.
    QCOMPARE(ch->maxChannels.value(1), 0); // the scan learnt only group 1's count
    awaitTask(n->startMonitoring(ChannelState::kControlDialog));

    QCOMPARE(n->name, QStringLiteral("GTR"));
    QCOMPARE(n->model, VokraModel::qav8);
    QCOMPARE(n->group, 2);
    QCOMPARE(n->channel, 5);
    // Both sides are rounded to kHz so floating-point differences do not fail the comparison.
    QCOMPARE(qRound(n->frequency * 1000), qRound(_bench->receivers[7]->frequencyMHz() * 1000));
    QVERIFY(!n->isUserDefinedFrequency);
    QCOMPARE(n->sqLevel, 3);
    QCOMPARE(n->eqLevel, 8);
    // maxEq and the 470 to 638 range come from the QAV-8 model, not from the receiver.
    QCOMPARE(n->maxEq, 15);
    QCOMPARE(n->startFrequency, 470.0);
    QCOMPARE(n->endFrequency, 638.0);
    // The control-dialog registration also starts polling.
    QVERIFY(n->isPolling());
    // 100 ms later the channel count of the current group is fetched for channel up/down.
    QTRY_COMPARE(ch->maxChannels.value(1), 24);
    // The receiver is back on its own preset afterwards.
    QTRY_COMPARE(_bench->receivers[7]->settings().group, 2);
    // Fetching the channel count must not leave the receiver on another channel.
    QCOMPARE(_bench->receivers[7]->settings().channel, 5);
}

void TestChannelMonitoring::monitorAndSpectrumInitsReadTheirFields()
{
    _bench->add(SimFamily::qav7, 4, [](SimChannelConfig &c) {
        c.initial.name = QStringLiteral("VOX 1");
        c.initial.mute = true;
        c.initial.squelch = 4;
    });
    QVERIFY(_bench->scan());
    const auto monitor = _bench->notifier(4);
    awaitTask(monitor->startMonitoring(ChannelState::kMonitorChannelWidget));
    QCOMPARE(monitor->model, VokraModel::qav7);
    QCOMPARE(monitor->name, QStringLiteral("VOX 1"));
    QVERIFY(monitor->isMute);
    QTRY_COMPARE(monitor->sqLevel, 4); // read without being waited for
    // The monitor tile's init leaves address empty.
    QVERIFY(monitor->address.isEmpty());

    // The holder of channel 4 is disposed before notifier(4) is called again, so the spectrum init
    // is checked on the state returned afterwards.
    _bench->registry().disposeChannelHolder(4);
    const auto spectrum = _bench->notifier(4);
    QSignalSpy spy(spectrum.get(), &ChannelState::changed);
    awaitTask(spectrum->initForSpectrumHome());
    // The spectrum init fills address with the two-digit form, 04.
    QCOMPARE(spectrum->address, QStringLiteral("04"));
    QCOMPARE(spectrum->model, VokraModel::qav7);
    QCOMPARE(spectrum->startFrequency, 470.0);
    QCOMPARE(spectrum->endFrequency, 606.0);
    QCOMPARE(qRound(spectrum->frequency * 1000), qRound(_bench->receivers[4]->frequencyMHz() * 1000));
    QCOMPARE(spectrum->sqLevel, 4);
    // The init emits changed at least twice.
    QVERIFY(spy.count() >= 2);
    // Unlike the monitoring registrations, the spectrum init starts no polling.
    QVERIFY(!spectrum->isPolling());
}

void TestChannelMonitoring::squelchOutsideTheScaleIsResetToZero()
{
    _bench->add(SimFamily::qav8, 3, [](SimChannelConfig &c) { c.initial.squelch = 2; });
    // The receiver reports level 7 on a scale of 5.
    _bench->hook(3, [](const QByteArray &line) -> std::optional<std::optional<QByteArray>> {
        if (line == "%03F") {
            // std::in_place builds the outer optional holding an inner one with the reply bytes.
            return std::optional<std::optional<QByteArray>>(std::in_place, QByteArray("050760"));
        }
        return std::nullopt;
    });
    QVERIFY(_bench->scan());
    const auto n = _bench->notifier(3);
    awaitTask(n->initForSpectrumHome());
    QCOMPARE(n->sqLevel, 0);
    // Exactly one squelch write, setting 00.
    QCOMPARE(_bench->requests("#03F"), (QList<QByteArray>{"#03F00"}));
    // The write reaches the simulated receiver, whose squelch is now 0.
    QCOMPARE(_bench->receivers[3]->settings().squelch, 0);
}

void TestChannelMonitoring::qavIsRefusedWhileAnotherChannelSyncs()
{
    // A short tick, poll period and skip interval let the test watch several polls while the sync
    // runs.
    _bench->context().channelTiming().qavTickMs = 100;
    _bench->context().channelTiming().pollMs = 20;
    _bench->context().channelTiming().pollSkipMs = 50;
    // A 60 s sync means channel 3 never answers, so the sync runs until its last tick.
    _bench->add(SimFamily::qav8, 3, [](SimChannelConfig &c) { c.qavSyncMs = 60000; });
    _bench->add(SimFamily::qav7, 5);
    QVERIFY(_bench->scan());
    const auto n3 = _bench->notifier(3);
    const auto n5 = _bench->notifier(5);
    awaitTask(n5->startMonitoring(ChannelState::kRxChannelWidget));
    QTRY_VERIFY(_bench->count("%05N") > 0);

    LogCapture logs;
    // The task is kept and not awaited yet, so the sync is still running during the checks below.
    auto sync = n3->qav(_bench->context().values().busyAddress);
    // Starting the sync claims busyAddress and the QAV slot for channel 3 at once, before the
    // first await.
    QCOMPARE(_bench->context().values().busyAddress.value(), 3);
    QCOMPARE(_bench->context().exclusiveOperations().qavAddress, 3);
    QVERIFY(n3->isBusy && n3->isQAVing());
    QVERIFY(!n5->isQAVing());

    // The second sync returns at once: it is logged and skipped, and busyAddress stays with 3.
    awaitTask(n5->qav(_bench->context().values().busyAddress));
    QVERIFY(logs.contains(QStringLiteral(" SKIP qav, 3 doing QAV...")));
    QCOMPARE(_bench->context().values().busyAddress.value(), 3);
    QVERIFY(!n5->isBusy);
    // No %05O is sent for the refused channel.
    QCOMPARE(_bench->count("%05O"), 0);

    // Every channel's polling steps aside while the sync owns the bus.
    spinFor(60);
    const int polls = _bench->count("%05N");
    spinFor(250);
    QCOMPARE(_bench->count("%05N"), polls);
    QVERIFY(logs.contains(QStringLiteral("05 SKIP UpdateAdc")));

    // After five unanswered ticks the sync completes and releases busyAddress and the QAV slot.
    awaitTask(std::move(sync));
    QCOMPARE(_bench->context().values().busyAddress.value(), 0);
    QCOMPARE(_bench->context().exclusiveOperations().qavAddress, 0);
    QVERIFY(!n3->isBusy);
    // Polling on channel 5 resumes once the bus is free.
    QTRY_VERIFY(_bench->count("%05N") > polls);
}

// When the sync ends: at the first tick on which the receiver answers a level query, else after
// the fifth.
void TestChannelMonitoring::qavEnds_data()
{
    QTest::addColumn<int>("syncMs");
    QTest::addColumn<int>("reads");
    QTest::addColumn<QStringList>("countDown");
    // Ticks every 200 ms here.
    QTest::newRow("answers at the first tick") << 20 << 1 << QStringList{"12"};
    // The countdown starts at 15 and drops by 3 per tick: 12, 9, 6, 3, 0 across the five ticks.
    QTest::newRow("never answers") << 60000 << 5 << QStringList{"12", "9", "6", "3", "0"};
    // A 500 ms sync is still running at the 200 and 400 ms ticks and is over by the one at 600 ms,
    // the third.
    QTest::newRow("answers at the third tick") << 500 << 3 << QStringList{"12", "9", "6"};
}

void TestChannelMonitoring::qavEnds()
{
    QFETCH(int, syncMs);
    QFETCH(int, reads);
    QFETCH(QStringList, countDown);
    _bench->context().channelTiming().qavTickMs = 200;
    _bench->add(SimFamily::qav8, 3, [syncMs](SimChannelConfig &c) { c.qavSyncMs = syncMs; });
    QVERIFY(_bench->scan());
    const auto n = _bench->notifier(3);
    QSignalSpy spy(n.get(), &ChannelState::changed);
    LogCapture logs;
    awaitTask(n->qav(_bench->context().values().busyAddress));

    // The sync sends one %03O at its start.
    QCOMPARE(_bench->count("%03O"), 1);
    // Each tick sends one level query, so the count equals the number of ticks.
    QCOMPARE(_bench->count("%03N"), reads);
    QVERIFY(logs.contains(QStringLiteral(" [QAV] Start Count Down : 15, Check Per 3 secs.")));
    QStringList logged;
    for (const auto &e : logs.events) {
        const int at = e.message.indexOf(QStringLiteral(" [QAV] Count Down : "));
        if (at >= 0) {
            // 20 is the length of the " [QAV] Count Down : " prefix; section() keeps the text
            // before the first comma.
            logged << e.message.mid(at + 20).section(QLatin1Char(','), 0, 0);
        }
    }
    QCOMPARE(logged, countDown);
    QVERIFY(logs.contains(QStringLiteral(" [QAV] complete")));
    QVERIFY(!n->isBusy);
    QCOMPARE(_bench->context().values().busyAddress.value(), 0);
    // Exactly two signals: one when busy is set and one when it is cleared.
    QCOMPARE(spy.count(), 2); // busy on, busy off
    // This channel is neither encrypted nor on a user frequency, so no #03E is written.
    QCOMPARE(_bench->count("#03E"), 0);
}

void TestChannelMonitoring::qavWritesAnEncryptedUserFrequencyAgain()
{
    _bench->context().channelTiming().qavTickMs = 50;
    _bench->add(SimFamily::qav8, 3, [](SimChannelConfig &c) {
        c.qavSyncMs = 10;
        c.initial.userDefinedFrequency = true;
        c.initial.frequencyUnits = simUnitsFromMHz(500.0);
        c.initial.encryption = true;
    });
    _bench->add(SimFamily::qav8, 4, [](SimChannelConfig &c) {
        c.qavSyncMs = 10;
        c.initial.userDefinedFrequency = true;
        c.initial.frequencyUnits = simUnitsFromMHz(500.0);
    });
    QVERIFY(_bench->scan());
    const auto encrypted = _bench->notifier(3);
    const auto plain = _bench->notifier(4);
    // Both states load the encryption and user-frequency flags from the scan results before the
    // sync runs.
    encrypted->initForScanList();
    plain->initForScanList();
    QVERIFY(encrypted->isEncryption && encrypted->isUserDefinedFrequency);

    awaitTask(encrypted->qav(_bench->context().values().busyAddress));
    // After the encrypted channel's sync, exactly one #03E write goes out.
    QCOMPARE(_bench->requests("#03E"), (QList<QByteArray>{"#03E4E20"}));
    awaitTask(plain->qav(_bench->context().values().busyAddress));
    // The unencrypted channel with the same user frequency gets no write.
    QCOMPARE(_bench->count("#04E"), 0);
}

// The blink writes 5, 0, 5, … for the blink's length and then the level to restore.
void TestChannelMonitoring::checkLocationBlinksAndRestores_data()
{
    QTest::addColumn<int>("shownLevel");
    QTest::addColumn<QByteArray>("restored");
    // With a shown level of 3, the blink restores 03 without reading first.
    QTest::newRow("level shown") << 3 << QByteArray("03");
    // With -1 the level is read first, and the receiver's squelch of 2 is restored.
    QTest::newRow("level unknown: read first") << -1 << QByteArray("02");
}

void TestChannelMonitoring::checkLocationBlinksAndRestores()
{
    QFETCH(int, shownLevel);
    QFETCH(QByteArray, restored);
    _bench->context().channelTiming().checkLocationMs = 300;
    _bench->context().channelTiming().checkLocationStepMs = 30;
    _bench->add(SimFamily::qav8, 3, [](SimChannelConfig &c) { c.initial.squelch = 2; });
    QVERIFY(_bench->scan());
    const auto n = _bench->notifier(3);
    n->sqLevel = shownLevel;
    // Clearing the log limits readFirst to traffic from the blink.
    _bench->bus->clearRequestLog();
    QSignalSpy spy(n.get(), &ChannelState::changed);
    LogCapture logs;

    auto blink = n->checkLocation();
    // isBusy and the check-location slot are set before the first await.
    QVERIFY(n->isBusy);
    QCOMPARE(_bench->context().exclusiveOperations().checkLocationAddress, 3);
    awaitTask(std::move(blink));

    const QList<QByteArray> writes = _bench->requests("#03F");
    // A 300 ms blink with 30 ms steps writes at least six times.
    QVERIFY2(writes.size() >= 6, qPrintable(QString::number(writes.size())));
    for (int i = 0; i + 1 < writes.size(); ++i) {
        // Every write except the last alternates 05 and 00, starting with 05.
        QCOMPARE(writes[i], i % 2 == 0 ? QByteArray("#03F05") : QByteArray("#03F00"));
    }
    QCOMPARE(writes.last(), "#03F" + restored);
    const QList<QByteArray> log = _bench->bus->requestLog();
    // A read counts as first only if a %03F appears before the first #03F05.
    const bool readFirst = log.indexOf("%03F") >= 0 && log.indexOf("%03F") < log.indexOf("#03F05");
    QCOMPARE(readFirst, shownLevel == -1);
    QCOMPARE(n->sqLevel, restored.toInt());
    QVERIFY(logs.contains(QStringLiteral("checkLocation over, restore SQ = %1").arg(restored.toInt())));
    QVERIFY(!n->isBusy);
    QCOMPARE(_bench->context().exclusiveOperations().checkLocationAddress, 0);
    // Three signals: busy on, busy off and the end.
    QCOMPARE(spy.count(), 3); // busy on, busy off, the end
    QCOMPARE(_bench->receivers[3]->settings().squelch, restored.toInt());
}

void TestChannelMonitoring::secondCheckLocationIsRefused()
{
    _bench->context().channelTiming().checkLocationMs = 300;
    _bench->context().channelTiming().checkLocationStepMs = 30;
    _bench->add(SimFamily::qav8, 3);
    _bench->add(SimFamily::qav8, 4);
    QVERIFY(_bench->scan());
    const auto n3 = _bench->notifier(3);
    const auto n4 = _bench->notifier(4);
    n3->sqLevel = 2;
    n4->sqLevel = 2;
    LogCapture logs;
    auto blink = n3->checkLocation();
    // Channel 4 is refused while channel 3 blinks: it writes nothing and never becomes busy.
    awaitTask(n4->checkLocation());
    QVERIFY(logs.contains(QStringLiteral(" SKIP checkLocation, 3 doing checkLocation...")));
    QVERIFY(!n4->isBusy);
    // A busy channel ignores it quietly.
    awaitTask(n3->checkLocation());
    awaitTask(std::move(blink));
    QCOMPARE(_bench->count("#04F"), 0);
    QCOMPARE(_bench->requests("#03F").last(), QByteArray("#03F02"));
    // The restore of 02 goes out once, so the second call on channel 3 adds no blink of its own.
    QCOMPARE(_bench->requests("#03F").count("#03F02"), 1);
}

// QTEST_GUILESS_MAIN runs the tests under QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestChannelMonitoring)
#include "tst_channel_monitoring.moc"
