// Receiver discovery over simulated buses: port order, remote control, the address sweep,
// publishing, progress, stop and link errors.

#include "protocol/vokra_wireless_system.h"
#include "support/test_support.h"

#include <QtTest>

#include <optional>

using namespace airdeck;

namespace {

// A minimal QAV-8 channel: answers the queries discovery makes once remote control is on.
class MiniChannel : public SimResponder {
public:
    bool remote = false;
    int firmwareFailures = 0; // the first firmware queries go unanswered
    int modelQueries = 0;

    std::optional<QByteArray> respond(const QByteArray &line) override
    {
        if (line.startsWith("#00A")) {
            remote = line.endsWith('1');
            return QByteArray();
        }
        if (!remote || line.size() < 4) {
            return std::nullopt;
        }
        switch (line[3]) {
        case 'A':
            ++modelQueries;
            return QByteArray("8001A10C8B4");
        case 'B':
            if (firmwareFailures > 0) {
                --firmwareFailures;
                return std::nullopt;
            }
            return QByteArray("105 ");
        case 'D':
            return QByteArray("0305");
        case 'E':
            return QByteArray("4A38");
        case 'H':
            return QByteArray("1C0C");
        default:
            return std::nullopt;
        }
    }
};

struct ScanLog {
    QList<int> found;
    QList<VokraScanStatus> progress;
};

QCoro::Task<void> runScan(VokraWirelessSystem &wireless, ScanLog *log)
{
    co_await wireless.startScanChannel([log](const std::shared_ptr<VokraChannel> &c) { log->found << c->intAddress(); },
                                       [log](const VokraScanStatus &s) { log->progress << s; });
}

} // namespace

class TestDiscovery : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { _wireless.emplace(); }
    void cleanup() { _wireless.reset(); }

    void sweepsTheAnsweringPortInReverseOrderAndKeepsIt();
    void unansweredBroadcastRejectsThePort();
    void followUpsMayCompleteInALaterRound();
    void stopDuringTheSweepEndsWithoutFinalRecord();
    void secondStartWhileScanningReturnsAtOnce();
    void remoteControlWithoutPortSendsNothing();
    void linkErrorsBecomeUserErrors();
    void namedPortsFirstAndWhatTheScanMet();

private:
    std::optional<VokraWirelessSystem> _wireless; // a fresh one per test
};

void TestDiscovery::sweepsTheAnsweringPortInReverseOrderAndKeepsIt()
{
    SimPorts ports;
    SimBus *com3 = ports.addBus(QStringLiteral("COM3"));
    SimBus *com5 = ports.addBus(QStringLiteral("COM5"));
    auto ch3 = std::make_shared<MiniChannel>();
    auto ch17 = std::make_shared<MiniChannel>();
    com5->setResponder(3, ch3);
    com5->setResponder(17, ch17);

    ScanLog log;
    awaitTask(runScan(*_wireless, &log), 60000);
    QTRY_COMPARE(log.progress.size(), 65);

    QCOMPARE(com3->requestCount(), 0); // COM5 came first and answered: COM3 is never opened
    QCOMPARE(com5->requestLog().first(), QByteArray("#00A1"));
    QCOMPARE(log.found, (QList<int>{3, 17}));
    QCOMPARE(_wireless->getFoundAddressList(), (QList<int>{3, 17}));
    QCOMPARE(_wireless->getFoundChannelCount(), 2);
    for (int i = 0; i < 64; ++i) {
        QCOMPARE(log.progress[i].portName, QStringLiteral("COM5"));
        QVERIFY(log.progress[i].progress > 0.0 && log.progress[i].progress < 1.0);
        if (i > 0) {
            QVERIFY(log.progress[i].progress > log.progress[i - 1].progress);
        }
    }
    QCOMPARE(log.progress.last().portName, QString());
    QCOMPARE(log.progress.last().progress, 1.0);
    QVERIFY(!_wireless->isScanning());

    auto channel = _wireless->getChannel(17);
    QVERIFY(channel);
    QCOMPARE(channel->model, VokraModel::qav8);
    QCOMPARE(channel->group, 3);
    QCOMPARE(channel->channel, 5);
    QCOMPARE(channel->frequency, 475.0);
    QCOMPARE(channel->maxGroup, 28);
    QVERIFY(!_wireless->getChannel(4));
    QCOMPARE(_wireless->keptConnection()->getName().value_or(QString()), QStringLiteral("COM5"));

    // Clearing closes the port: the channels lose their connection.
    QVERIFY(_wireless->clearScanResult());
    QVERIFY(!_wireless->getChannel(17));
    QVERIFY(!_wireless->clearScanResult());
}

void TestDiscovery::unansweredBroadcastRejectsThePort()
{
    SimPorts ports;
    SimBus *com1 = ports.addBus(QStringLiteral("COM1"));
    SimBus *com2 = ports.addBus(QStringLiteral("COM2"));
    com1->setResponder(5, std::make_shared<MiniChannel>());
    com2->faults().silent = true; // tried first, nobody answers the broadcast
    com2->setResponder(1, std::make_shared<MiniChannel>());
    LogCapture logs;

    ScanLog log;
    awaitTask(runScan(*_wireless, &log), 60000);
    QTRY_VERIFY(!log.progress.isEmpty() && log.progress.last().progress == 1.0);
    QVERIFY(logs.contains(QStringLiteral("setAllRemoteControl : true, Failed!")));
    QCOMPARE(com2->requestLog(), QList<QByteArray>{"#00A1"}); // no address sweep on a rejected port
    QCOMPARE(log.found, QList<int>{5});
    // Progress of the second port tried continues from where the first left off.
    QVERIFY(log.progress.first().progress > 64.0 / 129.0);
}

void TestDiscovery::followUpsMayCompleteInALaterRound()
{
    SimPorts ports;
    SimBus *bus = ports.addBus(QStringLiteral("COM1"));
    auto late = std::make_shared<MiniChannel>();
    late->firmwareFailures = 4; // answers in the fifth round
    auto never = std::make_shared<MiniChannel>();
    never->firmwareFailures = 5; // still missing after five rounds: not published
    bus->setResponder(2, late);
    bus->setResponder(9, never);

    ScanLog log;
    awaitTask(runScan(*_wireless, &log), 60000);
    QTRY_VERIFY(!log.progress.isEmpty() && log.progress.last().progress == 1.0);
    QCOMPARE(log.found, QList<int>{2});
    QCOMPARE(bus->requestLog().count("%09B"), 5);
    QVERIFY(_wireless->keptConnection()); // the port still counts as the receivers' port
}

void TestDiscovery::stopDuringTheSweepEndsWithoutFinalRecord()
{
    SimPorts ports;
    SimBus *bus = ports.addBus(QStringLiteral("COM1"));
    bus->setResponder(1, std::make_shared<MiniChannel>());
    bus->setResponder(40, std::make_shared<MiniChannel>());

    ScanLog log;
    auto scan = runScan(*_wireless, &log);
    QTRY_VERIFY(log.progress.size() >= 3);
    _wireless->stopScanChannel();
    QVERIFY(!_wireless->isScanning());
    const int seen = int(log.progress.size());
    awaitTask(std::move(scan), 30000);
    spinFor(100);
    QVERIFY(log.progress.size() <= seen + 1); // at most the record of the step in flight
    for (const auto &p : log.progress) {
        QVERIFY(p.progress < 1.0);
    }
    QCOMPARE(log.found, QList<int>{1});
    QVERIFY(!bus->requestLog().contains("%40A"));
    QVERIFY(_wireless->keptConnection()); // an address had answered: the port is kept
}

void TestDiscovery::secondStartWhileScanningReturnsAtOnce()
{
    SimPorts ports;
    SimBus *bus = ports.addBus(QStringLiteral("COM1"));
    bus->setResponder(1, std::make_shared<MiniChannel>());

    ScanLog first;
    ScanLog second;
    auto scan = runScan(*_wireless, &first);
    QVERIFY(_wireless->isScanning());
    auto again = runScan(*_wireless, &second);
    QVERIFY(again.isReady());
    awaitTask(std::move(scan), 60000);
    QTRY_VERIFY(!first.progress.isEmpty() && first.progress.last().progress == 1.0);
    QCOMPARE(second.progress.size(), 0);
    QCOMPARE(bus->requestLog().count("#00A1"), 1);
}

void TestDiscovery::remoteControlWithoutPortSendsNothing()
{
    SimPorts ports;
    SimBus *bus = ports.addBus(QStringLiteral("COM1"));
    LogCapture logs;
    awaitTask(_wireless->setAllRemoteControl(false));
    QCOMPARE(bus->requestCount(), 0);
    QVERIFY(logs.contains(QStringLiteral("setAllRemoteControl")));

    bus->setResponder(1, std::make_shared<MiniChannel>());
    ScanLog log;
    awaitTask(runScan(*_wireless, &log), 60000);
    bus->clearRequestLog();
    awaitTask(_wireless->setAllRemoteControl(false));
    awaitTask(_wireless->setAllRemoteControl(true));
    QCOMPARE(bus->requestLog(), (QList<QByteArray>{"#00A0", "#00A1"}));
}

void TestDiscovery::linkErrorsBecomeUserErrors()
{
    SimPorts ports;
    SimBus *bus = ports.addBus(QStringLiteral("COM7"));
    bus->setResponder(4, std::make_shared<MiniChannel>());
    // Any number of listeners hear every link error.
    QList<VokraError> errors;
    QList<VokraError> alsoHeard;
    QObject listeners;
    connect(&*_wireless, &VokraWirelessSystem::linkError, &listeners, [&errors](const VokraError &e) { errors << e; });
    connect(&*_wireless, &VokraWirelessSystem::linkError, &listeners,
            [&alsoHeard](const VokraError &e) { alsoHeard << e; });

    ScanLog log;
    awaitTask(runScan(*_wireless, &log), 60000);
    bus->unplug();
    QTRY_COMPARE(errors.size(), 1);
    QCOMPARE(errors[0].code, 1);
    QCOMPARE(errors[0].message, QStringLiteral("COM7"));
    QCOMPARE(alsoHeard.size(), 1);

    // Without a kept port (the adapter is pulled while its addresses are swept), a link error is
    // the generic serial failure.
    _wireless->clearScanResult();
    bus->plugIn();
    // The listeners of the first scan stay registered: progress keeps arriving in `log`.
    const auto before = log.progress.size();
    ScanLog ignored;
    auto scan = runScan(*_wireless, &ignored);
    QTRY_VERIFY(log.progress.size() >= before + 2);
    QCOMPARE(ignored.progress.size(), 0);
    QVERIFY(!_wireless->keptConnection());
    bus->unplug();
    QTRY_COMPARE(errors.size(), 2);
    QCOMPARE(errors[1].code, 1);
    QCOMPARE(errors[1].message, QStringLiteral("USB <--> Serial"));
    QCOMPARE(alsoHeard.size(), 2);
    _wireless->stopScanChannel();
    awaitTask(std::move(scan), 30000);
}

QTEST_GUILESS_MAIN(TestDiscovery)
// Ports the system does not list (named by --port or the settings) are tried first; a scan keeps
// the ports it could not open, with the reason, and counts the addresses that answered the
// model query but none of the status queries.
void TestDiscovery::namedPortsFirstAndWhatTheScanMet()
{
    SimPorts ports;
    SimBus *com1 = ports.addBus(QStringLiteral("COM1"));
    SimBus *com2 = ports.addBus(QStringLiteral("COM2"));
    com1->setResponder(5, std::make_shared<MiniChannel>());
    auto unreadable = std::make_shared<MiniChannel>();
    unreadable->firmwareFailures = 1000;
    com1->setResponder(7, unreadable);
    com2->setResponder(1, std::make_shared<MiniChannel>());
    const QString missing = QStringLiteral("/dev/ttyAirdeckMissing");
    _wireless->setExtraPorts({missing, QStringLiteral("COM1")});
    QCOMPARE(_wireless->portsForScan(), (QStringList{missing, QStringLiteral("COM1"), QStringLiteral("COM2")}));

    ScanLog log;
    awaitTask(runScan(*_wireless, &log), 60000);
    QTRY_VERIFY(!log.progress.isEmpty() && log.progress.last().progress == 1.0);
    QCOMPARE(log.found, QList<int>{5});
    QVERIFY(com2->requestLog().isEmpty()); // the named port answered first
    const QList<VokraPortFailure> failures = _wireless->lastScanPortFailures();
    QCOMPARE(failures.size(), 1);
    QCOMPARE(failures.first().port, missing);
    QVERIFY2(failures.first().reason.contains(missing), qPrintable(failures.first().reason));
    QCOMPARE(_wireless->lastScanUnreadableCount(), 1);
    QVERIFY(_wireless->isExtraPort(missing));
}

#include "tst_discovery.moc"
