// airdeck-cli's receiver commands against the simulated demo installation.

#include "support/cli_runner.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

// Runs airdeck-cli with --demo for the scan, info, levels, set and remote commands, and checks
// JSON fields, the alignment of text tables, and the request strings that --verbose writes to
// stderr. initTestCase sets XDG_DATA_HOME for this process to a temporary directory that the suite
// owns. Data-driven tests pair the arguments for set with the value it must read back, or with the
// reason it must give when it refuses. The refused cases are also checked by the absence of a
// write request in the verbose log. Exit codes expected are 0 for success, 1 for a channel or port
// that does not answer, and 2 for bad input.
class TestCliReceivers : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The changes `set` makes go to the event log of the data folder: one of the suite's own.
    void initTestCase() { qputenv("XDG_DATA_HOME", _data.path().toUtf8()); }
    void scanListsTheDemoInstallation();
    void infoDecodesOneChannelWithoutSweeping();
    void levelsPollsPerAntenna();
    void setWritesAndReadsBack_data();
    void setWritesAndReadsBack();
    void refusedValuesSendNothing_data();
    void refusedValuesSendNothing();
    void remoteBroadcasts();
    void missingChannelFails();

private:
    // Its path is exported in initTestCase; the directory lives as long as the test object.
    QTemporaryDir _data;
};

void TestCliReceivers::scanListsTheDemoInstallation()
{
    const CliRun run = runCli({QStringLiteral("--demo"), QStringLiteral("--json"), QStringLiteral("scan")});
    QCOMPARE(run.exitCode, 0);
    const QJsonObject doc = run.json();
    QCOMPARE(doc.value(QStringLiteral("port")).toString(), QStringLiteral("DEMO"));
    const QJsonArray channels = doc.value(QStringLiteral("channels")).toArray();
    // At least eight channels are expected.
    QVERIFY(channels.size() >= 8);
    QStringList models;
    int previous = 0;
    for (const auto &v : channels) {
        const QJsonObject c = v.toObject();
        // Addresses come as strings such as "05"; requiring each to be strictly greater than the
        // last means they are sorted and none repeats.
        const int address = c.value(QStringLiteral("address")).toString().toInt();
        QVERIFY(address > previous); // in the order found
        previous = address;
        models << c.value(QStringLiteral("model")).toString();
        const QString gc = c.value(QStringLiteral("groupChannel")).toString();
        // groupChannel is "-" exactly when userFrequency is true, and a real group-channel exactly
        // when it is false.
        QCOMPARE(gc == QLatin1String("-"), c.value(QStringLiteral("userFrequency")).toBool());
        // Numbers in MHz with three decimals at most.
        const double mhz = c.value(QStringLiteral("frequencyMHz")).toDouble();
        QVERIFY(mhz >= 470 && mhz <= 952);
        // Rounding to thousandths must leave the value unchanged: 531.275 passes, 531.2751 would
        // not.
        QCOMPARE(std::round(mhz * 1000) / 1000, mhz);
        QVERIFY(!c.value(QStringLiteral("name")).toString().isEmpty());
    }
    QVERIFY(models.contains(QStringLiteral("QAV-5")));
    QVERIFY(models.contains(QStringLiteral("QAV-7")));
    QVERIFY(models.contains(QStringLiteral("QAV-8")));

    const CliRun text = runCli({QStringLiteral("--demo"), QStringLiteral("scan")});
    QCOMPARE(text.exitCode, 0);
    const QStringList lines = text.outLines();
    QCOMPARE(lines.first(), QStringLiteral("ADDR  MODEL  FW    GR-CH  FREQ (MHz)  NAME    MUTE  ENC"));
    QVERIFY(lines.last().endsWith(QStringLiteral("on DEMO")));
    // Every family's row lines up under the header, with no blanks at the end.
    const int nameColumn = int(lines.first().indexOf(QStringLiteral("NAME")));
    for (int i = 1; i + 1 < lines.size(); ++i) {
        // The first match of three digits, a dot and three digits is the frequency, which is 7
        // characters long, so its end must fall two columns before NAME, right under the end of
        // "FREQ (MHz)"; a firmware value such as 2.03 cannot match.
        QCOMPARE(lines[i].indexOf(QRegularExpression(QStringLiteral("\\d{3}\\.\\d{3}"))) + 7, nameColumn - 2);
        QVERIFY(!lines[i].endsWith(QLatin1Char(' ')));
    }
    // A full row checks padding, the two-digit group-channel and the on/off columns together.
    QVERIFY(lines.contains(QStringLiteral("07    QAV-5  2.03  02-03     531.275  PODIUM  off   off")));
}

void TestCliReceivers::infoDecodesOneChannelWithoutSweeping()
{
    // An unpadded address is accepted and comes back as "05".
    const CliRun run =
        runCli({QStringLiteral("--demo"), QStringLiteral("--json"), QStringLiteral("info"), QStringLiteral("5")});
    QCOMPARE(run.exitCode, 0);
    const QJsonObject doc = run.json();
    QCOMPARE(doc.value(QStringLiteral("address")).toString(), QStringLiteral("05"));
    QCOMPARE(doc.value(QStringLiteral("model")).toString(), QStringLiteral("QAV-7"));
    const QJsonArray range = doc.value(QStringLiteral("rangeMHz")).toArray();
    QCOMPARE(range.size(), 2);
    // This receiver tunes from 470 to 606 MHz, the range that the set refusals below rely on.
    QCOMPARE(range[0].toDouble(), 470.0);
    QCOMPARE(range[1].toDouble(), 606.0);
    QCOMPARE(doc.value(QStringLiteral("frequencyMHz")).toDouble(), 472.375);
    const QJsonObject squelch = doc.value(QStringLiteral("squelch")).toObject();
    QVERIFY(squelch.value(QStringLiteral("max")).toInt() > 0);
    QVERIFY(doc.value(QStringLiteral("groups")).toInt() > 0);
    QVERIFY(!doc.contains(QStringLiteral("eq"))); // QAV-7 has no EQ
    // The verbose log shows which addresses were asked: only 05.
    const CliRun verbose =
        runCli({QStringLiteral("--demo"), QStringLiteral("--verbose"), QStringLiteral("info"), QStringLiteral("05")});
    QCOMPARE(verbose.exitCode, 0);
    const QString log = QString::fromUtf8(verbose.err);
    // The log must show the request for 05 and none for its neighbours 01 and 06.
    QVERIFY(log.contains(QStringLiteral("String: %05A")));
    QVERIFY(!log.contains(QStringLiteral("String: %01A")));
    QVERIFY(!log.contains(QStringLiteral("String: %06A")));
    QVERIFY(log.contains(QStringLiteral("String: #00A0"))); // remote control off at the end
}

void TestCliReceivers::levelsPollsPerAntenna()
{
    // Three polls with no wait between them.
    const CliRun two =
        runCli({QStringLiteral("--demo"), QStringLiteral("--json"), QStringLiteral("levels"), QStringLiteral("05"),
                QStringLiteral("--count"), QStringLiteral("3"), QStringLiteral("--interval"), QStringLiteral("0")});
    QCOMPARE(two.exitCode, 0);
    const QJsonArray polls = two.json().value(QStringLiteral("polls")).toArray();
    QCOMPARE(polls.size(), 3);
    const QJsonObject first = polls[0].toObject();
    QVERIFY(!first.value(QStringLiteral("offline")).toBool());
    // Numbers, no units in strings: dBm = dBuV - 107, uV = 10^(dBuV/20), rounded to 0.01.
    const double dbuv = first.value(QStringLiteral("dBuVA")).toDouble();
    QVERIFY(dbuv > 30);
    // The 0.011 tolerance allows for the 0.01 rounding; for example, 40 dBuV must give -67 dBm,
    // and 10^(40/20) = 100 uV within 1%.
    QVERIFY(qAbs(first.value(QStringLiteral("dBmA")).toDouble() - (dbuv - 107)) < 0.011);
    QVERIFY(qAbs(first.value(QStringLiteral("uVA")).toDouble() - std::pow(10, dbuv / 20)) <
            0.01 * std::pow(10, dbuv / 20));
    // Receiver 05 reports a second antenna level and no phase.
    QVERIFY(first.value(QStringLiteral("dBuVB")).isDouble());
    QVERIFY(first.value(QStringLiteral("phase")).isNull());

    const CliRun one =
        runCli({QStringLiteral("--demo"), QStringLiteral("--json"), QStringLiteral("levels"), QStringLiteral("01")});
    QCOMPARE(one.exitCode, 0);
    const QJsonObject poll = one.json().value(QStringLiteral("polls")).toArray().at(0).toObject();
    // One RF path: the B values are null and the phase is there; the same keys all the same.
    QCOMPARE(poll.keys(), first.keys());
    QVERIFY(poll.value(QStringLiteral("dBuVB")).isNull());
    QVERIFY(poll.value(QStringLiteral("phase")).isDouble());

    // The table's header lines up with its values (right-aligned numbers end under their header).
    const CliRun text =
        runCli({QStringLiteral("--demo"), QStringLiteral("levels"), QStringLiteral("05"), QStringLiteral("--count"),
                QStringLiteral("2"), QStringLiteral("--interval"), QStringLiteral("0")});
    QCOMPARE(text.exitCode, 0);
    const QStringList lines = text.outLines();
    QCOMPARE(lines.size(), 4);
    const QString header = lines[1];
    for (const QString &column : {QStringLiteral("dBuV-A"), QStringLiteral("dBm-B")}) {
        // Index just past the column name; the value's last digit must sit at end-1, followed by a
        // space or the end of the line.
        const int end = int(header.indexOf(column) + column.size());
        QVERIFY2(lines[2].at(end - 1).isDigit() && (end == lines[2].size() || lines[2].at(end) == QLatin1Char(' ')),
                 qPrintable(lines[2]));
    }
}

void TestCliReceivers::setWritesAndReadsBack_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("readBack");

    // Worked example: 500.010 is 0.010 from 500.000 and 0.015 from 500.025, so it goes down;
    // 500.0126 is 0.0124 from 500.025 and 0.0126 from 500.000, so it goes up.
    QTest::newRow("frequency rounded down to the 25 kHz raster") << QStringList{"05", "frequency", "500.010"} << "500";
    QTest::newRow("frequency rounded up to the 25 kHz raster")
        << QStringList{"05", "frequency", "500.0126"} << "500.025";
    QTest::newRow("frequency on the raster") << QStringList{"05", "frequency", "500.125"} << "500.125";
    // The group-channel is read back padded to two digits on each side.
    QTest::newRow("group-channel") << QStringList{"07", "group-channel", "3-12"} << "\"03-12\"";
    QTest::newRow("squelch") << QStringList{"06", "squelch", "4"} << "4";
    QTest::newRow("eq on QAV-8") << QStringList{"02", "eq", "12"} << "12";
    QTest::newRow("mute") << QStringList{"01", "mute", "on"} << "true";
    QTest::newRow("name") << QStringList{"02", "name", "VOX"} << "\"VOX\"";
}

void TestCliReceivers::setWritesAndReadsBack()
{
    QFETCH(QStringList, args);
    QFETCH(QString, readBack);
    const CliRun run =
        runCli(QStringList{QStringLiteral("--demo"), QStringLiteral("--json"), QStringLiteral("set")} + args);
    QCOMPARE(run.exitCode, 0);
    const QJsonObject doc = run.json();
    // The write must have been both sent and confirmed by the read-back.
    QVERIFY(doc.value(QStringLiteral("sent")).toBool());
    QVERIFY(doc.value(QStringLiteral("confirmed")).toBool());
    // The value read back, as JSON (a number, a string or a flag).
    const QByteArray value =
        QJsonDocument(QJsonArray{doc.value(QStringLiteral("readBack"))}).toJson(QJsonDocument::Compact);
    QCOMPARE(value, "[" + readBack.toUtf8() + "]");
    if (args[1] == QLatin1String("frequency")) {
        // rounded is true exactly when the read-back differs from the request: 500.010 read back
        // as 500 gives true, 500.125 gives false.
        QCOMPARE(doc.value(QStringLiteral("rounded")).toBool(), readBack.toDouble() != args[2].toDouble());
        // The same write without --json mentions the raster on its first line only when the
        // frequency was rounded.
        const CliRun text = runCli(QStringList{QStringLiteral("--demo"), QStringLiteral("set")} + args);
        QCOMPARE(text.outLines().first().contains(QStringLiteral("on the 25 kHz raster")),
                 readBack.toDouble() != args[2].toDouble());
    }
}

void TestCliReceivers::refusedValuesSendNothing_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("reason");

    QTest::newRow("frequency below the band")
        << QStringList{"05", "frequency", "469.999"} << 2 << "not within reasonable range";
    // One 25 kHz step above the 606.000 top of receiver 05.
    QTest::newRow("frequency above the tuning range")
        << QStringList{"05", "frequency", "606.025"} << 2 << "tuning range of 05 (470.000 ~ 606.000 MHz)";
    QTest::newRow("group 17") << QStringList{"05", "group-channel", "17-1"} << 2 << "not within reasonable range";
    QTest::newRow("eq above the maximum") << QStringList{"02", "eq", "16"} << 2 << "EQ maximum 15";
    // Receiver 05 is a QAV-7, which info showed has no EQ.
    QTest::newRow("eq on QAV-7") << QStringList{"05", "eq", "3"} << 2 << "Not Support";
    QTest::newRow("squelch above the scale") << QStringList{"05", "squelch", "6"} << 2 << "squelch maximum 5";
    // Receiver 07 is a QAV-5, as the scan row shows.
    QTest::newRow("encryption on QAV-5") << QStringList{"07", "encryption", "on"} << 2 << "QAV-8 receivers only";
    QTest::newRow("unknown setting") << QStringList{"05", "volume", "3"} << 2 << "unknown setting";
    QTest::newRow("bad flag") << QStringList{"05", "mute", "maybe"} << 2 << "on or off";
}

void TestCliReceivers::refusedValuesSendNothing()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, reason);
    const CliRun run =
        runCli(QStringList{QStringLiteral("--demo"), QStringLiteral("--verbose"), QStringLiteral("set")} + args);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(QString::fromUtf8(run.err).contains(reason), run.err.constData());
    // No write request ("#" + the address) went out.
    QVERIFY(!QString::fromUtf8(run.err).contains(QStringLiteral("String: #") + args[0]));
}

void TestCliReceivers::remoteBroadcasts()
{
    // remote on must send the switch-on request and, unlike info, must not switch remote control
    // off afterwards.
    const CliRun on =
        runCli({QStringLiteral("--demo"), QStringLiteral("--verbose"), QStringLiteral("remote"), QStringLiteral("on")});
    QCOMPARE(on.exitCode, 0);
    QVERIFY(QString::fromUtf8(on.err).contains(QStringLiteral("String: #00A1")));
    QVERIFY(!QString::fromUtf8(on.err).contains(QStringLiteral("String: #00A0")));
    // Only the log's own events may appear, not lines the logger traces about itself.
    QVERIFY(!on.err.contains("getLogger")); // the log's events only, no trace lines of the log itself
    QCOMPARE(runCli({QStringLiteral("--demo"), QStringLiteral("remote"), QStringLiteral("on")}).outLines(),
             QStringList{QStringLiteral("DEMO: remote control switched on")});
    const CliRun off = runCli(
        {QStringLiteral("--demo"), QStringLiteral("--verbose"), QStringLiteral("remote"), QStringLiteral("off")});
    QCOMPARE(off.exitCode, 0);
    QVERIFY(QString::fromUtf8(off.err).contains(QStringLiteral("String: #00A0")));
    // Anything other than on or off is a usage error.
    QCOMPARE(runCli({QStringLiteral("--demo"), QStringLiteral("remote"), QStringLiteral("maybe")}).exitCode, 2);
}

void TestCliReceivers::missingChannelFails()
{
    // An address that is within range but has no receiver is a runtime failure (1), reported in
    // JSON and with one stderr line.
    const CliRun run =
        runCli({QStringLiteral("--demo"), QStringLiteral("--json"), QStringLiteral("info"), QStringLiteral("44")});
    QCOMPARE(run.exitCode, 1);
    QVERIFY(run.json()
                .value(QStringLiteral("error"))
                .toString()
                .contains(QStringLiteral("no channel answers at address 44")));
    QCOMPARE(run.errLines().size(), 1);
    // 65 is outside 1 to 64, so it is a usage error (2) rather than a missing channel.
    QCOMPARE(runCli({QStringLiteral("--demo"), QStringLiteral("info"), QStringLiteral("65")}).exitCode, 2);
    // A --port naming a device that does not exist makes the run fail with 1, even with --demo
    // given.
    QCOMPARE(runCli({QStringLiteral("--demo"), QStringLiteral("--port"), QStringLiteral("/dev/nonexistent-port"),
                     QStringLiteral("info"), QStringLiteral("01")})
                 .exitCode,
             1);
}

QTEST_GUILESS_MAIN(TestCliReceivers)
#include "tst_cli_receivers.moc"
