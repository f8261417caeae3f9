// A channel state's control operations: what each shows, what it writes, and what a failed
// write leaves on the display.

#include "state_fixture.h"

#include <functional>

using namespace airdeck;

namespace {

// A receiver of the family with the user range 470.000 to 500.000 MHz.
void narrowRange(SimChannelConfig &c)
{
    // The user range starts at 470 MHz. simUnitsFromMHz converts it, so every bound set in this
    // helper is in the simulator's own units rather than in MHz.
    c.startUnits = simUnitsFromMHz(470.0);
    // maxUserChannel holds the width of the range above startUnits, not an absolute top: here the
    // 30 MHz between 470 and 500, in simulator units.
    c.maxUserChannel = simUnitsFromMHz(500.0) - c.startUnits;
    // The presets are rebuilt over the narrowed range with the family's usual channel counts per
    // group, so the preset frequencies follow the new start and width.
    c.presets = SimChannelConfig::generatePresets(c.startUnits, c.maxUserChannel,
                                                  SimChannelConfig::defaultChannelCounts(c.family));
    // The receiver starts on group 1, channel 1 of the rebuilt presets, so its first frequency is
    // taken from the narrowed preset table.
    c.initial.frequencyUnits = c.presetUnits(1, 1);
}

// Answers one request line with fixed data (or silence) instead of the receiver.
ReceiverBench::Hook answerLine(QByteArray line, std::optional<QByteArray> data)
{
    // The hook answers with a nested optional. An empty outer value means "not this line", and the
    // receiver answers it itself. An outer value holding an empty inner one means the line gets no
    // reply. An inner value is the data sent back.
    return [line, data](const QByteArray &request) -> std::optional<std::optional<QByteArray>> {
        // The whole request line must match exactly. For example, "#03E4B02" does not match a hook
        // for "#03E4B03" and goes through to the receiver.
        if (request == line) {
            // in_place puts data into the outer optional as it is, so a data of nullopt becomes
            // the "no reply" case rather than the "not this line" case.
            return std::optional<std::optional<QByteArray>>(std::in_place, data);
        }
        return std::nullopt;
    };
}

// An operation on a busy channel; false when it reported a success it should not have.
// Closes the port and lets the connection go while the channel object is still held; waits
// until transactions still finishing have released the connection.
void dropLink(VokraWirelessSystem &wireless, const std::shared_ptr<VokraChannel> &channel)
{
    // Clearing the scan result is the step that lets the connection go. QVERIFY in a void helper
    // only returns from the helper on failure, and the QtTest failure it records still fails the
    // calling test.
    QVERIFY(wireless.clearScanResult());
    // The channel holds its connection through a weak pointer. The test therefore polls until
    // transactions still running have released the last owner, instead of checking expired() at
    // once.
    QTRY_VERIFY(channel->_connect.expired());
}

// The values of the scan on the state, after their (delayed) notification.
void showScanValues(ChannelState &n)
{
    // The spy is attached before initForScanList, so the delayed changed notification cannot pass
    // unseen.
    QSignalSpy shown(&n, &ChannelState::changed);
    n.initForScanList();
    // wait() runs the event loop until changed arrives or its default timeout ends; a false return
    // means the scan values were never announced.
    QVERIFY(shown.wait());
}

using Operation = std::function<QCoro::Task<bool>(ChannelState &)>;

} // namespace

// Registers the std::function alias with Qt's meta-type system, so a QTest data column can hold an
// operation (see addColumn<Operation> below).
Q_DECLARE_METATYPE(Operation)

class TestChannelControl : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // init and cleanup run around every test function and every data row, so each row gets its own
    // bench.
    void init();
    void cleanup();

    // Each *_data slot only fills rows; QtTest then runs the slot of the same name once per row,
    // with QFETCH reading that row's columns.
    void frequencySteps_data();
    void frequencySteps();
    void sameFrequencyWritesNothing();
    void quickStepsAddUp();
    void refusedFrequencyKeepsTheDisplay();
    void frequencyIsCorrectedFromTheReceiverAfterTheLastWrite();
    void setGroupAndChannelShowsOnlyWhatWasWritten();
    void groupWraps_data();
    void groupWraps();
    void channelWraps_data();
    void channelWraps();
    void channelStepsNeedAGroup();
    void squelchSteps_data();
    void squelchSteps();
    void eqWraps_data();
    void eqWraps();
    void refusedEqIsReadBack();
    void encryptionIsRevertedOnlyWhenNotSent();
    void antennaIsRevertedWhenNotSent();
    void muteRetriesAndReadsBack_data();
    void muteRetriesAndReadsBack();
    void renameWritesAndStores();
    void busyChannelIgnoresEveryOperation_data();
    void busyChannelIgnoresEveryOperation();

private:
    // Shared setup for most tests: one receiver, scanned, with its state prepared and the request
    // log emptied.
    std::shared_ptr<ChannelState> scanOne(SimFamily family, const std::function<void(SimChannelConfig &)> &tweak = {});
    // Held through unique_ptr so that init can build a fresh bench, bus, receivers and context,
    // and cleanup can destroy them, for every row.
    std::unique_ptr<ReceiverBench> _bench;
};

void TestChannelControl::init()
{
    _bench = std::make_unique<ReceiverBench>();
    // A short correction delay lets the read-back of the frequency after writes happen soon enough
    // for QTRY_COMPARE to see it within its timeout.
    _bench->context().channelTiming().correctionMs = 100;
    // A short retry gap keeps the up to four mute attempts of muteRetriesAndReadsBack well inside
    // the test's waiting time.
    _bench->context().channelTiming().muteRetryMs = 10;
}

void TestChannelControl::cleanup()
{
    // Destroying the bench ends its context and simulated receivers before the next init builds
    // new ones.
    _bench.reset();
}

// One receiver at address 03, found by a scan; its state with the spectrum screens' values read.
std::shared_ptr<ChannelState> TestChannelControl::scanOne(SimFamily family,
                                                          const std::function<void(SimChannelConfig &)> &tweak)
{
    // An empty tweak leaves the family's default configuration; a non-empty one edits it before
    // the receiver is added at address 03.
    _bench->add(family, 3, tweak);
    // A failed scan yields null, which callers such as frequencySteps catch with QVERIFY(n).
    if (!_bench->scan()) {
        return nullptr;
    }
    auto n = _bench->notifier(3);
    // This reads the values the spectrum screens need, including the tuning range. frequencySteps
    // then checks that startFrequency and endFrequency are 470 and 500.
    awaitTask(n->initForSpectrumHome());
    // Emptying the log after setup means the counts and lists checked later contain only the
    // test's own requests.
    _bench->bus->clearRequestLog();
    return n;
}

// From a frequency shown, a step or a direct setting: the one frequency written and shown.
void TestChannelControl::frequencySteps_data()
{
    QTest::addColumn<double>("shown");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<double>("argument");
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<double>("result");

    // At either edge a step wraps to the opposite edge instead of stopping: up from 500.0 gives
    // 470.0, and down from 470.0 gives 500.0.
    QTest::newRow("up at the top wraps") << 500.0 << "up" << 0.0 << QByteArray("#03E4970") << 470.0;
    QTest::newRow("down at the bottom wraps") << 470.0 << "down" << 0.0 << QByteArray("#03E4E20") << 500.0;
    // Inside the range one step is 25 kHz: 480.0 up gives 480.025, and down gives 479.975.
    QTest::newRow("up inside") << 480.0 << "up" << 0.0 << QByteArray("#03E4B01") << 480.025;
    QTest::newRow("down inside") << 480.0 << "down" << 0.0 << QByteArray("#03E4AFF") << 479.975;
    // A direct setting outside the range wraps like a step. 510.0 lies above the top and becomes
    // 470.0; 469.0 lies below the bottom and becomes 500.0.
    QTest::newRow("set above the range") << 480.0 << "set" << 510.0 << QByteArray("#03E4970") << 470.0;
    QTest::newRow("set below the range") << 480.0 << "set" << 469.0 << QByteArray("#03E4E20") << 500.0;
    // The top itself is inside the range and is kept. It produces the same write as the wrapped
    // "down at the bottom" row.
    QTest::newRow("set the top") << 480.0 << "set" << 500.0 << QByteArray("#03E4E20") << 500.0;
}

void TestChannelControl::frequencySteps()
{
    QFETCH(double, shown);
    QFETCH(QString, operation);
    QFETCH(double, argument);
    QFETCH(QByteArray, written);
    QFETCH(double, result);
    // narrowRange gives this receiver the fixed 470 to 500 MHz edges that the wrap rows rely on.
    const auto n = scanOne(SimFamily::qav7, narrowRange);
    QVERIFY(n);
    QCOMPARE(n->startFrequency, 470.0);
    QCOMPARE(n->endFrequency, 500.0);
    // The shown value is set directly, so the step counts from it and not from the frequency the
    // receiver holds.
    n->frequency = shown;
    QSignalSpy spy(n.get(), &ChannelState::changed);

    bool ok = false;
    if (operation == "up") {
        ok = awaitTask(n->frequencyUp());
    } else if (operation == "down") {
        ok = awaitTask(n->frequencyDown());
    } else {
        ok = awaitTask(n->setFrequency(argument));
    }
    QVERIFY(ok);
    // requests("#03E") keeps only the frequency writes; every row expects exactly one.
    QCOMPARE(_bench->requests("#03E"), QList<QByteArray>{written});
    QCOMPARE(n->frequency, result);
    // Every successful write here marks the frequency as user-defined, whether it came from a step
    // or a setting.
    QVERIFY(n->isUserDefinedFrequency);
    QCOMPARE(spy.count(), 1);
    // Both values are compared as whole kHz: 480.025 MHz becomes 480025. This keeps the comparison
    // from depending on how the MHz doubles are stored.
    QCOMPARE(qRound(_bench->receivers[3]->frequencyMHz() * 1000), qRound(result * 1000));
}

void TestChannelControl::sameFrequencyWritesNothing()
{
    const auto n = scanOne(SimFamily::qav7, narrowRange);
    n->frequency = 480.0;
    // The state starts as not user-defined, so the check below can show that a no-op setting
    // leaves the flag alone.
    n->isUserDefinedFrequency = false;
    QSignalSpy spy(n.get(), &ChannelState::changed);
    // Setting the value already shown sends no write and schedules no correction, yet it still
    // emits one changed notification.
    QVERIFY(awaitTask(n->setFrequency(480.0)));
    QCOMPARE(_bench->count("#03E"), 0);
    QCOMPARE(spy.count(), 1);
    QVERIFY(!n->isUserDefinedFrequency);
    QVERIFY(!n->hasPendingCorrection());

    // Many steps of 25 kHz stay on the grid: 20 up and 20 down come back to the same value.
    for (int i = 0; i < 20; ++i) {
        // Twenty steps of 0.025 MHz add 0.5 MHz, so 480.0 becomes 480.5; the twenty steps down
        // that follow bring it back to 480.0.
        QVERIFY(awaitTask(n->frequencyUp()));
    }
    QCOMPARE(n->frequency, 480.5);
    for (int i = 0; i < 20; ++i) {
        QVERIFY(awaitTask(n->frequencyDown()));
    }
    QCOMPARE(n->frequency, 480.0);
}

// Two presses of the arrow in quick succession, the second while the first is still being
// written: two steps, not the same step twice.
void TestChannelControl::quickStepsAddUp()
{
    const auto n = scanOne(SimFamily::qav7, narrowRange);
    n->frequency = 480.0;
    auto first = n->frequencyUp();
    auto second = n->frequencyUp();
    QVERIFY(awaitTask(std::move(first)));
    QVERIFY(awaitTask(std::move(second)));
    // The second write carries 480.05 MHz. It therefore counted from the first step's result, not
    // from the 480.0 that was shown when it was asked.
    QCOMPARE(_bench->requests("#03E"), (QList<QByteArray>{"#03E4B01", "#03E4B02"}));
    QCOMPARE(n->frequency, 480.05);
    QCOMPARE(qRound(_bench->receivers[3]->frequencyMHz() * 1000), 480050);

    // A step after a failed write counts from what is shown.
    _bench->hook(3, answerLine("#03E4B03", std::nullopt));
    // The write for 480.075 gets no reply. The step fails and the display stays at 480.05.
    QVERIFY(!awaitTask(n->frequencyUp()));
    QCOMPARE(n->frequency, 480.05);
    // The next step down starts from the 480.05 shown, not from the 480.075 that failed, and gives
    // 480.025.
    QVERIFY(awaitTask(n->frequencyDown()));
    QCOMPARE(n->frequency, 480.025);
}

void TestChannelControl::refusedFrequencyKeepsTheDisplay()
{
    // No narrowRange and no initForSpectrumHome here. The state has no tuning range of its own, so
    // only the channel's limits apply.
    _bench->add(SimFamily::qav7, 3);
    QVERIFY(_bench->scan());
    // A state that never read the tuning range: nothing to wrap against, the channel's own
    // limits refuse the value.
    const auto n = _bench->notifier(3);
    n->frequency = 480.0;
    QSignalSpy spy(n.get(), &ChannelState::changed);
    // 460.0 is refused before anything reaches the bus: no write is logged and no notification is
    // emitted.
    QVERIFY(!awaitTask(n->setFrequency(460.0)));
    QCOMPARE(n->frequency, 480.0);
    QCOMPARE(_bench->count("#03E"), 0);
    QCOMPARE(spy.count(), 0);
    QVERIFY(n->isUserDefinedFrequency);

    // A receiver that does not answer the write: the display keeps its value.
    _bench->hook(3, answerLine("#03E4B00", std::nullopt));
    n->frequency = 479.0;
    // This time the write is sent, as the log shows, but it goes unanswered. The shown 479.0
    // stays, nothing is notified, and no correction is scheduled.
    QVERIFY(!awaitTask(n->setFrequency(480.0)));
    QCOMPARE(n->frequency, 479.0);
    QCOMPARE(_bench->requests("#03E"), QList<QByteArray>{"#03E4B00"});
    QCOMPARE(spy.count(), 0);
    QVERIFY(!n->hasPendingCorrection());
}

void TestChannelControl::frequencyIsCorrectedFromTheReceiverAfterTheLastWrite()
{
    const auto n = scanOne(SimFamily::qav8, narrowRange);
    // The frequency the simulated receiver really holds; the hook below keeps it from moving.
    const double own = _bench->receivers[3]->frequencyMHz();
    // The receiver takes frequency writes but stays where it is.
    _bench->hook(3, [](const QByteArray &line) -> std::optional<std::optional<QByteArray>> {
        if (line.startsWith("#03E")) {
            // Every frequency write gets a reply, so each counts as a success, although the
            // simulated receiver never applies it.
            return std::optional<std::optional<QByteArray>>(std::in_place, QByteArray("03781204"));
        }
        return std::nullopt;
    });
    QSignalSpy spy(n.get(), &ChannelState::changed);
    LogCapture logs;
    QVERIFY(awaitTask(n->setFrequency(490.0)));
    QVERIFY(awaitTask(n->frequencyUp()));
    QVERIFY(awaitTask(n->frequencyUp()));
    // 490.0 plus two 25 kHz steps gives 490.05 shown, while the receiver stays at own.
    QCOMPARE(n->frequency, 490.05);
    QVERIFY(n->hasPendingCorrection());
    // A correction is pending, but its frequency query has not gone out yet.
    QCOMPARE(_bench->count("%03E"), 0);

    // After correctionMs (100 ms, set in init) the state queries the receiver and takes its real
    // frequency.
    QTRY_COMPARE(qRound(n->frequency * 1000), qRound(own * 1000));
    QVERIFY(logs.contains(QStringLiteral("Correction Frequency = %1").arg(own, 0, 'f', 3)));
    // Four notifications: one for each of the three writes and one for the correction.
    QCOMPARE(spy.count(), 4);
    // Waiting past several more correction delays shows that no further queries follow.
    spinFor(300);
    // One correction for the three writes.
    QCOMPARE(_bench->count("%03E"), 1);
    // The correction also brings exactly one "%03B" query.
    QCOMPARE(_bench->count("%03B"), 1);
}

void TestChannelControl::setGroupAndChannelShowsOnlyWhatWasWritten()
{
    const auto n = scanOne(SimFamily::qav7);
    // The state starts as user-defined, so the test can see a preset selection clear the flag.
    n->isUserDefinedFrequency = true;
    QVERIFY(awaitTask(n->setGroupAndChannel(2, 3)));
    QCOMPARE(n->group, 2);
    QCOMPARE(n->channel, 3);
    QVERIFY(!n->isUserDefinedFrequency);
    const SimChannelConfig &config = _bench->receivers[3]->config();
    // The shown frequency comes from the receiver's own preset table for group 2, channel 3.
    QCOMPARE(qRound(n->frequency * 1000), qRound(simMHzFromUnits(config.presetUnits(2, 3)) * 1000));

    // Group 17 is never written: nothing changes.
    QSignalSpy spy(n.get(), &ChannelState::changed);
    QVERIFY(!awaitTask(n->setGroupAndChannel(17, 1)));
    QCOMPARE(n->group, 2);
    QCOMPARE(spy.count(), 0);
}

void TestChannelControl::groupWraps_data()
{
    QTest::addColumn<int>("group");
    QTest::addColumn<bool>("up");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QByteArray>("written");
    // With 16 groups, up from 16 wraps to 1 and down from 1 wraps to 16. Every group change
    // selects channel 1, as each written line shows.
    QTest::newRow("up at the last group") << 16 << true << 1 << QByteArray("#03D0101");
    QTest::newRow("down at the first group") << 1 << false << 16 << QByteArray("#03D1001");
    QTest::newRow("up inside") << 4 << true << 5 << QByteArray("#03D0501");
}

void TestChannelControl::groupWraps()
{
    QFETCH(int, group);
    QFETCH(bool, up);
    QFETCH(int, expected);
    QFETCH(QByteArray, written);
    // Group, channel and frequency all agree at the start, so the only change comes from the group
    // step.
    const auto n = scanOne(SimFamily::qav7, [group](SimChannelConfig &c) {
        c.initial.group = group;
        c.initial.channel = 3;
        c.initial.frequencyUnits = c.presetUnits(group, 3);
    });
    showScanValues(*n);
    QCOMPARE(n->group, group);
    QSignalSpy spy(n.get(), &ChannelState::changed);
    // The step's result is not used; the checks below read the state, the log and the receiver
    // instead.
    awaitTask(up ? n->groupUp() : n->groupDown());

    QCOMPARE(n->group, expected);
    QCOMPARE(n->channel, 1);
    QCOMPARE(_bench->requests("#03D").value(0), written);
    const SimChannelConfig &config = _bench->receivers[3]->config();
    QCOMPARE(qRound(n->frequency * 1000), qRound(simMHzFromUnits(config.presetUnits(expected, 1)) * 1000));
    QCOMPARE(spy.count(), 2); // shown first, then with the preset's frequency
    // The channel count of the new group is known afterwards.
    const auto ch = _bench->wireless().getChannel(3);
    // maxChannels is indexed from zero by group minus one; group 16 uses index 15.
    QCOMPARE(ch->maxChannels.value(expected - 1), config.presets[expected - 1].size());
}

void TestChannelControl::channelWraps_data()
{
    QTest::addColumn<int>("channel");
    QTest::addColumn<bool>("up");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QByteArray>("written");
    // Group 1 has 12 channels: up from 12 gives 1, and down from 1 gives 12.
    QTest::newRow("up at the last channel") << 12 << true << 1 << QByteArray("#03D0101");
    QTest::newRow("down at the first channel") << 1 << false << 12 << QByteArray("#03D010C");
    QTest::newRow("up inside") << 5 << true << 6 << QByteArray("#03D0106");
}

void TestChannelControl::channelWraps()
{
    QFETCH(int, channel);
    QFETCH(bool, up);
    QFETCH(int, expected);
    QFETCH(QByteArray, written);
    // Group 1 of this receiver has 12 channels; the state has not learnt that yet.
    const auto n = scanOne(SimFamily::qav7, [channel](SimChannelConfig &c) {
        c.initial.channel = channel;
        c.initial.frequencyUnits = c.presetUnits(1, channel);
    });
    showScanValues(*n);
    const auto ch = _bench->wireless().getChannel(3);
    // Every group's known channel count is set to zero, so the step must query the receiver before
    // it can wrap.
    ch->maxChannels = QList<int>(ch->maxGroup, 0);
    awaitTask(up ? n->channelUp() : n->channelDown());

    QCOMPARE(n->group, 1);
    QCOMPARE(n->channel, expected);
    // The count was fetched first, then the one write.
    const QList<QByteArray> log = _bench->bus->requestLog();
    QVERIFY(log.indexOf("%03H") >= 0);
    // The count query comes before the write; without the count the step could not know where
    // channel numbers wrap.
    QVERIFY(log.indexOf("%03H") < log.indexOf(written));
    QCOMPARE(_bench->requests("#03D"), QList<QByteArray>{written});
    QCOMPARE(_bench->receivers[3]->settings().channel, expected);
    QCOMPARE(qRound(n->frequency * 1000), qRound(_bench->receivers[3]->frequencyMHz() * 1000));

    // Known now: the next step sends no query.
    _bench->bus->clearRequestLog();
    awaitTask(n->channelUp());
    QCOMPARE(_bench->count("%03H"), 0);
    // The count of 12 is now known: expected % 12 + 1 takes 12 to 1 and 6 to 7.
    QCOMPARE(n->channel, expected % 12 + 1);
}

void TestChannelControl::channelStepsNeedAGroup()
{
    _bench->add(SimFamily::qav7, 3);
    QVERIFY(_bench->scan());
    const auto n = _bench->notifier(3); // group and channel never read: 0
    _bench->bus->clearRequestLog();
    QSignalSpy spy(n.get(), &ChannelState::changed);
    LogCapture logs;
    // With group 0, both directions are refused at once. No request is sent, nothing is notified,
    // and "group unknown" is logged.
    awaitTask(n->channelUp());
    awaitTask(n->channelDown());
    QCOMPARE(_bench->bus->requestLog(), QList<QByteArray>{});
    QCOMPARE(n->channel, 0);
    QCOMPARE(spy.count(), 0);
    QVERIFY(logs.contains(QStringLiteral("group unknown")));

    // A group whose channel count the receiver will not tell: nothing is written either.
    n->group = 1;
    n->channel = 1;
    // The channel-count query gets no reply.
    _bench->hook(3, answerLine("%03H", std::nullopt));
    const auto ch = _bench->wireless().getChannel(3);
    // Known counts are zeroed again, so the step needs the query that now goes unanswered.
    ch->maxChannels = QList<int>(ch->maxGroup, 0);
    awaitTask(n->channelUp());
    QCOMPARE(_bench->count("#03D"), 0);
    // With no count, the step does nothing and the channel stays 1.
    QCOMPARE(n->channel, 1);
}

// Squelch from a level shown, by one operation: the level afterwards, the writes, notifications.
void TestChannelControl::squelchSteps_data()
{
    QTest::addColumn<int>("shown");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QList<QByteArray>>("writes");
    QTest::addColumn<int>("notifications");

    QTest::newRow("increase inside") << 2 << "increase" << 3 << QList<QByteArray>{"#03F03"} << 1;
    // The squelch level runs from 0 to 5. Increasing at 5 or reducing at 0 writes nothing and
    // notifies nothing.
    QTest::newRow("increase at 5") << 5 << "increase" << 5 << QList<QByteArray>{} << 0;
    QTest::newRow("reduce at 0") << 0 << "reduce" << 0 << QList<QByteArray>{} << 0;
    QTest::newRow("reduce inside") << 3 << "reduce" << 2 << QList<QByteArray>{"#03F02"} << 1;
    // An unknown level, shown as -1, increases to 0, and that level is written.
    QTest::newRow("increase from unknown") << -1 << "increase" << 0 << QList<QByteArray>{"#03F00"} << 1;
    // Setting the level already shown writes nothing but still notifies once.
    QTest::newRow("set the same level") << 4 << "set 4" << 4 << QList<QByteArray>{} << 1;
    // 6 and -1 lie outside 0 to 5; they are refused without a write or a notification.
    QTest::newRow("set 6") << 4 << "set 6" << 4 << QList<QByteArray>{} << 0;
    QTest::newRow("set -1") << 4 << "set -1" << 4 << QList<QByteArray>{} << 0;
    // "store" calls setSqLevel with false: the shown level changes and is notified, but nothing is
    // written.
    QTest::newRow("set without writing") << 4 << "store 1" << 1 << QList<QByteArray>{} << 1;
}

void TestChannelControl::squelchSteps()
{
    QFETCH(int, shown);
    QFETCH(QString, operation);
    QFETCH(int, expected);
    QFETCH(QList<QByteArray>, writes);
    QFETCH(int, notifications);
    const auto n = scanOne(SimFamily::qav8);
    n->sqLevel = shown;
    QSignalSpy spy(n.get(), &ChannelState::changed);
    if (operation == "increase") {
        awaitTask(n->increaseSQ());
    } else if (operation == "reduce") {
        awaitTask(n->reduceSQ());
    } else {
        // The level is the text after the space: "set 6" gives 6 and "store 1" gives 1. The write
        // flag is true only for "set" rows.
        const int level = operation.section(' ', 1).toInt();
        awaitTask(n->setSqLevel(level, operation.startsWith("set")));
    }
    QCOMPARE(n->sqLevel, expected);
    QCOMPARE(_bench->requests("#03F"), writes);
    QCOMPARE(spy.count(), notifications);
}

void TestChannelControl::eqWraps_data()
{
    QTest::addColumn<int>("shown");
    QTest::addColumn<bool>("up");
    QTest::addColumn<int>("expected");
    // With maxEq 3, up from 3 wraps to 0 and down from 0 wraps to 3.
    QTest::newRow("up at the top") << 3 << true << 0;
    QTest::newRow("down at 0") << 0 << false << 3;
    QTest::newRow("up inside") << 1 << true << 2;
}

void TestChannelControl::eqWraps()
{
    QFETCH(int, shown);
    QFETCH(bool, up);
    QFETCH(int, expected);
    const auto n = scanOne(SimFamily::qav8, [shown](SimChannelConfig &c) {
        c.maxEq = 3;
        c.initial.eq = shown;
    });
    // Monitoring starts only to read these values and is stopped at once, so no polling runs
    // during the step.
    awaitTask(n->startMonitoring(ChannelState::kControlDialog)); // reads EQ and its top
    n->stopMonitoring(ChannelState::kControlDialog);
    QCOMPARE(n->maxEq, 3);
    QCOMPARE(n->eqLevel, shown);
    _bench->bus->clearRequestLog();
    QSignalSpy spy(n.get(), &ChannelState::changed);
    awaitTask(up ? n->eqUp() : n->eqDown());
    QCOMPARE(n->eqLevel, expected);
    // The expected write is "#03G0" followed by the new level's digit; with levels 0 to 3 this
    // gives, for example, "#03G02".
    QCOMPARE(_bench->requests("#03G"), QList<QByteArray>{"#03G0" + QByteArray::number(expected)});
    QCOMPARE(_bench->receivers[3]->settings().eq, expected);
    QCOMPARE(spy.count(), 1);
    // A successful EQ write is not followed by a read-back query.
    QCOMPARE(_bench->count("%03G"), 0);
}

void TestChannelControl::refusedEqIsReadBack()
{
    // The receiver reports a scale up to 31, beyond what can be written (29): level 30 is shown,
    // refused, and the receiver's own level read back.
    _bench->add(SimFamily::qav8, 3);
    // The hook is installed before the scan, so every EQ query from then on gets this fixed reply.
    _bench->hook(3, answerLine("%03G", QByteArray("1F1D")));
    QVERIFY(_bench->scan());
    const auto n = _bench->notifier(3);
    awaitTask(n->startMonitoring(ChannelState::kControlDialog));
    n->stopMonitoring(ChannelState::kControlDialog);
    QCOMPARE(n->maxEq, 31);
    QCOMPARE(n->eqLevel, 29);
    QList<int> shown;
    QObject scope; // ends the connection with the test
    // Records eqLevel at each notification, so the test sees the order of values shown.
    connect(n.get(), &ChannelState::changed, &scope, [&shown, &n] { shown << n->eqLevel; });
    _bench->bus->clearRequestLog();
    awaitTask(n->eqUp());
    // 30 is shown first, then 29 once it has been refused and read back.
    QCOMPARE(shown, (QList<int>{30, 29}));
    // No write is sent for the refused level, and exactly one query reads the receiver's value.
    QCOMPARE(_bench->count("#03G"), 0);
    QCOMPARE(_bench->count("%03G"), 1);
}

void TestChannelControl::encryptionIsRevertedOnlyWhenNotSent()
{
    const auto n = scanOne(SimFamily::qav8);
    QList<bool> shown;
    QObject scope; // ends the connection with the test
    connect(n.get(), &ChannelState::changed, &scope, [&shown, &n] { shown << n->isEncryption; });

    // toggleEncryption returns nothing to await: the new value is shown at once and the write
    // follows in the background.
    n->toggleEncryption();
    QCOMPARE(shown, QList<bool>{true}); // shown at once
    QTRY_VERIFY(_bench->receivers[3]->settings().encryption);
    QCOMPARE(_bench->requests("#03Q"), QList<QByteArray>{"#03Q1"});
    spinFor(50);
    // A write that succeeded causes no later notification and no revert.
    QCOMPARE(shown, QList<bool>{true});

    // A write that was sent keeps the new value, whatever came back (nothing, here).
    _bench->hook(3, answerLine("#03Q0", std::nullopt));
    n->toggleEncryption();
    // The unanswered write still appears once in the log, so it counts as sent.
    QTRY_COMPARE(_bench->count("#03Q0"), 1);
    spinFor(150);
    // After 150 ms the shown value is still false; an answer is not needed to keep it.
    QCOMPARE(shown, (QList<bool>{true, false}));

    // The link is gone while the channel object is still held: the write fails, the value returns.
    const auto keep = _bench->wireless().getChannel(3);
    dropLink(_bench->wireless(), keep);
    // The write cannot be sent: true is shown, then false again, and the state ends unencrypted.
    n->toggleEncryption();
    QTRY_COMPARE(shown, (QList<bool>{true, false, true, false}));
    QVERIFY(!n->isEncryption);
}

void TestChannelControl::antennaIsRevertedWhenNotSent()
{
    const auto n = scanOne(SimFamily::qav8);
    // The receiver starts on the phase antenna.
    QCOMPARE(n->antenna, VokraAntenna::phase);
    QSignalSpy spy(n.get(), &ChannelState::changed);
    n->setAntenna(VokraAntenna::phase);
    // Choosing the antenna already set emits no notification.
    QCOMPARE(spy.count(), 0);

    n->setAntenna(VokraAntenna::a);
    QCOMPARE(n->antenna, VokraAntenna::a);
    // Antenna A reaches the receiver's settings as 0.
    QTRY_COMPARE(_bench->receivers[3]->settings().antenna, 0);
    QCOMPARE(_bench->requests("#03R"), QList<QByteArray>{"#03R0"});

    const auto keep = _bench->wireless().getChannel(3);
    dropLink(_bench->wireless(), keep);
    // Choosing B with no link shows B first, then reverts to A.
    n->setAntenna(VokraAntenna::b);
    QTRY_COMPARE(n->antenna, VokraAntenna::a);
    QCOMPARE(spy.count(), 3); // a, b, back to a
}

// Mute writes that the receiver does not answer are retried, up to four attempts; the value is
// then read back from the receiver.
void TestChannelControl::muteRetriesAndReadsBack_data()
{
    QTest::addColumn<int>("unanswered");
    QTest::addColumn<int>("attempts");
    QTest::addColumn<bool>("muted");
    // Attempts are the unanswered writes plus one, capped at four: 0 gives 1 and 2 gives 3. With
    // 10 unanswered, four attempts all fail and the read-back shows not muted.
    QTest::newRow("first attempt") << 0 << 1 << true;
    QTest::newRow("third attempt") << 2 << 3 << true;
    QTest::newRow("never") << 10 << 4 << false;
}

void TestChannelControl::muteRetriesAndReadsBack()
{
    QFETCH(int, unanswered);
    QFETCH(int, attempts);
    QFETCH(bool, muted);
    const auto n = scanOne(SimFamily::qav7);
    // Counts down once per swallowed write, so the hook stops swallowing after the chosen number.
    int misses = unanswered;
    _bench->hook(3, [&misses](const QByteArray &line) -> std::optional<std::optional<QByteArray>> {
        if (line == "#03B1" && misses > 0) {
            --misses;
            // An outer value with an empty inner one: the mute write gets no reply.
            return std::optional<std::optional<QByteArray>>(std::in_place, std::nullopt);
        }
        return std::nullopt;
    });
    QList<bool> shown;
    QObject scope; // ends the connection with the test
    connect(n.get(), &ChannelState::changed, &scope, [&shown, &n] { shown << n->isMute; });
    n->toggleMute();
    // The new value is shown before any attempt completes.
    QCOMPARE(shown, QList<bool>{true});
    // The second notification comes from the read-back, and it carries the receiver's real value.
    QTRY_COMPARE(shown.size(), 2);
    QCOMPARE(shown.last(), muted);
    QCOMPARE(_bench->count("#03B1"), attempts);
    QCOMPARE(_bench->receivers[3]->settings().mute, muted);
    const QList<QByteArray> log = _bench->bus->requestLog();
    // The last mute query comes after the last write: the value is read back after the attempts.
    QVERIFY(log.lastIndexOf("%03B") > log.lastIndexOf("#03B1"));
}

void TestChannelControl::renameWritesAndStores()
{
    const auto n = scanOne(SimFamily::qav8);
    QSignalSpy spy(n.get(), &ChannelState::changed);
    QVERIFY(awaitTask(n->rename(QStringLiteral("STAGE1"))));
    QCOMPARE(n->name, QStringLiteral("STAGE1"));
    // The rename write is followed by one "#03N" request; storing the name emits no changed
    // notification.
    QCOMPARE(_bench->bus->requestLog(), (QList<QByteArray>{"#03CSTAGE1", "#03N"}));
    QCOMPARE(_bench->receivers[3]->storedSettings().name, QStringLiteral("STAGE1"));
    QCOMPARE(spy.count(), 0);

    // Longer names are cut to what the receiver keeps.
    QVERIFY(awaitTask(n->rename(QStringLiteral("LONGNAME9"))));
    // Names are cut to six characters: "LONGNAME9" becomes "LONGNA", both on the state and in the
    // write.
    QCOMPARE(n->name, QStringLiteral("LONGNA"));
    QCOMPARE(_bench->requests("#03C").last(), QByteArray("#03CLONGNA"));

    // No link: three attempts that send nothing, and nothing changes.
    const auto keep = _bench->wireless().getChannel(3);
    dropLink(_bench->wireless(), keep);
    LogCapture logs;
    QVERIFY(!awaitTask(n->rename(QStringLiteral("OTHER"))));
    QCOMPARE(n->name, QStringLiteral("LONGNA"));
    // Each of the three attempts logs its unsent line, and the stored name stays "LONGNA".
    QCOMPARE(logs.count(QStringLiteral("not sent: #03COTHER")), 3);
}

// While a sync or a blink runs, every control operation does nothing.
void TestChannelControl::busyChannelIgnoresEveryOperation_data()
{
    QTest::addColumn<Operation>("operation");
    auto row = [](const char *name, Operation op) { QTest::newRow(name) << op; };
    row("setFrequency", [](ChannelState &n) -> QCoro::Task<bool> {
        // For operations that return a result, the lambda returns the result inverted, so a busy
        // channel that reports success fails QVERIFY in the test. Operations without a result just
        // return true.
        const bool ok = co_await n.setFrequency(490.0);
        co_return !ok;
    });
    row("frequencyUp", [](ChannelState &n) -> QCoro::Task<bool> {
        const bool ok = co_await n.frequencyUp();
        co_return !ok;
    });
    row("frequencyDown", [](ChannelState &n) -> QCoro::Task<bool> {
        const bool ok = co_await n.frequencyDown();
        co_return !ok;
    });
    row("setGroupAndChannel", [](ChannelState &n) -> QCoro::Task<bool> {
        const bool ok = co_await n.setGroupAndChannel(2, 2);
        co_return !ok;
    });
    row("groupUp", [](ChannelState &n) -> QCoro::Task<bool> {
        co_await n.groupUp();
        co_return true;
    });
    row("groupDown", [](ChannelState &n) -> QCoro::Task<bool> {
        co_await n.groupDown();
        co_return true;
    });
    row("channelUp", [](ChannelState &n) -> QCoro::Task<bool> {
        co_await n.channelUp();
        co_return true;
    });
    row("channelDown", [](ChannelState &n) -> QCoro::Task<bool> {
        co_await n.channelDown();
        co_return true;
    });
    row("setSqLevel", [](ChannelState &n) -> QCoro::Task<bool> {
        co_await n.setSqLevel(1, true);
        co_return true;
    });
    row("increaseSQ", [](ChannelState &n) -> QCoro::Task<bool> {
        co_await n.increaseSQ();
        co_return true;
    });
    row("reduceSQ", [](ChannelState &n) -> QCoro::Task<bool> {
        co_await n.reduceSQ();
        co_return true;
    });
    row("eqUp", [](ChannelState &n) -> QCoro::Task<bool> {
        co_await n.eqUp();
        co_return true;
    });
    row("eqDown", [](ChannelState &n) -> QCoro::Task<bool> {
        co_await n.eqDown();
        co_return true;
    });
    row("toggleMute", [](ChannelState &n) -> QCoro::Task<bool> {
        n.toggleMute();
        co_return true;
    });
    row("toggleEncryption", [](ChannelState &n) -> QCoro::Task<bool> {
        n.toggleEncryption();
        co_return true;
    });
    row("setAntenna", [](ChannelState &n) -> QCoro::Task<bool> {
        n.setAntenna(VokraAntenna::b);
        co_return true;
    });
    row("rename", [](ChannelState &n) -> QCoro::Task<bool> {
        const bool ok = co_await n.rename(QStringLiteral("X"));
        co_return !ok;
    });
    // Captures this to reach the bench's busyAddress; the test checks it stays 0.
    row("qav", [this](ChannelState &n) -> QCoro::Task<bool> {
        co_await n.qav(_bench->context().values().busyAddress);
        co_return true;
    });
    row("checkLocation", [](ChannelState &n) -> QCoro::Task<bool> {
        co_await n.checkLocation();
        co_return true;
    });
}

void TestChannelControl::busyChannelIgnoresEveryOperation()
{
    QFETCH(Operation, operation);
    const auto n = scanOne(SimFamily::qav8);
    // The scan values are read and known levels set before busy is marked, so any change an
    // operation made would show in the checks below.
    showScanValues(*n);
    n->sqLevel = 2;
    n->eqLevel = 1;
    n->maxEq = 3;
    // Setting isBusy directly puts the state in the condition a running sync or blink would.
    n->isBusy = true;
    const int group = n->group;
    const int channel = n->channel;
    const double frequency = n->frequency;
    QSignalSpy spy(n.get(), &ChannelState::changed);

    QVERIFY(awaitTask(operation(*n)));
    // The wait gives fire-and-forget operations such as the toggles time to send anything they
    // were going to send.
    spinFor(150);
    QCOMPARE(_bench->bus->requestLog(), QList<QByteArray>{});
    QCOMPARE(spy.count(), 0);
    QCOMPARE(n->group, group);
    QCOMPARE(n->channel, channel);
    QCOMPARE(n->frequency, frequency);
    QCOMPARE(n->sqLevel, 2);
    QCOMPARE(n->eqLevel, 1);
    QVERIFY(!n->isMute && !n->isEncryption);
    QCOMPARE(n->antenna, VokraAntenna::phase);
    // qav on a busy channel must leave busyAddress at 0.
    QCOMPARE(_bench->context().values().busyAddress.value(), 0);
    // No operation clears the busy flag on its own.
    QVERIFY(n->isBusy);
}

QTEST_GUILESS_MAIN(TestChannelControl)
#include "tst_channel_control.moc"
