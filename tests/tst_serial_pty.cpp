// End to end through the real serial transport (libserialport and either of its readers) against
// airdeck-sim serving a simulated bus on a pseudo-terminal.

#include "link/serial_port.h"
#include "link/vokra_connect_serial.h"
#include "support/pty_support.h"
#include "support/test_support.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstring>

using namespace airdeck;

namespace {

// Generous: the simulator answers at once, but a loaded machine or a sanitizer slows it down.
constexpr int kReplyTimeoutMs = 2000;

struct ErrorLog {
    QList<SerialPortError> errors;
    VokraConnectSerial::ErrorCallback callback()
    {
        return [this](const SerialPortError &e) { errors << e; };
    }
};

// How many descriptors of this process refer to the file at path.
int openDescriptorsOf(const QString &path)
{
    const QString target = QFileInfo(path).canonicalFilePath();
    int count = 0;
    const QFileInfoList fds = QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &fd : fds) {
        if (fd.symLinkTarget() == target) {
            ++count;
        }
    }
    return count;
}

} // namespace

Q_DECLARE_METATYPE(LibSerialPortReader)

class TestSerialPty : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase_data();
    void init();
    void cleanup();

    void transactionsOverThePty();
    void replyInSeveralChunks();
    void replyStartingAfterAStrayLineInOneRead();
    void readerKeepsChunkOrder();
    void eventLoopReaderRunsNoThread();
    void unplugReachesTheErrorCallbackAndStopsTheReader();
    void unplugAfterATime();
    void missingPortFailsCleanly_data();
    void missingPortFailsCleanly();
    void openOnAnOpenConnectionClosesTheFirstPort();
    void closeTwiceIsHarmless();
    void resumedWaiterMaySendAndEndTheConnection();
    void simulatorServesAScenarioFile();
    void simulatorRefusesBadOptions_data();
    void simulatorRefusesBadOptions();

private:
    std::shared_ptr<VokraConnectSerial> openOn(const QString &path, ErrorLog *errors = nullptr)
    {
        auto conn = std::make_shared<VokraConnectSerial>();
        const bool ok = awaitTask(conn->open(path, errors ? errors->callback() : VokraConnectSerial::ErrorCallback{}));
        if (!ok) {
            return nullptr;
        }
        return conn;
    }
};

// Every case runs with both readers of the real ports: the event loop watching the port, and the
// reader thread that platforms without a port descriptor use.
void TestSerialPty::initTestCase_data()
{
    QTest::addColumn<LibSerialPortReader>("reader");
    QTest::newRow("event-loop reader") << LibSerialPortReader::eventLoop;
    QTest::newRow("reader thread") << LibSerialPortReader::thread;
}

void TestSerialPty::init()
{
    QFETCH_GLOBAL(LibSerialPortReader, reader);
    SerialPorts::setBackends({makeLibSerialPortBackend(reader)});
    if (!ptyShimActive()) {
        if (qEnvironmentVariableIsSet("AIRDECK_PTY_SHIM")) {
            QFAIL("AIRDECK_PTY_SHIM is set but the shim could not be preloaded");
        }
        QSKIP("pseudo-terminal cases need AIRDECK_PTY_SHIM (run through ctest)");
    }
    if (PtySimulator::program().isEmpty()) {
        QSKIP("AIRDECK_SIM_BIN is not set (run through ctest)");
    }
}

void TestSerialPty::cleanup()
{
    SerialPorts::resetToDefault();
}

void TestSerialPty::transactionsOverThePty()
{
    PtySimulator sim;
    QString error;
    QVERIFY2(sim.start({"--echo-addresses", "1,2", "--echo-data", "7A3F"}, &error), qPrintable(error));

    ErrorLog errors;
    auto conn = openOn(sim.path(), &errors);
    QVERIFY(conn);
    QVERIFY(conn->isOpened());
    QCOMPARE(conn->getName().value_or(QString()), sim.path());

    // Many transactions in a row, alternating addresses: each gets its own reply.
    for (int i = 0; i < 40; ++i) {
        const QString address = i % 2 ? QStringLiteral("02") : QStringLiteral("01");
        auto command = awaitTask(conn->send(QStringLiteral("%") + address + QStringLiteral("A\r"), kReplyTimeoutMs));
        QCOMPARE(command->status, VokraCmdStatus::success);
        QCOMPARE(command->reply, QStringLiteral("$") + address + QStringLiteral("7A3F"));
        QCOMPARE(command->seqId, qint64(i));
    }

    // Nobody at address 03.
    auto silent = awaitTask(conn->send(QStringLiteral("%03A\r"), 200));
    QCOMPARE(silent->status, VokraCmdStatus::timeout);

    // Not awaited: success right after the write.
    auto noWait = awaitTask(conn->send(QStringLiteral("#01O\r"), -1));
    QCOMPARE(noWait->status, VokraCmdStatus::success);
    QCOMPARE(noWait->reply, QString());

    // The bus still works after a timeout and a dropped late reply.
    auto after = awaitTask(conn->send(QStringLiteral("%01B\r"), kReplyTimeoutMs));
    QCOMPARE(after->status, VokraCmdStatus::success);
    QCOMPARE(after->reply, QStringLiteral("$017A3F"));

    QVERIFY(errors.errors.isEmpty());
    conn->close();
}

void TestSerialPty::replyInSeveralChunks()
{
    PtySimulator sim;
    QString error;
    QVERIFY2(sim.start({"--echo-addresses", "1", "--echo-data", "0123456789", "--chunks", "4", "--chunk-gap", "20",
                        "--noise", "zz"},
                       &error),
             qPrintable(error));

    auto conn = openOn(sim.path());
    QVERIFY(conn);
    LogCapture log;
    auto command = awaitTask(conn->send(QStringLiteral("%01A\r"), kReplyTimeoutMs));
    QCOMPARE(command->status, VokraCmdStatus::success);
    QCOMPARE(command->reply, QStringLiteral("$010123456789")); // noise and CR removed
    // The pieces travelled as separate reads.
    QVERIFY2(log.count(QStringLiteral("[received]")) >= 2, "the reply arrived in one read");
    conn->close();
}

// A stray line from address 64 ends the first read and the awaited reply starts in it; the rest
// of the reply comes in the next read.
void TestSerialPty::replyStartingAfterAStrayLineInOneRead()
{
    PtySimulator sim;
    QString error;
    QVERIFY2(sim.start({"--echo-addresses", "1", "--noise", "$641\r", "--chunks", "2", "--chunk-gap", "20"}, &error),
             qPrintable(error));
    auto conn = openOn(sim.path());
    QVERIFY(conn);
    for (int i = 0; i < 3; ++i) {
        auto command = awaitTask(conn->send(QStringLiteral("%01A\r"), kReplyTimeoutMs));
        QCOMPARE(command->status, VokraCmdStatus::success);
        QCOMPARE(command->reply, QStringLiteral("$01OK"));
    }
    conn->close();
}

// The reader delivers chunks in read order: many replies in pieces add up to the exact stream.
void TestSerialPty::readerKeepsChunkOrder()
{
    PtySimulator sim;
    QString error;
    const QByteArray data = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    QVERIFY2(sim.start({"--echo-addresses", "7", "--echo-data", QString::fromLatin1(data), "--chunks", "6",
                        "--chunk-gap", "1"},
                       &error),
             qPrintable(error));

    QString description;
    std::unique_ptr<SerialPortLink> link = SerialPorts::open(sim.path(), &description, &error);
    QVERIFY2(link, qPrintable(error));
    QObject context;
    QList<QByteArray> chunks;
    QList<SerialPortError> errors;
    link->startReader(
        &context, [&](QByteArrayView chunk) { chunks << chunk.toByteArray(); },
        [&](const SerialPortError &e) { errors << e; });

    auto received = [&] {
        QByteArray all;
        for (const QByteArray &c : chunks) {
            all += c;
        }
        return all;
    };
    // One request at a time, as on the bus: each reply comes in pieces a millisecond apart.
    constexpr int kRequests = 30;
    QByteArray expected;
    for (int i = 0; i < kRequests; ++i) {
        QVERIFY(link->write(QByteArrayLiteral("%07A\r"), &error));
        expected += "$07" + data + '\r';
        // Wait without sleeping between event batches (QTRY sleeps, which lets the pieces of a
        // reply pile up into one read): each chunk is handled as soon as it arrives.
        QDeadlineTimer deadline(10000);
        while (received().size() < expected.size() && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        QVERIFY(received().size() >= expected.size());
    }
    QCOMPARE(received(), expected);
    QVERIFY(chunks.size() > kRequests); // replies came in pieces
    QVERIFY(errors.isEmpty());
    link->close();
    link->close();
}

// The event-loop reader reads on the thread that handles the chunks; the other one has a thread
// of its own while the port is open.
void TestSerialPty::eventLoopReaderRunsNoThread()
{
    QFETCH_GLOBAL(LibSerialPortReader, reader);
    PtySimulator sim;
    QString error;
    QVERIFY2(sim.start({"--echo-addresses", "1"}, &error), qPrintable(error));
    auto threads = [] {
        return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
    };
    const qsizetype before = threads();
    auto conn = openOn(sim.path());
    QVERIFY(conn);
    auto command = awaitTask(conn->send(QStringLiteral("%01A\r"), kReplyTimeoutMs));
    QCOMPARE(command->status, VokraCmdStatus::success);
    QCOMPARE(threads(), before + (reader == LibSerialPortReader::thread ? 1 : 0));
    conn->close();
    QCOMPARE(threads(), before);
}

void TestSerialPty::unplugReachesTheErrorCallbackAndStopsTheReader()
{
    PtySimulator sim;
    QString error;
    QVERIFY2(sim.start({"--echo-addresses", "1"}, &error), qPrintable(error));

    ErrorLog errors;
    auto conn = openOn(sim.path(), &errors);
    QVERIFY(conn);
    auto before = awaitTask(conn->send(QStringLiteral("%01A\r"), kReplyTimeoutMs));
    QCOMPARE(before->status, VokraCmdStatus::success);

    ::kill(static_cast<pid_t>(sim.process().processId()), SIGUSR1); // the simulator closes its terminal
    QTRY_COMPARE_WITH_TIMEOUT(errors.errors.size(), 1, 15000);
    // libserialport's own message for the hang-up.
    QCOMPARE(errors.errors.first().message, QString::fromLocal8Bit(std::strerror(EIO)));
    QVERIFY(errors.errors.first().code != 0);

    // The reader ended after its one error: nothing more arrives.
    spinFor(300);
    QCOMPARE(errors.errors.size(), 1);

    // The port stays formally open; a request now fails without hanging.
    QVERIFY(conn->isOpened());
    auto after = awaitTask(conn->send(QStringLiteral("%01A\r"), 200), 10000);
    QVERIFY(after->status == VokraCmdStatus::timeout || after->status == VokraCmdStatus::unknown);

    conn->close();
    QVERIFY(!conn->isOpened());
}

// --unplug-after closes the terminal by itself: its device node goes away.
void TestSerialPty::unplugAfterATime()
{
    PtySimulator sim;
    QString error;
    QVERIFY2(sim.start({"--unplug-after", "200"}, &error), qPrintable(error));
    QByteArray err;
    QTRY_VERIFY_WITH_TIMEOUT((err += sim.process().readAllStandardError()).contains("unplugged"), 15000);
    QVERIFY(!QFileInfo::exists(sim.path()));            // the pseudo-terminal is gone
    QCOMPARE(sim.process().state(), QProcess::Running); // it goes on until stopped
}

void TestSerialPty::missingPortFailsCleanly_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("pty that does not exist") << QStringLiteral("/dev/pts/987654");
    QTest::newRow("device that does not exist") << QStringLiteral("/dev/ttyAirdeckMissing");
    QTest::newRow("not a device path") << QStringLiteral("COM3");
}

void TestSerialPty::missingPortFailsCleanly()
{
    QFETCH(QString, name);
    LogCapture log;
    auto conn = std::make_shared<VokraConnectSerial>();
    QVERIFY(!awaitTask(conn->open(name, {})));
    QVERIFY(!conn->isOpened());
    QVERIFY(!conn->getName().has_value());
    QVERIFY(log.contains(QStringLiteral("[open] Serial port error: ")));

    // A request on the closed connection is not written: status unknown, at once.
    auto command = awaitTask(conn->send(QStringLiteral("%01A\r"), 80));
    QCOMPARE(command->status, VokraCmdStatus::unknown);
}

void TestSerialPty::openOnAnOpenConnectionClosesTheFirstPort()
{
    PtySimulator first;
    PtySimulator second;
    QString error;
    QVERIFY2(first.start({"--echo-addresses", "1", "--echo-data", "FIRST"}, &error), qPrintable(error));
    QVERIFY2(second.start({"--echo-addresses", "1", "--echo-data", "SECOND"}, &error), qPrintable(error));

    ErrorLog errors;
    auto conn = openOn(first.path(), &errors);
    QVERIFY(conn);
    QCOMPARE(openDescriptorsOf(first.path()), 1);
    auto one = awaitTask(conn->send(QStringLiteral("%01A\r"), kReplyTimeoutMs));
    QCOMPARE(one->reply, QStringLiteral("$01FIRST"));

    LogCapture log;
    QVERIFY(awaitTask(conn->open(second.path(), errors.callback())));
    QVERIFY(log.contains(QStringLiteral("[close] ") + first.path()));
    QCOMPARE(openDescriptorsOf(first.path()), 0);
    QCOMPARE(openDescriptorsOf(second.path()), 1);
    QCOMPARE(conn->getName().value_or(QString()), second.path());

    auto two = awaitTask(conn->send(QStringLiteral("%01A\r"), kReplyTimeoutMs));
    QCOMPARE(two->status, VokraCmdStatus::success);
    QCOMPARE(two->reply, QStringLiteral("$01SECOND"));

    // The first simulator going away no longer concerns this connection.
    first.stop();
    spinFor(300);
    QVERIFY(errors.errors.isEmpty());

    // Opening the port that is already open gives one descriptor, not two.
    QVERIFY(awaitTask(conn->open(second.path(), errors.callback())));
    QCOMPARE(openDescriptorsOf(second.path()), 1);
    conn->close();
    QCOMPARE(openDescriptorsOf(second.path()), 0);
}

void TestSerialPty::closeTwiceIsHarmless()
{
    PtySimulator sim;
    QString error;
    QVERIFY2(sim.start({"--echo-addresses", "1"}, &error), qPrintable(error));
    auto conn = openOn(sim.path());
    QVERIFY(conn);

    LogCapture log;
    conn->close();
    conn->close();
    QCOMPARE(log.count(QStringLiteral("[close]")), 1);
    QVERIFY(!conn->isOpened());
    QVERIFY(!conn->getName().has_value());
    QCOMPARE(openDescriptorsOf(sim.path()), 0);

    auto command = awaitTask(conn->send(QStringLiteral("%01A\r"), 80));
    QCOMPARE(command->status, VokraCmdStatus::unknown);

    // And it can be opened again.
    QVERIFY(awaitTask(conn->open(sim.path(), {})));
    auto again = awaitTask(conn->send(QStringLiteral("%01A\r"), kReplyTimeoutMs));
    QCOMPARE(again->status, VokraCmdStatus::success);
}

// The coroutine waiting for a reply resumes once the read that completed it has been handled: it
// may send again at once, and it may close the port and drop the last reference to the connection
// while the reader's delivery is still below it on the stack.
void TestSerialPty::resumedWaiterMaySendAndEndTheConnection()
{
    PtySimulator sim;
    QString error;
    QVERIFY2(sim.start({"--echo-addresses", "1", "--echo-data", "7A3F"}, &error), qPrintable(error));
    auto conn = openOn(sim.path());
    QVERIFY(conn);
    const std::weak_ptr<VokraConnectSerial> watched = conn;

    auto run = [](std::shared_ptr<VokraConnectSerial> c) -> QCoro::Task<QStringList> {
        QStringList replies;
        const std::shared_ptr<VokraCommand> first = co_await c->send(QStringLiteral("%01A\r"), kReplyTimeoutMs);
        replies << statusText(first->status) + QLatin1Char(' ') + first->reply;
        const std::shared_ptr<VokraCommand> second = co_await c->send(QStringLiteral("%01B\r"), kReplyTimeoutMs);
        replies << statusText(second->status) + QLatin1Char(' ') + second->reply;
        c->close();
        c.reset();
        co_return replies;
    };
    auto task = run(std::move(conn));
    const QStringList replies = awaitTask(std::move(task));
    QCOMPARE(replies, (QStringList{QStringLiteral("success $017A3F"), QStringLiteral("success $017A3F")}));
    QVERIFY(watched.expired());
    spinFor(20); // the reader's leftovers go through the event loop
    QCOMPARE(openDescriptorsOf(sim.path()), 0);
}

// The receivers of a scenario file, reached through the real transport: they answer once remote
// control was switched on, as the receivers do.
void TestSerialPty::simulatorServesAScenarioFile()
{
    PtySimulator sim;
    QString error;
    QVERIFY2(sim.start({"--scenario", QStringLiteral(AIRDECK_SOURCE_DIR "/src/sim/scenarios/demo.json")}, &error),
             qPrintable(error));
    auto conn = openOn(sim.path());
    QVERIFY(conn);
    auto before = awaitTask(conn->send(QStringLiteral("%01A\r"), 200));
    QCOMPARE(before->status, VokraCmdStatus::timeout);
    auto remoteOn = awaitTask(conn->send(QStringLiteral("#00A1\r"), kReplyTimeoutMs));
    QCOMPARE(remoteOn->status, VokraCmdStatus::success);
    auto model = awaitTask(conn->send(QStringLiteral("%01A\r"), kReplyTimeoutMs));
    QCOMPARE(model->status, VokraCmdStatus::success);
    QVERIFY2(model->reply.startsWith(QStringLiteral("$01")) && model->reply.size() > 3, qPrintable(model->reply));
    conn->close();

    // A malformed scenario is refused with the reason.
    QTemporaryFile bad;
    QVERIFY(bad.open());
    bad.write("{\"receivers\": [");
    bad.close();
    PtySimulator refused;
    QVERIFY(!refused.start({"--scenario", bad.fileName()}, &error));
    QVERIFY2(error.contains(bad.fileName()), qPrintable(error));
}

void TestSerialPty::simulatorRefusesBadOptions_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::newRow("no --pty") << QStringList{"--echo-addresses", "1"} << "--pty";
    QTest::newRow("address out of range") << QStringList{"--pty", "--echo-addresses", "1,65"} << "65";
    QTest::newRow("negative delay") << QStringList{"--pty", "--delay", "-3"} << "--delay";
    QTest::newRow("zero chunks") << QStringList{"--pty", "--chunks", "0"} << "--chunks";
    QTest::newRow("demo and scenario") << QStringList{"--pty", "--demo", "--scenario", "x.json"} << "exclude";
    QTest::newRow("unknown option") << QStringList{"--pty", "--bogus"} << "bogus";
}

void TestSerialPty::simulatorRefusesBadOptions()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    QProcess process;
    process.start(PtySimulator::program(), args);
    QVERIFY(process.waitForFinished(15000));
    QCOMPARE(process.exitCode(), 2);
    QVERIFY(process.readAllStandardOutput().isEmpty()); // no terminal was opened
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());
    QVERIFY2(err.contains(message), qPrintable(err));
}

int main(int argc, char *argv[])
{
    preloadPtyShim(argv); // executes this program again with the shim when it is missing
    QCoreApplication app(argc, argv);
    TestSerialPty test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_serial_pty.moc"
