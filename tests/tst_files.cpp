// The program's own files under bad conditions: save targets that are not regular files, links,
// failing disks, leftovers of killed saves, hostile JSON text, and the analysis export files read
// back.

#include "platform/atomic_file.h"
#include "platform/json_text.h"
#include "state/analysis_files.h"
#include "state/spectrum_state.h"
#include "support/test_files.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QtTest>

#include <ctime>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace airdeck;

namespace {

QByteArray native(const QString &path)
{
    // POSIX calls take the local 8-bit encoding of the path, not a QString.
    return QFile::encodeName(path);
}

// What is at a path, without following a link: the file type bits, or 0 when nothing is there.
mode_t typeAt(const QString &path)
{
    struct stat st {};
    // Masking with S_IFMT drops the permission bits, so a result compares directly with S_IFREG,
    // S_IFLNK and the other type constants.
    return ::lstat(native(path).constData(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

// Every entry of a folder, hidden ones (temporary files) included.
QStringList entries(const QString &folder)
{
    // Sorted by name, so two listings taken before and after a save compare as equal lists when
    // nothing was added or left behind.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

bool symlinkTo(const QString &target, const QString &link)
{
    // The target is stored as given, so a relative target resolves against the link's own folder,
    // not the working directory.
    return ::symlink(native(target).constData(), native(link).constData()) == 0;
}

// Installed through setSyncFunctionForTest. Every call fails with errno set to EIO, so the save
// sees an I/O error whose strerror text the tests can match exactly.
int failingSync(int)
{
    errno = EIO;
    return -1;
}

// Runs fn in a child process that has no right to write where its user may not (as "nobody" when
// the tests run as root, who may write anywhere). The child's exit status, or -1.
int inUnprivilegedChild(const std::function<bool()> &fn)
{
    // In the child, pid is 0. The parent goes on to wait for it.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The group is dropped before the user, because once setuid gives up root the process may
        // no longer change its group. Exit code 3 marks a failed drop, distinct from fn's 0 and 1.
        // _exit skips the atexit handlers and stdio flushing inherited from the parent.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            ::_exit(3);
        }
        ::_exit(fn() ? 0 : 1);
    }
    int status = 0;
    // Gives -1 when fork failed, when the wait did not reap this child, or when the child ended by
    // a signal. Otherwise it gives the child's own exit code.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

} // namespace

class TestFiles : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs cleanup after every test function, so a test that fails before resetting the
    // sync function cannot leave it in place for the next one.
    void cleanup() { AtomicFile::setSyncFunctionForTest(nullptr); }

    void saveTargets_data();
    void saveTargets();
    void unwritableFolderAndFileAreRefused();
    void failedSyncIsAFailedSave();
    void leftoverOfAKilledSaveIsReplaced();
    void replacedFileKeepsItsPermissions();
    void jsonText_data();
    void jsonText();
    void jsonNestingLimit();
    void spectrumPointsFileReadsBack();
    void rfMonitorRecordingReadsBack();
    void exportWriteFailureKeepsTheOldFile();
    void recordingWallClockAsQtWritesIt_data();
    void recordingWallClockAsQtWritesIt();
};

// A row reached directly is refused with "it is a …"; one reached through a link with "which is a
// …". The link-to-a-link row must name the FIFO at the end of the chain, so the check follows
// every link to its final target.
void TestFiles::saveTargets_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("refusal"); // part of the reason; empty when the save goes ahead

    QTest::newRow("new file") << "new"
                              << "";
    QTest::newRow("regular file") << "file"
                                  << "";
    QTest::newRow("link to a regular file") << "link-file"
                                            << "";
    QTest::newRow("dangling link") << "link-missing"
                                   << "";
    QTest::newRow("folder") << "folder"
                            << "it is a folder";
    QTest::newRow("link to a folder") << "link-folder"
                                      << "which is a folder";
    QTest::newRow("FIFO") << "fifo"
                          << "it is a pipe (FIFO), not a regular file";
    QTest::newRow("link to a FIFO") << "link-fifo"
                                    << "which is a pipe (FIFO)";
    QTest::newRow("link to a link to a FIFO") << "link-link-fifo"
                                              << "which is a pipe (FIFO)";
    QTest::newRow("device node") << "device"
                                 << "it is a device, not a regular file";
    QTest::newRow("link to a device node") << "link-device"
                                           << "which is a device";
    QTest::newRow("link loop") << "loop"
                               << "it is a loop of symbolic links";
    QTest::newRow("missing folder") << "no-folder"
                                    << "does not exist";
}

// Saves go ahead onto a regular file or a new one (through links, to their target); anything else
// is refused by the check and by the write alike, and is left exactly as it was.
void TestFiles::saveTargets()
{
    QFETCH(QString, kind);
    QFETCH(QString, refusal);

    QTemporaryDir dir;
    const QString folder = dir.path();
    const QString path = dir.filePath(QStringLiteral("out.csv"));
    const QString target = dir.filePath(QStringLiteral("target"));
    const QByteArray old = "old content\n";
    if (kind == QLatin1String("file")) {
        writeFile(path, old);
    } else if (kind == QLatin1String("link-file")) {
        writeFile(target, old);
        QVERIFY(symlinkTo(target, path));
    } else if (kind == QLatin1String("link-missing")) {
        QVERIFY(symlinkTo(QStringLiteral("target"), path)); // relative to the link's folder
    } else if (kind == QLatin1String("folder")) {
        // Here out.csv itself is a folder, not a file inside one.
        QVERIFY(QDir().mkpath(path));
    } else if (kind == QLatin1String("link-folder")) {
        QVERIFY(QDir().mkpath(target));
        QVERIFY(symlinkTo(target, path));
    } else if (kind == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(native(path).constData(), 0600), 0);
    } else if (kind.endsWith(QLatin1String("-fifo"))) {
        QCOMPARE(::mkfifo(native(target).constData(), 0600), 0);
        if (kind == QLatin1String("link-link-fifo")) {
            QVERIFY(symlinkTo(target, dir.filePath(QStringLiteral("middle"))));
            // The middle link is relative too, so out.csv points to middle, which points to
            // target: a chain of two links.
            QVERIFY(symlinkTo(QStringLiteral("middle"), path));
        } else {
            QVERIFY(symlinkTo(target, path));
        }
    } else if (kind.contains(QLatin1String("device"))) {
        // A null device of our own, so that nothing of the system is at stake.
        const QString node = kind == QLatin1String("device") ? path : target;
        // Creating a device node needs privilege, so the row is skipped rather than failed where
        // that is not allowed.
        if (::mknod(native(node).constData(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
            QSKIP("no right to create a device node here");
        }
        if (node != path) {
            QVERIFY(symlinkTo(target, path));
        }
    } else if (kind == QLatin1String("loop")) {
        // The link out.csv points at out.csv, so it resolves to itself without end.
        QVERIFY(symlinkTo(QStringLiteral("out.csv"), path));
    }
    // Only this row saves into the subfolder "gone", which is never made. Its path entry stays
    // absent, so the snapshots below compare nothing to nothing.
    const QString saved = kind == QLatin1String("no-folder") ? dir.filePath(QStringLiteral("gone/out.csv")) : path;
    // These snapshots are taken before the save, so a refusal can be shown to have changed neither
    // entry nor the folder listing.
    const mode_t pathType = typeAt(path);
    const mode_t targetType = typeAt(target);
    const QStringList before = entries(folder);

    // Both the check and the write are run on the same target, so their verdicts and messages can
    // be compared below.
    const SaveTarget check = AtomicFile::checkSaveTarget(saved);
    QString error;
    const bool written = AtomicFile::write(saved, "new content\n", &error);
    if (refusal.isEmpty()) {
        QVERIFY2(check.ok(), qPrintable(check.error));
        QVERIFY2(written, qPrintable(error));
        const bool throughLink = kind.startsWith(QLatin1String("link"));
        // For every link row, including the dangling one, the check reports the resolved target.
        // The save then creates or replaces that target, not the link.
        QCOMPARE(check.path, throughLink ? target : path);
        QCOMPARE(readAll(saved), QByteArray("new content\n"));
        QCOMPARE(typeAt(check.path), mode_t(S_IFREG));
        if (throughLink) {
            QCOMPARE(typeAt(path), mode_t(S_IFLNK)); // the link itself stays
        }
    } else {
        QVERIFY(!check.ok());
        // The message names the path as the caller gave it, not the resolved one.
        QVERIFY2(check.error.startsWith(QStringLiteral("cannot write ") + saved + QStringLiteral(": ")),
                 qPrintable(check.error));
        QVERIFY2(check.error.contains(refusal), qPrintable(check.error));
        QVERIFY(!written);
        // The write must refuse with exactly the check's message.
        QCOMPARE(error, check.error);
        QCOMPARE(typeAt(path), pathType);
        QCOMPARE(typeAt(target), targetType);
        QCOMPARE(entries(folder), before); // no temporary file left either
    }
}

// A folder in which no file may be created, and a read-only file, refuse the save before anything
// is written. Root may write anywhere, so this runs as an unprivileged user.
void TestFiles::unwritableFolderAndFileAreRefused()
{
    QTemporaryDir dir;
    const QString locked = dir.filePath(QStringLiteral("locked"));
    QVERIFY(QDir().mkpath(locked));
    const QString readOnly = dir.filePath(QStringLiteral("readonly.csv"));
    writeFile(readOnly, "kept\n");
    // With 0555 nobody but root can create an entry in this folder.
    QCOMPARE(::chmod(native(locked).constData(), 0555), 0);
    QCOMPARE(::chmod(native(readOnly).constData(), 0444), 0);
    // The parent folder is made writable to all, so the child could create a file next to
    // readonly.csv. The refusal must therefore come from the file's own 0444 mode, not from its
    // folder.
    QCOMPARE(::chmod(native(dir.path()).constData(), 0777), 0); // only the file itself is read-only

    // The child reports only through its exit status, so the lambda returns a bool and prints both
    // messages to stderr instead of using the test macros.
    const auto refused = [](const QString &path, const QString &reason) {
        const SaveTarget check = AtomicFile::checkSaveTarget(path);
        QString error;
        const bool written = AtomicFile::write(path, "new\n", &error);
        if (check.ok() || written || !check.error.contains(reason) || !error.contains(reason)) {
            std::fprintf(stderr, "%s: check \"%s\", write \"%s\"\n", qPrintable(path), qPrintable(check.error),
                         qPrintable(error));
            return false;
        }
        return true;
    };
    // The localized text for EACCES, as strerror gives it, is what the refusal must contain.
    const QString denied = QString::fromLocal8Bit(std::strerror(EACCES));
    QCOMPARE(inUnprivilegedChild([&] { return refused(locked + QStringLiteral("/out.csv"), denied); }), 0);
    QCOMPARE(inUnprivilegedChild([&] { return refused(readOnly, QStringLiteral("read-only")); }), 0);
    // Checked in the parent after both children have exited: the locked folder stayed empty, and
    // the read-only file kept its content.
    QCOMPARE(entries(locked), QStringList());
    QCOMPARE(readAll(readOnly), QByteArray("kept\n"));
}

void TestFiles::failedSyncIsAFailedSave()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("points.csv"));
    writeFile(path, "old\n");
    AtomicFile::setSyncFunctionForTest(failingSync);
    QString error;
    QVERIFY(!AtomicFile::write(path, "new\n", &error));
    // The exact message is "cannot write <path>: " followed by the system text for EIO.
    QCOMPARE(error, QStringLiteral("cannot write %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(EIO))));
    QCOMPARE(readAll(path), QByteArray("old\n"));
    // The temporary file of the failed save was removed, too.
    QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("points.csv")});

    AtomicFile::setSyncFunctionForTest(nullptr);
    // With the real sync back, the same save succeeds, so the failure left nothing that blocks the
    // next save.
    QVERIFY2(AtomicFile::write(path, "new\n", &error), qPrintable(error));
    QCOMPARE(readAll(path), QByteArray("new\n"));
}

// A save killed at the moment of the rename leaves its temporary file; the next save of the same
// file replaces it. A link put in its place is removed, never followed.
void TestFiles::leftoverOfAKilledSaveIsReplaced()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rackConf.json"));
    // The temporary name is fixed for a given target, which lets a later save find a leftover from
    // a killed one.
    const QString temporary = AtomicFile::temporaryPathFor(path);
    // The temporary file sits in the target's own folder, so the rename that completes a save
    // never crosses to another file system.
    QCOMPARE(QFileInfo(temporary).absolutePath(), QFileInfo(path).absolutePath());
    const QString victim = dir.filePath(QStringLiteral("victim"));
    writeFile(victim, "victim\n");

    writeFile(temporary, "half a file");
    QVERIFY(AtomicFile::checkSaveTarget(path).ok());
    QCOMPARE(typeAt(temporary), mode_t(0)); // the check cleans up too

    writeFile(temporary, "half a file");
    // A write also succeeds over a leftover regular file.
    QVERIFY(AtomicFile::write(path, "[]"));
    QCOMPARE(readAll(path), QByteArray("[]"));
    // The temporary name is now a link to victim. The save must remove the link, not write through
    // it, which is what the unchanged victim proves below.
    QVERIFY(symlinkTo(victim, temporary));
    QVERIFY(AtomicFile::write(path, "[1]"));
    QCOMPARE(readAll(path), QByteArray("[1]"));
    QCOMPARE(readAll(victim), QByteArray("victim\n"));
    // Only the saved file and victim remain: no temporary file and no link.
    QCOMPARE(entries(dir.path()), (QStringList{QStringLiteral("rackConf.json"), QStringLiteral("victim")}));
}

void TestFiles::replacedFileKeepsItsPermissions()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("kept.json"));
    writeFile(path, "{}");
    QCOMPARE(::chmod(native(path).constData(), 0640), 0);
    QVERIFY(AtomicFile::write(path, "{\"a\":1}"));
    struct stat st {};
    QCOMPARE(::stat(native(path).constData(), &st), 0);
    // 07777 also keeps the setuid, setgid and sticky bits, so none of them may appear either.
    QCOMPARE(st.st_mode & 07777, mode_t(0640));

    // With umask 022, a new file must end up at 0644: no write bit for group or others.
    const mode_t previous = ::umask(022);
    const QString fresh = dir.filePath(QStringLiteral("fresh.json"));
    const bool written = AtomicFile::write(fresh, "{}");
    ::umask(previous);
    // Checked only after the umask is restored, so a failed write leaves the process umask as it
    // was.
    QVERIFY(written);
    QCOMPARE(::stat(native(fresh).constData(), &st), 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0644));
}

void TestFiles::jsonText_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("compact"); // the document written back; empty when refused
    QTest::addColumn<QString>("refusal");

    QTest::newRow("white space around") << QByteArray(" \r\n\t[1, {\"a\": null}] \n") << QByteArray("[1,{\"a\":null}]")
                                        << "";
    // The later value replaces the earlier one, while the key keeps the position of its first
    // occurrence.
    QTest::newRow("duplicate key: the last value in the first place")
        << QByteArray(R"({"a":1,"b":2,"a":[3]})") << QByteArray(R"({"a":[3],"b":2})") << "";
    // Keys k0 to k19 hold their own numbers, then k3 appears again with 99. The expected text has
    // k3 at 99 in its fourth place and no twenty-first key. chop removes the trailing comma left
    // by the loop before the closing brace.
    QByteArray many = "{";
    QByteArray manyCompact = "{";
    for (int i = 0; i < 20; ++i) {
        many += "\"k" + QByteArray::number(i) + "\":" + QByteArray::number(i) + ",";
        manyCompact += "\"k" + QByteArray::number(i) + "\":" + QByteArray::number(i == 3 ? 99 : i) + ",";
    }
    many += "\"k3\":99}";
    manyCompact.chop(1);
    manyCompact += "}";
    QTest::newRow("duplicate key in a large object") << many << manyCompact << "";
    QTest::newRow("NUL and garbage after the document")
        << QByteArray("[]\0garbage", 10) << QByteArray() << "NUL byte at offset 2";
    QTest::newRow("NUL after white space") << QByteArray("{} \0", 4) << QByteArray() << "NUL byte";
    QTest::newRow("a second document") << QByteArray("[] []") << QByteArray() << "end of input";
    QTest::newRow("text after the document") << QByteArray("{}x") << QByteArray() << "end of input";
    // 0xC3 starts a two-byte UTF-8 sequence, but 0x28 is not a continuation byte.
    QTest::newRow("invalid UTF-8") << QByteArray("[\"\xc3\x28\"]") << QByteArray() << "UTF-8";
    QTest::newRow("cut off") << QByteArray("[{\"a\":") << QByteArray() << "unexpected end of input";
    QTest::newRow("empty") << QByteArray() << QByteArray() << "unexpected end of input";
}

void TestFiles::jsonText()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, compact);
    QFETCH(QString, refusal);
    try {
        // A depth limit of 8 is beyond every row here, so no refusal may be the limit error, as
        // checked below.
        const nlohmann::ordered_json value = parseJsonText(text, 8);
        QVERIFY2(refusal.isEmpty(), "accepted");
        QCOMPARE(dumpCompactJson(value), compact);
    } catch (const JsonTextError &e) {
        QVERIFY2(!refusal.isEmpty(), e.what());
        QVERIFY2(QString::fromUtf8(e.what()).contains(refusal), e.what());
        QVERIFY(!e.beyondLimit());
    }
}

void TestFiles::jsonNestingLimit()
{
    // Gives depth opening brackets followed by as many closing ones.
    const auto nested = [](int depth) { return QByteArray(depth, '[') + QByteArray(depth, ']'); };
    // Exactly at the limit is accepted, for arrays at 32 and for objects at 3.
    QCOMPARE(dumpCompactJson(parseJsonText(nested(32), 32)), nested(32));
    QCOMPARE(dumpCompactJson(parseJsonText("{\"a\":{\"b\":{}}}", 3)), QByteArray("{\"a\":{\"b\":{}}}"));
    // One level over the limit, an object nested four deep against a limit of 3, and 100000
    // levels. Every one of these must end in the limit error.
    for (const QByteArray &text : {nested(33), QByteArray("{\"a\":{\"b\":{\"c\":[]}}}"), nested(100000)}) {
        try {
            parseJsonText(text, text.startsWith('{') ? 3 : 32);
            QFAIL("accepted");
        } catch (const JsonTextError &e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains("nested deeper than"), e.what());
            QVERIFY(e.beyondLimit());
        }
    }
}

void TestFiles::spectrumPointsFileReadsBack()
{
    // The German locale writes decimal commas, so any number formatted through the default locale
    // would show one in the file.
    QLocale::setDefault(QLocale(QLocale::German)); // a decimal comma must not reach the file
    const QList<QPointF> spots{
        {470.000, 12.5}, {470.025, kUnmeasuredStrength}, {470.05, 0}, {606.000, 67.456}, {519.975, 107.004}};
    // Five spots give four points: the spot at 470.025 with kUnmeasuredStrength is dropped, while
    // the one with strength 0 is kept.
    const SpectrumPointsFile::Points points = SpectrumPointsFile::fromSpots(spots);
    QCOMPARE(points.size(), std::size_t(4));

    QTemporaryDir dir;
    const QString dbm = dir.filePath(QStringLiteral("points.csv"));
    const QString dbuv = dir.filePath(QStringLiteral("points-dbuv.csv"));
    QString error;
    QVERIFY2(SpectrumPointsFile::write(dbm, points, SpectrumPointsFile::Unit::dBm, &error), qPrintable(error));
    QVERIFY2(SpectrumPointsFile::write(dbuv, points, SpectrumPointsFile::Unit::dBuV, &error), qPrintable(error));
    QLocale::setDefault(QLocale::c());

    // The dBm file has no header, and each level is its dBµV value minus 107. So 12.5 becomes
    // -94.50, 0 becomes -107.00, 107.004 becomes 0.00 and 67.456 becomes -39.54. Lines are sorted
    // by frequency, with three decimals for the frequency and two for the level.
    QCOMPARE(readAll(dbm), QByteArray("470.000,-94.50\n"
                                      "470.050,-107.00\n"
                                      "519.975,0.00\n"
                                      "606.000,-39.54\n"));
    QCOMPARE(readAll(dbuv), QByteArray("frequency_mhz,level_dbuv\n"
                                       "470.000,12.50\n"
                                       "470.050,0.00\n"
                                       "519.975,107.00\n"
                                       "606.000,67.46\n"));
    // An empty list formats to no bytes at all in dBm.
    QCOMPARE(SpectrumPointsFile::format({}, SpectrumPointsFile::Unit::dBm), QByteArray());
}

void TestFiles::rfMonitorRecordingReadsBack()
{
    QLocale::setDefault(QLocale(QLocale::German));
    // Each sample holds a time in seconds followed by two levels.
    const QList<RfMonitorRecordingFile::Sample> samples{{0.0, 41.25, 38.5}, {0.2004, 40.0, 0.0}, {12.3456, 6.789, 70}};
    QTemporaryDir dir;
    const QString one = dir.filePath(QStringLiteral("rf.csv"));
    const QString two = dir.filePath(QStringLiteral("rf2.csv"));
    QString error;
    QVERIFY2(RfMonitorRecordingFile::write(one, samples, false, &error), qPrintable(error));
    QVERIFY2(RfMonitorRecordingFile::write(two, samples, true, &error), qPrintable(error));
    QLocale::setDefault(QLocale::c());

    // The single-antenna file keeps only the first level. Times are rounded to three decimals
    // (0.2004 becomes 0.200, 12.3456 becomes 12.346) and levels to two (6.789 becomes 6.79).
    QCOMPARE(readAll(one), QByteArray("time_s,dbuv\n"
                                      "0.000,41.25\n"
                                      "0.200,40.00\n"
                                      "12.346,6.79\n"));
    // With the second flag set, a second level column is added.
    QCOMPARE(readAll(two), QByteArray("time_s,dbuv_a,dbuv_b\n"
                                      "0.000,41.25,38.50\n"
                                      "0.200,40.00,0.00\n"
                                      "12.346,6.79,70.00\n"));
}

void TestFiles::exportWriteFailureKeepsTheOldFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rf.csv"));
    writeFile(path, "time_s,dbuv\n0.000,1.00\n");
    AtomicFile::setSyncFunctionForTest(failingSync);
    QString error;
    // Both exports save through AtomicFile, so both hit the failing sync.
    QVERIFY(!RfMonitorRecordingFile::write(path, {{0.5, 2.0, 0}}, false, &error));
    QVERIFY(!SpectrumPointsFile::write(path, {{470000, 10.0}}, SpectrumPointsFile::Unit::dBm, &error));
    // The message checked here is the one left by the second, spectrum write.
    QVERIFY2(error.startsWith(QStringLiteral("cannot write ") + path), qPrintable(error));
    QCOMPARE(readAll(path), QByteArray("time_s,dbuv\n0.000,1.00\n"));
    QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("rf.csv")});
}

void TestFiles::recordingWallClockAsQtWritesIt_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::newRow("UTC") << QByteArray("UTC");
    QTest::newRow("Berlin, over the change to summer time") << QByteArray("Europe/Berlin");
    QTest::newRow("New York, over the change back") << QByteArray("America/New_York");
    QTest::newRow("Kathmandu (+05:45)") << QByteArray("Asia/Kathmandu");
}

// The wall-clock column is written without a QDateTime per sample; it must read as QDateTime's
// own ISO form would (local time, milliseconds, the offset or "Z"), also across a change of the
// offset.
void TestFiles::recordingWallClockAsQtWritesIt()
{
    QFETCH(QByteArray, zone);
    const QByteArray oldZone = qgetenv("TZ");
    // tzset makes the C library take up the new TZ, so local time and QDateTime's offsets follow
    // the row's zone.
    qputenv("TZ", zone);
    tzset();
    QList<RfMonitorRecordingFile::Sample> samples;
    // 2024-03-31 00:00 UTC (Berlin springs forward at 01:00 UTC) and 2024-11-03 05:00 UTC (New
    // York falls back at 06:00 UTC), every 7 minutes and 13.456 s for four hours, and dates
    // around the epoch and in 2100.
    for (const qint64 start : {qint64(1711843200000), qint64(1730610000000)}) {
        // With a step of 433456 ms over 14400000 ms, each start gives 34 samples (0 to 33 steps,
        // since 34 steps would reach 14737504). The list holds 70 samples once the two below are
        // added.
        for (qint64 ms = 0; ms <= 4 * 3600'000; ms += 433'456) {
            samples.append({double(ms) / 1000.0, 10, 0, start + ms});
        }
    }
    // One millisecond after the epoch.
    samples.append({0, 10, 0, 1});
    samples.append({0, 10, 0, 4102444799999}); // 2099-12-31T23:59:59.999Z
    // trimmed removes the final newline, so split yields no empty last line. The extra line is the
    // header.
    const QList<QByteArray> lines = RfMonitorRecordingFile::format(samples, false).trimmed().split('\n');
    QCOMPARE(lines.size(), samples.size() + 1);
    for (int i = 0; i < samples.size(); ++i) {
        const QDateTime local = QDateTime::fromMSecsSinceEpoch(samples[i].wallMs);
        // Shifting the local time to its own UTC offset gives an ISO string that carries the
        // offset itself, which is the form each line must match.
        const QByteArray expected = local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODateWithMs).toLatin1();
        // value(2) gives an empty array when the third column is missing, so a short line fails
        // the compare instead of crashing.
        QCOMPARE(lines[i + 1].split(',').value(2), expected);
    }
    // TZ is restored, or removed when it was unset, so later tests run in the zone they started
    // with.
    if (oldZone.isEmpty()) {
        qunsetenv("TZ");
    } else {
        qputenv("TZ", oldZone);
    }
    tzset();
}

QTEST_GUILESS_MAIN(TestFiles)
#include "tst_files.moc"
