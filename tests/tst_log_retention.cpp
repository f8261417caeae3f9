// The log folder's retention sweep: which names count as dates, the 30-day cut-off, and what is
// never touched (sub-folders, names that are not dates, what links point to).

#include "platform/data_folder.h"
#include "platform/log.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace airdeck;

namespace {

// Creates or truncates the file and writes one line of text into it. If the open fails, QVERIFY2
// returns only from this helper, so the calling test carries on but is already marked failed.
void touch(const QString &path)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write("log line\n");
}

} // namespace

class TestLogRetention : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each test gets an empty temporary data folder. The override is set before the logger is
    // reset and requested, the same order that missingOrUnknownFolderDoesNothing repeats when it
    // changes the override. _logs is the Logs folder that the sweep tests expect Log::logFolder()
    // to name.
    void init()
    {
        _dir = std::make_unique<QTemporaryDir>();
        DataFolder::setOverride(_dir->path());
        Log::resetForTest();
        Log::getLogger(QStringLiteral("airdeck.test"));
        _logs = _dir->filePath(QStringLiteral("Logs"));
    }
    // Undoes init in reverse order: the override is cleared and the logger reset before the
    // temporary folder, with everything written into it, is deleted.
    void cleanup()
    {
        DataFolder::setOverride(QString());
        Log::resetForTest();
        _dir.reset();
    }

    void parseIsoDateTime_data();
    void parseIsoDateTime();
    void sweepDeletesOnlyDatedFilesOlderThanThirtyDays();
    void cutOffIsExactToTheSecondWithZones();
    void linksAreTakenAsWhatTheyPointTo();
    void missingOrUnknownFolderDoesNothing();

private:
    std::unique_ptr<QTemporaryDir> _dir;
    QString _logs;
};

// A row with a valid expectation must parse to that instant, and a row with an invalid QDateTime
// must be rejected. Without a zone the time is local; with a zone it is turned into UTC, so
// 10:20:30+02:00 becomes 08:20:30Z and 10:20:30-0530 becomes 15:50:30Z. Fractions keep
// milliseconds only: .123456 gives 123 ms and ,5 gives 500 ms.
void TestLogRetention::parseIsoDateTime_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("expected"); // invalid: not a date

    const QDate day(2024, 3, 1);
    const QDateTime localMidnight(day, QTime(0, 0));
    const QDateTime localTime(day, QTime(10, 20, 30));
    QTest::newRow("date") << "2024-03-01" << localMidnight;
    QTest::newRow("compact date") << "20240301" << localMidnight;
    QTest::newRow("date and time") << "2024-03-01T10:20:30" << localTime;
    QTest::newRow("space before the time") << "2024-03-01 10:20:30" << localTime;
    QTest::newRow("compact date and time") << "20240301T102030" << localTime;
    QTest::newRow("hours and minutes") << "2024-03-01T10:20" << QDateTime(day, QTime(10, 20));
    QTest::newRow("hours only") << "2024-03-01T10" << QDateTime(day, QTime(10, 0));
    QTest::newRow("fractions") << "2024-03-01T10:20:30.123456" << QDateTime(day, QTime(10, 20, 30, 123));
    QTest::newRow("comma fractions") << "2024-03-01T10:20:30,5" << QDateTime(day, QTime(10, 20, 30, 500));
    QTest::newRow("UTC") << "2024-03-01T10:20:30Z" << QDateTime(day, QTime(10, 20, 30), Qt::UTC);
    QTest::newRow("lower-case z") << "2024-03-01T10:20:30z" << QDateTime(day, QTime(10, 20, 30), Qt::UTC);
    QTest::newRow("offset") << "2024-03-01T10:20:30+02:00" << QDateTime(day, QTime(8, 20, 30), Qt::UTC);
    QTest::newRow("compact offset") << "20240301T102030-0530" << QDateTime(day, QTime(15, 50, 30), Qt::UTC);
    QTest::newRow("hour offset") << "2024-03-01T10:20:30+01" << QDateTime(day, QTime(9, 20, 30), Qt::UTC);

    // Rejected forms: each date form must be used whole, the year needs four digits, nothing may
    // follow the date, a zone needs a time, and the time separator must be an upper-case T.
    QTest::newRow("words") << "notes" << QDateTime();
    QTest::newRow("empty") << "" << QDateTime();
    QTest::newRow("month 13") << "2024-13-01" << QDateTime();
    QTest::newRow("February 30") << "2024-02-30" << QDateTime();
    QTest::newRow("hour 25") << "2024-03-01T25:00" << QDateTime();
    QTest::newRow("mixed date separators") << "2024-0301" << QDateTime();
    QTest::newRow("short year") << "24-03-01" << QDateTime();
    QTest::newRow("date with a suffix") << "2024-03-01-backup" << QDateTime();
    QTest::newRow("zone without a time") << "2024-03-01Z" << QDateTime();
    QTest::newRow("lower-case t") << "2024-03-01t10:20" << QDateTime();
}

void TestLogRetention::parseIsoDateTime()
{
    QFETCH(QString, text);
    QFETCH(QDateTime, expected);
    const std::optional<QDateTime> parsed = Log::parseIsoDateTime(text);
    if (!expected.isValid()) {
        // When a name is wrongly accepted, the message shows what was parsed.
        QVERIFY2(!parsed.has_value(), qPrintable(parsed ? parsed->toString(Qt::ISODateWithMs) : QString()));
        return;
    }
    QVERIFY(parsed.has_value());
    // Instants are compared as milliseconds since the epoch. A local expectation and a parsed
    // value in another time spec therefore still match when they name the same moment.
    QCOMPARE(parsed->toMSecsSinceEpoch(), expected.toMSecsSinceEpoch());
}

// With now at 2024-06-15 12:00, dated(31) is 2024-05-15, read as local midnight and so 31.5 days
// old: it is deleted. dated(29) is 29.5 days old and the 2030 name lies ahead, so both are kept.
// Names that fail to parse, including the hidden .2020-01-01, stay and are traced as
// FormatException.
void TestLogRetention::sweepDeletesOnlyDatedFilesOlderThanThirtyDays()
{
    QCOMPARE(Log::logFolder(), _logs);
    // A dated sub-folder holding an old dated file. Neither the folder nor its content may be
    // touched, and the absence of a trace for 2019-01-01 shows that the sweep does not look
    // inside.
    QVERIFY(QDir().mkpath(_logs + QStringLiteral("/2020-01-01")));
    touch(_logs + QStringLiteral("/2020-01-01/2019-01-01.log"));

    const QDateTime now(QDate(2024, 6, 15), QTime(12, 0));
    const auto dated = [&now](int daysAgo) { return now.date().addDays(-daysAgo).toString(Qt::ISODate); };
    // Each old name exercises one accepted form. Traces name each file without its final
    // extension, so 2020-01-01T10:10:10.250.log is read with its fraction.
    const QStringList old = {
        QStringLiteral("2020-01-01.log"),
        dated(31) + QStringLiteral(".log"),
        QStringLiteral("20200101T101010.txt"),
        QStringLiteral("20200101.log"),
        QStringLiteral("2020-01-01 10:10:10.log"),
        QStringLiteral("2020-01-01T10:10:10.250.log"),
        QStringLiteral("2019-12-31"), // no extension
    };
    const QStringList kept = {
        dated(0) + QStringLiteral(".log"), dated(29) + QStringLiteral(".log"), QStringLiteral("notes.txt"),
        QStringLiteral("2020-13-01.log"),  QStringLiteral(".2020-01-01"),      QStringLiteral("2030-01-01.log"),
    };
    for (const QString &name : old + kept) {
        touch(_logs + u'/' + name);
    }

    const LogSweepResult result = awaitTask(Log::deleteFilesOlderThan(now));

    // Hidden entries are listed too, so the kept .2020-01-01 is counted in the comparison.
    QStringList remaining = QDir(_logs).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    QStringList expectedRemaining = kept;
    expectedRemaining.append(QStringLiteral("2020-01-01")); // the sub-folder
    remaining.sort();
    expectedRemaining.sort();
    QCOMPARE(remaining, expectedRemaining);
    QVERIFY(QFile::exists(_logs + QStringLiteral("/2020-01-01/2019-01-01.log")));

    QStringList deleted = result.deleted;
    deleted.sort();
    QStringList expectedDeleted = old;
    expectedDeleted.sort();
    QCOMPARE(deleted, expectedDeleted);
    QVERIFY(result.traces.contains(QStringLiteral("Deleted file: 2020-01-01")));
    QVERIFY(result.traces.contains(QStringLiteral("Deleted file: 20200101T101010")));
    QVERIFY(result.traces.contains(QStringLiteral("FormatException: notes")));
    QVERIFY(result.traces.contains(QStringLiteral("FormatException: 2020-13-01")));
    QVERIFY(result.traces.contains(QStringLiteral("FormatException: .2020-01-01")));
    QVERIFY(!result.traces.contains(QStringLiteral("FormatException: 2019-01-01")));
}

// The cut-off is now minus kRetentionSeconds, and the sweep is given the same now. Names lie one
// second either side of the cut-off, each written in three notations of the same instant: UTC,
// +02:00 and compact -0530. The formats drop milliseconds, so a name is up to 999 ms earlier than
// its instant. The before names stay before the cut-off, and the after names still end at least 1
// ms after it.
void TestLogRetention::cutOffIsExactToTheSecondWithZones()
{
    QVERIFY(QDir().mkpath(_logs));
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime cutoff = now.addSecs(-Log::kRetentionSeconds).toUTC();
    const QDateTime before = cutoff.addSecs(-1);
    const QDateTime after = cutoff.addSecs(1);
    const auto inZone = [](const QDateTime &t, int offsetSeconds, const QString &format, const QString &zone) {
        return t.toOffsetFromUtc(offsetSeconds).toString(format) + zone;
    };
    const QString ext = QStringLiteral("yyyy-MM-ddTHH:mm:ss");
    const QString compact = QStringLiteral("yyyyMMddTHHmmss");
    const QStringList deleted = {
        inZone(before, 0, ext, QStringLiteral("Z")),
        inZone(before, 7200, ext, QStringLiteral("+02:00")),
        inZone(before, -19800, compact, QStringLiteral("-0530")),
    };
    const QStringList kept = {
        inZone(after, 0, ext, QStringLiteral("Z")),
        inZone(after, 7200, ext, QStringLiteral("+02:00")),
        inZone(after, -19800, compact, QStringLiteral("-0530")),
    };
    for (const QString &name : deleted + kept) {
        touch(_logs + u'/' + name + QStringLiteral(".log"));
    }
    const LogSweepResult result = awaitTask(Log::deleteFilesOlderThan(now));
    for (const QString &name : deleted) {
        QVERIFY2(!QFile::exists(_logs + u'/' + name + QStringLiteral(".log")), qPrintable(name));
    }
    for (const QString &name : kept) {
        QVERIFY2(QFile::exists(_logs + u'/' + name + QStringLiteral(".log")), qPrintable(name));
    }
    // Only the three before names are deleted, and nothing else is in the folder.
    QCOMPARE(result.deleted.size(), deleted.size());
}

// A link is judged by its target. A dated link to a regular file is deleted as a file, which
// removes the link and leaves the target in place. Dated links to a folder and to nothing are left
// alone.
void TestLogRetention::linksAreTakenAsWhatTheyPointTo()
{
    QVERIFY(QDir().mkpath(_logs));
    const QString outside = _dir->filePath(QStringLiteral("outside"));
    QVERIFY(QDir().mkpath(outside));
    touch(outside + QStringLiteral("/kept.txt"));
    QVERIFY(QFile::link(outside + QStringLiteral("/kept.txt"), _logs + QStringLiteral("/2020-02-02.log")));
    QVERIFY(QFile::link(outside, _logs + QStringLiteral("/2020-03-03.log")));
    QVERIFY(QFile::link(outside + QStringLiteral("/missing"), _logs + QStringLiteral("/2020-04-04.log")));

    const LogSweepResult result = awaitTask(Log::deleteFilesOlderThan());
    QCOMPARE(result.deleted, QStringList{QStringLiteral("2020-02-02.log")});
    QVERIFY(!QFileInfo(_logs + QStringLiteral("/2020-02-02.log")).isSymLink());
    QVERIFY(QFile::exists(outside + QStringLiteral("/kept.txt")));
    QVERIFY(QFileInfo(_logs + QStringLiteral("/2020-03-03.log")).isSymLink());
    QVERIFY(QFileInfo(_logs + QStringLiteral("/2020-04-04.log")).isSymLink());
}

void TestLogRetention::missingOrUnknownFolderDoesNothing()
{
    // The log folder is known but was never created.
    QVERIFY(!QFileInfo::exists(_logs));
    LogSweepResult result = awaitTask(Log::deleteFilesOlderThan());
    QVERIFY(result.deleted.isEmpty());
    QVERIFY(result.traces.isEmpty());

    // No data folder at all: the log folder stays empty.
    DataFolder::setOverride(QStringLiteral(""));
    // The logger is reset and requested again so the new override is taken up, as in init.
    Log::resetForTest();
    Log::getLogger(QStringLiteral("airdeck.test"));
    QCOMPARE(Log::logFolder(), QString());
    result = awaitTask(Log::deleteFilesOlderThan());
    QVERIFY(result.traces.isEmpty());
}

QTEST_GUILESS_MAIN(TestLogRetention)
#include "tst_log_retention.moc"
