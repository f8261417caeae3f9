// airdeck-cli's file commands: TV channel lookups and rack arrangement files.

#include "support/cli_runner.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

// Runs airdeck-cli's tv and racks commands through runCli and checks their exit codes, text output
// and JSON output. The tv tests look up frequencies in the built-in country tables. The racks
// tests write small arrangement files into a temporary directory of their own, then run show or
// check against them. The assertions expect 0 for success, 1 for a file that cannot be read or
// that holds impossible values, and 2 for bad arguments. The last test checks that control
// characters in names are escaped in text output and kept exactly as they are in JSON.
class TestCliFiles : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void tvLooksUpChannels();
    void tvRefusesBadInput();
    void racksShowAndCheck();
    void racksCheckWarnsOfValuesNoReceiverCanHave();
    void namesCannotDriveTheTerminal();
};

void TestCliFiles::tvLooksUpChannels()
{
    // Each country name must appear as a whole line of its own.
    const CliRun list = runCli({QStringLiteral("tv"), QStringLiteral("--list")});
    QCOMPARE(list.exitCode, 0);
    for (const char *country : {"australia", "china", "europe", "japan", "taiwan", "usa"}) {
        QVERIFY2(list.outLines().contains(QString::fromLatin1(country)), country);
    }
    // One row per frequency, in the order given; 900 MHz matches no European channel and still
    // gets a row, with a null channel rather than an error.
    const CliRun run = runCli({QStringLiteral("--json"), QStringLiteral("tv"), QStringLiteral("europe"),
                               QStringLiteral("474"), QStringLiteral("477.5"), QStringLiteral("900")});
    QCOMPARE(run.exitCode, 0);
    const QJsonArray rows = run.json().value(QStringLiteral("frequencies")).toArray();
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[0].toObject().value(QStringLiteral("tvChannel")).toInt(), 21);
    QCOMPARE(rows[1].toObject().value(QStringLiteral("tvChannel")).toInt(), 22); // 477.5 rounds to 478
    QVERIFY(rows[2].toObject().value(QStringLiteral("tvChannel")).isNull());
}

void TestCliFiles::tvRefusesBadInput()
{
    // An unknown country, a non-numeric frequency and a missing frequency are each usage errors.
    QCOMPARE(runCli({QStringLiteral("tv"), QStringLiteral("atlantis"), QStringLiteral("500")}).exitCode, 2);
    QCOMPARE(runCli({QStringLiteral("tv"), QStringLiteral("europe"), QStringLiteral("abc")}).exitCode, 2);
    QCOMPARE(runCli({QStringLiteral("tv"), QStringLiteral("europe")}).exitCode, 2);
}

void TestCliFiles::racksShowAndCheck()
{
    QTemporaryDir dir;
    const QString good = dir.filePath(QStringLiteral("good.json"));
    const QString bad = dir.filePath(QStringLiteral("bad.json"));
    QFile g(good);
    QVERIFY(g.open(QIODevice::WriteOnly));
    // One rack with one four-channel receiver, whose last two slots are 0.
    g.write(R"([{"name":"RACK1","receivers":[{"name":"RX1","channelType":4,"address_list":[1,2,0,0]}]}])");
    g.close();
    QFile b(bad);
    QVERIFY(b.open(QIODevice::WriteOnly));
    // An object where the top level should be an array of racks.
    b.write(R"({"name":"RACK1"})");
    b.close();

    const CliRun show = runCli({QStringLiteral("racks"), QStringLiteral("show"), good});
    QCOMPARE(show.exitCode, 0);
    QVERIFY(show.outLines().contains(QStringLiteral("RACK1")));
    // Addresses are printed as two digits, a 0 is shown as "--", and the channel count comes from
    // channelType.
    QVERIFY(show.outLines().contains(QStringLiteral("  RX1 (4 ch): 01 02 -- --")));

    const CliRun check = runCli({QStringLiteral("--json"), QStringLiteral("racks"), QStringLiteral("check"), good});
    QCOMPARE(check.exitCode, 0);
    // Only nonzero addresses count, so [1,2,0,0] gives 2.
    QCOMPARE(check.json().value(QStringLiteral("assignedChannels")).toInt(), 2);

    // A file that cannot be loaded exits with 1, reports valid false with an error text in JSON,
    // and still writes one line to stderr.
    const CliRun refused = runCli({QStringLiteral("--json"), QStringLiteral("racks"), QStringLiteral("check"), bad});
    QCOMPARE(refused.exitCode, 1);
    QCOMPARE(refused.json().value(QStringLiteral("valid")).toBool(), false);
    QVERIFY(!refused.json().value(QStringLiteral("error")).toString().isEmpty());
    QCOMPARE(refused.errLines().size(), 1);

    const QString missing = dir.filePath(QStringLiteral("missing.json"));
    const CliRun gone = runCli({QStringLiteral("racks"), QStringLiteral("check"), missing});
    QCOMPARE(gone.exitCode, 1);
    // The path must appear exactly once, not once in each layer of the message.
    QCOMPARE(gone.err.count(missing.toUtf8()), 1); // the file named once
    // An unknown racks subcommand is a usage error.
    QCOMPARE(runCli({QStringLiteral("racks"), QStringLiteral("print"), good}).exitCode, 2);
}

void TestCliFiles::racksCheckWarnsOfValuesNoReceiverCanHave()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("odd.json"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // channelType 3 and address 65 are the two values the check must flag.
    f.write(R"([{"name":"R","receivers":[{"name":"X","channelType":3,"address_list":[1,65,0]}]}])");
    f.close();

    const CliRun text = runCli({QStringLiteral("racks"), QStringLiteral("check"), path});
    // Warnings alone make check exit with 1; each warning goes to stdout with its JSON path and
    // the rack and receiver names.
    QCOMPARE(text.exitCode, 1);
    QVERIFY2(text.outLines().contains(
                 QStringLiteral("warning: [0].receivers[0].channelType: 3 channels: receivers have 1, 2 or 4 "
                                "(rack \"R\", receiver \"X\")")),
             text.out.constData());
    QVERIFY2(text.outLines().contains(QStringLiteral(
                 "warning: [0].receivers[0].address_list[1]: address 65 is not a bus address (1 to 64, 0 for an "
                 "empty slot) (rack \"R\", receiver \"X\")")),
             text.out.constData());
    // stderr carries only the summary line, with the count of flagged values.
    QCOMPARE(text.errLines(), QStringList{QStringLiteral("airdeck-cli racks: %1: 2 value(s) that no receiver can "
                                                         "have")
                                              .arg(path)});

    const CliRun json = runCli({QStringLiteral("--json"), QStringLiteral("racks"), QStringLiteral("check"), path});
    QCOMPARE(json.exitCode, 1);
    // The file loads, so valid is true, yet the exit code is still 1 because of the warnings.
    QCOMPARE(json.json().value(QStringLiteral("valid")).toBool(), true); // the console loads it
    const QJsonArray warnings = json.json().value(QStringLiteral("warnings")).toArray();
    // Warnings keep the order of the file: channelType at index 0, the address at index 1.
    QCOMPARE(warnings.size(), 2);
    QCOMPARE(warnings[1].toObject().value(QStringLiteral("path")).toString(),
             QStringLiteral("[0].receivers[0].address_list[1]"));
}

// A name with escape sequences and a line break would clear the screen and forge a line of its
// own on a terminal: the text output shows them escaped, the JSON output carries them exactly.
void TestCliFiles::namesCannotDriveTheTerminal()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("hostile.json"));
    // Escape sequences, a bell, then a newline followed by text shaped like the summary line of
    // show.
    const QString rack = QStringLiteral("\x1b[2J\x1b]0;owned\x07\nx.json: valid, 9 rack(s)");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // Writing the file through QJsonDocument puts the control characters into it as JSON escapes,
    // so the file itself is well formed.
    f.write(QJsonDocument(
                QJsonArray{QJsonObject{{QStringLiteral("name"), rack},
                                       {QStringLiteral("receivers"),
                                        QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("RX\r1")},
                                                               {QStringLiteral("channelType"), 2},
                                                               {QStringLiteral("address_list"), QJsonArray{1, 0}}}}}}})
                .toJson());
    f.close();

    const CliRun show = runCli({QStringLiteral("racks"), QStringLiteral("show"), path});
    QCOMPARE(show.exitCode, 0);
    // No raw ESC, BEL or CR byte may reach stdout.
    QVERIFY(!show.out.contains('\x1b'));
    QVERIFY(!show.out.contains('\x07'));
    QVERIFY(!show.out.contains('\r'));
    const QStringList lines = show.outLines();
    // Because the newline is escaped, the name cannot add a line: one line for the rack, one for
    // the receiver, one for the summary.
    QCOMPARE(lines.size(), 3);
    // Control characters appear as lowercase \xNN escapes; the printable text stays as it is.
    QCOMPARE(lines[0], QStringLiteral("\\x1b[2J\\x1b]0;owned\\x07\\x0ax.json: valid, 9 rack(s)"));
    QCOMPARE(lines[1], QStringLiteral("  RX\\x0d1 (2 ch): 01 --"));
    // Only the first slot of [1, 0] is assigned, hence one channel.
    QVERIFY(lines[2].endsWith(QStringLiteral(": valid, 1 rack(s), 1 receiver(s), 1 channel(s) assigned")));

    const CliRun json = runCli({QStringLiteral("--json"), QStringLiteral("racks"), QStringLiteral("show"), path});
    QCOMPARE(json.exitCode, 0);
    const QJsonArray tree = json.json().value(QStringLiteral("tree")).toArray();
    // JSON output returns the name unchanged, control characters included.
    QCOMPARE(tree.at(0).toObject().value(QStringLiteral("name")).toString(), rack);
}

QTEST_GUILESS_MAIN(TestCliFiles)
#include "tst_cli_files.moc"
