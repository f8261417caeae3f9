// airdeck-cli as a user runs it: exit status, stdout, stderr, JSON output.

#include "support/cli_runner.h"
#include "support/pty_support.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

namespace {

using Run = CliRun;

// The environment of a user's shell; with the shim when the command opens a pseudo-terminal.
Run runCliInShell(const QStringList &args, bool withShim = false)
{
    return runCliProcess(args, ptyChildEnvironment(withShim), 60000);
}

} // namespace

class TestCli : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void help();
    void usageErrors_data();
    void usageErrors();
    void portsInDemoMode();
    void sendToTheDemoBus();
    void sendOverAPseudoTerminal();
    void sendThatGetsNoReply();
    void sendOnAMissingPort();
    void scanOverAPseudoTerminal();
};

void TestCli::initTestCase()
{
    if (qEnvironmentVariable("AIRDECK_CLI_BIN").isEmpty()) {
        QSKIP("AIRDECK_CLI_BIN is not set (run through ctest)");
    }
}

void TestCli::help()
{
    const Run general = runCliInShell({"--help"});
    QCOMPARE(general.exitCode, 0);
    QVERIFY(general.out.contains("ports"));
    QVERIFY(general.out.contains("send"));
    QVERIFY(general.err.isEmpty());

    const Run send = runCliInShell({"send", "--help"});
    QCOMPARE(send.exitCode, 0);
    QVERIFY(send.out.contains("--timeout"));
    QCOMPARE(runCliInShell({"help", "send"}).out, send.out);
}

void TestCli::usageErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message"); // a part of the one line on stderr

    QTest::newRow("no command") << QStringList{} << "no command given";
    QTest::newRow("unknown command") << QStringList{"frobnicate"} << "unknown command 'frobnicate'";
    QTest::newRow("unknown global option") << QStringList{"--colour", "ports"} << "colour";
    QTest::newRow("unknown command option") << QStringList{"send", "--speed", "9", "%01A"} << "speed";
    QTest::newRow("ports with an argument") << QStringList{"ports", "extra"} << "unexpected argument 'extra'";
    QTest::newRow("send without a request") << QStringList{"--port", "DEMO", "--demo", "send"} << "request line";
    QTest::newRow("send with two requests") << QStringList{"--demo", "send", "%01A", "%02A"} << "exactly one";
    QTest::newRow("send with a malformed request") << QStringList{"--demo", "send", "01A"} << "not a request line";
    QTest::newRow("send with a letter address") << QStringList{"--demo", "send", "%0xA"} << "not a request line";
    QTest::newRow("send with a bad timeout")
        << QStringList{"--demo", "send", "%01A", "--timeout", "soon"} << "--timeout";
    QTest::newRow("send with a negative timeout")
        << QStringList{"--demo", "send", "--timeout=-5", "%01A"} << "--timeout";
    QTest::newRow("send without a port") << QStringList{"send", "%01A"} << "no port given";
    QTest::newRow("port option without its value") << QStringList{"ports", "--port"} << "port";
}

void TestCli::usageErrors()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    const Run run = runCliInShell(QStringList{"--json"} + args);
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.out.isEmpty(), run.out.constData()); // no document on a usage error
    QCOMPARE(run.errLines().size(), 1);
    QVERIFY2(run.errLines().first().contains(message), run.err.constData());
}

void TestCli::portsInDemoMode()
{
    const Run text = runCliInShell({"--demo", "ports"});
    QCOMPARE(text.exitCode, 0);
    const QStringList lines = QString::fromUtf8(text.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The simulated port is listed after the real ones, so discovery tries it first.
    QVERIFY(!lines.isEmpty());
    QCOMPARE(lines.first(), QStringLiteral("DEMO"));

    const Run json = runCliInShell({"ports", "--json", "--demo"});
    QCOMPARE(json.exitCode, 0);
    const QJsonArray ports = json.json().value(QStringLiteral("ports")).toArray();
    QCOMPARE(ports.size(), lines.size());
    QCOMPARE(ports.first().toString(), QStringLiteral("DEMO"));

    const Run plain = runCliInShell({"ports", "--json"});
    QCOMPARE(plain.exitCode, 0);
    QVERIFY(!plain.json().value(QStringLiteral("ports")).toArray().contains(QStringLiteral("DEMO")));
}

// The demo bus answers what its installation holds; whatever it does, the outcome, the JSON
// document and the exit status agree.
void TestCli::sendToTheDemoBus()
{
    const Run run = runCliInShell({"--demo", "--json", "send", "#00A1", "--timeout", "350"});
    QVERIFY(run.exitCode == 0 || run.exitCode == 1);
    const QJsonObject doc = run.json();
    QCOMPARE(doc.value(QStringLiteral("port")).toString(), QStringLiteral("DEMO"));
    QCOMPARE(doc.value(QStringLiteral("request")).toString(), QStringLiteral("#00A1"));
    QCOMPARE(doc.value(QStringLiteral("requestHex")).toString(), QStringLiteral("23 30 30 41 31 0d"));
    const QString status = doc.value(QStringLiteral("status")).toString();
    QCOMPARE(run.exitCode == 0, status == QStringLiteral("success"));
    QCOMPARE(run.errLines().size(), run.exitCode == 0 ? 0 : 1);
}

void TestCli::sendOverAPseudoTerminal()
{
    if (PtySimulator::program().isEmpty() || qEnvironmentVariable("AIRDECK_PTY_SHIM").isEmpty()) {
        QSKIP("needs AIRDECK_SIM_BIN and AIRDECK_PTY_SHIM (run through ctest)");
    }
    PtySimulator sim;
    QString error;
    QVERIFY2(sim.start({"--echo-addresses", "1", "--echo-data", "7A3F"}, &error), qPrintable(error));

    const Run text = runCliInShell({"--port", sim.path(), "send", "%01A", "--timeout", "2000"}, true);
    QCOMPARE(text.exitCode, 0);
    QVERIFY2(text.err.isEmpty(), text.err.constData());
    QVERIFY(text.out.contains("status:      success"));
    QVERIFY(text.out.contains("reply:       $017A3F"));
    QVERIFY(text.out.contains("request hex: 25 30 31 41 0d"));
    QVERIFY(text.out.contains("reply hex:   24 30 31 37 41 33 46"));

    const Run json = runCliInShell({"send", "%01A", "--port", sim.path(), "--json", "--timeout", "2000"}, true);
    QCOMPARE(json.exitCode, 0);
    const QJsonObject doc = json.json();
    QCOMPARE(doc.value(QStringLiteral("status")).toString(), QStringLiteral("success"));
    QCOMPARE(doc.value(QStringLiteral("reply")).toString(), QStringLiteral("$017A3F"));
    QCOMPARE(doc.value(QStringLiteral("replyHex")).toString(), QStringLiteral("24 30 31 37 41 33 46"));
    QCOMPARE(doc.value(QStringLiteral("port")).toString(), sim.path());
}

void TestCli::sendThatGetsNoReply()
{
    if (PtySimulator::program().isEmpty() || qEnvironmentVariable("AIRDECK_PTY_SHIM").isEmpty()) {
        QSKIP("needs AIRDECK_SIM_BIN and AIRDECK_PTY_SHIM (run through ctest)");
    }
    PtySimulator sim;
    QString error;
    QVERIFY2(sim.start({"--echo-addresses", "1"}, &error), qPrintable(error));

    const Run run = runCliInShell({"--port", sim.path(), "--json", "send", "%09A", "--timeout", "100"}, true);
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.json().value(QStringLiteral("status")).toString(), QStringLiteral("timeout"));
    QVERIFY(run.json().contains(QStringLiteral("error")));
    QCOMPARE(run.errLines().size(), 1);
    QVERIFY2(run.errLines().first().contains("no reply from address 09 within 100 ms"), run.err.constData());
}

void TestCli::sendOnAMissingPort()
{
    const Run text = runCliInShell({"--port", "/dev/ttyAirdeckMissing", "send", "%01A"});
    QCOMPARE(text.exitCode, 1);
    QVERIFY(text.out.isEmpty());
    QCOMPARE(text.errLines().size(), 1);
    QVERIFY2(text.errLines().first().contains("cannot open port /dev/ttyAirdeckMissing"), text.err.constData());

    const Run json = runCliInShell({"--port", "/dev/ttyAirdeckMissing", "--json", "send", "%01A"});
    QCOMPARE(json.exitCode, 1);
    QCOMPARE(json.json().value(QStringLiteral("status")).toString(), QStringLiteral("unknown"));
    QVERIFY(json.json().value(QStringLiteral("error")).toString().contains("cannot open port"));
    QCOMPARE(json.errLines().size(), 1);
}

// Discovery through the real serial library finds the demo installation served on a terminal
// exactly as it finds it on the in-process demo port.
void TestCli::scanOverAPseudoTerminal()
{
    if (PtySimulator::program().isEmpty() || qEnvironmentVariable("AIRDECK_PTY_SHIM").isEmpty()) {
        QSKIP("needs AIRDECK_SIM_BIN and AIRDECK_PTY_SHIM (run through ctest)");
    }
    PtySimulator sim;
    QString error;
    QVERIFY2(sim.start({"--demo"}, &error), qPrintable(error));

    const Run overPty = runCliInShell({"--port", sim.path(), "--json", "scan"}, true);
    QVERIFY2(overPty.exitCode == 0, overPty.err.constData());
    const QJsonObject found = overPty.json();
    QCOMPARE(found.value(QStringLiteral("port")).toString(), sim.path());
    const QJsonArray channels = found.value(QStringLiteral("channels")).toArray();
    QCOMPARE(channels.size(), 10);
    QStringList addresses;
    for (const QJsonValue &c : channels) {
        addresses << c.toObject().value(QStringLiteral("address")).toString();
    }
    QCOMPARE(addresses, (QStringList{"01", "02", "03", "04", "05", "06", "07", "08", "09", "10"}));

    const Run inProcess = runCliInShell({"--demo", "--json", "scan"});
    QCOMPARE(inProcess.exitCode, 0);
    QCOMPARE(inProcess.json().value(QStringLiteral("channels")).toArray(), channels);
}

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
