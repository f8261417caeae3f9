// The port list offered to discovery: which ports are left out and the order they are tried in.

#include "link/serial_port.h"
#include "link/vokra_connect_serial.h"
#include "support/test_support.h"

#include <QtTest>

using namespace airdeck;

namespace {

// A kind of port that lists given names and opens nothing.
class FakeBackend : public SerialPortBackend {
public:
    // Lists the given names in the given order, which stands for the library's order.
    explicit FakeBackend(QStringList names) : _names(std::move(names)) {}
    QStringList listPorts() override { return _names; }
    // Only the listed names are served, so opening "COM4" below finds no kind that serves it.
    bool serves(const QString &name) override { return _names.contains(name); }
    // Every open fails and reports "Permission denied", the text the log check expects.
    std::unique_ptr<SerialPortLink> open(const QString &, QString *, QString *errorMessage) override
    {
        if (errorMessage) {
            *errorMessage = QStringLiteral("Permission denied");
        }
        return nullptr;
    }

private:
    QStringList _names;
};

} // namespace

class TestSerialPorts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Puts the default kinds back after each case, so a fake list does not carry into the next
    // case.
    void cleanup() { SerialPorts::resetToDefault(); }

    void portList_data();
    void portList();
    void kindsAreListedInTheOrderTheyWereAdded();
    void openFailureOfAListedPortLeavesTheConnectionClosed();
};

// A name is dropped when "Bluetooth" (case-sensitive) starts at its second character or later. The
// names left are tried in reverse order. For example {"COM1", "COM9-Bluetooth", "COM2"} gives
// {"COM1", "COM2"} and the try order {"COM2", "COM1"}.
void TestSerialPorts::portList_data()
{
    QTest::addColumn<QStringList>("library");     // names in the library's order
    QTest::addColumn<QStringList>("available");   // getAvailableSerialPorts
    QTest::addColumn<QStringList>("connectable"); // getConnectableAddress: the try order

    QTest::newRow("no ports") << QStringList{} << QStringList{} << QStringList{};
    QTest::newRow("one port") << QStringList{"COM3"} << QStringList{"COM3"} << QStringList{"COM3"};
    QTest::newRow("three ports are tried last first")
        << QStringList{"COM3", "COM4", "COM7"} << QStringList{"COM3", "COM4", "COM7"}
        << QStringList{"COM7", "COM4", "COM3"};
    QTest::newRow("Bluetooth inside the name is left out")
        << QStringList{"/dev/cu.Bluetooth-Incoming-Port", "/dev/ttyUSB0"} << QStringList{"/dev/ttyUSB0"}
        << QStringList{"/dev/ttyUSB0"};
    QTest::newRow("Bluetooth at the start is kept")
        << QStringList{"Bluetooth-Serial", "COM1"} << QStringList{"Bluetooth-Serial", "COM1"}
        << QStringList{"COM1", "Bluetooth-Serial"};
    QTest::newRow("Bluetooth from the second character on is left out")
        << QStringList{"XBluetooth", "COM1", "COM2"} << QStringList{"COM1", "COM2"} << QStringList{"COM2", "COM1"};
    QTest::newRow("the word is matched with its case")
        << QStringList{"/dev/bluetooth0", "/dev/BLUETOOTH1"} << QStringList{"/dev/bluetooth0", "/dev/BLUETOOTH1"}
        << QStringList{"/dev/BLUETOOTH1", "/dev/bluetooth0"};
    QTest::newRow("two left after filtering are reversed")
        << QStringList{"COM1", "COM9-Bluetooth", "COM2"} << QStringList{"COM1", "COM2"} << QStringList{"COM2", "COM1"};
}

void TestSerialPorts::portList()
{
    QFETCH(QStringList, library);
    QFETCH(QStringList, available);
    QFETCH(QStringList, connectable);

    // setBackends replaces every kind, so only this fake's names are listed.
    SerialPorts::setBackends({std::make_shared<FakeBackend>(library)});
    QCOMPARE(VokraConnectSerial::getAvailableSerialPorts(), available);
    VokraConnectSerial conn;
    QCOMPARE(conn.getConnectableAddress(), connectable);
}

// A simulated kind added after the real ports is listed after them, so it is tried first.
void TestSerialPorts::kindsAreListedInTheOrderTheyWereAdded()
{
    SerialPorts::setBackends({std::make_shared<FakeBackend>(QStringList{"/dev/ttyS0", "/dev/ttyUSB0"})});
    // addBackend appends after the kinds already set. The combined list therefore ends with
    // "DEMO", and reversing it puts "DEMO" first in the try order.
    SerialPorts::addBackend(std::make_shared<FakeBackend>(QStringList{"DEMO"}));
    QCOMPARE(SerialPorts::listPorts(), (QStringList{"/dev/ttyS0", "/dev/ttyUSB0", "DEMO"}));
    VokraConnectSerial conn;
    QCOMPARE(conn.getConnectableAddress(), (QStringList{"DEMO", "/dev/ttyUSB0", "/dev/ttyS0"}));
}

void TestSerialPorts::openFailureOfAListedPortLeavesTheConnectionClosed()
{
    SerialPorts::setBackends({std::make_shared<FakeBackend>(QStringList{"COM3"})});
    LogCapture log;
    auto conn = std::make_shared<VokraConnectSerial>();
    // The port is listed, but opening it fails. The connection must not count as opened or keep a
    // name, and the backend's error text must reach the log.
    QVERIFY(!awaitTask(conn->open(QStringLiteral("COM3"), {})));
    QVERIFY(!conn->isOpened());
    QVERIFY(!conn->getName().has_value());
    QVERIFY(log.contains(QStringLiteral("[open] Serial port error: Permission denied")));
    // A name no kind serves.
    QVERIFY(!awaitTask(conn->open(QStringLiteral("COM4"), {})));
    QVERIFY(!conn->isOpened());
}

QTEST_GUILESS_MAIN(TestSerialPorts)
#include "tst_serial_ports.moc"
