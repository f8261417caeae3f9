// The settings store: defaults, lazy loading and its retry, members kept in their order, writes
// that never drop what the file holds, wrong types, and the path helpers.

#include "platform/data_folder.h"
#include "platform/file_paths.h"
#include "platform/settings_store.h"
#include "support/test_files.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace airdeck;

namespace {

// The error a read fails with, or nothing. (A task that throws must be awaited inside a coroutine:
// waiting for it from outside would never see it complete.)
template <typename T> QCoro::Task<std::optional<QString>> failureOf(QCoro::Task<T> task)
{
    // Only SettingsStoreError is caught and turned into its message. Any other exception thrown by
    // the read passes through to whoever awaits this task, and a read that succeeds gives nullopt.
    try {
        co_await std::move(task);
    } catch (const SettingsStoreError &e) {
        co_return QString::fromUtf8(e.what());
    }
    co_return std::nullopt;
}

} // namespace

// Qt Test runs every private slot as a test function. It calls init before each one and cleanup
// after each one, so every test starts with an empty temporary folder and a store that has read
// nothing yet.
class TestSettings : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // A new temporary directory per test keeps one test's settings file from leaking into the
        // next.
        _dir = std::make_unique<QTemporaryDir>();
        // The data folder sits two levels below the temporary root and does not exist yet, so a
        // test can check that the store creates it on first access.
        _folder = _dir->filePath(QStringLiteral("VOKRA/Airdeck"));
        // The override must be in place before the store is constructed below, because the store
        // takes its output path from DataFolder.
        DataFolder::setOverride(_folder);
        _settings.emplace();
    }
    void cleanup()
    {
        // Teardown runs in the reverse order of init: the store goes first, then the override is
        // cleared, and only then is the directory removed.
        _settings.reset();
        DataFolder::setOverride(QString());
        _dir.reset();
    }

    void missingFileGivesDefaultsAndIsRetried();
    void malformedFileGivesDefaultsAndIsRetried_data();
    void malformedFileGivesDefaultsAndIsRetried();
    void flushKeepsUnknownMembersInTheirOrder();
    void flushBeforeAnyReadKeepsTheFilesMembers();
    void valuesSetBeforeTheFirstReadWin();
    void wrongTypesReachTheCallerAsErrors();
    void colourValuesKeepAllThirtyTwoBits();
    void failedFlushKeepsTheOldFile();
    void flushWithoutADataFolderReportsIt();
    void flushKeepsAFileItCannotReadAside_data();
    void flushKeepsAFileItCannotReadAside();
    void stringListsReadNow_data();
    void stringListsReadNow();
    void addExtensionIfNeeded_data();
    void addExtensionIfNeeded();
    void createPathIfNotExists();

private:
    // This must equal the store's outputPath() for the data folder, which the first test checks.
    QString settingsPath() const { return _folder + QStringLiteral("/xo_shared_pref.json"); }

    std::unique_ptr<QTemporaryDir> _dir;
    QString _folder;
    std::optional<SettingsStore> _settings; // a fresh store per test, made after the data folder is set
};

void TestSettings::missingFileGivesDefaultsAndIsRetried()
{
    SettingsStore &settings = (*_settings);
    // Asking for the output path is the first access, and it already creates the data folder.
    QCOMPARE(settings.outputPath(), settingsPath());
    QVERIFY(QFileInfo(_folder).isDir()); // created on first access

    LogCapture logs;
    // With no file, each getter gives its type's default: 0 for an integer and an empty string for
    // a string.
    QCOMPARE(awaitTask(settings.getInt(QStringLiteral("FreeChColor"))), qint64(0));
    QCOMPARE(awaitTask(settings.getString(QStringLiteral("TvChCountry"))), QString());
    // A failed load is not remembered as loaded, so every later read tries the file again.
    QVERIFY(!settings.isLoaded());
    // Two reads give two log lines, which shows that each read retried instead of reusing the
    // first failure.
    QCOMPARE(logs.count(QStringLiteral("Error loading from JSON file: ")), 2);

    // Once the file appears, the very next read loads it; no new store is needed.
    writeFile(settingsPath(), R"({"TvChCountry":"taiwan"})");
    QCOMPARE(awaitTask(settings.getString(QStringLiteral("TvChCountry"))), QStringLiteral("taiwan"));
    QVERIFY(settings.isLoaded());
}

void TestSettings::malformedFileGivesDefaultsAndIsRetried_data()
{
    // Each row is a file the reader must refuse. Every refusal has to fall back to defaults and
    // leave the store unloaded.
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("array") << QByteArray("[1,2]");
    QTest::newRow("null") << QByteArray("null");
    QTest::newRow("string") << QByteArray("\"TvChCountry\"");
    QTest::newRow("not JSON") << QByteArray("TvChCountry=japan");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("cut off") << QByteArray(R"({"TvChCountry":"jap)");
    // The bytes of the value are labelled as invalid UTF-8, so a strict decode must fail even
    // though the JSON framing is complete.
    QTest::newRow("invalid UTF-8") << QByteArray("{\"TvChCountry\":\"\xc3\x28\"}");
    // This nests 50000 arrays deep, far past the 100 levels that the kept-aside test already
    // treats as too deep for the reader.
    QTest::newRow("deeply nested") << QByteArray("{\"a\":") + QByteArray(50000, '[') + QByteArray(50000, ']') + "}";
    // The explicit length of 30 keeps the bytes after the embedded NUL. The object is 21 bytes,
    // then the NUL, the 7 bytes of "garbage" and the literal's own closing NUL, which makes 30.
    // Without the length, QByteArray would stop at the first NUL.
    QTest::newRow("NUL and garbage after the object") << QByteArray("{\"TvChCountry\":\"usa\"}\0garbage", 30);
}

void TestSettings::malformedFileGivesDefaultsAndIsRetried()
{
    QFETCH(QByteArray, text);
    QVERIFY(QDir().mkpath(_folder));
    // With the folder created up front, the failure comes from the content of the file and not
    // from a missing path.
    writeFile(settingsPath(), text);

    SettingsStore &settings = (*_settings);
    LogCapture logs;
    QCOMPARE(awaitTask(settings.getString(QStringLiteral("TvChCountry"))), QString());
    QCOMPARE(awaitTask(settings.getInt(QStringLiteral("FreeChColor"))), qint64(0));
    QVERIFY(!settings.isLoaded());
    QVERIFY(logs.contains(QStringLiteral("Error loading from JSON file: ")));

    // A valid replacement file must be picked up on the next read, just as in the missing-file
    // case.
    writeFile(settingsPath(), R"({"FreeChColor":4278190080})");
    // 4278190080 is above 2147483647, so this also shows that getInt returns the full 64-bit value
    // without truncating to 32 bits.
    QCOMPARE(awaitTask(settings.getInt(QStringLiteral("FreeChColor"))), qint64(4278190080));
    QVERIFY(settings.isLoaded());
}

void TestSettings::flushKeepsUnknownMembersInTheirOrder()
{
    QVERIFY(QDir().mkpath(_folder));
    // The file mixes members the store does not know (a nested object and a non-ASCII string) with
    // known ones, and adds whitespace and a line break, all of which the rewrite has to handle.
    writeFile(settingsPath(), "{ \"zeta\": {\"x\": [1, 2]},\n \"TvChCountry\": \"usa\", \"FreeChColor\": 4278190080, "
                              "\"alpha\": \"\xc3\xbc\" }");
    SettingsStore &settings = (*_settings);
    QCOMPARE(awaitTask(settings.getString(QStringLiteral("TvChCountry"))), QStringLiteral("usa"));

    settings.setString(QStringLiteral("TvChCountry"), QStringLiteral("japan"));
    // 3356749597 also exceeds the 32-bit signed range, and this key is not in the file yet.
    settings.setInt(QStringLiteral("InterferenceChColor"), 3356749597);
    QVERIFY(settings.flush());
    // The expected output is compact JSON. Every member keeps its original position, the changed
    // key is replaced in place, and the new key is appended last.
    QCOMPARE(readAll(settingsPath()),
             QByteArray("{\"zeta\":{\"x\":[1,2]},\"TvChCountry\":\"japan\",\"FreeChColor\":4278190080,"
                        "\"alpha\":\"\xc3\xbc\",\"InterferenceChColor\":3356749597}"));
}

// A flush that comes before any get has to read the file itself. Otherwise it would overwrite the
// members it never loaded.
void TestSettings::flushBeforeAnyReadKeepsTheFilesMembers()
{
    QVERIFY(QDir().mkpath(_folder));
    writeFile(settingsPath(), R"({"FreeChColor":4278190335,"TvChCountry":"europe","future":[true]})");
    SettingsStore &settings = (*_settings);
    settings.setString(QStringLiteral("TvChCountry"), QStringLiteral("japan"));
    QVERIFY(settings.flush());
    QCOMPARE(readAll(settingsPath()),
             QByteArray(R"({"FreeChColor":4278190335,"TvChCountry":"japan","future":[true]})"));

    // Without a file the flush writes just what was set.
    QVERIFY(QFile::remove(settingsPath()));
    // A fresh store is needed here because the old one has already loaded the removed file's
    // members.
    _settings.emplace();
    (*_settings).setInt(QStringLiteral("FreeChColor"), 1);
    QVERIFY((*_settings).flush());
    QCOMPARE(readAll(settingsPath()), QByteArray(R"({"FreeChColor":1})"));
}

void TestSettings::valuesSetBeforeTheFirstReadWin()
{
    QVERIFY(QDir().mkpath(_folder));
    // The file holds values for both keys, but only FreeChColor is set in memory before the first
    // read.
    writeFile(settingsPath(), R"({"FreeChColor":5,"InterferenceChColor":6})");
    SettingsStore &settings = (*_settings);
    settings.setInt(QStringLiteral("FreeChColor"), 7);
    // The value set in memory beats the file's 5 after the load, while the key that was not set
    // still comes from the file.
    QCOMPARE(awaitTask(settings.getInt(QStringLiteral("FreeChColor"))), qint64(7));
    QCOMPARE(awaitTask(settings.getInt(QStringLiteral("InterferenceChColor"))), qint64(6));
}

void TestSettings::wrongTypesReachTheCallerAsErrors()
{
    QVERIFY(QDir().mkpath(_folder));
    // Each member has the wrong JSON type for its getter. The value of "big" is 2^64−1, which no
    // qint64 can hold.
    writeFile(settingsPath(),
              R"({"FreeChColor":"red","InterferenceChColor":1.5,"TvChCountry":5,"big":18446744073709551615})");
    SettingsStore &settings = (*_settings);
    const auto intFailure = [&settings](const char *key) {
        // A read that unexpectedly succeeds maps to "no error", so the compare fails with a
        // readable message instead of an empty optional.
        return awaitTask(failureOf(settings.getInt(QString::fromLatin1(key)))).value_or(QStringLiteral("no error"));
    };
    QCOMPARE(intFailure("FreeChColor"), QStringLiteral("setting \"FreeChColor\" is a string, not an integer"));
    QCOMPARE(intFailure("InterferenceChColor"),
             QStringLiteral("setting \"InterferenceChColor\" is a decimal number, not an integer"));
    QCOMPARE(intFailure("big"), QStringLiteral("setting \"big\" is out of range"));
    QCOMPARE(awaitTask(failureOf(settings.getString(QStringLiteral("TvChCountry")))).value_or(QString()),
             QStringLiteral("setting \"TvChCountry\" is an integer, not a string"));
    // The store stays usable.
    QCOMPARE(awaitTask(settings.getInt(QStringLiteral("absent"))), qint64(0));
}

void TestSettings::colourValuesKeepAllThirtyTwoBits()
{
    SettingsStore &settings = (*_settings);
    // 0xC813EF1D is 3356749597, which has the top bit of 32 set. It must be written as a positive
    // decimal and never as a negative 32-bit number.
    settings.setInt(QStringLiteral("FreeChColor"), 0xC813EF1D);
    QVERIFY(settings.flush());
    QCOMPARE(readAll(settingsPath()), QByteArray(R"({"FreeChColor":3356749597})"));
    // Re-creating the store forces the value to come back from disk rather than from memory.
    _settings.emplace();
    QCOMPARE(awaitTask((*_settings).getInt(QStringLiteral("FreeChColor"))), qint64(0xC813EF1D));
}

void TestSettings::failedFlushKeepsTheOldFile()
{
    QVERIFY(QDir().mkpath(_folder));
    const QByteArray old = R"({"TvChCountry":"usa"})";
    writeFile(settingsPath(), old);
    SettingsStore &settings = (*_settings);
    // A 200-character value makes the JSON far longer than the 64-byte limit set below, so the
    // write is certain to fail part-way.
    settings.setString(QStringLiteral("TvChCountry"), QString(200, QLatin1Char('x')));

    rlimit previous{};
    getrlimit(RLIMIT_FSIZE, &previous);
    // When a write passes RLIMIT_FSIZE, the process gets SIGXFSZ, whose default action ends it.
    // Ignoring the signal makes the write fail with an error instead.
    auto *previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = previous;
    limit.rlim_cur = 64; // a disk that takes no more than 64 bytes of a file
    setrlimit(RLIMIT_FSIZE, &limit);
    const bool flushed = settings.flush();
    // The limit and the handler are restored straight after the flush and before any QVERIFY,
    // because a failing check returns early and would otherwise leave later tests unable to write
    // files.
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);

    QVERIFY(!flushed);
    QVERIFY(!settings.lastError().isEmpty());
    // The old content survives whole, so the failed write must not have truncated the real file.
    QCOMPARE(readAll(settingsPath()), old);
    // Only the settings file is left in the folder, so the failed attempt leaves no partial or
    // temporary file behind.
    QCOMPARE(QDir(_folder).entryList(QDir::Files), QStringList{QStringLiteral("xo_shared_pref.json")});
}

void TestSettings::flushWithoutADataFolderReportsIt()
{
    DataFolder::setOverride(QStringLiteral(""));
    _settings.emplace();
    SettingsStore &settings = (*_settings);
    // With this override the store has no output path, so flush has nowhere to write.
    QCOMPARE(settings.outputPath(), QString());
    settings.setString(QStringLiteral("TvChCountry"), QStringLiteral("usa"));
    QVERIFY(!settings.flush());
    QVERIFY(!settings.lastError().isEmpty());
    // The value set in memory is still readable after the failed flush; a failure does not discard
    // pending settings.
    QCOMPARE(awaitTask(settings.getString(QStringLiteral("TvChCountry"))), QStringLiteral("usa"));
}

void TestSettings::flushKeepsAFileItCannotReadAside_data()
{
    QTest::addColumn<QString>("kind");

    // Every row puts something at the settings path that a load refuses, from bad content to
    // things that are not regular files at all.
    QTest::newRow("not JSON") << "not-json";
    QTest::newRow("an array") << "array";
    QTest::newRow("valid but larger than the reader takes") << "large";
    QTest::newRow("valid but nested deeper than the reader takes") << "deep";
    QTest::newRow("a FIFO") << "fifo";
    QTest::newRow("a link to a FIFO") << "link-fifo";
    QTest::newRow("a folder") << "folder";
}

// The settings file is there but cannot be read: it may hold the user's settings beyond what this
// reader takes, so the next flush keeps it aside under a time-stamped name before it writes the
// settings set in memory, and says so once.
void TestSettings::flushKeepsAFileItCannotReadAside()
{
    QFETCH(QString, kind);
    QVERIFY(QDir().mkpath(_folder));
    const QString path = settingsPath();
    QByteArray content;
    if (kind == QLatin1String("not-json")) {
        content = "TvChCountry=usa";
    } else if (kind == QLatin1String("array")) {
        content = "[1,2]";
    } else if (kind == QLatin1String("large")) {
        // The notes value alone is kSettingsStore::kMaxFileSize bytes, so the whole file is
        // certainly over the size limit while still being valid JSON.
        content = "{\"TvChCountry\":\"usa\",\"notes\":\"" + QByteArray(int(SettingsStore::kMaxFileSize), 'x') + "\"}";
    } else if (kind == QLatin1String("deep")) {
        content = "{\"TvChCountry\":\"usa\",\"deep\":" + QByteArray(100, '[') + QByteArray(100, ']') + "}";
    } else if (kind == QLatin1String("fifo")) {
        // With no writer, opening a FIFO for reading would block. Getting through flush at all
        // shows the store does not hang on it.
        QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == QLatin1String("link-fifo")) {
        const QString fifo = _dir->filePath(QStringLiteral("pipe"));
        QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        // The settings path becomes a symbolic link to a FIFO that lives outside the data folder.
        QVERIFY(QFile::link(fifo, path));
    } else {
        QVERIFY(QDir().mkpath(path));
    }
    // The FIFO, link and folder cases leave content empty, so no bytes are written into them.
    if (!content.isEmpty()) {
        writeFile(path, content);
    }
    // Both flags are taken before the flush, because afterwards the path holds the newly written
    // regular file.
    const bool wasLink = QFileInfo(path).isSymLink();
    const bool wasFolder = QFileInfo(path).isDir();

    SettingsStore &settings = (*_settings);
    QStringList told;
    settings.setKeptAsideHandler([&told](const QString &kept) { told << kept; });
    settings.setString(QStringLiteral("TvChCountry"), QStringLiteral("japan"));
    // QVERIFY2 prints lastError when the flush fails, which shows why it did.
    QVERIFY2(settings.flush(), qPrintable(settings.lastError()));

    // QDir::System makes FIFOs and broken links show up and Hidden covers dot names, so no
    // kept-aside entry can escape the count. Sorting by name puts the settings file first, because
    // its name is a prefix of the kept-aside name.
    const QStringList entries =
        QDir(_folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries.first(), QStringLiteral("xo_shared_pref.json"));
    // The kept-aside name is the settings name plus ".unreadable-", then eight digits, a hyphen
    // and six digits.
    QVERIFY2(QRegularExpression(QStringLiteral("^xo_shared_pref\\.json\\.unreadable-\\d{8}-\\d{6}$"))
                 .match(entries.last())
                 .hasMatch(),
             qPrintable(entries.last()));
    const QString kept = QDir(_folder).filePath(entries.last());
    // The handler is called with the full path of the kept-aside entry, and it matches
    // keptAsidePath().
    QCOMPARE(told, QStringList{kept});
    QCOMPARE(settings.keptAsidePath(), kept);
    // What was there is kept whole, as it was.
    const QFileInfo keptInfo(kept);
    // The kept-aside entry is the original object moved as it was: a link stays a link and a
    // folder stays a folder.
    QCOMPARE(keptInfo.isSymLink(), wasLink);
    QCOMPARE(keptInfo.isDir(), wasFolder);
    if (!content.isEmpty()) {
        QCOMPARE(readAll(kept), content);
    }
    QCOMPARE(readAll(path), QByteArray(R"({"TvChCountry":"japan"})"));

    // Said once: the next change is written over the new file.
    settings.setString(QStringLiteral("TvChCountry"), QStringLiteral("usa"));
    QVERIFY(settings.flush());
    // The second flush writes over the new readable file, so the handler is not called again.
    QCOMPARE(told.size(), 1);
    // The count of entries is still two, so no second kept-aside copy was made.
    QCOMPARE(QDir(_folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).size(), 2);
    QCOMPARE(readAll(path), QByteArray(R"({"TvChCountry":"usa"})"));
}

// The ports the console tries first ("ExtraPorts"): a list of names, or one name.
void TestSettings::stringListsReadNow_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("expected");

    // The rows cover a JSON array of strings, a single string taken as a one-entry list, and cases
    // that must come out as an empty list.
    QTest::newRow("a list") << QByteArray(R"({"ExtraPorts":["/dev/pts/7","COM9"]})")
                            << QStringList{"/dev/pts/7", "COM9"};
    QTest::newRow("one name") << QByteArray(R"({"ExtraPorts":"/dev/pts/8"})") << QStringList{"/dev/pts/8"};
    // Entries of the array that are not strings are dropped one by one, and the rest of the list
    // is kept.
    QTest::newRow("other entries of a list skipped")
        << QByteArray(R"({"ExtraPorts":[1,"A",null]})") << QStringList{"A"};
    QTest::newRow("a number") << QByteArray(R"({"ExtraPorts":3})") << QStringList{};
    QTest::newRow("absent") << QByteArray(R"({})") << QStringList{};
    QTest::newRow("malformed file") << QByteArray(R"({"ExtraPorts":["A")") << QStringList{};
}

void TestSettings::stringListsReadNow()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, expected);
    QVERIFY(QDir().mkpath(_folder));
    writeFile(settingsPath(), text);
    // stringListNow returns at once with no task to await, and it reads the file written just
    // above even though the store has loaded nothing.
    QCOMPARE((*_settings).stringListNow(QStringLiteral("ExtraPorts")), expected);
}

void TestSettings::addExtensionIfNeeded_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    // The rows show that only an exact, case-sensitive ".json" ending counts. Anything else,
    // including an empty path, gets ".json" appended.
    QTest::newRow("has it") << "rackConf.json"
                            << "rackConf.json";
    QTest::newRow("bare name") << "rackConf"
                               << "rackConf.json";
    QTest::newRow("upper case") << "rackConf.JSON"
                                << "rackConf.JSON.json";
    QTest::newRow("other extension") << "/tmp/racks.txt"
                                     << "/tmp/racks.txt.json";
    QTest::newRow("json inside the name") << "a.json.bak"
                                          << "a.json.bak.json";
    QTest::newRow("empty") << ""
                           << ".json";
}

void TestSettings::addExtensionIfNeeded()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(FilePaths::addExtensionIfNeeded(path), expected);
}

void TestSettings::createPathIfNotExists()
{
    const QString nested = _dir->filePath(QStringLiteral("a/b/c"));
    // Creating the same nested path twice succeeds both times, so an existing folder counts as
    // success.
    QVERIFY(awaitTask(FilePaths::createPathIfNotExists(nested)));
    QVERIFY(QFileInfo(nested).isDir());
    QVERIFY(awaitTask(FilePaths::createPathIfNotExists(nested)));
    // An empty path is refused.
    QVERIFY(!awaitTask(FilePaths::createPathIfNotExists(QString())));

    const QString file = _dir->filePath(QStringLiteral("plain"));
    writeFile(file, "x");
    // A folder cannot be made below a regular file, and that failure is reported as false.
    QVERIFY(!awaitTask(FilePaths::createPathIfNotExists(file + QStringLiteral("/sub"))));
}

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
