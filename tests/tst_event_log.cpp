// The event log on disk: records appended and read back by day, time and address; nothing lost
// but a torn last line when the writer is killed; foreign lines skipped; CSV; retention.

#include "state/event_log.h"
#include "support/test_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace airdeck;

namespace {

// Parses an ISO 8601 time with milliseconds and converts it to UTC, so that records and expected
// summaries all print with a trailing Z.
QDateTime utc(const char *text)
{
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODateWithMs).toUTC();
}

// Builds a record whose channel is derived from the address (address 5 gives "CH5", which the CSV
// test expects). Old and new values default to JSON null and the author to "alert". Value and
// antenna are left at their defaults, so tests that need them set them afterwards.
EventRecord record(const char *time, int address, const char *kind, nlohmann::json oldValue = nullptr,
                   nlohmann::json newValue = nullptr, const char *by = "alert")
{
    EventRecord r;
    r.time = utc(time);
    r.address = address;
    r.channel = QStringLiteral("CH%1").arg(address);
    r.kind = QString::fromLatin1(kind);
    r.oldValue = std::move(oldValue);
    r.newValue = std::move(newValue);
    r.by = QString::fromLatin1(by);
    return r;
}

// Reduces each record to "time address kind", for example "2026-05-01T12:30:00.250Z 5 mute". A
// failed list comparison then shows which record is out of place or missing.
QStringList summary(const QList<EventRecord> &records)
{
    QStringList out;
    for (const EventRecord &r : records) {
        out << QStringLiteral("%1 %2 %3").arg(r.time.toString(Qt::ISODateWithMs)).arg(r.address).arg(r.kind);
    }
    return out;
}

// Counts newline bytes, so only complete lines are counted. A file that is missing or cannot be
// opened counts as 0, which lets the polling check start before the child process has created the
// file.
int lineCount(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        return 0;
    }
    return int(f.readAll().count('\n'));
}

} // namespace

// All test functions share one temporary directory; the log lives in its Events subfolder.
class TestEventLog : public QObject {
    Q_OBJECT

private:
    QTemporaryDir _dir;
    // Only the path is built here; the folder is created by EventLog, or occupied by a plain file
    // in the unwritable-folder test.
    QString folder() const { return _dir.filePath(QStringLiteral("Events")); }

private Q_SLOTS:
    // Runs before every test function and every data row, so no day files carry over into another
    // test's counts or sweeps.
    void init() { QDir(folder()).removeRecursively(); }

    void recordsRoundTrip()
    {
        // The channel holds quotes, a comma, a non-ASCII letter and a newline. The encoded line
        // must still be a single line, because the log is read line by line.
        EventRecord r = record("2026-05-01T18:15:03.123Z", 5, "frequency", 512.125, 514.0, "control dialog");
        r.channel = QStringLiteral("Gesang \"1\", Bühne\n");
        r.value = 23.456;
        r.antenna = QStringLiteral("a");
        const QByteArray line = eventToJsonLine(r);
        QVERIFY(!line.contains('\n'));
        // The encoded line must begin with the time and then the address, in that order.
        QVERIFY(line.startsWith(R"({"time":"2026-05-01T18:15:03.123Z","address":5,)"));
        std::optional<EventRecord> back = eventFromJsonLine(line);
        QVERIFY(back);
        // The log keeps two decimals, so 23.456 comes back as 23.46. The expected record is
        // adjusted before the whole-record comparison.
        r.value = 23.46; // two decimals in the log
        QCOMPARE(*back, r);
    }

    // Each row is a line that eventFromJsonLine must reject: cut short, not JSON, not an object,
    // time missing or unparseable, address given as text, or kind missing.
    void foreignLinesAreSkipped_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("torn") << QByteArray("{\"time\":\"2026-05-01T18:15:03.123Z\",\"address\":5,\"ki");
        QTest::newRow("not json") << QByteArray("hello");
        QTest::newRow("array") << QByteArray("[1,2]");
        QTest::newRow("no time") << QByteArray(R"({"address":5,"kind":"mute"})");
        QTest::newRow("bad time") << QByteArray(R"({"time":"yesterday","address":5,"kind":"mute"})");
        QTest::newRow("address text") << QByteArray(R"({"time":"2026-05-01T18:15:03.123Z","address":"5","kind":"x"})");
        QTest::newRow("kind missing") << QByteArray(R"({"time":"2026-05-01T18:15:03.123Z","address":5})");
    }
    void foreignLinesAreSkipped()
    {
        QFETCH(QByteArray, line);
        QVERIFY(!eventFromJsonLine(line));
        // In a file, between good lines, only that line is lost.
        EventLog log(folder());
        QVERIFY(log.append(record("2026-05-01T10:00:00.000Z", 1, "mute", false, true)));
        QFile f(log.fileOf(QDate(2026, 5, 1)));
        QVERIFY(f.open(QIODevice::Append));
        f.write(line + '\n');
        f.close();
        QVERIFY(log.append(record("2026-05-01T10:00:01.000Z", 2, "mute", true, false)));
        const EventLog::ReadResult read = log.read();
        QCOMPARE(read.records.size(), 2);
        QCOMPARE(read.skippedLines, 1);
    }

    // Four records span three days, with a and b one millisecond apart across midnight. In the
    // offset row, 14:30:00.250+02:00 is 12:30:00.250Z, which is c's time, so c is included: since
    // is inclusive. In the until row, c's exact time excludes c: until is exclusive. An address of
    // 0 means no address filter.
    void daysAndFilters_data()
    {
        QTest::addColumn<QString>("since");
        QTest::addColumn<QString>("until");
        QTest::addColumn<int>("address");
        QTest::addColumn<QStringList>("expected");
        const QString a = "2026-04-30T23:59:59.999Z 5 offline";
        const QString b = "2026-05-01T00:00:00.000Z 7 battery";
        const QString c = "2026-05-01T12:30:00.250Z 5 mute";
        const QString d = "2026-05-03T08:00:00.000Z 5 dropout";
        QTest::newRow("everything") << ""
                                    << "" << 0 << QStringList{a, b, c, d};
        QTest::newRow("since a time inside a day") << "2026-05-01T12:00:00Z"
                                                   << "" << 0 << QStringList{c, d};
        QTest::newRow("since is inclusive, to the millisecond") << "2026-05-01T00:00:00.000Z"
                                                                << "" << 0 << QStringList{b, c, d};
        QTest::newRow("since with an offset") << "2026-05-01T14:30:00.250+02:00"
                                              << "" << 0 << QStringList{c, d};
        QTest::newRow("until is exclusive") << ""
                                            << "2026-05-01T12:30:00.250Z" << 0 << QStringList{a, b};
        QTest::newRow("one address") << ""
                                     << "" << 5 << QStringList{a, c, d};
        QTest::newRow("address and since") << "2026-05-02T00:00:00Z"
                                           << "" << 5 << QStringList{d};
        QTest::newRow("no match") << ""
                                  << "" << 9 << QStringList{};
    }
    void daysAndFilters()
    {
        QFETCH(QString, since);
        QFETCH(QString, until);
        QFETCH(int, address);
        QFETCH(QStringList, expected);
        EventLog log(folder());
        // Appended out of order across three days.
        QVERIFY(log.append(record("2026-05-01T12:30:00.250Z", 5, "mute", false, true, "control dialog")));
        QVERIFY(log.append(record("2026-04-30T23:59:59.999Z", 5, "offline", false, true)));
        QVERIFY(log.append(record("2026-05-03T08:00:00.000Z", 5, "dropout", false, true)));
        QVERIFY(log.append(record("2026-05-01T00:00:00.000Z", 7, "battery", false, true)));
        // One file per UTC day, named by date, and only for days that have records; no file exists
        // for 05-02.
        QCOMPARE(QDir(folder()).entryList(QDir::Files),
                 (QStringList{"2026-04-30.jsonl", "2026-05-01.jsonl", "2026-05-03.jsonl"}));
        EventLog::Query q;
        if (!since.isEmpty()) {
            q.since = QDateTime::fromString(since, Qt::ISODateWithMs);
        }
        if (!until.isEmpty()) {
            q.until = QDateTime::fromString(until, Qt::ISODateWithMs);
        }
        // An address of 0 leaves the query's address unset.
        if (address) {
            q.address = address;
        }
        const EventLog::ReadResult read = log.read(q);
        QCOMPARE(summary(read.records), expected);
        QCOMPARE(read.skippedLines, 0);
    }

    void tornLastLineIsSkippedAndTheNextAppendStartsClean()
    {
        // Today's file: a new run's first append sweeps old days away.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // The first log object is destroyed inside this lambda, before the file is cut. Its
        // records carry the current time so that the sweep on a first append does not remove the
        // day file.
        const QString path = [&] {
            EventLog log(folder());
            for (int i = 0; i < 3; ++i) {
                EventRecord r = record("2026-05-01T10:00:00.000Z", i + 1, "mute", false, true);
                r.time = now;
                log.append(r);
            }
            return log.fileOf(now.date());
        }();
        // The program died in the middle of the third line.
        const QByteArray whole = readAll(path);
        // Searching back from the byte before the final newline finds the newline that ends the
        // second line. Adding 20 keeps 19 bytes of the third line. For example, if the second line
        // ends at byte 199, the file is cut to 219 bytes.
        const qsizetype cut = whole.lastIndexOf('\n', whole.size() - 2) + 20;
        QVERIFY(QFile::resize(path, cut));

        // A fresh log object stands for the next run of the program after the crash.
        EventLog log(folder());
        EventLog::ReadResult read = log.read();
        QCOMPARE(summary(read.records).size(), 2);
        QCOMPARE(read.skippedLines, 1);

        // Five milliseconds later than the others, so the new record sorts last. Afterwards there
        // are three records and still exactly one skipped line: the append must start on a new
        // line rather than join the torn bytes, which would spoil the new record too.
        EventRecord next = record("2026-05-01T10:00:05.000Z", 9, "offline", true, false);
        next.time = now.addMSecs(5);
        QVERIFY(log.append(next));
        read = log.read();
        QCOMPARE(read.records.size(), 3);
        QCOMPARE(read.records.last().address, 9);
        QCOMPARE(read.skippedLines, 1);
    }

    void killedWhileAppendingLosesNothingWritten()
    {
        EventLog probe(folder());
        const QString path = probe.fileOf(QDate(2026, 5, 1));
        // The child appends forever and never reaches test code again. Addresses cycle through 1
        // to 64, so the i-th surviving record must carry 1 + i % 64. Any gap or reordering breaks
        // that sequence.
        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            EventLog log(folder());
            EventRecord r = record("2026-05-01T10:00:00.000Z", 3, "frequency", 500.0, 501.0, "control dialog");
            r.channel = QString(300, QLatin1Char('x')); // long lines: more chances to be cut
            for (int i = 0;; ++i) {
                r.address = 1 + i % 64;
                log.append(r);
            }
        }
        // Waits, up to 20 s, for at least 2000 complete lines before killing the child mid-write.
        QTRY_VERIFY_WITH_TIMEOUT(lineCount(path) >= 2000, 20000);
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        // Confirms the child ended from the signal and not by exiting.
        QVERIFY(WIFSIGNALED(status));

        const QByteArray text = readAll(path);
        const int complete = int(text.count('\n'));
        const EventLog::ReadResult read = probe.read();
        // Every newline-terminated line must parse. At most one unterminated tail may be skipped.
        QCOMPARE(read.records.size(), complete);
        QVERIFY(read.skippedLines <= 1);
        for (int i = 0; i < read.records.size(); ++i) {
            QCOMPARE(read.records[i].address, 1 + i % 64);
        }
    }

    void csvExport()
    {
        QList<EventRecord> records;
        records << record("2026-05-01T10:00:00.000Z", 5, "frequency", 512.125, 514.0, "airdeck-cli set");
        EventRecord b = record("2026-05-01T10:00:01.500Z", 12, "dropout", false, true);
        b.channel = QStringLiteral("Lead, \"A\"");
        b.value = 8.4;
        b.antenna = QStringLiteral("b");
        records << b;
        records << record("2026-05-01T10:00:02.000Z", 7, "groupChannel", "01-03", "02-05", "receiver");
        // Empty old, new, value and antenna fields stay blank. 514.0 prints as 514, and the value
        // 8.4 prints with two decimals as 8.40. A channel containing a comma and quotes is quoted,
        // with its inner quotes doubled.
        QCOMPARE(eventsToCsv(records),
                 QByteArray("time,address,channel,kind,old,new,value,antenna,by\n"
                            "2026-05-01T10:00:00.000Z,5,CH5,frequency,512.125,514,,,airdeck-cli set\n"
                            "2026-05-01T10:00:01.500Z,12,\"Lead, \"\"A\"\"\",dropout,false,true,"
                            "8.40,b,alert\n"
                            "2026-05-01T10:00:02.000Z,7,CH7,groupChannel,01-03,02-05,,,receiver\n"));
        // An empty list still yields the header line.
        QCOMPARE(eventsToCsv({}), QByteArray("time,address,channel,kind,old,new,value,antenna,by\n"));
    }

    void keptAsLongAsTheLogs()
    {
        EventLog log(folder());
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // The 2020 record falls outside the retention period, while one 29 days old stays. The
        // sweep deletes the whole day file by name.
        QVERIFY(log.append(record("2020-01-01T10:00:00.000Z", 1, "mute", false, true)));
        EventRecord recent = record("2020-01-01T10:00:00.000Z", 2, "mute", false, true);
        recent.time = now.addDays(-29);
        QVERIFY(log.append(recent));
        recent.time = now;
        QVERIFY(log.append(recent));
        const LogSweepResult swept = log.sweep();
        QCOMPARE(swept.deleted, QStringList{"2020-01-01.jsonl"});
        QCOMPARE(log.read().records.size(), 2);

        // A program's first append sweeps by itself (a file an earlier run left).
        QVERIFY(log.append(record("2020-01-01T10:00:00.000Z", 1, "mute", false, true)));
        EventLog nextRun(folder());
        QVERIFY(nextRun.append(recent));
        QCOMPARE(QDir(folder()).entryList(QDir::Files).contains(QStringLiteral("2020-01-01.jsonl")), false);
        QCOMPARE(nextRun.read().records.size(), 3);
    }

    void unwritableFolderIsReported()
    {
        // The folder's place is taken by a file.
        QFile blocker(folder());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        EventLog log(folder());
        QVERIFY(!log.append(record("2026-05-01T10:00:00.000Z", 1, "mute", false, true)));
        QVERIFY2(log.lastError().contains(folder()), qPrintable(log.lastError()));
        QFile::remove(folder());
        // An empty folder path also makes append fail, with a non-empty error.
        EventLog none{QString()};
        QVERIFY(!none.append(record("2026-05-01T10:00:00.000Z", 1, "mute", false, true)));
        QVERIFY(!none.lastError().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestEventLog)
#include "tst_event_log.moc"
