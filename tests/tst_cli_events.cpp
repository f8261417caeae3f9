// airdeck-cli events, run as a user runs it: the event log of the data folder read back as a
// table, JSON or CSV, filtered by time and address; usage errors; and the changes `set` makes
// showing up in it.

#include "state/event_log.h"
#include "support/cli_runner.h"
#include "support/test_files.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

using namespace airdeck;

// Runs the airdeck-cli binary as a child process and checks what its events command reads back
// from the event log in a private data folder. initTestCase points XDG_DATA_HOME at a temporary
// directory, and init deletes the events folder before every test function, so each test starts
// with no log. Tests either seed the log directly through EventLog or make the CLI write to it
// with `set --demo`, then read it back as a table, JSON or CSV. Every child is started through run
// with the same stored environment, so every child sees the same log.
class TestCliEvents : public QObject {
    Q_OBJECT

private:
    // Root of the private data folder; its "data" subfolder becomes XDG_DATA_HOME for every child
    // process, and it is deleted with the test object.
    QTemporaryDir _dir;
    // The system environment plus XDG_DATA_HOME; it stays empty until initTestCase fills it.
    QProcessEnvironment _env;
    // Where the test expects the CLI's log under the data folder; used both to seed the log and to
    // wipe it in init.
    QString events() const { return _dir.filePath(QStringLiteral("data/VOKRA/Airdeck/Events")); }
    // Passing _env is what makes each child read and write the temporary log rather than the
    // user's own.
    CliRun run(const QStringList &args) const { return runCliProcess(args, _env); }

    // Builds one log entry for seeding; the channel is always "CH" plus the address (5 gives
    // "CH5"), which the CSV expectation below relies on, and a time string ISODateWithMs cannot
    // parse yields an invalid QDateTime.
    static EventRecord record(const char *time, int address, const char *kind, nlohmann::json oldValue,
                              nlohmann::json newValue, const char *by)
    {
        EventRecord r;
        r.time = QDateTime::fromString(QString::fromLatin1(time), Qt::ISODateWithMs);
        r.address = address;
        r.channel = QStringLiteral("CH%1").arg(address);
        r.kind = QString::fromLatin1(kind);
        r.oldValue = std::move(oldValue);
        r.newValue = std::move(newValue);
        r.by = QString::fromLatin1(by);
        return r;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Without the binary's path, the whole class is skipped rather than failed.
        if (qEnvironmentVariable("AIRDECK_CLI_BIN").isEmpty()) {
            QSKIP("AIRDECK_CLI_BIN is not set (run through ctest)");
        }
        QVERIFY(_dir.isValid());
        _env = QProcessEnvironment::systemEnvironment();
        // Any child run before this line would use the real data folder.
        _env.insert(QStringLiteral("XDG_DATA_HOME"), _dir.filePath(QStringLiteral("data")));
    }

    void init() { QDir(events()).removeRecursively(); }

    // A missing log is not an error: the exit code is 0, the text output says "no events" and the
    // JSON output gives an empty array.
    void noLogYet()
    {
        const CliRun r = run({QStringLiteral("events")});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.outLines(), QStringList{"no events"});
        const CliRun j = run({QStringLiteral("--json"), QStringLiteral("events")});
        QCOMPARE(j.exitCode, 0);
        QCOMPARE(j.json().value(QStringLiteral("events")).toArray().size(), 0);
    }

    void readsFiltersAndExports()
    {
        {
            // The inner scope destroys the EventLog before the file is appended to and before any
            // child reads it.
            EventLog log(events());
            QVERIFY(log.append(record("2026-05-01T18:00:00.000Z", 5, "battery", false, true, "alert")));
            QVERIFY(log.append(record("2026-05-01T18:05:00.500Z", 9, "offline", false, true, "alert")));
            QVERIFY(log.append(record("2026-05-02T09:00:00.000Z", 5, "frequency", 512.125, 514.0, "control dialog")));
        }
        // A torn last line: the program was killed while writing it.
        QFile torn(events() + QStringLiteral("/2026-05-02.jsonl"));
        // Append keeps the three records intact and adds the broken line after the last one.
        QVERIFY(torn.open(QIODevice::Append));
        // A JSON object cut off mid-key, with no newline after it.
        torn.write("{\"time\":\"2026-05-02T09:00:01.000Z\",\"addr");
        torn.close();

        const CliRun all = run({QStringLiteral("events")});
        QCOMPARE(all.exitCode, 0);
        const QStringList lines = all.outLines();
        QCOMPARE(lines.size(), 4); // the header and three events
        QVERIFY2(lines[0].startsWith(QStringLiteral("time (UTC)")), qPrintable(lines[0]));
        QVERIFY2(lines[3].contains(QStringLiteral("frequency")) && lines[3].contains(QStringLiteral("514")) &&
                     lines[3].contains(QStringLiteral("control dialog")),
                 qPrintable(lines[3]));
        // The unreadable line is reported on stderr and counted, and the exit code stays 0.
        QVERIFY2(all.err.contains("skipped 1 line"), all.err.constData());

        // Worked example: 20:05:00+02:00 is 18:05:00 UTC, so the 18:00 battery event is dropped by
        // time; the 18:05:00.500 offline event passes the time filter but is at address 9; only
        // the 09:00 frequency event at address 5 is left.
        const CliRun filtered =
            run({QStringLiteral("--json"), QStringLiteral("events"), QStringLiteral("--since"),
                 QStringLiteral("2026-05-01T20:05:00+02:00"), QStringLiteral("--address"), QStringLiteral("5")});
        QCOMPARE(filtered.exitCode, 0);
        const QJsonObject doc = filtered.json();
        const QJsonArray list = doc.value(QStringLiteral("events")).toArray();
        QCOMPARE(list.size(), 1);
        QCOMPARE(list[0].toObject().value(QStringLiteral("kind")).toString(), QStringLiteral("frequency"));
        QCOMPARE(list[0].toObject().value(QStringLiteral("new")).toDouble(), 514.0);
        // The time comes out in UTC with milliseconds, whatever offset the filter used.
        QCOMPARE(list[0].toObject().value(QStringLiteral("time")).toString(),
                 QStringLiteral("2026-05-02T09:00:00.000Z"));
        QCOMPARE(doc.value(QStringLiteral("skippedLines")).toInt(), 1);

        // --until midnight UTC on 05-02 keeps only the two 05-01 events; --csv comes after the
        // subcommand, while --json comes before it.
        const CliRun csv = run({QStringLiteral("events"), QStringLiteral("--csv"), QStringLiteral("--until"),
                                QStringLiteral("2026-05-02T00:00:00Z")});
        QCOMPARE(csv.exitCode, 0);
        // The value and antenna columns are empty for these records, and the booleans are written
        // as false and true.
        QCOMPARE(csv.out, QByteArray("time,address,channel,kind,old,new,value,antenna,by\n"
                                     "2026-05-01T18:00:00.000Z,5,CH5,battery,false,true,,,alert\n"
                                     "2026-05-01T18:05:00.500Z,9,CH9,offline,false,true,,,alert\n"));
    }

    // Each row pairs bad arguments with a phrase the single error line must contain.
    void usageErrors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        QTest::newRow("address 0") << QStringList{"events", "--address", "0"} << "not a bus address";
        QTest::newRow("address text") << QStringList{"events", "--address", "five"} << "not a bus address";
        QTest::newRow("since garbage") << QStringList{"events", "--since", "yesterday"} << "is not a time";
        // Well formed, but February has no 30th, so the date itself is rejected.
        QTest::newRow("since impossible date") << QStringList{"events", "--since", "2026-02-30"} << "is not a time";
        QTest::newRow("csv and json") << QStringList{"--json", "events", "--csv"} << "exclude each other";
        QTest::newRow("stray argument") << QStringList{"events", "today"} << "unexpected argument";
    }
    void usageErrors()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        const CliRun r = run(args);
        // Usage errors exit with 2, print nothing on stdout and write exactly one stderr line that
        // names the command.
        QCOMPARE(r.exitCode, 2);
        QVERIFY(r.out.isEmpty());
        QCOMPARE(r.errLines().size(), 1);
        QVERIFY2(r.errLines()[0].startsWith(QStringLiteral("airdeck-cli events: ")) &&
                     r.errLines()[0].contains(message),
                 r.err.constData());
    }

    // Both children share _env, so the entry `set` writes is the one `events` reads; init has
    // already emptied the log.
    void setIsLogged()
    {
        const CliRun set = run({QStringLiteral("--demo"), QStringLiteral("set"), QStringLiteral("05"),
                                QStringLiteral("mute"), QStringLiteral("on")});
        QCOMPARE(set.exitCode, 0);
        // "10m" is a relative window, and the set that just ran falls inside it.
        const CliRun read = run({QStringLiteral("--json"), QStringLiteral("events"), QStringLiteral("--since"),
                                 QStringLiteral("10m"), QStringLiteral("--address"), QStringLiteral("5")});
        QCOMPARE(read.exitCode, 0);
        const QJsonArray list = read.json().value(QStringLiteral("events")).toArray();
        QCOMPARE(list.size(), 1);
        const QJsonObject e = list[0].toObject();
        QCOMPARE(e.value(QStringLiteral("kind")).toString(), QStringLiteral("mute"));
        QCOMPARE(e.value(QStringLiteral("old")), QJsonValue(false));
        QCOMPARE(e.value(QStringLiteral("new")), QJsonValue(true));
        QCOMPARE(e.value(QStringLiteral("by")).toString(), QStringLiteral("airdeck-cli set"));

        // The value before is the receiver's own, read before the write (05 is on 3-1).
        const CliRun gc = run({QStringLiteral("--demo"), QStringLiteral("set"), QStringLiteral("05"),
                               QStringLiteral("group-channel"), QStringLiteral("1-2")});
        QCOMPARE(gc.exitCode, 0);
        // With no --address filter, the expected line below must still appear among the entries
        // for both sets.
        const CliRun csv =
            run({QStringLiteral("events"), QStringLiteral("--csv"), QStringLiteral("--since"), QStringLiteral("10m")});
        QCOMPARE(csv.exitCode, 0);
        // Entries written by set leave the channel column empty, unlike the CH5 of seeded records;
        // the kind is logged as groupChannel, and both values are two-digit pairs.
        QVERIFY2(csv.out.contains(",5,,groupChannel,03-01,01-02,,,airdeck-cli set\n"), csv.out.constData());
    }
};

// The moc include is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestCliEvents)
#include "tst_cli_events.moc"
