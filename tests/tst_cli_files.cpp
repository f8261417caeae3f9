// airdeck-cli's file commands: TV channel lookups and rack arrangement files.

#include "support/cli_runner.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

class TestCliFiles : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void tvLooksUpChannels();
    void tvRefusesBadInput();
    void racksShowAndCheck();
};

void TestCliFiles::tvLooksUpChannels()
{
    const CliRun list = runCli({QStringLiteral("tv"), QStringLiteral("--list")});
    QCOMPARE(list.exitCode, 0);
    for (const char *country : {"australia", "china", "europe", "japan", "taiwan", "usa"}) {
        QVERIFY2(list.outLines().contains(QString::fromLatin1(country)), country);
    }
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
    g.write(R"([{"name":"RACK1","receivers":[{"name":"RX1","channelType":4,"address_list":[1,2,0,0]}]}])");
    g.close();
    QFile b(bad);
    QVERIFY(b.open(QIODevice::WriteOnly));
    b.write(R"({"name":"RACK1"})");
    b.close();

    const CliRun show = runCli({QStringLiteral("racks"), QStringLiteral("show"), good});
    QCOMPARE(show.exitCode, 0);
    QVERIFY(show.outLines().contains(QStringLiteral("RACK1")));
    QVERIFY(show.outLines().contains(QStringLiteral("  RX1 (4 ch): 01 02 -- --")));

    const CliRun check = runCli({QStringLiteral("--json"), QStringLiteral("racks"), QStringLiteral("check"), good});
    QCOMPARE(check.exitCode, 0);
    QCOMPARE(check.json().value(QStringLiteral("assignedChannels")).toInt(), 2);

    const CliRun refused = runCli({QStringLiteral("--json"), QStringLiteral("racks"), QStringLiteral("check"), bad});
    QCOMPARE(refused.exitCode, 1);
    QCOMPARE(refused.json().value(QStringLiteral("valid")).toBool(), false);
    QVERIFY(!refused.json().value(QStringLiteral("error")).toString().isEmpty());
    QCOMPARE(refused.errLines().size(), 1);

    QCOMPARE(runCli({QStringLiteral("racks"), QStringLiteral("check"), dir.filePath(QStringLiteral("missing.json"))})
                 .exitCode,
             1);
    QCOMPARE(runCli({QStringLiteral("racks"), QStringLiteral("print"), good}).exitCode, 2);
}

QTEST_GUILESS_MAIN(TestCliFiles)
#include "tst_cli_files.moc"
