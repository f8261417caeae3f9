// The transaction layer: framing, matching, timeouts, numbering and the bus lock.

#include "link/vokra_command.h"
#include "link/vokra_connect_serial.h"
#include "platform/async_task.h"
#include "support/test_support.h"

#include <QSignalSpy>
#include <QtTest>

#include <limits>

using namespace airdeck;

namespace {

// Answers every request to one address with a fixed data text.
std::shared_ptr<SimResponder> fixedReply(QByteArray data)
{
    // The lambda ignores the request bytes and captures the data by value, so the responder does
    // not depend on the caller's argument.
    return std::make_shared<SimFunctionResponder>([data](const QByteArray &) { return data; });
}

// A bare signal source for the signalOrTimeout tests.
class Pinger : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void ping();
};

// Opens a serial connection on a simulated port, with empty options passed to open. qFatal stops
// the whole run on failure, since every later step needs the link.
std::shared_ptr<VokraConnectSerial> openConnection(const QString &port)
{
    auto conn = std::make_shared<VokraConnectSerial>();
    const bool ok = awaitTask(conn->open(port, {}));
    if (!ok) {
        qFatal("could not open the simulated port");
    }
    return conn;
}

} // namespace

class TestLink : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void replyCollection_data();
    void replyCollection();
    void replyAfterAStrayLineSurvivesEverySplit_data();
    void replyAfterAStrayLineSurvivesEverySplit();
    void broadcastEndsOnFirstChunk();
    void endlessLineIsCappedAndDropped_data();
    void endlessLineIsCappedAndDropped();
    void hexDump();

    void replyInChunksCompletesOnLastChunk();
    void replyFromOtherAddressTimesOut();
    void everyWaitHasItsWholeLimit();
    void noWaitCommandsSucceedAndDropLateBytes();
    void lateReplyIsTakenByNextCommandToSameAddress();
    void closedPortLeavesStatusUnknown();
    void unansweredBroadcastTimesOut();
    void transactionsAreSerialisedWithTheirPause();
    void exchangeIsTheSameTransaction();
    void sequenceWrapsBeforeTheLargestValue();
    void manyWaitersAllCompleteInCallOrder();
    void signalOrTimeout_data();
    void signalOrTimeout();
    void signalOrTimeoutOutlivesItsSender();
};

// Chunks fed one after the other to a command for address 01: whether it completes at the last
// chunk, and the reply it then holds.
void TestLink::replyCollection_data()
{
    QTest::addColumn<QStringList>("chunks");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<QString>("reply");

    // The chunks join to "$01ABCD\r", and the reply is kept without its carriage return.
    QTest::newRow("four chunks") << QStringList{"$0", "1", "ABCD", "\r"} << true << "$01ABCD";
    // Noise before the first '$' and a complete line from address 05 are skipped. The command
    // completes on the line from 01.
    QTest::newRow("noise and a stale line from 05") << QStringList{"xy$05FFFF\r$01ABCD\r"} << true << "$01ABCD";
    // A complete line from another address does not complete the command, but it stays in reply.
    QTest::newRow("only another address") << QStringList{"$02ABCD\r"} << false << "$02ABCD";
    QTest::newRow("no carriage return yet") << QStringList{"$01AB"} << false << "$01AB";
    // A carriage return with no '$' before it ends nothing and stays at the front of reply.
    QTest::newRow("carriage return before the dollar") << QStringList{"\r$01AB"} << false << "\r$01AB";
    QTest::newRow("text after the last CR is dropped") << QStringList{"$01AB\r$0"} << true << "$01AB";
    QTest::newRow("other address then ours in a later chunk") << QStringList{"$02XX\r", "$01YY\r"} << true << "$01YY";
    // "$0" has only one address digit, so the line cannot match 01.
    QTest::newRow("too short to hold an address") << QStringList{"$0\r"} << false << "$0";
    // A line with the right address and no data still completes.
    QTest::newRow("empty data") << QStringList{"$01\r"} << true << "$01";
    // The part of our line that follows the stray line in the first chunk is carried over and
    // joined with the second chunk.
    QTest::newRow("ours split after a stray line") << QStringList{"xy$05abc\r$01d", "ata\r"} << true << "$01data";
    QTest::newRow("ours followed by a stray line") << QStringList{"$01AB\r$02CD\r"} << true << "$01AB";
    QTest::newRow("two carriage returns") << QStringList{"$01AB\r\r"} << true << "$01AB";
    // When two lines from 01 arrive, the later one is the reply.
    QTest::newRow("the newer of two lines of ours") << QStringList{"$01OLD\r$01NEW\r"} << true << "$01NEW";
    // "$\r" ends a line too short to hold an address. The next chunk's "01data" has no '$' of its
    // own, so it does not join that line, and reply keeps "$".
    QTest::newRow("a line that ended never runs into the next")
        << QStringList{"xy$05abc$\r", "01data\r"} << false << "$";
}

void TestLink::replyCollection()
{
    QFETCH(QStringList, chunks);
    QFETCH(bool, complete);
    QFETCH(QString, reply);

    // The address is taken from the two characters after the leading '%'. The 80 is the timeout in
    // milliseconds.
    VokraCommand command(QStringLiteral("%01A\r"), 80);
    QCOMPARE(command._address, QStringLiteral("01"));
    QVERIFY(!command.isBroadcast);
    bool done = false;
    for (int i = 0; i < chunks.size(); ++i) {
        // handleRecvData returns true once the reply is complete. It must stay false until the
        // final chunk.
        done = command.handleRecvData(chunks[i].toLatin1());
        if (i + 1 < chunks.size()) {
            QVERIFY2(!done, "completed before the last chunk");
        }
    }
    QCOMPARE(done, complete);
    QCOMPARE(command.reply, reply);
}

// A line from address 64 ends a read and the awaited reply begins in the same read: wherever the
// stream is cut into two reads, the start of the reply is kept for the next one.
void TestLink::replyAfterAStrayLineSurvivesEverySplit_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    // A line from address 64 with data "1", then our reply. The loop makes one row for every cut
    // point, from 1 to size - 1.
    const QByteArray stream = "$641\r$01OK\r";
    for (qsizetype at = 1; at < stream.size(); ++at) {
        QTest::addRow("split after %d bytes", int(at)) << stream.left(at) << stream.mid(at);
    }
}

void TestLink::replyAfterAStrayLineSurvivesEverySplit()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    VokraCommand command(QStringLiteral("%01A\r"), 80);
    // The first part never completes, not even when it ends just before the last carriage return.
    QVERIFY(!command.handleRecvData(first));
    QVERIFY(command.handleRecvData(second));
    QCOMPARE(command.reply, QStringLiteral("$01OK"));
}

// Bytes that never end a line (a wrong baud rate, a streaming device) are collected up to the cap
// and then dropped: what the command holds stays small however long the stream runs, and a reply
// that comes after it still completes.
void TestLink::endlessLineIsCappedAndDropped_data()
{
    QTest::addColumn<QByteArray>("prefix"); // sent once before the endless stream
    QTest::addColumn<QByteArray>("unit");   // the stream's repeated chunk
    QTest::addColumn<QString>("kept");      // the complete line kept across the drop

    QTest::newRow("a dollar line without end") << QByteArray("$01") << QByteArray(1000, 'A') << QString();
    QTest::newRow("noise without a dollar") << QByteArray() << QByteArray(999, 'z') << QString();
    QTest::newRow("noise lines without a dollar") << QByteArray() << QByteArray("zzzzzzzz\r") << QString();
    QTest::newRow("a stray line, then a line without end")
        << QByteArray("$05OLD\r$01") << QByteArray(777, 'B') << QStringLiteral("$05OLD");
}

void TestLink::endlessLineIsCappedAndDropped()
{
    QFETCH(QByteArray, prefix);
    QFETCH(QByteArray, unit);
    QFETCH(QString, kept);

    VokraCommand command(QStringLiteral("%01A\r"), 80);
    // The prefix goes out once, joined to the first unit. After that only units follow: 5000 of
    // them, so a few megabytes in all.
    QVERIFY(!command.handleRecvData(prefix + unit));
    qsizetype longest = 0;
    for (int i = 0; i < 5000; ++i) { // megabytes in all
        QVERIFY(!command.handleRecvData(unit));
        longest = std::max(longest, command.reply.size());
    }
    // What the command holds may exceed the cap by at most one chunk, the kept complete line and
    // one more character.
    QVERIFY2(longest <= kMaxReplyLine + unit.size() + kept.size() + 1, qPrintable(QString::number(longest)));
    if (!kept.isEmpty()) {
        QVERIFY2(command.reply.startsWith(kept), qPrintable(command.reply.left(40)));
    }
    // The leading carriage return ends whatever line is pending, so the fresh reply after it
    // matches on its own.
    QVERIFY(command.handleRecvData("\r$01OK\r"));
    QCOMPARE(command.reply, QStringLiteral("$01OK"));
}

void TestLink::broadcastEndsOnFirstChunk()
{
    // A leading '#' marks a broadcast. Such a command has no one address to match.
    VokraCommand command(QStringLiteral("#00A1\r"), 350);
    QVERIFY(command.isBroadcast);
    // Any chunk completes a broadcast, even a single byte with no '$' or carriage return.
    QVERIFY(command.handleRecvData("x"));
}

void TestLink::hexDump()
{
    // Each byte is shown as two lower-case hex digits, separated by single spaces.
    QCOMPARE(VokraCommand::toHexString("$01A\r"), QStringLiteral("24 30 31 41 0d"));
    QCOMPARE(VokraCommand::toHexString(QByteArray()), QString());
    // The explicit length keeps the embedded zero byte, which must still show as "00".
    QCOMPARE(VokraCommand::toHexString(QByteArray("\xff\x00", 2)), QStringLiteral("ff 00"));
}

void TestLink::replyInChunksCompletesOnLastChunk()
{
    SimPorts ports;
    // The bus is registered under the port name that openConnection then opens.
    SimBus *bus = ports.addBus(QStringLiteral("SIM"));
    bus->setResponder(1, fixedReply("ABCD"));
    // The simulated answer is split into 4 chunks, 10 ms apart, so completion happens only on the
    // last one.
    bus->faults().chunkCount = 4;
    bus->faults().chunkGapMs = 10;
    auto conn = openConnection(QStringLiteral("SIM"));

    auto cmd = awaitTask(conn->send(QStringLiteral("%01A\r"), 200));
    QCOMPARE(cmd->status, VokraCmdStatus::success);
    QCOMPARE(cmd->reply, QStringLiteral("$01ABCD"));
    QCOMPARE(cmd->request, QStringLiteral("%01A\r"));
    // The bus logs the request without its carriage return.
    QCOMPARE(bus->requestLog(), QList<QByteArray>{"%01A"});
}

void TestLink::replyFromOtherAddressTimesOut()
{
    SimPorts ports;
    SimBus *bus = ports.addBus(QStringLiteral("SIM"));
    // Only a line from address 02 is ever sent, so a command to 01 can only time out.
    bus->inject("$02ABCD\r", 5);
    auto conn = openConnection(QStringLiteral("SIM"));
    LogCapture logs;

    QElapsedTimer t;
    t.start();
    auto cmd = awaitTask(conn->send(QStringLiteral("%01A\r"), 80));
    QCOMPARE(cmd->status, VokraCmdStatus::timeout);
    QCOMPARE(cmd->reply, QStringLiteral("$02ABCD")); // what was collected stays for the caller's log
    // A lower bound just under the 80 ms limit allows for timer granularity.
    QVERIFY(t.elapsed() >= 75);
    QVERIFY(logs.contains(QStringLiteral(":send]")));
    // After the timeout the connection is no longer busy, so the next send can go ahead.
    QVERIFY(!conn->isBusy());
}

// A connection's one reply timer serves every transaction: the limit of a wait that a reply ended
// never ends a later wait early, and neither does one that ran out; a shorter limit after a longer
// one is not held up by it.
void TestLink::everyWaitHasItsWholeLimit()
{
    SimPorts ports;
    SimBus *bus = ports.addBus(QStringLiteral("SIM"));
    bus->setResponder(1, fixedReply("OK"));
    auto conn = openConnection(QStringLiteral("SIM"));
    QElapsedTimer t;

    // A long limit that a reply ends early. The next wait must not inherit what remains of it.
    auto answered = awaitTask(conn->send(QStringLiteral("%01A\r"), 3000));
    QCOMPARE(answered->status, VokraCmdStatus::success);
    t.start();
    auto shortWait = awaitTask(conn->send(QStringLiteral("%02A\r"), 60)); // nobody at 02
    QCOMPARE(shortWait->status, VokraCmdStatus::timeout);
    QVERIFY(t.elapsed() >= 55);
    // If the 3000 ms timer had carried over, this wait would have lasted far beyond 2000 ms.
    QVERIFY2(t.elapsed() < 2000, "the short limit waited for the long one's timer");

    auto quick = awaitTask(conn->send(QStringLiteral("%01A\r"), 100));
    QCOMPARE(quick->status, VokraCmdStatus::success);

    t.restart();
    // The 100 ms limit of the answered command must not cut this 160 ms wait short.
    auto silent = awaitTask(conn->send(QStringLiteral("%02A\r"), 160)); // nobody at 02
    QCOMPARE(silent->status, VokraCmdStatus::timeout);
    QVERIFY2(t.elapsed() >= 155, "the limit of the answered transaction ended this wait");

    // The reply now arrives after about 120 ms, after the earlier 100 ms limit would have run out,
    // yet well inside 400 ms.
    bus->faults().replyDelayMs = 120;
    t.restart();
    auto slow = awaitTask(conn->send(QStringLiteral("%01A\r"), 400));
    QCOMPARE(slow->status, VokraCmdStatus::success);
    QCOMPARE(slow->reply, QStringLiteral("$01OK"));
    QVERIFY(t.elapsed() >= 115);
}

void TestLink::noWaitCommandsSucceedAndDropLateBytes()
{
    SimPorts ports;
    SimBus *bus = ports.addBus(QStringLiteral("SIM"));
    bus->setResponder(1, fixedReply("LATE"));
    bus->faults().replyDelayMs = 20;
    auto conn = openConnection(QStringLiteral("SIM"));

    // A limit of 0 or -1 means no wait: the command succeeds at once with an empty reply and no
    // completer.
    for (int timeout : {0, -1}) {
        auto cmd = awaitTask(conn->send(QStringLiteral("%01O\r"), timeout));
        QCOMPARE(cmd->status, VokraCmdStatus::success);
        QCOMPARE(cmd->reply, QString());
        QVERIFY(!cmd->_completer);
        QVERIFY(!conn->isBusy());
    }
    // The late replies arrive while the bus is idle and are dropped; the next transaction to
    // another address sees only its own answer.
    bus->setResponder(2, fixedReply("OWN"));
    // Address 02 answers 40 ms after its request, while address 01's late answers come 20 ms after
    // each of theirs.
    bus->faults().replyDelayMs = 40;
    auto next = awaitTask(conn->send(QStringLiteral("%02A\r"), 200));
    QCOMPARE(next->status, VokraCmdStatus::success);
    QCOMPARE(next->reply, QStringLiteral("$02OWN"));
}

void TestLink::lateReplyIsTakenByNextCommandToSameAddress()
{
    SimPorts ports;
    SimBus *bus = ports.addBus(QStringLiteral("SIM"));
    // Each served request returns "R" plus a running count, so "R1" identifies the first request's
    // answer.
    int served = 0;
    bus->setResponder(1, std::make_shared<SimFunctionResponder>([&served](const QByteArray &) {
                          ++served;
                          return std::optional<QByteArray>(QByteArray("R") + QByteArray::number(served));
                      }));
    bus->faults().replyDelayMs = 120; // slower than the first command's limit
    auto conn = openConnection(QStringLiteral("SIM"));

    // Both sends start before either is awaited, so the second queues behind the first on the bus
    // lock.
    auto first = conn->send(QStringLiteral("%01A\r"), 80);
    auto second = conn->send(QStringLiteral("%01A\r"), 300);
    auto a = awaitTask(std::move(first));
    auto b = awaitTask(std::move(second));
    QCOMPARE(a->status, VokraCmdStatus::timeout);
    QCOMPARE(b->status, VokraCmdStatus::success);
    QCOMPARE(b->reply, QStringLiteral("$01R1")); // the first command's late answer
}

void TestLink::closedPortLeavesStatusUnknown()
{
    SimPorts ports;
    ports.addBus(QStringLiteral("SIM"));
    auto conn = openConnection(QStringLiteral("SIM"));
    conn->close();
    conn->close(); // harmless twice
    // After close the connection reports no port name.
    QVERIFY(!conn->getName().has_value());

    QElapsedTimer t;
    t.start();
    // The third argument is the pause held after the transaction. A write that fails must skip
    // both the wait and the pause.
    auto cmd = awaitTask(conn->send(QStringLiteral("%01A\r"), 80, 200));
    QCOMPARE(cmd->status, VokraCmdStatus::unknown);
    QVERIFY2(t.elapsed() < 75, "a command that could not be written must not wait or pause");
    QVERIFY(!conn->isBusy());
    // The bus lock must be released on the failed path too.
    QVERIFY(!conn->lockForTest().isLocked());
}

void TestLink::unansweredBroadcastTimesOut()
{
    SimPorts ports;
    SimBus *bus = ports.addBus(QStringLiteral("SIM"));
    auto conn = openConnection(QStringLiteral("SIM"));
    // With no device on the bus, the broadcast gets no chunk at all and times out.
    auto silent = awaitTask(conn->send(QStringLiteral("#00A1\r"), 100));
    QCOMPARE(silent->status, VokraCmdStatus::timeout);

    // Once a device exists at address 07, its answer completes the broadcast within 350 ms.
    bus->setResponder(7, fixedReply("OK"));
    auto answered = awaitTask(conn->send(QStringLiteral("#00A1\r"), 350));
    QCOMPARE(answered->status, VokraCmdStatus::success);
    QVERIFY(answered->isBroadcast);
}

void TestLink::transactionsAreSerialisedWithTheirPause()
{
    SimPorts ports;
    SimBus *bus = ports.addBus(QStringLiteral("SIM"));
    bus->setResponder(1, fixedReply("A"));
    bus->setResponder(2, fixedReply("B"));
    auto conn = openConnection(QStringLiteral("SIM"));

    bool firstDone = false;
    QList<bool> firstDoneWhenWritten;
    // For each request the bus receives, this records whether the first task had finished at that
    // moment.
    QObject::connect(bus, &SimBus::requestReceived, [&](const QByteArray &) { firstDoneWhenWritten << firstDone; });

    // The first transaction holds the bus for a 150 ms pause after its reply.
    auto firstTask = conn->send(QStringLiteral("%01A\r"), 80, 150);
    auto secondTask = conn->send(QStringLiteral("%02A\r"), 80);
    // Sets the flag only when the wrapped task completes, which for send includes its pause.
    auto watcher = [](QCoro::Task<std::shared_ptr<VokraCommand>> t,
                      bool *flag) -> QCoro::Task<std::shared_ptr<VokraCommand>> {
        auto c = co_await std::move(t);
        *flag = true;
        co_return c;
    };
    auto watched = watcher(std::move(firstTask), &firstDone);
    auto first = awaitTask(std::move(watched));
    auto second = awaitTask(std::move(secondTask));

    // Sequence numbers follow call order, with no gap between the two.
    QCOMPARE(second->seqId, first->seqId + 1);
    QCOMPARE(first->status, VokraCmdStatus::success);
    QCOMPARE(second->status, VokraCmdStatus::success);
    QCOMPARE(bus->requestLog(), (QList<QByteArray>{"%01A", "%02A"}));
    // The second request went out only after the first transaction, pause included, had ended.
    QCOMPARE(firstDoneWhenWritten, (QList<bool>{false, true}));
}

// The level poll's exchange, awaited without a coroutine of its own, behaves as send() without a
// pause: replies, time-outs, an unwritable port, and its turn on a bus that another transaction
// holds.
void TestLink::exchangeIsTheSameTransaction()
{
    // Wraps exchange in a coroutine so that awaitTask can drive it like send.
    auto exchanged = [](std::shared_ptr<VokraConnect> conn, QString request,
                        int timeoutMs) -> QCoro::Task<std::shared_ptr<VokraCommand>> {
        co_return co_await conn->exchange(std::move(request), timeoutMs);
    };
    SimPorts ports;
    SimBus *bus = ports.addBus(QStringLiteral("SIM"));
    bus->setResponder(1, fixedReply("A"));
    auto conn = openConnection(QStringLiteral("SIM"));

    auto answered = awaitTask(exchanged(conn, QStringLiteral("%01N\r"), 80));
    QCOMPARE(answered->status, VokraCmdStatus::success);
    QCOMPARE(answered->reply, QStringLiteral("$01A"));
    QVERIFY(!conn->isBusy());
    QVERIFY(!conn->lockForTest().isLocked());

    LogCapture logs;
    QElapsedTimer t;
    t.start();
    auto silent = awaitTask(exchanged(conn, QStringLiteral("%02N\r"), 80)); // nobody at 02
    QCOMPARE(silent->status, VokraCmdStatus::timeout);
    QVERIFY(t.elapsed() >= 75);
    // A timeout logs which address gave no complete reply.
    QVERIFY(logs.contains(QStringLiteral(":send] no complete reply from 02")));
    QVERIFY(!conn->lockForTest().isLocked());

    // While a transaction and its pause hold the bus, the exchange waits for them, keeping its
    // number from the call.
    bool firstDone = false;
    QList<bool> firstDoneWhenWritten;
    QObject::connect(bus, &SimBus::requestReceived, [&](const QByteArray &) { firstDoneWhenWritten << firstDone; });
    auto watcher = [](QCoro::Task<std::shared_ptr<VokraCommand>> t,
                      bool *flag) -> QCoro::Task<std::shared_ptr<VokraCommand>> {
        auto c = co_await std::move(t);
        *flag = true;
        co_return c;
    };
    // Same watcher pattern as above, with a 100 ms pause holding the bus.
    auto firstTask = watcher(conn->send(QStringLiteral("%01A\r"), 80, 100), &firstDone);
    auto queuedTask = exchanged(conn, QStringLiteral("%01N\r"), 80);
    auto first = awaitTask(std::move(firstTask));
    auto queued = awaitTask(std::move(queuedTask));
    // The exchange got its number at call time, one after the send, even though it ran later.
    QCOMPARE(queued->seqId, first->seqId + 1);
    QCOMPARE(queued->status, VokraCmdStatus::success);
    QCOMPARE(queued->reply, QStringLiteral("$01A"));
    QCOMPARE(firstDoneWhenWritten, (QList<bool>{false, true}));
    QVERIFY(!conn->lockForTest().isLocked());

    conn->close();
    t.restart();
    // A closed port must give unknown status at once, without taking the timeout.
    auto unwritten = awaitTask(exchanged(conn, QStringLiteral("%01N\r"), 80));
    QCOMPARE(unwritten->status, VokraCmdStatus::unknown);
    QVERIFY2(t.elapsed() < 75, "a command that could not be written must not wait");
    QVERIFY(!conn->isBusy());
    QVERIFY(!conn->lockForTest().isLocked());
}

void TestLink::sequenceWrapsBeforeTheLargestValue()
{
    SimPorts ports;
    ports.addBus(QStringLiteral("SIM"));
    auto conn = openConnection(QStringLiteral("SIM"));
    const qint64 max = std::numeric_limits<qint64>::max();
    conn->setNextSequenceForTest(max - 1); // 2^63 - 2
    // A zero limit means no wait, so only the numbering is exercised.
    auto a = awaitTask(conn->send(QStringLiteral("%01A\r"), 0));
    auto b = awaitTask(conn->send(QStringLiteral("%01A\r"), 0));
    auto c = awaitTask(conn->send(QStringLiteral("%01A\r"), 0));
    QCOMPARE(a->seqId, max - 1);
    // The counter wraps to 0 instead of handing out the largest qint64 value.
    QCOMPARE(b->seqId, qint64(0));
    QCOMPARE(c->seqId, qint64(1));
}

void TestLink::manyWaitersAllCompleteInCallOrder()
{
    SimPorts ports;
    SimBus *bus = ports.addBus(QStringLiteral("SIM"));
    for (int a = 1; a <= 4; ++a) {
        bus->setResponder(a, fixedReply("OK"));
    }
    auto conn = openConnection(QStringLiteral("SIM"));

    // All 400 sends start before any is awaited. The first takes the lock and the other 399 wait
    // for it.
    const int n = 400;
    std::vector<QCoro::Task<std::shared_ptr<VokraCommand>>> tasks;
    tasks.reserve(n);
    for (int i = 0; i < n; ++i) {
        const int address = 1 + i % 5; // address 05 never answers: short timeouts mixed in
        // arg fills "%1" with the zero-padded two-digit address and leaves the first '%' as it is:
        // 3 becomes "%03A\r".
        tasks.push_back(conn->send(QStringLiteral("%%1A\r").arg(address, 2, 10, QLatin1Char('0')), 15));
    }
    QCOMPARE(int(conn->lockForTest().waiterCount()), n - 1);
    qint64 previous = -1;
    for (auto &t : tasks) {
        // The 60 s cap covers the whole queue, including every 15 ms timeout at address 05.
        auto cmd = awaitTask(std::move(t), 60000);
        // Sequence numbers rise strictly in the order the sends were called.
        QVERIFY(cmd->seqId > previous);
        previous = cmd->seqId;
        const bool silent = cmd->_address == QLatin1String("05");
        QCOMPARE(cmd->status, silent ? VokraCmdStatus::timeout : VokraCmdStatus::success);
    }
    // Every queued send reached the bus exactly once.
    QCOMPARE(bus->requestCount(), n);
    QVERIFY(!conn->lockForTest().isLocked());
    QCOMPARE(int(conn->lockForTest().waiterCount()), 0);
}

void TestLink::signalOrTimeout_data()
{
    QTest::addColumn<int>("emitsBeforeLoop");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<int>("blockMs"); // the loop is held up this long before it runs again
    QTest::addColumn<bool>("expected");
    QTest::newRow("one signal") << 1 << 5000 << 0 << true;
    QTest::newRow("signal three times in one pass") << 3 << 5000 << 0 << true;
    // Two emits, a 1 ms limit and a loop held up for 30 ms: the signal and the timeout are both
    // due when the loop runs again, and the wait must still report the signal.
    QTest::newRow("signals and timeout due in one pass") << 2 << 1 << 30 << true;
    QTest::newRow("no signal") << 0 << 20 << 0 << false;
}

// A waiter is resumed exactly once, whatever else is queued behind the first wake-up; late
// deliveries after the wait has ended (and its state is gone) do nothing.
void TestLink::signalOrTimeout()
{
    QFETCH(int, emitsBeforeLoop);
    QFETCH(int, timeoutMs);
    QFETCH(int, blockMs);
    QFETCH(bool, expected);

    Pinger pinger;
    int resumed = 0;
    // count records how many times the coroutine resumed after its wait.
    auto waiter = [](Pinger *p, int ms, int &count) -> QCoro::Task<bool> {
        const bool got = co_await ::signalOrTimeout(p, &Pinger::ping, std::chrono::milliseconds(ms));
        ++count;
        co_return got;
    };
    auto task = waiter(&pinger, timeoutMs, resumed);
    // The emits happen before awaitTask runs the event loop, so none of them has been handled yet.
    for (int i = 0; i < emitsBeforeLoop; ++i) {
        Q_EMIT pinger.ping();
    }
    if (blockMs > 0) {
        // qSleep blocks the thread without processing events, so the timer falls due behind the
        // queued signals.
        QTest::qSleep(blockMs);
    }
    QCOMPARE(awaitTask(std::move(task)), expected);
    // A ping after the wait has ended, and a spin long enough for a leftover short timer to fire.
    // The waiter must still have resumed only once.
    Q_EMIT pinger.ping();
    spinFor(timeoutMs < 100 ? 50 : 10);
    QCOMPARE(resumed, 1);
}

void TestLink::signalOrTimeoutOutlivesItsSender()
{
    // The sender is on the heap so it can be deleted while the wait is pending.
    auto *pinger = new Pinger;
    auto wait = [](Pinger *p) -> QCoro::Task<bool> {
        co_return co_await ::signalOrTimeout(p, &Pinger::ping, std::chrono::milliseconds(30));
    };
    auto task = wait(pinger);
    Q_EMIT pinger->ping(); // queued, then the sender goes before the loop delivers it
    delete pinger;
    // With the sender gone, the wait ends false when its 30 ms limit runs out, well inside the
    // 5000 ms cap.
    QVERIFY(!awaitTask(std::move(task), 5000));
}

// Generates main with a QCoreApplication event loop, which the coroutines and timers need.
QTEST_GUILESS_MAIN(TestLink)
#include "tst_link.moc"
