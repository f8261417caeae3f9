// airdeck-cli watch, qav and locate against the demo installation, as a user runs them.

#include "support/cli_runner.h"
#include "support/pty_support.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

#include <csignal>

namespace {

using Run = CliRun;

// Starts the tool named by AIRDECK_CLI_BIN with the environment from ptyChildEnvironment(false)
// and allows it 15 s to start. QVERIFY2 inside a void helper returns only from the helper, so
// after a failed start the caller carries on with a process that is not running.
void startCli(QProcess &process, const QStringList &args)
{
    process.setProcessEnvironment(ptyChildEnvironment(false));
    process.start(qEnvironmentVariable("AIRDECK_CLI_BIN"), args);
    QVERIFY2(process.waitForStarted(15000), qPrintable(process.errorString()));
}

// Collects the process's result through finishCliProcess and allows the process up to 60 s to end.
Run finish(QProcess &process)
{
    return finishCliProcess(process, 60000);
}

// Runs the tool once to completion, with the same environment and 60 s limit as startCli and
// finish, for commands that end by themselves.
Run runCliInShell(const QStringList &args)
{
    return runCliProcess(args, ptyChildEnvironment(false), 60000);
}

// Starts a command, waits until its output holds a text (it is then at work), lets it run a
// little longer and presses Ctrl+C.
Run interruptWhenShown(const QStringList &args, const QByteArray &shown, int afterMs)
{
    QProcess process;
    startCli(process, args);
    QByteArray out;
    QElapsedTimer clock;
    clock.start();
    // Reads standard output in 100 ms slices until the text appears, the process ends or 30 s
    // pass. After a timeout without the text the interrupt is still sent, so the test then fails
    // on its output and does not hang.
    while (process.state() == QProcess::Running && !out.contains(shown) && clock.elapsed() < 30000) {
        process.waitForReadyRead(100);
        out += process.readAllStandardOutput();
    }
    // qWait keeps the event loop running, so the command goes on working for afterMs before the
    // signal, for example 500 ms of further rows in watchUntilInterrupted.
    QTest::qWait(afterMs);
    // A process that has already ended gets no signal. The warning shows that no interrupt was
    // exercised, while the result is still returned and checked.
    if (process.state() != QProcess::Running) {
        qWarning("airdeck-cli ended before it was interrupted");
        Run run = finish(process);
        run.out.prepend(out);
        return run;
    }
    ::kill(pid_t(process.processId()), SIGINT);
    // SIGINT is the signal a terminal sends on Ctrl+C. It goes straight to the child's pid, so
    // this helper needs a POSIX system.
    Run run = finish(process);
    // Bytes read in the loop are no longer in the process's buffer, so they are put back in front
    // of what finish collects, here and in the early-exit branch.
    run.out.prepend(out);
    return run;
}

} // namespace

// Runs the tool's state commands with --demo, so every expectation below rests on the demo
// installation's fixed channels, names and models.
class TestCliState : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void usageErrors_data();
    void usageErrors();
    void watchShowsLiveLevels();
    void watchAsText();
    void watchUntilInterrupted();
    void watchAnAddressNobodyAnswers();
    void locateBlinksAndRestores();
    void locateCutShortStillRestores();
    void qavWaitsForTheReceiver();
};

// Without AIRDECK_CLI_BIN there is no binary to run, so every test in the class is skipped rather
// than failed.
void TestCliState::initTestCase()
{
    if (qEnvironmentVariable("AIRDECK_CLI_BIN").isEmpty()) {
        QSKIP("AIRDECK_CLI_BIN is not set (run through ctest)");
    }
}

// Each row is a command line the tool must refuse as misuse, such as a zero --seconds or two
// addresses for qav.
void TestCliState::usageErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("watch without address") << QStringList{"--demo", "watch"};
    QTest::newRow("watch bad address") << QStringList{"--demo", "watch", "01", "65"};
    QTest::newRow("watch zero seconds") << QStringList{"--demo", "watch", "01", "--seconds", "0"};
    QTest::newRow("watch bad interval") << QStringList{"--demo", "watch", "01", "--interval", "5"};
    QTest::newRow("qav two addresses") << QStringList{"--demo", "qav", "01", "02"};
    QTest::newRow("qav no address") << QStringList{"--demo", "--json", "qav"};
    QTest::newRow("locate bad address") << QStringList{"--demo", "locate", "x1"};
}

// A usage error must exit with code 2, print nothing on standard output and write exactly one line
// to standard error, prefixed with the command's name.
void TestCliState::usageErrors()
{
    QFETCH(QStringList, args);
    const Run run = runCliInShell(args);
    QCOMPARE(run.exitCode, 2);
    QVERIFY(run.out.isEmpty());
    // The command word is looked up in args, with locate as the fallback: {"--demo", "--json",
    // "qav"} gives "qav", and {"--demo", "locate", "x1"} gives "locate".
    const QByteArray command = args.contains("watch") ? "watch" : args.contains("qav") ? "qav" : "locate";
    QVERIFY2(run.err.startsWith("airdeck-cli " + command + ": "), run.err.constData());
    // One newline means a single line that ends in a newline.
    QCOMPARE(run.err.count('\n'), 1);
}

void TestCliState::watchShowsLiveLevels()
{
    // Address 5 is given without its leading zero and is reported as "05". Three seconds of
    // watching are expected to give exactly three frames.
    const Run run = runCliInShell({"--demo", "--json", "watch", "01", "5", "--seconds", "3"});
    QCOMPARE(run.exitCode, 0);
    const QJsonObject doc = run.json();
    QCOMPARE(doc.value("port").toString(), QStringLiteral("DEMO"));
    QVERIFY(!doc.value("interrupted").toBool());
    QVERIFY(doc.value("seconds").toDouble() >= 3.0);
    const QJsonArray channels = doc.value("channels").toArray();
    QCOMPARE(channels.size(), 2);
    QCOMPARE(channels[0].toObject().value("address").toString(), QStringLiteral("01"));
    QCOMPARE(channels[0].toObject().value("model").toString(), QStringLiteral("QAV-8"));
    QCOMPARE(channels[0].toObject().value("name").toString(), QStringLiteral("LEAD"));
    QCOMPARE(channels[1].toObject().value("address").toString(), QStringLiteral("05"));
    QCOMPARE(channels[1].toObject().value("model").toString(), QStringLiteral("QAV-7"));
    // Both channels were polled all along, and the bus figures count those polls.
    const int polls01 = channels[0].toObject().value("polls").toInt();
    const int polls05 = channels[1].toObject().value("polls").toInt();
    QVERIFY2(polls01 >= 10 && polls05 >= 10, qPrintable(QStringLiteral("%1 %2").arg(polls01).arg(polls05)));
    const QJsonObject wire = doc.value("bus").toObject();
    // Every counted poll has its reply on the bus, so there cannot be fewer replies than the polls
    // of both channels together.
    QVERIFY(wire.value("replies").toInt() >= polls01 + polls05);
    // (a poll on the wire when the watching began is answered within it)
    QVERIFY(wire.value("requests").toInt() + 1 >= wire.value("replies").toInt());
    // Each request is expected to put at least 5 bytes out.
    QVERIFY(wire.value("bytesOut").toInt() >= 5 * wire.value("requests").toInt());

    const QJsonArray frames = doc.value("frames").toArray();
    QCOMPARE(frames.size(), 3);
    for (const QJsonValue &f : frames) {
        const QJsonArray levels = f.toObject().value("levels").toArray();
        QCOMPARE(levels.size(), 2);
        for (const QJsonValue &l : levels) {
            const QJsonObject o = l.toObject();
            QVERIFY(!o.value("offline").toBool());
            QVERIFY(o.value("dBuVA").isDouble());
            QVERIFY(o.value("dBuVA").toDouble() > 0);
            QVERIFY(o.value("rfA").toInt() >= 0);
            QCOMPARE(o.value("mute").toBool(), false);
        }
        // The same record as a poll of `levels`.
        const Run poll = runCliInShell({"--demo", "--json", "levels", "05"});
        // Runs `levels 05` once per frame, so three runs in all. QJsonObject keeps its keys
        // sorted, so the comparison holds whatever order the tool writes them in. Only the poll's
        // own "poll" and "t" keys are dropped.
        QStringList pollKeys = poll.json().value("polls").toArray().at(0).toObject().keys();
        pollKeys.removeAll("poll");
        pollKeys.removeAll("t");
        QCOMPARE(levels[1].toObject().keys(), pollKeys);
        // The QAV-7 channel has two antennas: the one in use is A or B.
        const QString antenna = levels[1].toObject().value("antenna").toString();
        QVERIFY2(antenna == "A" || antenna == "B", qPrintable(antenna));
    }
}

void TestCliState::watchAsText()
{
    const Run run = runCliInShell({"--demo", "watch", "03", "--seconds", "2"});
    QCOMPARE(run.exitCode, 0);
    const QStringList lines = run.outLines();
    QVERIFY2(lines.size() >= 4, run.out.constData());
    QVERIFY(lines[0].contains("watching 1 channel(s) for 2 s"));
    QVERIFY(lines[1].contains("dBuV-A"));
    QVERIFY(lines[1].endsWith("MUTE"));
    QVERIFY(lines[2].contains("03") && lines[2].contains("BVOX 2"));
    QVERIFY(lines[2].endsWith("off"));
    QVERIFY(!run.out.contains("OFFLINE"));
}

// Without --seconds the watch runs until Ctrl+C. It is interrupted 500 ms after the BVOX 1 row
// first shows, and it must still exit 0, leave standard error empty and end on a row.
void TestCliState::watchUntilInterrupted()
{
    const Run run = interruptWhenShown({"--demo", "watch", "02", "--interval", "200"}, "BVOX 1", 500);
    QCOMPARE(run.exitCode, 0);
    const QStringList lines = run.outLines();
    QVERIFY(lines[0].contains("Ctrl+C to stop"));
    QVERIFY2(lines.size() >= 4, run.out.constData()); // the title, the header and rows
    QVERIFY(lines.last().contains("BVOX 1"));
    QVERIFY(run.err.isEmpty());
}

// An address that does not answer is marked; the others are watched all the same.
void TestCliState::watchAnAddressNobodyAnswers()
{
    // With one of two addresses answering, the run still succeeds. The silent address stays in
    // channels and frames, marked as not answered and offline.
    const Run run = runCliInShell({"--demo", "--json", "watch", "01", "20", "--seconds", "1"});
    QCOMPARE(run.exitCode, 0);
    const QJsonArray channels = run.json().value("channels").toArray();
    QCOMPARE(channels.size(), 2);
    QVERIFY(channels[0].toObject().value("answered").toBool());
    QVERIFY(!channels[1].toObject().value("answered").toBool());
    const QJsonArray levels = run.json().value("frames").toArray().at(0).toObject().value("levels").toArray();
    QVERIFY(!levels[0].toObject().value("offline").toBool());
    QVERIFY(levels[1].toObject().value("offline").toBool());

    // The same case in text, with the silent address listed first. Its row reads "no answer" in
    // place of levels.
    const Run text = runCliInShell({"--demo", "watch", "20", "01", "--seconds", "1"});
    QCOMPARE(text.exitCode, 0);
    QVERIFY(text.out.contains("DEMO: no channel answers at address 20"));
    QVERIFY(text.out.contains(" 20          no answer\n"));

    // With no address answering, the exit code is 1 and the error names every silent address in
    // the order given.
    const Run none = runCliInShell({"--demo", "--json", "watch", "20", "21", "--seconds", "1"});
    QCOMPARE(none.exitCode, 1);
    QVERIFY(none.err.contains("no channel answers at address 20, 21"));
}

void TestCliState::locateBlinksAndRestores()
{
    // Locate blinks channel 03 and puts its squelch back. The JSON names the squelch it restored
    // (1), and an uninterrupted run lasts at least 5 s.
    const Run run = runCliInShell({"--demo", "--json", "locate", "03"});
    QCOMPARE(run.exitCode, 0);
    const QJsonObject doc = run.json();
    QCOMPARE(doc.value("address").toString(), QStringLiteral("03"));
    QCOMPARE(doc.value("squelch").toInt(), 1);
    QVERIFY(doc.value("restored").toBool());
    QVERIFY(!doc.value("interrupted").toBool());
    QVERIFY(doc.value("seconds").toDouble() >= 5.0);

    // An address without its leading zero is accepted here too. The last text line names the
    // squelch restored on channel 5.
    const Run text = runCliInShell({"--demo", "locate", "5"});
    QCOMPARE(text.exitCode, 0);
    QVERIFY(text.outLines().last().contains("squelch back at 2"));
}

void TestCliState::locateCutShortStillRestores()
{
    // Interrupted 1 s after "blinking" shows, locate still exits 0 and restores channel 04's
    // squelch of 3. The seconds are the first word after " after " on the last line. They must
    // stay well below the at least 5 s of a full run.
    const Run run = interruptWhenShown({"--demo", "locate", "04"}, "blinking", 1000);
    QCOMPARE(run.exitCode, 0);
    const QString last = run.outLines().last();
    QVERIFY2(last.contains("squelch back at 3"), qPrintable(last));
    const double seconds = last.section(" after ", 1).section(' ', 0, 0).toDouble();
    QVERIFY2(seconds > 0.5 && seconds < 4.5, qPrintable(last));
}

void TestCliState::qavWaitsForTheReceiver()
{
    // The demo receivers sync for 6 s: silent at the 3 s check, answering at the 6 s or 9 s one.
    const Run run = runCliInShell({"--demo", "qav", "06"});
    // The first line must announce the sync. The lines "  15 s" and "  12 s" must appear and "   4
    // s" must not. The time after " after " on the last line must lie between 5.5 and 10.5 s,
    // which takes in both the 6 s and the 9 s check.
    QCOMPARE(run.exitCode, 0);
    const QStringList lines = run.outLines();
    QVERIFY(lines.first().contains("transmitter sync started"));
    QVERIFY(lines.contains("  15 s"));
    QVERIFY(lines.contains("  12 s"));
    QVERIFY(!lines.contains("   4 s"));
    QVERIFY(lines.last().contains("the receiver answers again"));
    const QString over = lines.last().section(" after ", 1).section(' ', 0, 0);
    QVERIFY2(over.toDouble() >= 5.5 && over.toDouble() < 10.5, qPrintable(lines.last()));
}

// QTEST_GUILESS_MAIN builds main around a QCoreApplication, which is enough for QProcess and needs
// no display.
QTEST_GUILESS_MAIN(TestCliState)
#include "tst_cli_state.moc"
