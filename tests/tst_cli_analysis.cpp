// airdeck-cli spectrum, analyze, upload and rfmon against the demo installation, as a user runs
// them: exit status, output, files, JSON.

#include "support/cli_runner.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// Reads a text file into its non-blank lines. It returns an empty list when the file cannot be
// opened. SkipEmptyParts drops the empty piece after the final newline, so a file of "a\nb\n"
// gives two lines and the counts below equal the number of records.
QStringList fileLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

// Runs the installed command-line binary as child processes and checks only what a user sees: exit
// status, stdout, stderr, the files written and the JSON document. Each slot starts fresh
// processes, so the slots do not depend on each other's order.
class TestCliAnalysis : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void usageErrors_data();
    void usageErrors();
    void deviceFailures_data();
    void deviceFailures();
    void spectrumPointsForCoordinationTools();
    void spectrumInDbuvAndRestored();
    void continuousSpectrumEndsOnCtrlC();
    void analyzeTable();
    void analyzeEndsOnCtrlCAndRestores();
    void uploadDryRunWritesNothing();
    void uploadHandsOutFreeChannels();
    void rfmonCsv();
    void outputFileCheckedBeforeWorkStarts_data();
    void outputFileCheckedBeforeWorkStarts();
    void outDashWritesTheFileToStdout();
    void failedWriteStillPrintsTheResults();

private:
    // Shared scratch folder for the output files of several slots. QTemporaryDir removes it when
    // the test object is destroyed.
    QTemporaryDir _dir;
};

// QSKIP in initTestCase skips every slot of the class, so nothing runs without the binary's path
// in the environment.
void TestCliAnalysis::initTestCase()
{
    if (qEnvironmentVariable("AIRDECK_CLI_BIN").isEmpty()) {
        QSKIP("AIRDECK_CLI_BIN is not set (run through ctest)");
    }
    QVERIFY(_dir.isValid());
}

void TestCliAnalysis::usageErrors_data()
{
    QTest::addColumn<QStringList>("args");
    // The message is matched as a substring, so a row can give just a recognisable fragment such
    // as "--step".
    QTest::addColumn<QString>("message"); // a part of the one line on stderr

    // Each row is a misuse caught while the arguments are read, before any receiver is contacted.
    QTest::newRow("spectrum without an address") << QStringList{"spectrum"} << "give one address";
    QTest::newRow("spectrum at 65") << QStringList{"spectrum", "65"} << "'65' is not an address";
    QTest::newRow("spectrum step 30") << QStringList{"spectrum", "5", "--step", "30"} << "--step: 25, 50, 100 or 125";
    QTest::newRow("spectrum step text") << QStringList{"spectrum", "5", "--step", "fine"} << "--step";
    QTest::newRow("continuous without seconds") << QStringList{"spectrum", "5", "--continuous"} << "needs --seconds";
    QTest::newRow("seconds without continuous") << QStringList{"spectrum", "5", "--seconds", "3"} << "--continuous";
    QTest::newRow("spectrum format") << QStringList{"spectrum", "5", "--format", "xml"} << "--format: dbm or dbuv";
    QTest::newRow("analyze without a group") << QStringList{"analyze", "5"} << "--group G";
    QTest::newRow("analyze group 0") << QStringList{"analyze", "5", "--group", "0"} << "--group: not a number 1..30";
    QTest::newRow("upload order") << QStringList{"upload", "5", "--group", "3", "--order", "random"}
                                  << "--order: channel or level";
    QTest::newRow("rfmon zero seconds") << QStringList{"rfmon", "5", "--seconds", "0"} << "--seconds";
    QTest::newRow("spectrum range") << QStringList{"spectrum", "5", "--range", "500"} << "--range: give FROM:TO";
    QTest::newRow("spectrum range backwards") << QStringList{"spectrum", "5", "--range", "520:470"} << "--range";
    QTest::newRow("restore twice") << QStringList{"analyze", "5", "--group", "3", "--restore", "--no-restore"}
                                   << "exclude each other";
}

// Usage errors must end with status 2 and leave stdout empty even though --json is given. Exactly
// one line goes to stderr, so this slot fails if a usage text is printed after the message.
void TestCliAnalysis::usageErrors()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    // "--demo" and "--json" are put before the subcommand, so the global options come before the
    // subcommand's own options.
    const CliRun run = runCli(QStringList{"--demo", "--json"} + args);
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.out.isEmpty(), run.out.constData());
    QCOMPARE(run.errLines().size(), 1);
    QVERIFY2(run.errLines().first().contains(message), run.err.constData());
}

void TestCliAnalysis::deviceFailures_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");

    // Unlike the usage errors, these are found only while the command runs, so they use status 1
    // instead of 2.
    QTest::newRow("nobody at 20") << QStringList{"analyze", "20", "--group", "3"} << "no channel answers at address 20";
    QTest::newRow("group beyond the receiver's")
        << QStringList{"analyze", "5", "--group", "20"} << "address 05 has groups 1..16, not 20";
    QTest::newRow("rfmon at 30") << QStringList{"rfmon", "30", "--seconds", "1"} << "address 30";
    // An unwritable --out path is counted as a runtime failure (status 1), not a usage error.
    QTest::newRow("unwritable points file")
        << QStringList{"spectrum", "5", "--step", "125", "--out", "/nonexistent-folder/points.csv"} << "cannot write";
}

void TestCliAnalysis::deviceFailures()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    // With --json a runtime failure is reported twice: as one stderr line and as the "error" field
    // of the JSON on stdout. Both are checked to contain the same fragment.
    const CliRun run = runCli(QStringList{"--demo", "--json"} + args);
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.errLines().size(), 1);
    QVERIFY2(run.errLines().first().contains(message), run.err.constData());
    QVERIFY2(run.json().value("error").toString().contains(message), run.out.constData());
}

// One point per measured frequency, "MHz,dBm" with a dot whatever the locale; the peaks.
void TestCliAnalysis::spectrumPointsForCoordinationTools()
{
    const QString path = _dir.filePath("points.csv");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A German locale formats decimals with a comma. Forcing it shows that the CSV keeps a dot no
    // matter what the environment says.
    env.insert("LC_ALL", "de_DE.UTF-8");
    env.insert("LANG", "de_DE.UTF-8");
    // runCliProcess is used instead of runCli because this run needs the changed environment.
    const CliRun run = runCliProcess({"--demo", "spectrum", "05", "--step", "125", "--out", path, "--peaks", "3"}, env);
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.err.isEmpty(), run.err.constData());

    const QStringList lines = fileLines(path);
    // 470.000 to 606.000 MHz in 125 kHz steps, and the end of the range: 1089 frequencies.
    QCOMPARE(lines.size(), 1089);
    // Frequency with exactly three decimals and a negative dBm level with exactly two. A comma as
    // decimal separator would break the match, because the comma already separates the fields.
    const QRegularExpression point(QStringLiteral("^(\\d{3}\\.\\d{3}),(-\\d+\\.\\d{2})$"));
    // Starting at 0 and requiring each frequency to be greater than the one before checks that the
    // rows are strictly ascending with no duplicates.
    double previous = 0;
    for (const QString &line : lines) {
        const auto m = point.match(line);
        QVERIFY2(m.hasMatch(), qPrintable(line));
        const double f = m.captured(1).toDouble();
        QVERIFY(f > previous);
        previous = f;
        const double dbm = m.captured(2).toDouble();
        QVERIFY2(dbm >= -107 && dbm < -40, qPrintable(line)); // 0 dBuV and up, below the strongest carrier
    }
    QCOMPARE(lines.first().left(8), QStringLiteral("470.000,"));
    QCOMPARE(lines[1].left(8), QStringLiteral("470.125,"));
    QCOMPARE(lines.last().left(8), QStringLiteral("606.000,"));

    const QStringList out = run.outLines();
    QVERIFY2(out.first().contains("DEMO 05 (QAV-7) 470.000-606.000 MHz, step 125 kHz: 1089 points"),
             run.out.constData());
    // indexOf gives -1 when the line is missing. Requiring more than 0 also rules out the heading
    // being the first line, which is the summary line.
    const int header = int(out.indexOf("strongest peaks:"));
    QVERIFY(header > 0);
    // Three peaks, strongest first; each is one of the points written.
    QList<double> levels;
    // The line right after the heading is skipped without being checked. The next three lines are
    // the peak rows.
    for (int i = header + 2; i < header + 5; ++i) {
        const QStringList cells = out[i].simplified().split(' ');
        QCOMPARE(cells.size(), 3);
        // The three cells are frequency, dBuV and dBm. The dBm cell must equal dBuV minus 107, the
        // same offset as the CSV bound above.
        QCOMPARE(cells[2].toDouble(), cells[1].toDouble() - 107);
        // Rebuilding the "MHz,dBm" text makes sure each reported peak is one of the points written
        // to the file, byte for byte.
        QVERIFY2(lines.contains(cells[0] + ',' + cells[2]), qPrintable(out[i]));
        levels << cells[1].toDouble();
    }
    QVERIFY(levels[0] >= levels[1] && levels[1] >= levels[2]);
    QVERIFY(levels[0] > 40); // a microphone of the demo band is among them
    // The receiver is put back where it was.
    QCOMPARE(out.last(), QStringLiteral("05 is back on 03-01 (472.375 MHz)"));

    // A part of the range, left where the sweep ended.
    const CliRun part = runCli({"--demo", "--json", "spectrum", "05", "--range", "470:520", "--no-restore"});
    // This run gives no --step. 2001 points over 470..520 MHz means 2000 intervals of 25 kHz, with
    // both ends included.
    QCOMPARE(part.exitCode, 0);
    const QJsonObject doc = part.json();
    QCOMPARE(doc.value("startMHz").toDouble(), 470.0);
    QCOMPARE(doc.value("endMHz").toDouble(), 520.0);
    QCOMPARE(doc.value("pointCount").toInt(), 2001);
    QCOMPARE(doc.value("points").toArray().size(), 2001);
    QCOMPARE(doc.value("points").toArray().last().toArray().at(0).toDouble(), 520.0);
    // With --no-restore the receiver stays on the last frequency swept, which is the end of the
    // range. The JSON then has no "restored" key at all, not even false.
    QCOMPARE(doc.value("leftOnMHz").toDouble(), 520.0);
    QVERIFY(!doc.contains("restored"));
}

void TestCliAnalysis::spectrumInDbuvAndRestored()
{
    const QString path = _dir.filePath("points-dbuv.csv");
    const CliRun run =
        runCli({"--demo", "--json", "spectrum", "9", "--step", "100", "--format", "dbuv", "--out", path});
    QCOMPARE(run.exitCode, 0);
    const QJsonObject doc = run.json();
    QCOMPARE(doc.value("address").toString(), "09");
    QCOMPARE(doc.value("model").toString(), "QAV-7");
    QCOMPARE(doc.value("stepKHz").toInt(), 100);
    // 136 MHz / 0.1 MHz = 1360 steps, plus the first point, gives 1361.
    QCOMPARE(doc.value("pointCount").toInt(), 1361); // 470.000 .. 606.000 every 100 kHz
    const QJsonArray points = doc.value("points").toArray();
    QCOMPARE(points.size(), 1361);
    // The second point at 470.1 MHz confirms that the requested 100 kHz step was used.
    QCOMPARE(points[1].toArray().at(0).toDouble(), 470.1);
    QCOMPARE(doc.value("format").toString(), "dbuv");
    // Put back on its preset (group 3, channel 5), as read back from the receiver.
    QVERIFY(doc.value("restored").toBool());
    QCOMPARE(doc.value("leftOnMHz").toDouble(), 517.45);
    // The carriers of the demo band that stand out (at most the ten asked for), strongest first.
    const QJsonArray peaks = doc.value("peaks").toArray();
    // The number of peaks depends on the demo band, so only a window of 6 to 10 is checked.
    QVERIFY2(peaks.size() >= 6 && peaks.size() <= 10, qPrintable(QString::number(peaks.size())));
    QCOMPARE(peaks[0].toObject().value("frequencyMHz").toDouble(), 470.5); // the lead vocal
    for (int i = 1; i < peaks.size(); ++i) {
        QVERIFY(peaks[i - 1].toObject().value("dBuV").toDouble() >= peaks[i].toObject().value("dBuV").toDouble());
    }
    const QStringList lines = fileLines(path);
    // In dBuV format the file has a header line, so it is one line longer than the point count.
    // The dBm file above has none.
    QCOMPARE(lines.size(), 1 + 1361);
    QCOMPARE(lines.first(), QStringLiteral("frequency_mhz,level_dbuv"));
    // dBuV levels in the demo band are non-negative, so unlike the dBm pattern there is no minus
    // sign.
    QVERIFY2(QRegularExpression(QStringLiteral("^470\\.000,\\d+\\.\\d{2}$")).match(lines[1]).hasMatch(),
             qPrintable(lines[1]));
}

void TestCliAnalysis::continuousSpectrumEndsOnCtrlC()
{
    QProcess process;
    process.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    // A QProcess is started directly because the test has to signal it while it runs, which a
    // blocking helper cannot do.
    process.start(qEnvironmentVariable("AIRDECK_CLI_BIN"),
                  {"--demo", "--json", "spectrum", "6", "--continuous", "--seconds", "600", "--step", "125"});
    QVERIFY(process.waitForStarted(15000));
    // qWait keeps the event loop running while the continuous sweep gets going, so the interrupt
    // comes mid-run and not at startup.
    QTest::qWait(2500);
    ::kill(pid_t(process.processId()), SIGINT);
    QVERIFY(process.waitForFinished(20000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    // Only stdout is copied into a CliRun, so that the JSON checks below can read it.
    CliRun run;
    run.out = process.readAllStandardOutput();
    const QJsonObject doc = run.json();
    QVERIFY(doc.value("interrupted").toBool());
    QVERIFY(doc.value("continuous").toBool());
    QVERIFY(doc.value("pointCount").toInt() > 0);
    // --seconds asked for 600. Less than 60 in the report shows that the run stopped on the
    // signal, not on its own timer.
    QVERIFY(doc.value("seconds").toDouble() < 60);
    // Back on its preset (group 3, channel 2) after Ctrl+C, as read back from the receiver.
    QVERIFY(doc.value("restored").toBool());
    QCOMPARE(doc.value("leftOnMHz").toDouble(), 483.675);
}

void TestCliAnalysis::analyzeEndsOnCtrlCAndRestores()
{
    QProcess process;
    process.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    // The frequencies in use given: no scan of the bus before the analysis.
    process.start(qEnvironmentVariable("AIRDECK_CLI_BIN"),
                  {"--demo", "--json", "analyze", "05", "--group", "3", "--in-use", "470.5,559.35"});
    QVERIFY(process.waitForStarted(15000));
    // If waitForFinished times out and returns false, the analysis is still running after 1.8 s,
    // so the signal lands in the middle of the analysis.
    QVERIFY(!process.waitForFinished(1800)); // at work
    ::kill(pid_t(process.processId()), SIGINT);
    QVERIFY(process.waitForFinished(20000));
    QCOMPARE(process.exitCode(), 0);
    CliRun run;
    run.out = process.readAllStandardOutput();
    const QJsonObject doc = run.json();
    QVERIFY(doc.value("interrupted").toBool());
    QVERIFY(doc.value("partial").toBool());
    const int measured = int(doc.value("results").toArray().size());
    // Between 1 and 11 of the 12 channels of group 3: some were measured before the interrupt, but
    // not all.
    QVERIFY2(measured > 0 && measured < 12, run.out.constData());
    QVERIFY(doc.value("restored").toBool());
    QCOMPARE(doc.value("leftOn").toString(), "03-01 (472.375 MHz)");
}

void TestCliAnalysis::analyzeTable()
{
    const CliRun json = runCli({"--demo", "--json", "analyze", "05", "--group", "3"});
    QCOMPARE(json.exitCode, 0);
    const QJsonObject doc = json.json();
    QCOMPARE(doc.value("group").toInt(), 3);
    QCOMPARE(doc.value("channels").toInt(), 12);
    QCOMPARE(doc.value("sqLevel").toInt(), 2);
    // Free means below this threshold. It is the dBuV level that goes with SQ 2 in the report.
    QCOMPARE(doc.value("thresholdDbuv").toDouble(), 19.6);
    const QJsonArray results = doc.value("results").toArray();
    QCOMPARE(results.size(), 12);
    int free = 0;
    for (int i = 0; i < results.size(); ++i) {
        const QJsonObject r = results[i].toObject();
        // Results come in channel order 1..12, one entry per channel, with none failed.
        QCOMPARE(r.value("channel").toInt(), i + 1);
        QVERIFY(r.value("frequencyMHz").isDouble());
        QVERIFY(!r.value("failed").toBool());
        const double dbuv = r.value("dBuV").toDouble();
        // The "free" flag must agree with the level: for example, 18.0 dBuV is free and 19.6 is
        // not, because the comparison is strict.
        QCOMPARE(r.value("free").toBool(), dbuv < 19.6);
        // The 0.011 tolerance allows for both dB values being rounded to two decimals on their
        // own.
        QVERIFY(qAbs(r.value("dBm").toDouble() - (dbuv - 107)) < 0.011);
        free += r.value("free").toBool() ? 1 : 0;
    }
    // The summary count must match the per-channel flags counted in the loop.
    QCOMPARE(doc.value("free").toInt(), free);
    // The guitar and bass packs of the demo band are on channels 1 and 2 of group 3.
    QVERIFY(!results[0].toObject().value("free").toBool());
    QVERIFY(!results[1].toObject().value("free").toBool());
    QVERIFY(free >= 6);
    // Checked against the ten channels on the bus: channel 6 is quiet (its handheld is muted) but
    // its receiver, 10, is on it.
    const QJsonObject intermod = doc.value("intermod").toObject();
    QVERIFY(intermod.value("checked").toBool());
    QCOMPARE(intermod.value("inUseMHz").toArray().size(), 10);
    QCOMPARE(intermod.value("family").toString(), "QAV-7");
    QCOMPARE(intermod.value("rules").toObject().value("spacingKHz").toInt(), 350);
    const QJsonObject sixth = results[5].toObject();
    QVERIFY(sixth.value("free").toBool());
    QVERIFY(!sixth.value("compatible").toBool());
    // Receiver 10 sits on exactly the frequency of channel 6, hence "0 kHz apart". So the channel
    // is free by level but fails the 350 kHz spacing rule.
    QCOMPARE(sixth.value("conflict").toString(), "528.625 and 528.625 MHz are 0 kHz apart (spacing 350 kHz)");
    // Channel 6 is the only free channel that fails the check, so the number of compatible
    // channels is one less than the number free.
    QCOMPARE(doc.value("compatible").toInt(), free - 1);
    // A busy channel gets "compatible": null rather than false, which tells "not checked" apart
    // from "checked and rejected".
    QVERIFY(results[0].toObject().value("compatible").isNull()); // busy: not checked

    const CliRun text = runCli({"--demo", "analyze", "5", "--group", "3"});
    QCOMPARE(text.exitCode, 0);
    const QStringList lines = text.outLines();
    // Report line, column titles, twelve channel rows, the free/compatible summary and the restore
    // line.
    QCOMPARE(lines.size(), 1 + 1 + 12 + 2);
    QCOMPARE(lines[0], QStringLiteral("DEMO 05 (QAV-7) group 03, 12 channels, SQ 2 = 19.6 dBuV"));
    QCOMPARE(lines[1], QStringLiteral("GR-CH  FREQ (MHz)   dBuV     dBm  STATE     WHY"));
    QVERIFY(lines[2].startsWith("03-01     472.375"));
    QVERIFY(lines[2].endsWith("busy"));
    // The row at index 7 is channel 6: two heading lines plus five rows before it.
    QVERIFY2(lines[7].startsWith("03-06     528.625") &&
                 lines[7].endsWith("conflict  528.625 and 528.625 MHz are 0 kHz apart (spacing 350 kHz)"),
             qPrintable(lines[7]));
    QCOMPARE(lines[14], QStringLiteral("%1 of 12 channels free, %2 of them compatible with the 10 frequencies in use "
                                       "and each other")
                            .arg(free)
                            .arg(free - 1));
    QCOMPARE(lines.last(), QStringLiteral("05 is back on 03-01 (472.375 MHz)"));

    // Without the check: free by level alone, as the analysis of one receiver finds it.
    const CliRun plain = runCli({"--demo", "analyze", "5", "--group", "3", "--no-intermod"});
    QCOMPARE(plain.exitCode, 0);
    // Without the check the WHY column is left out of the header.
    QCOMPARE(plain.outLines()[1], QStringLiteral("GR-CH  FREQ (MHz)   dBuV     dBm  STATE"));
    // Without the check, channel 6 is shown as plain "free" instead of as a conflict.
    QVERIFY(plain.outLines()[7].endsWith("free"));
    QCOMPARE(plain.outLines()[14], QStringLiteral("%1 of 12 channels free").arg(free));
    const CliRun plainJson = runCli({"--demo", "--json", "analyze", "5", "--group", "3", "--no-intermod"});
    QVERIFY(!plainJson.json().value("intermod").toObject().value("checked").toBool());
    // With --no-intermod the "compatible" key is left out entirely instead of being null.
    QVERIFY(!plainJson.json().value("results").toArray()[5].toObject().contains("compatible"));
}

void TestCliAnalysis::uploadHandsOutFreeChannels()
{
    // --order level sorts the channels handed out by measured level, quietest first, as the loop
    // below checks.
    const CliRun run = runCli({"--demo", "--json", "upload", "5", "--group", "3", "--order", "level"});
    QCOMPARE(run.exitCode, 0);
    const QJsonObject doc = run.json();
    QCOMPARE(doc.value("analysed").toInt(), 12);
    const QJsonArray channels = doc.value("channels").toArray();
    // Channel 6 is free but taken by the receiver at 10: left out, with the reason.
    QCOMPARE(channels.size(), doc.value("compatible").toInt());
    QCOMPARE(channels.size(), doc.value("free").toInt() - 1);
    QVERIFY(channels.size() >= 6);
    const QJsonArray leftOut = doc.value("leftOut").toArray();
    QCOMPARE(leftOut.size(), 1);
    QCOMPARE(leftOut[0].toObject().value("channel").toInt(), 6);
    QVERIFY(leftOut[0].toObject().value("reason").toString().contains("spacing 350 kHz"));
    // Quietest first; the four QAV-7 of the same range get the first four, in the order found.
    const QStringList receivers{"05", "06", "09", "10"};
    // Only the first four channels, one per receiver in the list, get an address. The rest are
    // listed with a null address.
    for (int i = 0; i < channels.size(); ++i) {
        const QJsonObject c = channels[i].toObject();
        QVERIFY(c.value("dBuV").toDouble() < 19.6);
        if (i > 0) {
            // Levels must be non-decreasing. Equal levels are allowed, since two channels can
            // measure the same.
            QVERIFY(channels[i - 1].toObject().value("dBuV").toDouble() <= c.value("dBuV").toDouble());
        }
        if (i < receivers.size()) {
            QCOMPARE(c.value("assignedAddress").toString(), receivers[i]);
        } else {
            QVERIFY(c.value("assignedAddress").isNull());
        }
    }
    QCOMPARE(doc.value("assigned").toInt(), 4);
    // The QAV-8 rack and the QAV-5 receivers are passed over.
    QStringList skipped;
    for (const QJsonValue &s : doc.value("skipped").toArray()) {
        skipped << s.toObject().value("address").toString() + ' ' + s.toObject().value("reason").toString();
    }
    // The skipped receivers are reported in address order, each with its model in the reason.
    QCOMPARE(skipped, (QStringList{"01 model is different. QAV-8", "02 model is different. QAV-8",
                                   "03 model is different. QAV-8", "04 model is different. QAV-8",
                                   "07 model is different. QAV-5", "08 model is different. QAV-5"}));
}

// A dry run shows who would get which channel and writes to no receiver but the analysing one,
// which is put back where it was.
void TestCliAnalysis::uploadDryRunWritesNothing()
{
    // --verbose makes the program log its bus traffic. That log is on stderr, which is what the
    // checks below search.
    const CliRun run = runCli({"--demo", "--json", "--verbose", "upload", "5", "--group", "3", "--dry-run"});
    QCOMPARE(run.exitCode, 0);
    const QJsonObject doc = run.json();
    QVERIFY(doc.value("dryRun").toBool());
    QCOMPARE(doc.value("planned").toInt(), 4);
    QStringList planned;
    for (const QJsonValue &c : doc.value("channels").toArray()) {
        // Channels that no receiver would get have a null plannedAddress and are left out of the
        // list.
        if (!c.toObject().value("plannedAddress").isNull()) {
            planned << c.toObject().value("plannedAddress").toString();
        }
    }
    QCOMPARE(planned, (QStringList{"05", "06", "09", "10"}));
    // Every write request in the log: broadcasts and the analysing receiver only.
    QSet<QString> written;
    // Captures the two-digit address after each "String: #" in the log. The set then holds every
    // address that any write request went to.
    const QRegularExpression write(QStringLiteral("String: #(\\d\\d)"));
    for (auto it = write.globalMatch(QString::fromUtf8(run.err)); it.hasNext();) {
        written << it.next().captured(1);
    }
    QCOMPARE(written, (QSet<QString>{"00", "05"}));
    // The last group/channel write to 05 puts it back on 03-01.
    const int last = int(run.err.lastIndexOf("String: #05"));
    // lastIndexOf finds the last write to 05. mid(…, 20) takes at most 20 bytes from there, enough
    // for the expected prefix.
    QVERIFY(run.err.mid(last, 20).startsWith("String: #05D0301"));

    // Without the intermodulation check every free channel is handed out, channel 6 too.
    const CliRun plain = runCli({"--demo", "--json", "upload", "5", "--group", "3", "--dry-run", "--no-intermod"});
    QCOMPARE(plain.exitCode, 0);
    // In the upload JSON "intermod" is a plain boolean, unlike the object that analyze reports.
    QVERIFY(!plain.json().value("intermod").toBool());
    QVERIFY(plain.json().value("leftOut").toArray().isEmpty());
    // With no spacing check nothing is left out, so every free channel is handed out.
    QCOMPARE(plain.json().value("channels").toArray().size(), plain.json().value("free").toInt());
}

void TestCliAnalysis::rfmonCsv()
{
    // QAV-7: two antennas, the CSV on stdout.
    const CliRun two = runCli({"--demo", "rfmon", "6", "--seconds", "1"});
    QCOMPARE(two.exitCode, 0);
    const QStringList lines = two.outLines();
    QCOMPARE(lines.first(), QStringLiteral("time_s,dbuv_a,dbuv_b,wall_clock"));
    // The header plus at least four samples in one second.
    QVERIFY(lines.size() >= 1 + 4);
    // Time since start with three decimals, two dBuV levels with two decimals, and a wall-clock
    // time in ISO 8601 with milliseconds and either Z or a UTC offset.
    const QRegularExpression row(
        QStringLiteral("^(\\d+\\.\\d{3}),(\\d+\\.\\d{2}),(\\d+\\.\\d{2}),"
                       "(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(Z|[+-]\\d\\d:\\d\\d))$"));
    double previous = -1;
    for (int i = 1; i < lines.size(); ++i) {
        const auto m = row.match(lines[i]);
        QVERIFY2(m.hasMatch(), qPrintable(lines[i]));
        // Starting from -1 lets the first sample be at time 0.000. After that, times must increase
        // strictly.
        QVERIFY(m.captured(1).toDouble() > previous);
        previous = m.captured(1).toDouble();
        // The bass pack on channel 6 is received at about 41 dBuV.
        QVERIFY2(m.captured(2).toDouble() > 30, qPrintable(lines[i]));
        const QDateTime wall = QDateTime::fromString(m.captured(4), Qt::ISODateWithMs);
        // The wall clock must be within two minutes of the test's own clock in either direction,
        // which catches a wrong time zone or epoch.
        QVERIFY(qAbs(wall.secsTo(QDateTime::currentDateTime())) < 120);
    }
    // A one-second recording must not have samples stamped two seconds or later.
    QVERIFY(previous < 2.0);

    // QAV-8: one series, to a file and as JSON.
    const QString path = _dir.filePath("rf.csv");
    const CliRun one = runCli({"--demo", "--json", "rfmon", "1", "--seconds", "1", "--out", path});
    QCOMPARE(one.exitCode, 0);
    const QJsonObject doc = one.json();
    QCOMPARE(doc.value("antennas").toInt(), 1);
    const QJsonArray points = doc.value("points").toArray();
    QCOMPARE(doc.value("samples").toInt(), points.size());
    QVERIFY(points.size() >= 4);
    // With one antenna each point has two values: time and one level.
    QCOMPARE(points[0].toArray().size(), 2);
    const QStringList file = fileLines(path);
    QCOMPARE(file.first(), QStringLiteral("time_s,dbuv,wall_clock"));
    // The file has the header plus exactly one row for each point in the JSON.
    QCOMPARE(file.size(), 1 + points.size());
    QVERIFY(doc.value("dBuVA").toObject().value("min").toDouble() > 30);

    // Without --seconds it records until Ctrl+C.
    QProcess process;
    process.start(qEnvironmentVariable("AIRDECK_CLI_BIN"), {"--demo", "--json", "rfmon", "6"});
    QVERIFY(process.waitForStarted(15000));
    // Still running after 2 s without --seconds shows that there is no built-in end. Only the
    // signal stops it.
    QVERIFY(!process.waitForFinished(2000));
    ::kill(pid_t(process.processId()), SIGINT);
    QVERIFY(process.waitForFinished(20000));
    QCOMPARE(process.exitCode(), 0);
    CliRun until;
    until.out = process.readAllStandardOutput();
    QVERIFY(until.json().value("interrupted").toBool());
    QVERIFY(until.json().value("samples").toInt() > 0);
}

void TestCliAnalysis::outputFileCheckedBeforeWorkStarts_data()
{
    // Each args list ends with "--out". The slot adds the path to test after it.
    QTest::addColumn<QStringList>("args"); // the output file follows
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");

    // The same spectrum arguments serve three rows. Only the kind of thing at the output path
    // changes.
    const QStringList spectrum{"spectrum", "5", "--step", "125", "--out"};
    QTest::newRow("spectrum onto a FIFO") << spectrum << "fifo"
                                          << "it is a pipe (FIFO), not a regular file";
    QTest::newRow("spectrum through a link to a FIFO") << spectrum << "link"
                                                       << "which is a pipe (FIFO)";
    QTest::newRow("spectrum onto a folder") << spectrum << "folder"
                                            << "it is a folder";
    QTest::newRow("rfmon onto a FIFO") << QStringList{"rfmon", "6", "--seconds", "1", "--out"} << "fifo"
                                       << "not a regular file";
}

// Refused with the reason before the bus is opened (no port in the report), the FIFO left as it is.
void TestCliAnalysis::outputFileCheckedBeforeWorkStarts()
{
    QFETCH(QStringList, args);
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString fifo = dir.filePath("pipe");
    // A fresh FIFO in a private folder for each row, readable and writable by the owner only.
    // mkfifo returns 0 on success.
    QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QString path = dir.filePath("out.csv");
    // "fifo" writes to the pipe itself. "link" puts a symlink to it at out.csv. Anything else
    // makes a folder named out.csv.
    if (kind == "fifo") {
        path = fifo;
    } else if (kind == "link") {
        QVERIFY(QFile::link(fifo, path));
    } else {
        QVERIFY(QDir().mkpath(path));
    }
    const CliRun run = runCli(QStringList{"--demo", "--json"} + args + QStringList{path});
    // A refused output file is a runtime failure (status 1), reported in one stderr line that
    // contains the path and the reason after a colon.
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.errLines().size(), 1);
    QVERIFY2(run.errLines().first().contains("cannot write " + path + ": "), run.err.constData());
    QVERIFY2(run.errLines().first().contains(reason), run.err.constData());
    QVERIFY2(!run.json().contains("port"), run.out.constData());
    struct stat st {};
    // The FIFO must still exist and still be a FIFO. It may not be replaced by a regular file or
    // removed, even when it was reached through the link.
    QCOMPARE(stat(QFile::encodeName(fifo).constData(), &st), 0);
    QVERIFY(S_ISFIFO(st.st_mode));
}

void TestCliAnalysis::outDashWritesTheFileToStdout()
{
    // "--out -" sends the CSV to stdout instead of a file.
    const CliRun points = runCli({"--demo", "spectrum", "05", "--step", "125", "--out", "-"});
    QCOMPARE(points.exitCode, 0);
    const QStringList lines = points.outLines();
    // No summary or peak lines are mixed in, so stdout can be piped straight into another tool.
    QCOMPARE(lines.size(), 1089); // the points and nothing else
    const QRegularExpression point(QStringLiteral("^\\d{3}\\.\\d{3},-\\d+\\.\\d{2}$"));
    for (const QString &line : lines) {
        QVERIFY2(point.match(line).hasMatch(), qPrintable(line));
    }
    // Checks that "-" was not taken as a file name in the current directory.
    QVERIFY(!QFile::exists("-"));

    const CliRun recording = runCli({"--demo", "rfmon", "6", "--seconds", "1", "--out", "-"});
    QCOMPARE(recording.exitCode, 0);
    QCOMPARE(recording.outLines().first(), QStringLiteral("time_s,dbuv_a,dbuv_b,wall_clock"));

    // The JSON document and the CSV cannot share stdout. The combination is refused as a usage
    // error (status 2) with nothing written.
    const CliRun both = runCli({"--demo", "--json", "spectrum", "05", "--out", "-"});
    QCOMPARE(both.exitCode, 2);
    QVERIFY(both.out.isEmpty());
}

// A write that fails at the end (here: a disk that takes no more than 16 bytes of a file) keeps
// the old file, still prints what was measured, and names the file once in its one error line.
void TestCliAnalysis::failedWriteStillPrintsTheResults()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("points.csv");
    // Each call first resets the output file to the single line "old", so every case starts from a
    // known previous file.
    const auto run = [&](const QStringList &args) {
        QFile old(path);
        old.open(QIODevice::WriteOnly | QIODevice::Truncate);
        old.write("old\n");
        old.close();
        QProcess process;
        // The modifier runs in the child after fork and before exec, so only the program under
        // test is limited.
        process.setChildProcessModifier([] {
            ::signal(SIGXFSZ, SIG_IGN);
            // Soft and hard limits of 16 bytes: a small file can be written, but the point file
            // cannot.
            rlimit limit{16, 16};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        });
        process.start(qEnvironmentVariable("AIRDECK_CLI_BIN"), QStringList{"--demo"} + args + QStringList{path});
        return finishCliProcess(process);
    };
    // strerror gives the system's wording for EFBIG, so the expected text matches whatever the
    // local C library prints.
    const QString expected = QStringLiteral("cannot write %1: %2").arg(path, QString::fromLocal8Bit(strerror(EFBIG)));

    const CliRun spectrum = run({"spectrum", "05", "--step", "125", "--out"});
    QCOMPARE(spectrum.exitCode, 1);
    // The only stderr line is the expected text, prefixed with the program and subcommand names.
    QCOMPARE(spectrum.errLines(), QStringList{"airdeck-cli spectrum: " + expected});
    QVERIFY2(spectrum.outLines().first().contains("1089 points"), spectrum.out.constData());
    QVERIFY(spectrum.outLines().contains("strongest peaks:"));
    // No "wrote" confirmation, because the file was not written.
    QVERIFY(!spectrum.out.contains("wrote"));
    // The previous content is left untouched after the failed write.
    QCOMPARE(fileLines(path), QStringList{"old"});

    const CliRun json = run({"--json", "spectrum", "05", "--step", "125", "--out"});
    QCOMPARE(json.exitCode, 1);
    // In JSON mode the same message is the "error" field, and the measured points and peaks are
    // still in the document.
    QCOMPARE(json.json().value("error").toString(), expected);
    QCOMPARE(json.json().value("pointCount").toInt(), 1089);
    QVERIFY(!json.json().value("peaks").toArray().isEmpty());

    const CliRun recording = run({"rfmon", "6", "--seconds", "1", "--out"});
    QCOMPARE(recording.exitCode, 1);
    QCOMPARE(recording.errLines(), QStringList{"airdeck-cli rfmon: " + expected});
    QCOMPARE(recording.outLines().first(), QStringLiteral("time_s,dbuv_a,dbuv_b,wall_clock")); // the recording itself
    QVERIFY(recording.outLines().size() >= 5);
    QCOMPARE(fileLines(path), QStringList{"old"});
    // Hidden files are listed too. Only points.csv may remain, so the failed write leaves no other
    // file behind in the folder.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"points.csv"});
}

QTEST_GUILESS_MAIN(TestCliAnalysis)
#include "tst_cli_analysis.moc"
