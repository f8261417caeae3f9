// airdeck-cli's receiver commands against the simulated demo installation.

#include "support/cli_runner.h"

#include <QJsonArray>
#include <QtTest>

class TestCliReceivers : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void scanListsTheDemoInstallation();
    void infoDecodesOneChannelWithoutSweeping();
    void levelsPollsPerAntenna();
    void setWritesAndReadsBack_data();
    void setWritesAndReadsBack();
    void refusedValuesSendNothing_data();
    void refusedValuesSendNothing();
    void remoteBroadcasts();
    void missingChannelFails();
};

void TestCliReceivers::scanListsTheDemoInstallation()
{
    const CliRun run = runCli({QStringLiteral("--demo"), QStringLiteral("--json"), QStringLiteral("scan")});
    QCOMPARE(run.exitCode, 0);
    const QJsonObject doc = run.json();
    QCOMPARE(doc.value(QStringLiteral("port")).toString(), QStringLiteral("DEMO"));
    const QJsonArray channels = doc.value(QStringLiteral("channels")).toArray();
    QVERIFY(channels.size() >= 8);
    QStringList models;
    int previous = 0;
    for (const auto &v : channels) {
        const QJsonObject c = v.toObject();
        const int address = c.value(QStringLiteral("address")).toString().toInt();
        QVERIFY(address > previous); // in the order found
        previous = address;
        models << c.value(QStringLiteral("model")).toString();
        const QString gc = c.value(QStringLiteral("groupChannel")).toString();
        QCOMPARE(gc == QLatin1String("-"), c.value(QStringLiteral("userFrequency")).toBool());
        QVERIFY(c.value(QStringLiteral("frequencyMHz"))
                    .toString()
                    .contains(QRegularExpression(QStringLiteral("^\\d{3}\\.\\d{3}$"))));
    }
    QVERIFY(models.contains(QStringLiteral("QAV-5")));
    QVERIFY(models.contains(QStringLiteral("QAV-7")));
    QVERIFY(models.contains(QStringLiteral("QAV-8")));

    const CliRun text = runCli({QStringLiteral("--demo"), QStringLiteral("scan")});
    QCOMPARE(text.exitCode, 0);
    QVERIFY(text.outLines().first().startsWith(QStringLiteral("ADDR")));
    QVERIFY(text.outLines().last().endsWith(QStringLiteral("on DEMO")));
}

void TestCliReceivers::infoDecodesOneChannelWithoutSweeping()
{
    const CliRun run =
        runCli({QStringLiteral("--demo"), QStringLiteral("--json"), QStringLiteral("info"), QStringLiteral("5")});
    QCOMPARE(run.exitCode, 0);
    const QJsonObject doc = run.json();
    QCOMPARE(doc.value(QStringLiteral("address")).toString(), QStringLiteral("05"));
    QCOMPARE(doc.value(QStringLiteral("model")).toString(), QStringLiteral("QAV-7"));
    const QJsonArray range = doc.value(QStringLiteral("rangeMHz")).toArray();
    QCOMPARE(range.size(), 2);
    QVERIFY(range[0].toString().toDouble() < range[1].toString().toDouble());
    const QJsonObject squelch = doc.value(QStringLiteral("squelch")).toObject();
    QVERIFY(squelch.value(QStringLiteral("max")).toInt() > 0);
    QVERIFY(doc.value(QStringLiteral("groups")).toInt() > 0);
    QVERIFY(!doc.contains(QStringLiteral("eq"))); // QAV-7 has no EQ
    // The verbose log shows which addresses were asked: only 05.
    const CliRun verbose =
        runCli({QStringLiteral("--demo"), QStringLiteral("--verbose"), QStringLiteral("info"), QStringLiteral("05")});
    QCOMPARE(verbose.exitCode, 0);
    const QString log = QString::fromUtf8(verbose.err);
    QVERIFY(log.contains(QStringLiteral("String: %05A")));
    QVERIFY(!log.contains(QStringLiteral("String: %01A")));
    QVERIFY(!log.contains(QStringLiteral("String: %06A")));
    QVERIFY(log.contains(QStringLiteral("String: #00A0"))); // remote control off at the end
}

void TestCliReceivers::levelsPollsPerAntenna()
{
    const CliRun two =
        runCli({QStringLiteral("--demo"), QStringLiteral("--json"), QStringLiteral("levels"), QStringLiteral("05"),
                QStringLiteral("--count"), QStringLiteral("3"), QStringLiteral("--interval"), QStringLiteral("0")});
    QCOMPARE(two.exitCode, 0);
    const QJsonArray polls = two.json().value(QStringLiteral("polls")).toArray();
    QCOMPARE(polls.size(), 3);
    const QJsonObject first = polls[0].toObject();
    QVERIFY(first.value(QStringLiteral("ok")).toBool());
    QVERIFY(first.contains(QStringLiteral("rfB")));
    const QString uv = first.value(QStringLiteral("rfA")).toObject().value(QStringLiteral("uV")).toString();
    QVERIFY(uv.endsWith(QStringLiteral(" uV")));

    const CliRun one =
        runCli({QStringLiteral("--demo"), QStringLiteral("--json"), QStringLiteral("levels"), QStringLiteral("01")});
    QCOMPARE(one.exitCode, 0);
    const QJsonObject poll = one.json().value(QStringLiteral("polls")).toArray().at(0).toObject();
    QVERIFY(!poll.contains(QStringLiteral("rfB")));
    QVERIFY(poll.contains(QStringLiteral("phase")));
}

void TestCliReceivers::setWritesAndReadsBack_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("readBack");

    QTest::newRow("frequency rounded to the 25 kHz raster")
        << QStringList{"05", "frequency", "500.0125"} << "500.000 MHz";
    QTest::newRow("group-channel") << QStringList{"07", "group-channel", "3-12"} << "03-12";
    QTest::newRow("squelch") << QStringList{"06", "squelch", "4"} << "4 of 5";
    QTest::newRow("eq on QAV-8") << QStringList{"02", "eq", "12"} << "12 of";
    QTest::newRow("mute") << QStringList{"01", "mute", "on"} << "on";
    QTest::newRow("name cut to six") << QStringList{"02", "name", "ABCDEFGHI"} << "\"ABCDEF\"";
}

void TestCliReceivers::setWritesAndReadsBack()
{
    QFETCH(QStringList, args);
    QFETCH(QString, readBack);
    const CliRun run =
        runCli(QStringList{QStringLiteral("--demo"), QStringLiteral("--json"), QStringLiteral("set")} + args);
    QCOMPARE(run.exitCode, 0);
    const QJsonObject doc = run.json();
    QVERIFY(doc.value(QStringLiteral("sent")).toBool());
    QVERIFY(doc.value(QStringLiteral("confirmed")).toBool());
    QVERIFY2(doc.value(QStringLiteral("readBack")).toString().startsWith(readBack), run.out.constData());
}

void TestCliReceivers::refusedValuesSendNothing_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("reason");

    QTest::newRow("frequency below the band")
        << QStringList{"05", "frequency", "469.999"} << 2 << "not within reasonable range";
    QTest::newRow("frequency above the band")
        << QStringList{"05", "frequency", "952.001"} << 2 << "not within reasonable range";
    QTest::newRow("group 17") << QStringList{"05", "group-channel", "17-1"} << 2 << "not within reasonable range";
    QTest::newRow("eq above 29") << QStringList{"02", "eq", "30"} << 2 << "not within reasonable range";
    QTest::newRow("eq on QAV-7") << QStringList{"05", "eq", "3"} << 1 << "Not Support";
    QTest::newRow("squelch above the scale")
        << QStringList{"05", "squelch", "6"} << 1 << "not within reasonable range (0 ~ 5)";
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
    const CliRun on =
        runCli({QStringLiteral("--demo"), QStringLiteral("--verbose"), QStringLiteral("remote"), QStringLiteral("on")});
    QCOMPARE(on.exitCode, 0);
    QVERIFY(QString::fromUtf8(on.err).contains(QStringLiteral("String: #00A1")));
    QVERIFY(!QString::fromUtf8(on.err).contains(QStringLiteral("String: #00A0")));
    const CliRun off = runCli(
        {QStringLiteral("--demo"), QStringLiteral("--verbose"), QStringLiteral("remote"), QStringLiteral("off")});
    QCOMPARE(off.exitCode, 0);
    QVERIFY(QString::fromUtf8(off.err).contains(QStringLiteral("String: #00A0")));
    QCOMPARE(runCli({QStringLiteral("--demo"), QStringLiteral("remote"), QStringLiteral("maybe")}).exitCode, 2);
}

void TestCliReceivers::missingChannelFails()
{
    const CliRun run =
        runCli({QStringLiteral("--demo"), QStringLiteral("--json"), QStringLiteral("info"), QStringLiteral("44")});
    QCOMPARE(run.exitCode, 1);
    QVERIFY(run.json()
                .value(QStringLiteral("error"))
                .toString()
                .contains(QStringLiteral("no channel answers at address 44")));
    QCOMPARE(run.errLines().size(), 1);
    QCOMPARE(runCli({QStringLiteral("--demo"), QStringLiteral("info"), QStringLiteral("65")}).exitCode, 2);
    QCOMPARE(runCli({QStringLiteral("--demo"), QStringLiteral("--port"), QStringLiteral("/dev/nonexistent-port"),
                     QStringLiteral("info"), QStringLiteral("01")})
                 .exitCode,
             1);
}

QTEST_GUILESS_MAIN(TestCliReceivers)
#include "tst_cli_receivers.moc"
