// airdeck-cli as a user runs it: exit status, stdout, stderr, JSON output.

#include "support/cli_runner.h"
#include "support/pty_support.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cstring>

namespace {

using Run = CliRun;

// The environment of a user's shell; with the shim when the command opens a pseudo-terminal.
Run runCliInShell(const QStringList &args, bool withShim = false)
{
    // 60000 is the limit in milliseconds passed to runCliProcess for each run. ptyChildEnvironment
    // decides whether the shim is part of the environment.
    return runCliProcess(args, ptyChildEnvironment(withShim), 60000);
}

} // namespace

// Each test starts airdeck-cli as a separate process. Tests that need a pseudo-terminal also need
// the simulator, and some need the shim, skipping without them.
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
    void secondProgramOnAPortIsRefused();
    void pseudoTerminalWithoutTheShim();
    void scanOnAPortItCannotOpenSaysWhy();
    void scanWithUnreadableRepliesFails_data();
    void scanWithUnreadableRepliesFails();
    void messagesCannotMisleadATerminal_data();
    void messagesCannotMisleadATerminal();
};

void TestCli::initTestCase()
{
    // A QSKIP in initTestCase skips every test function of the class, so nothing runs without the
    // binary.
    if (qEnvironmentVariable("AIRDECK_CLI_BIN").isEmpty()) {
        QSKIP("AIRDECK_CLI_BIN is not set (run through ctest)");
    }
}

void TestCli::help()
{
    const Run general = runCliInShell({"--help"});
    QCOMPARE(general.exitCode, 0);
    // The general help lists the commands on stdout and writes nothing to stderr.
    QVERIFY(general.out.contains("ports"));
    QVERIFY(general.out.contains("send"));
    QVERIFY(general.err.isEmpty());

    const Run send = runCliInShell({"send", "--help"});
    QCOMPARE(send.exitCode, 0);
    QVERIFY(send.out.contains("--timeout"));
    QVERIFY(send.out.contains("Examples:\n  airdeck-cli "));
    // "help send" prints exactly the same text as "send --help".
    QCOMPARE(runCliInShell({"help", "send"}).out, send.out);
    // Required options stand in the usage line.
    QVERIFY(runCliInShell({"analyze", "--help"})
                .out.startsWith("Usage: airdeck-cli [global options] analyze ADDR "
                                "--group G"));

    // The bare name lists the commands (on stderr: a usage error leaves stdout empty).
    const Run bare = runCliInShell({});
    // Calling with no command is a usage error, exit status 2. The command list goes to stderr, so
    // stdout stays empty.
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
    // The output must be exactly one line: the program name and a three-part version.
    QVERIFY2(QRegularExpression("^airdeck-cli \\d+\\.\\d+\\.\\d+\n$").match(QString::fromUtf8(cli.out)).hasMatch(),
             cli.out.constData());
    // --version after a command prints the same line as the global option.
    QCOMPARE(runCliInShell({"scan", "--version"}).out, cli.out);
    // Each other program is checked only when its environment variable is set.
    for (const char *variable : {"AIRDECK_SIM_BIN", "AIRDECK_BIN"}) {
        const QString program = qEnvironmentVariable(variable);
        if (program.isEmpty()) {
            continue;
        }
        QProcess process;
        process.start(program, {"--version"});
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), 0);
        // The CLI line's version part is taken after the program name, then trimmed of the blank
        // and the newline. It must occur in each other program's output, so all the programs
        // report the same version.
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
    // Address 00 is refused even though it has two digits, as are a leading blank and a sign.
    QTest::newRow("address 0") << QStringList{"--demo", "levels", "00"} << "'00' is not an address";
    QTest::newRow("empty name") << QStringList{"--demo", "set", "02", "name", ""} << "give a name";
    // An escape sequence in a name is refused as containing control characters.
    QTest::newRow("name with an escape") << QStringList{"--demo", "set", "02", "name", "\x1b[2J"}
                                         << "control characters";
    QTest::newRow("name not ASCII") << QStringList{"--demo", "set", "02", "name", "Bühne"} << "ASCII";
    // helloABC has eight characters, two more than a name may hold.
    QTest::newRow("name too long") << QStringList{"--demo", "set", "02", "name", "helloABC"} << "at most 6";
    QTest::newRow("name with a dollar") << QStringList{"--demo", "set", "02", "name", "A$B"} << "'$'";
    QTest::newRow("frequency off the band")
        << QStringList{"--demo", "set", "05", "frequency", "469.9"} << "not within reasonable range";
    // Checked against the limits read from the receiver.
    QTest::newRow("frequency outside the tuning range") << QStringList{"--demo", "set", "05", "frequency", "700"}
                                                        << "outside the tuning range of 05 (470.000 ~ 606.000";
    QTest::newRow("squelch above the maximum")
        << QStringList{"--demo", "set", "05", "squelch", "6"} << "above the squelch maximum 5";
    // The limit of 15 is the one demo receiver 02 reports. It is not the 0 to 29 range that a
    // channel write allows.
    QTest::newRow("eq above the maximum")
        << QStringList{"--demo", "set", "02", "eq", "16"} << "above the EQ maximum 15";
    QTest::newRow("eq on QAV-7") << QStringList{"--demo", "set", "05", "eq", "3"} << "Not Support";
    // Group 2 of receiver 07 has channels 1 to 12, so channel 13 is refused.
    QTest::newRow("channel beyond the group")
        << QStringList{"--demo", "set", "07", "group-channel", "2-13"} << "group 2 of 07 has channels 1 ~ 12";
    QTest::newRow("range outside the tuning range")
        << QStringList{"--demo", "spectrum", "05", "--range", "600:700"} << "not within the tuning range";
    QTest::newRow("unknown global option") << QStringList{"--colour", "ports"} << "colour";
    QTest::newRow("unknown command option") << QStringList{"send", "--speed", "9", "%01A"} << "speed";
    QTest::newRow("ports with an argument") << QStringList{"ports", "extra"} << "unexpected argument 'extra'";
    // Giving a port and --demo does not replace the required request line.
    QTest::newRow("send without a request") << QStringList{"--port", "DEMO", "--demo", "send"} << "request line";
    QTest::newRow("send with two requests") << QStringList{"--demo", "send", "%01A", "%02A"} << "exactly one";
    // A request line needs its leading sign and a numeric address. Both 01A and %0xA are refused.
    QTest::newRow("send with a malformed request") << QStringList{"--demo", "send", "01A"} << "not a request line";
    QTest::newRow("send with a letter address") << QStringList{"--demo", "send", "%0xA"} << "not a request line";
    QTest::newRow("send with a bad timeout")
        << QStringList{"--demo", "send", "%01A", "--timeout", "soon"} << "--timeout";
    // The --timeout=value form is checked like the separate form, and a negative value is refused.
    QTest::newRow("send with a negative timeout")
        << QStringList{"--demo", "send", "--timeout=-5", "%01A"} << "--timeout";
    // send with neither --port nor --demo is a usage error, not a failed open.
    QTest::newRow("send without a port") << QStringList{"send", "%01A"} << "no port given";
    // --port as the last argument has no value and is refused.
    QTest::newRow("port option without its value") << QStringList{"ports", "--port"} << "port";
}

void TestCli::usageErrors()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    // --json is prepended to every row, which also shows that a usage error prints no JSON
    // document.
    const Run run = runCliInShell(QStringList{"--json"} + args);
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.out.isEmpty(), run.out.constData()); // no document on a usage error
    QCOMPARE(run.errLines().size(), 1);
    const QString line = run.errLines().first();
    QVERIFY2(line.contains(message), run.err.constData());
    // Before the command is known, the general help is the one to see.
    const QRegularExpression form(QStringLiteral(
        "^airdeck-cli (\\w+): .* \\(see airdeck-cli \\1 --help\\)$|^airdeck-cli: .* \\(see airdeck-cli --help\\)$"));
    // The first alternative requires, through the \1 back-reference, that the help hint names the
    // same command as the prefix. The second covers errors raised before a command is known.
    QVERIFY2(form.match(line).hasMatch(), qPrintable(line));
}

void TestCli::portsInDemoMode()
{
    const Run text = runCliInShell({"--demo", "ports"});
    QCOMPARE(text.exitCode, 0);
    // Text output has one port name per line, and empty lines are ignored.
    const QStringList lines = QString::fromUtf8(text.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The simulated port is listed after the real ones, so discovery tries it first.
    QVERIFY(!lines.isEmpty());
    QCOMPARE(lines.first(), QStringLiteral("DEMO"));

    const Run json = runCliInShell({"ports", "--json", "--demo"});
    QCOMPARE(json.exitCode, 0);
    const QJsonArray ports = json.json().value(QStringLiteral("ports")).toArray();
    // JSON and text list the same number of ports, and both begin with DEMO.
    QCOMPARE(ports.size(), lines.size());
    QCOMPARE(ports.first().toString(), QStringLiteral("DEMO"));

    const Run plain = runCliInShell({"ports", "--json"});
    QCOMPARE(plain.exitCode, 0);
    // Without --demo, the port list holds no DEMO entry.
    QVERIFY(!plain.json().value(QStringLiteral("ports")).toArray().contains(QStringLiteral("DEMO")));
}

// The demo bus answers what its installation holds; whatever it does, the outcome, the JSON
// document and the exit status agree.
void TestCli::sendToTheDemoBus()
{
    const Run run = runCliInShell({"--demo", "--json", "send", "#00A1", "--timeout", "350"});
    // Both outcomes are accepted. The checks that follow require the status, the exit code and
    // stderr to agree.
    QVERIFY(run.exitCode == 0 || run.exitCode == 1);
    const QJsonObject doc = run.json();
    QCOMPARE(doc.value(QStringLiteral("port")).toString(), QStringLiteral("DEMO"));
    QCOMPARE(doc.value(QStringLiteral("request")).toString(), QStringLiteral("#00A1"));
    // requestHex spells out each byte of the request line as two hex digits, separated by blanks.
    QCOMPARE(doc.value(QStringLiteral("requestHex")).toString(), QStringLiteral("23 30 30 41 31 0d"));
    const QString status = doc.value(QStringLiteral("status")).toString();
    // Exit status 0 goes with status success. Any other status adds exactly one stderr line.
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
    // The simulator answers only address 1, and always with the data 7A3F.
    QVERIFY2(sim.start({"--echo-addresses", "1", "--echo-data", "7A3F"}, &error), qPrintable(error));

    // The shim goes into the environment because this command opens the pseudo-terminal.
    const Run text = runCliInShell({"--port", sim.path(), "send", "%01A", "--timeout", "2000"}, true);
    QCOMPARE(text.exitCode, 0);
    QVERIFY2(text.err.isEmpty(), text.err.constData());
    QVERIFY(text.out.contains("status:      success"));
    // The reply is shown as the whole line: the $ sign, address 01 and the data 7A3F.
    QVERIFY(text.out.contains("reply:       $017A3F"));
    QVERIFY(text.out.contains("request hex: 25 30 31 41 0d"));
    QVERIFY(text.out.contains("reply hex:   24 30 31 37 41 33 46"));

    // The options come after the command here, showing that their order does not matter.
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
    // Only address 1 answers, so a request to 09 can only time out.
    QVERIFY2(sim.start({"--echo-addresses", "1"}, &error), qPrintable(error));

    const Run run = runCliInShell({"--port", sim.path(), "--json", "send", "%09A", "--timeout", "100"}, true);
    // A timeout exits with 1, still writes a JSON document with status timeout and an error, and
    // adds one stderr line.
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.json().value(QStringLiteral("status")).toString(), QStringLiteral("timeout"));
    QVERIFY(run.json().contains(QStringLiteral("error")));
    QCOMPARE(run.errLines().size(), 1);
    QVERIFY2(run.errLines().first().contains("no reply from address 09 within 100 ms"), run.err.constData());
}

void TestCli::sendOnAMissingPort()
{
    // A device path that does not exist on the system.
    const Run text = runCliInShell({"--port", "/dev/ttyAirdeckMissing", "send", "%01A"});
    QCOMPARE(text.exitCode, 1);
    QVERIFY(text.out.isEmpty());
    QCOMPARE(text.errLines().size(), 1);
    QVERIFY2(text.errLines().first().contains("cannot open port /dev/ttyAirdeckMissing"), text.err.constData());

    const Run json = runCliInShell({"--port", "/dev/ttyAirdeckMissing", "--json", "send", "%01A"});
    QCOMPARE(json.exitCode, 1);
    // A port that cannot be opened still yields a JSON document, with status unknown.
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
    // The demo installation has ten channels, addresses 01 to 10 in order.
    QCOMPARE(channels.size(), 10);
    QStringList addresses;
    for (const QJsonValue &c : channels) {
        addresses << c.toObject().value(QStringLiteral("address")).toString();
    }
    QCOMPARE(addresses, (QStringList{"01", "02", "03", "04", "05", "06", "07", "08", "09", "10"}));

    const Run inProcess = runCliInShell({"--demo", "--json", "scan"});
    QCOMPARE(inProcess.exitCode, 0);
    // The in-process demo port yields exactly the same channel array as the pseudo-terminal.
    QCOMPARE(inProcess.json().value(QStringLiteral("channels")).toArray(), channels);
}

// Pulling the adapter while a long-running command works: the command stops at once, prints what
// it had (marked partial), names the port that was removed and exits 1.
void TestCli::lostPortIsReported_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("unplugAfterMs");

    // The second column is how long each command runs before the simulator is signalled, which is
    // enough time for it to be mid-work.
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
    // Started directly rather than through runCliProcess, so the test can act while the command
    // runs.
    cli.start(qEnvironmentVariable("AIRDECK_CLI_BIN"), QStringList{"--port", sim.path(), "--json"} + args);
    QVERIFY(cli.waitForStarted(15000));
    // A false result means the command was still running after unplugAfterMs. A command that ended
    // early fails here.
    QVERIFY(!cli.waitForFinished(unplugAfterMs)); // still at work
    ::kill(pid_t(sim.process().processId()), SIGUSR1);
    // The simulator has just been sent SIGUSR1. The command then has up to 30000 ms to end.
    const Run run = finishCliProcess(cli, 30000);

    QCOMPARE(run.exitCode, 1);
    // Exactly one stderr line, naming the command (args[0]) and the removed path.
    QCOMPARE(run.errLines(), QStringList{QStringLiteral("airdeck-cli %1: '%2' was removed.").arg(args[0], sim.path())});
    const QJsonObject doc = run.json();
    // partial marks the JSON output as incomplete.
    QVERIFY2(doc.value("partial").toBool(), run.out.constData());
    QCOMPARE(doc.value("error").toString(), QStringLiteral("'%1' was removed.").arg(sim.path()));
}

// Two programs on one pseudo-terminal: the second is refused at once with the port and the first
// program named; the first goes on polling undisturbed and ends normally.
void TestCli::secondProgramOnAPortIsRefused()
{
    if (PtySimulator::program().isEmpty()) {
        QSKIP("needs AIRDECK_SIM_BIN (run through ctest)");
    }
    PtySimulator sim;
    QString error;
    QVERIFY2(sim.start({"--demo"}, &error), qPrintable(error));

    QProcess first;
    first.setProcessEnvironment(ptyChildEnvironment(true));
    first.start(qEnvironmentVariable("AIRDECK_CLI_BIN"),
                {"--port", sim.path(), "--json", "levels", "05", "--count", "40", "--interval", "50"});
    QVERIFY(first.waitForStarted(15000));
    // Still running after 1500 ms, so the port is held while the second program tries it.
    QVERIFY(!first.waitForFinished(1500)); // the bus is open and polled

    QElapsedTimer clock;
    clock.start();
    // The refusal names the port path and the first program's process ID.
    const QString inUse =
        QStringLiteral("%1: cannot open (in use by airdeck-cli, PID %2)").arg(sim.path()).arg(first.processId());
    // Three commands are each tried with and without the shim, and all six must be refused with
    // the same line.
    for (const bool withShim : {true, false}) {
        for (const QStringList &args : {QStringList{"info", "05"}, QStringList{"scan"}, QStringList{"watch", "01"}}) {
            const Run second = runCliInShell(QStringList{"--port", sim.path()} + args, withShim);
            QCOMPARE(second.exitCode, 1);
            QCOMPARE(second.errLines(), QStringList{QStringLiteral("airdeck-cli %1: %2").arg(args[0], inUse)});
        }
    }
    // All six refusals together must finish within 15000 ms.
    QVERIFY2(clock.elapsed() < 15000, "refused at once, not after a sweep");

    const Run run = finishCliProcess(first, 60000);
    QCOMPARE(run.exitCode, 0);
    const QJsonArray polls = run.json().value(QStringLiteral("polls")).toArray();
    // The first program completes all 40 polls despite the refused attempts.
    QCOMPARE(polls.size(), 40);
    // Two programs on one bus take each other's replies; refused at once, the second never
    // touches it. (A poll may still miss its 80 ms on a machine busy with other work.)
    int offline = 0;
    for (const QJsonValue &poll : polls) {
        offline += poll.toObject().value(QStringLiteral("offline")).toBool() ? 1 : 0;
    }
    // At most two of the 40 polls may be marked offline.
    QVERIFY2(offline <= 2, run.out.constData());
    // Free again once the first has ended.
    const Run after = runCliInShell({"--port", sim.path(), "info", "05"});
    // Once the first program has ended, the same port opens again for info on 05.
    QCOMPARE(after.exitCode, 0);
}

// A pseudo-terminal is opened as it is: libserialport does not look it up, so the terminal is
// opened directly with the receivers' line settings.
void TestCli::pseudoTerminalWithoutTheShim()
{
    if (PtySimulator::program().isEmpty()) {
        QSKIP("needs AIRDECK_SIM_BIN (run through ctest)");
    }
    PtySimulator sim;
    QString error;
    QVERIFY2(sim.start({"--demo"}, &error), qPrintable(error));

    // No shim here: the pseudo-terminal is opened directly.
    const Run scan = runCliInShell({"--port", sim.path(), "--json", "scan"}, false);
    QVERIFY2(scan.exitCode == 0, scan.err.constData());
    QCOMPARE(scan.json().value(QStringLiteral("channels")).toArray().size(), 10);
    QCOMPARE(scan.json().value(QStringLiteral("port")).toString(), sim.path());

    PtySimulator echo;
    QVERIFY2(echo.start({"--echo-addresses", "1", "--echo-data", "7A3F"}, &error), qPrintable(error));
    // A second simulator provides an echo terminal, so send also works without the shim.
    const Run send = runCliInShell({"--port", echo.path(), "send", "%01A", "--timeout", "2000"}, false);
    QVERIFY2(send.exitCode == 0, send.err.constData());
    QVERIFY(send.out.contains("reply:       $017A3F"));
}

void TestCli::scanOnAPortItCannotOpenSaysWhy()
{
    const Run missing = runCliInShell({"--port", "/dev/ttyAirdeckMissing", "scan"});
    QCOMPARE(missing.exitCode, 1);
    // The reason for the failure appears in parentheses after "cannot open".
    QCOMPARE(missing.errLines(),
             QStringList{"airdeck-cli scan: /dev/ttyAirdeckMissing: cannot open (No such file or directory)"});

    // A regular file in a temporary directory is a path that exists but is not a port.
    QTemporaryDir dir;
    const QString plain = dir.filePath(QStringLiteral("not-a-port"));
    QFile file(plain);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const Run json = runCliInShell({"--port", plain, "--json", "scan"});
    QCOMPARE(json.exitCode, 1);
    QVERIFY2(
        json.json().value(QStringLiteral("error")).toString().startsWith(plain + QStringLiteral(": cannot open (")),
        json.out.constData());
    // A port that cannot be opened must not be reported as an empty scan.
    QVERIFY(!json.err.contains("no receiver found"));
}

// Receivers that answer their model query but none of the status queries: the scan is a failure
// that says how many answered, not "0 channel(s)" and success.
void TestCli::scanWithUnreadableRepliesFails_data()
{
    QTest::addColumn<QByteArray>("faults");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("channels");

    // The echo bus answers every request of its addresses with the same data: a model reply
    // (QAV-8 and its calibration) that decodes, and that no firmware or status query takes.
    QTest::newRow("every address unreadable") << QByteArray("1,2,3") << 1 << 0;
}

void TestCli::scanWithUnreadableRepliesFails()
{
    if (PtySimulator::program().isEmpty()) {
        QSKIP("needs AIRDECK_SIM_BIN (run through ctest)");
    }
    QFETCH(QByteArray, faults);
    QFETCH(int, exitCode);
    QFETCH(int, channels);
    PtySimulator sim;
    QString error;
    // Every answering address gets this same data. The function header's comment calls it a model
    // reply that no status query can use.
    QVERIFY2(sim.start({"--echo-addresses", QString::fromLatin1(faults), "--echo-data", "80A1A10B4B4"}, &error),
             qPrintable(error));

    const Run text = runCliInShell({"--port", sim.path(), "scan"});
    QCOMPARE(text.exitCode, exitCode);
    // One stderr line counts the three channels that answered and names the port.
    QCOMPARE(text.errLines(),
             QStringList{QStringLiteral("airdeck-cli scan: 3 receiver channel(s) answered on %1 but could not be read")
                             .arg(sim.path())});
    const Run json = runCliInShell({"--port", sim.path(), "--json", "scan"});
    QCOMPARE(json.exitCode, exitCode);
    // The JSON output reports three unreadable channels and as many readable channels as the row
    // gives.
    QCOMPARE(json.json().value(QStringLiteral("unreadable")).toInt(), 3);
    QCOMPARE(json.json().value(QStringLiteral("channels")).toArray().size(), channels);
    QVERIFY(json.json().value(QStringLiteral("error")).toString().contains(QStringLiteral("could not be read")));
}

// What the tool echoes in its messages, and names it prints, reach the terminal escaped and cut:
// no character that moves the cursor or reorders the line, no 100,000-digit echo.
void TestCli::messagesCannotMisleadATerminal_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("expected"); // the one line on stderr, after "airdeck-cli"

    const QString digits(100000, QLatin1Char('7'));
    // An overlong value is shown as its first 40 characters, followed by "... (100000
    // characters)".
    QTest::newRow("a 100,000-digit address")
        << QStringList{"--demo", "info", digits}
        << QStringLiteral(" info: '%1... (100000 characters)' is not an address 01..64 (see airdeck-cli info --help)")
               .arg(digits.left(40));
    QTest::newRow("a 100,000-digit frequency")
        << QStringList{"--demo", "set", "01", "frequency", digits}
        << QStringLiteral(" set: frequency: '%1... (100000 characters)' is not a number of MHz (see airdeck-cli set "
                          "--help)")
               .arg(digits.left(40));
    // 1e308 parses as a number and is then refused by the band check, with "nothing sent" added.
    QTest::newRow("1e308 MHz")
        << QStringList{"--demo", "set", "01", "frequency", "1e308"}
        << QStringLiteral(" set: frequency 1e308 MHz - not within reasonable range (470.0 ~ 952.0); nothing sent (see "
                          "airdeck-cli set --help)");
    // The tv command accepts frequencies up to 100000 MHz and refuses anything beyond.
    QTest::newRow("1e308 MHz for a TV channel")
        << QStringList{"tv", "usa", "1e308"}
        << QStringLiteral(" tv: '1e308' is out of range (a frequency in MHz up to 100000) (see airdeck-cli tv --help)");
    QTest::newRow("a spectrum range to 1e308")
        << QStringList{"--demo", "spectrum", "05", "--range", "470:1e308"}
        << QStringLiteral(
               " spectrum: --range: '470:1e308' is out of range (MHz up to 100000) (see airdeck-cli spectrum "
               "--help)");
    QTest::newRow("a right-to-left override in a command name")
        << QStringList{QString::fromUtf8("scan\u202Egnp.exe")}
        << QStringLiteral(": unknown command 'scan\\u202egnp.exe'; did you mean 'scan'? (see airdeck-cli --help)");
    QTest::newRow("isolates and a zero-width joiner in an address")
        << QStringList{"--demo", "levels", QString::fromUtf8("\u20660\u200d1\u2069")}
        << QStringLiteral(
               " levels: '\\u20660\\u200d1\\u2069' is not an address 01..64 (see airdeck-cli levels --help)");
    QTest::newRow("escape and line separator in a country")
        << QStringList{"tv", QString::fromUtf8("x\x1b[2J\u2028y"), "500"}
        << QStringLiteral(" tv: unknown country 'x\\x1b[2J\\u2028y' (one of: ");
    // A file name is cut after 200 characters, not after 40.
    QTest::newRow("a file name of 100,000 characters")
        << QStringList{"racks", "check", QString(100000, QLatin1Char('f'))}
        << QStringLiteral(" racks: %1... (100000 characters) does not exist").arg(QString(200, QLatin1Char('f')));
}

void TestCli::messagesCannotMisleadATerminal()
{
    QFETCH(QStringList, args);
    QFETCH(QString, expected);

    const Run run = runCliInShell(args);
    QVERIFY(run.exitCode != 0);
    QCOMPARE(run.errLines().size(), 1);
    const QString line = run.errLines().first();
    // A prefix match, so rows such as the country one can leave out the end of the line.
    QVERIFY2(line.startsWith(QStringLiteral("airdeck-cli") + expected), qPrintable(line.left(400)));
    // Because long values are cut, every line stays under 600 characters.
    QVERIFY2(line.size() < 600, qPrintable(QString::number(line.size())));
    // Every character must be printable ASCII, 0x20 to 0x7E, so no control or bidirectional
    // character reaches the terminal.
    for (const QChar c : line) {
        QVERIFY2(c.unicode() >= 0x20 && c.unicode() < 0x7F, qPrintable(line.left(400))); // ASCII only, here
    }
}

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
