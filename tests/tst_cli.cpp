// airdeck-cli as a user runs it: exit status, stdout, stderr, JSON output.

#include "support/cli_runner.h"
#include "support/pty_support.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <csignal>
#include <cstring>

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
    void versions();
    void usageErrors_data();
    void usageErrors();
    void portsInDemoMode();
    void sendToTheDemoBus();
    void sendOverAPseudoTerminal();
    void sendThatGetsNoReply();
    void sendOnAMissingPort();
    void scanOverAPseudoTerminal();
    void lostPortIsReported_data();
    void lostPortIsReported();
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
    QVERIFY(send.out.contains("Examples:\n  airdeck-cli "));
    QCOMPARE(runCliInShell({"help", "send"}).out, send.out);
    // Required options stand in the usage line.
    QVERIFY(runCliInShell({"analyze", "--help"})
                .out.startsWith("Usage: airdeck-cli [global options] analyze ADDR "
                                "--group G"));

    // The bare name lists the commands (on stderr: a usage error leaves stdout empty).
    const Run bare = runCliInShell({});
    QCOMPARE(bare.exitCode, 2);
    QVERIFY(bare.out.isEmpty());
    QVERIFY(bare.err.startsWith("airdeck-cli: no command given\n"));
    QVERIFY(bare.err.contains("\n  scan "));
    QVERIFY(bare.err.contains("\n  watch "));
}

void TestCli::versions()
{
    const Run cli = runCliInShell({"--version"});
    QCOMPARE(cli.exitCode, 0);
    QVERIFY2(QRegularExpression("^airdeck-cli \\d+\\.\\d+\\.\\d+\n$").match(QString::fromUtf8(cli.out)).hasMatch(),
             cli.out.constData());
    QCOMPARE(runCliInShell({"scan", "--version"}).out, cli.out);
    for (const char *variable : {"AIRDECK_SIM_BIN", "AIRDECK_BIN"}) {
        const QString program = qEnvironmentVariable(variable);
        if (program.isEmpty()) {
            continue;
        }
        QProcess process;
        process.start(program, {"--version"});
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), 0);
        QVERIFY2(process.readAllStandardOutput().contains(cli.out.mid(int(strlen("airdeck-cli"))).trimmed()), variable);
    }
}

// Every refusal: exit status 2, nothing on stdout, one line on stderr in the form
// "airdeck-cli COMMAND: ..." that points to the command's help. Nothing is opened for them, except
// where a value can only be checked against the receiver's own limits.
void TestCli::usageErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message"); // a part of the one line on stderr

    QTest::newRow("unknown command") << QStringList{"frobnicate"} << "unknown command 'frobnicate'";
    QTest::newRow("mistyped command") << QStringList{"--demo", "scna"}
                                      << "unknown command 'scna'; did you mean 'scan'?";
    QTest::newRow("empty port name") << QStringList{"--port", "", "scan"} << "--port: give a port name";
    QTest::newRow("address with a blank") << QStringList{"--demo", "info", " 5"} << "' 5' is not an address";
    QTest::newRow("address with a sign") << QStringList{"--demo", "info", "+5"} << "'+5' is not an address";
    QTest::newRow("address 0") << QStringList{"--demo", "levels", "00"} << "'00' is not an address";
    QTest::newRow("empty name") << QStringList{"--demo", "set", "02", "name", ""} << "give a name";
    QTest::newRow("name with an escape") << QStringList{"--demo", "set", "02", "name", "\x1b[2J"}
                                         << "control characters";
    QTest::newRow("name not ASCII") << QStringList{"--demo", "set", "02", "name", "Bühne"} << "ASCII";
    QTest::newRow("name too long") << QStringList{"--demo", "set", "02", "name", "helloABC"} << "at most 6";
    QTest::newRow("name with a dollar") << QStringList{"--demo", "set", "02", "name", "A$B"} << "'$'";
    QTest::newRow("frequency off the band")
        << QStringList{"--demo", "set", "05", "frequency", "469.9"} << "not within reasonable range";
    // Checked against the limits read from the receiver.
    QTest::newRow("frequency outside the tuning range") << QStringList{"--demo", "set", "05", "frequency", "700"}
                                                        << "outside the tuning range of 05 (470.000 ~ 606.000";
    QTest::newRow("squelch above the maximum")
        << QStringList{"--demo", "set", "05", "squelch", "6"} << "above the squelch maximum 5";
    QTest::newRow("eq above the maximum")
        << QStringList{"--demo", "set", "02", "eq", "16"} << "above the EQ maximum 15";
    QTest::newRow("eq on QAV-7") << QStringList{"--demo", "set", "05", "eq", "3"} << "Not Support";
    QTest::newRow("channel beyond the group")
        << QStringList{"--demo", "set", "07", "group-channel", "2-13"} << "group 2 of 07 has channels 1 ~ 12";
    QTest::newRow("range outside the tuning range")
        << QStringList{"--demo", "spectrum", "05", "--range", "600:700"} << "not within the tuning range";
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
    const QString line = run.errLines().first();
    QVERIFY2(line.contains(message), run.err.constData());
    // Before the command is known, the general help is the one to see.
    const QRegularExpression form(QStringLiteral(
        "^airdeck-cli (\\w+): .* \\(see airdeck-cli \\1 --help\\)$|^airdeck-cli: .* \\(see airdeck-cli --help\\)$"));
    QVERIFY2(form.match(line).hasMatch(), qPrintable(line));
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

// Pulling the adapter while a long-running command works: the command stops at once, prints what
// it had (marked partial), names the port that was removed and exits 1.
void TestCli::lostPortIsReported_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("unplugAfterMs");

    QTest::newRow("levels") << QStringList{"levels", "05", "--count", "100000"} << 1500;
    QTest::newRow("watch") << QStringList{"watch", "01", "05"} << 2500;
    QTest::newRow("scan") << QStringList{"scan"} << 800;
    QTest::newRow("rfmon") << QStringList{"rfmon", "06"} << 1500;
    QTest::newRow("spectrum") << QStringList{"spectrum", "05", "--continuous", "--seconds", "600"} << 2000;
    QTest::newRow("analyze") << QStringList{"analyze", "05", "--group", "3"} << 2000;
    QTest::newRow("upload") << QStringList{"upload", "05", "--group", "3", "--yes"} << 3000;
    QTest::newRow("qav") << QStringList{"qav", "06"} << 2000;
    QTest::newRow("locate") << QStringList{"locate", "03"} << 2000;
}

void TestCli::lostPortIsReported()
{
    if (PtySimulator::program().isEmpty() || qEnvironmentVariable("AIRDECK_PTY_SHIM").isEmpty()) {
        QSKIP("needs AIRDECK_SIM_BIN and AIRDECK_PTY_SHIM (run through ctest)");
    }
    QFETCH(QStringList, args);
    QFETCH(int, unplugAfterMs);
    PtySimulator sim;
    QString error;
    QVERIFY2(sim.start({"--demo"}, &error), qPrintable(error));

    QProcess cli;
    cli.setProcessEnvironment(ptyChildEnvironment(true));
    cli.start(qEnvironmentVariable("AIRDECK_CLI_BIN"), QStringList{"--port", sim.path(), "--json"} + args);
    QVERIFY(cli.waitForStarted(15000));
    QVERIFY(!cli.waitForFinished(unplugAfterMs)); // still at work
    ::kill(pid_t(sim.process().processId()), SIGUSR1);
    const Run run = finishCliProcess(cli, 30000);

    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.errLines(), QStringList{QStringLiteral("airdeck-cli %1: '%2' was removed.").arg(args[0], sim.path())});
    const QJsonObject doc = run.json();
    QVERIFY2(doc.value("partial").toBool(), run.out.constData());
    QCOMPARE(doc.value("error").toString(), QStringLiteral("'%1' was removed.").arg(sim.path()));
}

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
