// The bus at its physical limit: the simulated line's own time, the order in which the bus lock
// serves the user's transactions and background work, and the level polling that shares the bus
// when more is asked of it than it carries.

#include "link/vokra_connect_serial.h"
#include "protocol/vokra_channel.h"
#include "sim/demo_port.h"
#include "support/test_support.h"

#include <QtTest>

#include <memory>
#include <vector>

using namespace airdeck;

namespace {

std::shared_ptr<SimResponder> fixedReply(QByteArray data)
{
    return std::make_shared<SimFunctionResponder>([data](const QByteArray &) { return data; });
}

std::shared_ptr<VokraConnectSerial> openConnection(const QString &port)
{
    auto conn = std::make_shared<VokraConnectSerial>();
    if (!awaitTask(conn->open(port, {}))) {
        qFatal("could not open the simulated port");
    }
    return conn;
}

QCoro::Task<std::shared_ptr<VokraCommand>> awaitExchange(VokraConnect::Exchange exchange)
{
    co_return co_await std::move(exchange);
}

QString addressText(int address)
{
    return QStringLiteral("%1").arg(address, 2, 10, QLatin1Char('0'));
}

// A bus whose time only moves when the test moves it: replies come when their bytes are due, so
// what is on the wire and what waits is fixed by the test, not by the machine's speed.
struct ManualWire {
    explicit ManualWire(SimBus *bus) : bus(bus)
    {
        bus->setWireTime(SimWireTime{115200, 1000});
        bus->setClock([this] { return nowNs; }, true);
    }
    // Moves the time on in 100 us steps, handing over what is due and letting the event loop run
    // (hand-offs of the lock), until done() or the step limit.
    template <typename Done> bool runUntil(Done done, int steps = 100000)
    {
        for (int i = 0; i < steps && !done(); ++i) {
            nowNs += 100'000;
            bus->deliverDue();
            QCoreApplication::processEvents();
        }
        return done();
    }
    SimBus *bus;
    qint64 nowNs = 0;
};

} // namespace

class TestBusTime : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void wireTimeParsing_data();
    void wireTimeParsing();
    void replyBytesAreTimedOnTheLine_data();
    void replyBytesAreTimedOnTheLine();
    void wireTimeHoldsOnTheEventLoop();

    void queueing_data();
    void queueing();
    void pollOnTheWireIsNeverCut();
};

void TestBusTime::wireTimeParsing_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("turnaroundUs");

    QTest::newRow("off") << "off" << true << 0 << 0;
    QTest::newRow("baud only") << "115200" << true << 115200 << 1000;
    QTest::newRow("baud and turnaround") << "9600:250" << true << 9600 << 250;
    QTest::newRow("not a number") << "fast" << false << 0 << 0;
    QTest::newRow("negative turnaround") << "115200:-1" << false << 0 << 0;
    QTest::newRow("too slow") << "10" << false << 0 << 0;
    QTest::newRow("three parts") << "1:2:3" << false << 0 << 0;
}

void TestBusTime::wireTimeParsing()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    const std::optional<SimWireTime> wire = parseSimWireTime(text);
    QCOMPARE(wire.has_value(), valid);
    if (valid) {
        QFETCH(int, baud);
        QFETCH(int, turnaroundUs);
        QCOMPARE(wire->baud, baud);
        QCOMPARE(wire->isOn(), baud > 0);
        if (wire->isOn()) {
            QCOMPARE(wire->turnaroundUs, turnaroundUs);
        }
    }
}

// On a manual clock: every request byte takes its ten bits at the line rate, the receiver starts
// after its turnaround, every reply byte follows the one before by one byte time, and nothing is
// handed over before its time.
void TestBusTime::replyBytesAreTimedOnTheLine_data()
{
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("turnaroundUs");
    QTest::addColumn<qint64>("byteNs");

    QTest::newRow("115200 baud, 1 ms") << 115200 << 1000 << qint64(86806);
    QTest::newRow("9600 baud, no turnaround") << 9600 << 0 << qint64(1041667);
}

void TestBusTime::replyBytesAreTimedOnTheLine()
{
    QFETCH(int, baud);
    QFETCH(int, turnaroundUs);
    QFETCH(qint64, byteNs);

    SimBus bus;
    bus.setResponder(1, fixedReply("1A7F7F05"));
    bus.setWireTime(SimWireTime{baud, turnaroundUs});
    QCOMPARE(bus.wireTime().byteNs(), byteNs);
    qint64 now = 1'000'000;
    bus.setClock([&now] { return now; }, true);
    bus.setKeepWireLog(true);
    QByteArray received;
    connect(&bus, &SimBus::output, &bus, [&received](const QByteArray &b) { received += b; });

    const QByteArray request = "%01N\r";
    const QByteArray reply = "$011A7F7F05\r";
    bus.write(request);
    const qint64 requestEnd = 1'000'000 + request.size() * byteNs;
    const qint64 replyStart = requestEnd + qint64(turnaroundUs) * 1000;

    now = replyStart + byteNs - 1; // the first reply byte is not through yet
    QCOMPARE(bus.deliverDue(), 0);
    now = replyStart + byteNs;
    QCOMPARE(bus.deliverDue(), 1);
    now = replyStart + reply.size() * byteNs - 1;
    QCOMPARE(bus.deliverDue(), int(reply.size()) - 2);
    now += 1;
    QCOMPARE(bus.deliverDue(), 1);
    QCOMPARE(received, reply);

    const QList<SimWireByte> log = bus.wireLog();
    QCOMPARE(log.size(), request.size() + reply.size());
    for (qsizetype i = 0; i < log.size(); ++i) {
        const bool toConsole = i >= request.size();
        QCOMPARE(log[i].toConsole, toConsole);
        const qint64 due = toConsole ? replyStart + (i - request.size() + 1) * byteNs : 1'000'000 + (i + 1) * byteNs;
        QCOMPARE(log[i].dueNs, due);
        QVERIFY(log[i].atNs >= log[i].dueNs || !toConsole);
        QCOMPARE(log[i].byte, toConsole ? reply[i - request.size()] : request[i]);
    }

    // A request written while the line still carries the previous one waits for it.
    bus.clearRequestLog();
    now = 5'000'000'000;
    bus.write("%01N");
    bus.write("\r");
    const QList<SimWireByte> next = bus.wireLog().mid(log.size());
    QCOMPARE(next[4].dueNs, 5'000'000'000 + 5 * byteNs);
}

// With the steady clock and the event loop's timers, as the demo runs: a transaction through the
// serial layer completes, and the bus's own timestamps show every reply byte handed over no
// earlier than its time, one byte time apart, after the turnaround.
void TestBusTime::wireTimeHoldsOnTheEventLoop()
{
    SimPorts ports;
    SimBus *bus = ports.addBus(QStringLiteral("SIM"));
    bus->setResponder(1, fixedReply("1A7F7F05"));
    bus->setWireTime(SimWireTime{115200, 1000});
    bus->setKeepWireLog(true);
    auto conn = openConnection(QStringLiteral("SIM"));

    for (int i = 0; i < 3; ++i) {
        auto command = awaitTask(conn->send(QStringLiteral("%01N\r"), 80));
        QCOMPARE(command->status, VokraCmdStatus::success);
        QCOMPARE(command->reply, QStringLiteral("$011A7F7F05"));
    }
    const QList<SimWireByte> log = bus->wireLog();
    QCOMPARE(log.size(), 3 * (5 + 12));
    const qint64 byteNs = bus->wireTime().byteNs();
    for (int t = 0; t < 3; ++t) {
        const qsizetype base = t * 17;
        const qint64 requestEnd = log[base + 4].dueNs;
        for (qsizetype i = 0; i < 12; ++i) {
            const SimWireByte &b = log[base + 5 + i];
            QVERIFY(b.toConsole);
            QCOMPARE(b.dueNs, requestEnd + 1'000'000 + (i + 1) * byteNs);
            QVERIFY2(b.atNs >= b.dueNs,
                     qPrintable(QStringLiteral("byte %1 early by %2 ns").arg(i).arg(b.dueNs - b.atNs)));
        }
    }
}

// The order in which waiting transactions reach the wire. The first one asked goes on the wire at
// once; the others wait. "poll": a level poll; "user": a user's transaction; "step": a sweep or
// analysis step. Expected: the addresses in the order they were written.
void TestBusTime::queueing_data()
{
    QTest::addColumn<QStringList>("asks");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("user behind polls") << QStringList{"poll 01", "poll 02", "poll 03", "user 09"}
                                       << QStringList{"01", "09", "02", "03"};
    QTest::newRow("user behind user") << QStringList{"poll 01", "user 08", "poll 02", "user 09", "user 07"}
                                      << QStringList{"01", "08", "09", "07", "02"};
    QTest::newRow("user behind a step") << QStringList{"step 10", "step 11", "poll 02", "user 09"}
                                        << QStringList{"10", "09", "11", "02"};
    QStringList manyPolls;
    QStringList manyExpected{"01", "10"};
    for (int a = 1; a <= 64; ++a) {
        manyPolls << QStringLiteral("poll %1").arg(addressText(a));
        if (a > 1) {
            manyExpected << addressText(a);
        }
    }
    // More polls than the bus carries: they wait their turn in the poll lane, so a sweep step
    // asked after all of them goes second rather than 65th.
    QTest::newRow("poll queue overflow") << manyPolls + QStringList{"step 10"} << manyExpected;
}

void TestBusTime::queueing()
{
    QFETCH(QStringList, asks);
    QFETCH(QStringList, expected);

    SimPorts ports;
    SimBus *bus = ports.addBus(QStringLiteral("SIM"));
    for (int a = 1; a <= 64; ++a) {
        bus->setResponder(a, fixedReply("1A7F7F05"));
    }
    ManualWire wire(bus);
    auto conn = openConnection(QStringLiteral("SIM"));
    bus->clearRequestLog();

    std::vector<QCoro::Task<std::shared_ptr<VokraCommand>>> tasks;
    for (const QString &ask : asks) {
        const QStringList parts = ask.split(QLatin1Char(' '));
        const QString address = parts[1];
        if (parts[0] == QLatin1String("poll")) {
            tasks.push_back(awaitExchange(conn->poll(QStringLiteral("%") + address + QStringLiteral("N\r"), 80)));
        } else if (parts[0] == QLatin1String("user")) {
            tasks.push_back(conn->send(QStringLiteral("#") + address + QStringLiteral("I1\r"), 80));
        } else {
            tasks.push_back(
                conn->send(QStringLiteral("#") + address + QStringLiteral("E2F40\r"), 80, 0, BusPriority::background));
        }
    }
    // One transaction on the wire; no more than one poll waits on the bus itself.
    QCOMPARE(bus->requestCount(), 1);
    QVERIFY(conn->lockForTest().waiterCount(BusPriority::background) <= 1 + size_t(asks.filter("step").size()));

    QVERIFY(wire.runUntil([&] {
        for (auto &t : tasks) {
            if (!t.isReady()) {
                return false;
            }
        }
        return true;
    }));
    QStringList order;
    for (const QByteArray &line : bus->requestLog()) {
        order << QString::fromLatin1(line.mid(1, 2));
    }
    QCOMPARE(order, expected);
    for (auto &t : tasks) {
        QCOMPARE(awaitTask(std::move(t))->status, VokraCmdStatus::success);
    }
    QVERIFY(!conn->lockForTest().isLocked());
    QVERIFY(!conn->pollLaneForTest().isLocked());
}

// A user's transaction asked while a poll's request is half on the line, and again while its
// reply comes in: the poll completes with its own reply, then the user's goes out.
void TestBusTime::pollOnTheWireIsNeverCut()
{
    SimPorts ports;
    SimBus *bus = ports.addBus(QStringLiteral("SIM"));
    bus->setResponder(1, fixedReply("1A7F7F05"));
    bus->setResponder(9, fixedReply(""));
    ManualWire wire(bus);
    auto conn = openConnection(QStringLiteral("SIM"));
    bus->clearRequestLog();

    auto poll = awaitExchange(conn->poll(QStringLiteral("%01N\r"), 80));
    wire.nowNs += 1'200'000; // the turnaround is running
    QCOMPARE(bus->deliverDue(), 0);
    auto first = conn->send(QStringLiteral("#09I1\r"), 80);
    wire.nowNs += 600'000; // part of the reply is through
    QVERIFY(bus->deliverDue() > 0);
    QVERIFY(!poll.isReady());
    auto second = conn->send(QStringLiteral("#09I0\r"), 80);
    QCOMPARE(bus->requestCount(), 1);

    QVERIFY(wire.runUntil([&] { return poll.isReady() && first.isReady() && second.isReady(); }));
    auto polled = awaitTask(std::move(poll));
    QCOMPARE(polled->status, VokraCmdStatus::success);
    QCOMPARE(polled->reply, QStringLiteral("$011A7F7F05"));
    QCOMPARE(bus->requestLog(), (QList<QByteArray>{"%01N", "#09I1", "#09I0"}));
    QCOMPARE(awaitTask(std::move(first))->status, VokraCmdStatus::success);
    QCOMPARE(awaitTask(std::move(second))->status, VokraCmdStatus::success);
}

QTEST_GUILESS_MAIN(TestBusTime)
#include "tst_bus_time.moc"
