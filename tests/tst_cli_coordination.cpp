// airdeck-cli intermod, plan, guards and spectrum --save as a user runs them: exit status,
// output, JSON, the settings file, and plans checked by a brute-force pass over every pair and
// product of the frequencies in use and those planned.

#include "coordination/frequency.h"
#include "coordination/scan_file.h"
#include "support/cli_runner.h"
#include "support/coordination_check.h"
#include "support/test_files.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

using namespace airdeck;

namespace {

// Turns the plan's JSON list of MHz numbers into integer kHz values with khzFromMhz, so they can
// be compared exactly with grid bounds such as 470000 and handed to bruteForceConflicts.
std::vector<qint64> khzList(const QJsonArray &mhz)
{
    std::vector<qint64> list;
    for (const QJsonValue &v : mhz) {
        list.push_back(khzFromMhz(v.toDouble()));
    }
    return list;
}

// The brute-force checks use value-initialised GuardRules; the plans the CLI makes with no
// --family and an untouched settings file are expected to pass them.
GuardRules defaultRules()
{
    return GuardRules{};
}

} // namespace

// Each slot starts the airdeck-cli program as a separate process and checks its exit status,
// stdout, stderr and any files it writes. Exit status 0 means success, 1 means the result has
// conflicts or is short, and 2 means bad usage or a bad input file.
class TestCliCoordination : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void usageErrors_data();
    void usageErrors();
    void intermodListsProductsAndConflicts();
    void guardsAreStoredAndUsed();
    void planFromAScanFile();
    void planShortOfFrequencies();
    void planRefusesBadScanFilesByLine();
    void planWithTheBusAndASweepSavedBefore();
    void scanFileShownAndConverted();

private:
    // Every run gets m_env, so each CLI process reads and writes its settings under this test's
    // temporary folder and never in the user's own.
    CliRun run(const QStringList &args) const { return runCliProcess(args, m_env); }
    QString writeScan(const QString &name, const QByteArray &text) const;

    // Holds the scan files, the saved sweeps and the settings folder for the whole test case;
    // QTemporaryDir removes it when the object is destroyed.
    QTemporaryDir m_dir;
    QProcessEnvironment m_env;
};

void TestCliCoordination::initTestCase()
{
    // The program under test is found through this variable, so without it every slot is skipped
    // rather than failed.
    if (qEnvironmentVariable("AIRDECK_CLI_BIN").isEmpty()) {
        QSKIP("AIRDECK_CLI_BIN is not set (run through ctest)");
    }
    QVERIFY(m_dir.isValid());
    // The settings (the guard table) in a folder of the test's own.
    m_env = QProcessEnvironment::systemEnvironment();
    // Pointing XDG_DATA_HOME into the temporary folder is what makes guardsAreStoredAndUsed find
    // its settings file under m_dir.path().
    m_env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("data")));
}

// Writes the bytes exactly, truncating any earlier file with the same name. A failed write only
// logs a warning and the path is still returned, so the CLI run that follows reports the bad or
// missing file.
QString TestCliCoordination::writeScan(const QString &name, const QByteArray &text) const
{
    const QString path = m_dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size()) {
        qWarning("cannot write %s", qPrintable(path));
    }
    return path;
}

void TestCliCoordination::usageErrors_data()
{
    // Each row gives the arguments and a piece of text that the single stderr line must contain.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");

    QTest::newRow("intermod without frequencies") << QStringList{"intermod"} << "give the transmitters' frequencies";
    QTest::newRow("intermod word") << QStringList{"intermod", "470", "abc"} << "'abc' is not a frequency in MHz";
    // 470000000 is a value in Hz; it is refused as MHz, not read as a very high frequency.
    QTest::newRow("intermod in Hz") << QStringList{"intermod", "470000000"} << "not a frequency in MHz";
    QTest::newRow("intermod family") << QStringList{"intermod", "470", "--family", "XY-1"} << "--family: one of QAV-5";
    QTest::newRow("intermod guard") << QStringList{"intermod", "470", "--guard3", "-5"}
                                    << "--guard3: not a number 0..10000";
    // The scan path "x" never exists. Each row still expects its own argument message and not a
    // missing-file error, so the argument checks must run before any scan file is opened.
    QTest::newRow("plan without count") << QStringList{"plan", "--range", "470:608", "--scan", "x"} << "--count N";
    QTest::newRow("plan count 0") << QStringList{"plan", "--count", "0", "--range", "470:608", "--scan", "x"}
                                  << "--count: not a number 1..500";
    QTest::newRow("plan without range") << QStringList{"plan", "--count", "3", "--scan", "x"} << "--range FROM:TO";
    // A range whose FROM is above its TO is refused with the same FROM:TO hint.
    QTest::newRow("plan bad range") << QStringList{"plan", "--count", "3", "--range", "608:470", "--scan", "x"}
                                    << "--range: give FROM:TO";
    QTest::newRow("plan without scan") << QStringList{"plan", "--count", "3", "--range", "470:608"}
                                       << "give at least one scan with --scan FILE";
    QTest::newRow("plan in-use") << QStringList{"plan",   "--count", "3",        "--range", "470:608",
                                                "--scan", "x",       "--in-use", "470,abc"}
                                 << "--in-use: frequencies in MHz separated by commas, or auto; 'abc' is not one";
    // --squelch and --margin both set the threshold, so giving both is a usage error.
    QTest::newRow("plan two thresholds") << QStringList{"plan", "--count",   "3", "--range",  "470:608", "--scan",
                                                        "x",    "--squelch", "2", "--margin", "6"}
                                         << "give one threshold";
    QTest::newRow("plan TV channels without a country")
        << QStringList{"plan", "--count", "3", "--range", "470:608", "--scan", "x", "--exclude-tv", "21"}
        << "--exclude-tv needs the country";
    QTest::newRow("plan unknown country")
        << QStringList{"plan", "--count", "3", "--range", "470:608", "--scan", "x", "--tv", "atlantis"}
        << "--tv: unknown country 'atlantis'";
    QTest::newRow("plan TV channel not in the plan")
        << QStringList{"plan", "--count", "3",      "--range",      "470:608", "--scan",
                       "x",    "--tv",    "europe", "--exclude-tv", "21,99"}
        << "--exclude-tv: europe has no TV channel 99";
    QTest::newRow("plan sweep address") << QStringList{"plan", "--count", "3", "--range", "470:608", "--sweep", "99"}
                                        << "--sweep: '99' is not an address";
    // --step only makes sense for a sweep the plan runs itself, so it is refused next to --scan.
    QTest::newRow("plan step without a sweep")
        << QStringList{"plan", "--count", "3", "--range", "470:608", "--scan", "x", "--step", "50"}
        << "--step and --save go with --sweep ADDR";
    QTest::newRow("guards unknown family") << QStringList{"guards", "QAV-2"} << "unknown family 'QAV-2'";
    QTest::newRow("guards value without family") << QStringList{"guards", "--spacing", "400"} << "name the family";
}

void TestCliCoordination::usageErrors()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    // --json is put first so every row also shows that, even in JSON mode, a usage error writes
    // nothing to stdout and exactly one line to stderr, with exit status 2.
    const CliRun r = run(QStringList{"--json"} + args);
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.out.isEmpty(), r.out.constData());
    QCOMPARE(r.errLines().size(), 1);
    QVERIFY2(r.errLines().first().contains(message), r.err.constData());
}

void TestCliCoordination::intermodListsProductsAndConflicts()
{
    // Equally spaced: the middle one's products land on both ends.
    const CliRun text = run({"intermod", "470", "480", "490"});
    // Exit status 1 reports conflicts; the product table is still printed.
    QCOMPARE(text.exitCode, 1);
    const QStringList lines = text.outLines();
    QCOMPARE(lines.first(),
             QStringLiteral("3 transmitter(s); rules of other: spacing 350, 2-tx 3rd 100, 3-tx 3rd 50 kHz"));
    QCOMPARE(lines[1], QStringLiteral("PRODUCT (MHz)  ORDER     MADE OF"));
    // The first third-order two-transmitter product is 2*470 - 490 = 450 MHz, the lowest of all,
    // so the rows are in rising order.
    QCOMPARE(lines[2], QStringLiteral("      450.000  3rd 2-tx  2*470.000 - 490.000"));
    QVERIFY(lines.contains(QStringLiteral("      480.000  3rd 3-tx  470.000 + 490.000 - 480.000")));
    // Three transmitters give 3*2 = 6 ordered two-transmitter products (2a - b) and 3
    // three-transmitter products (a + b - c, one for each choice of c), 9 in all.
    QVERIFY(lines.contains(QStringLiteral("9 product(s)")));
    // Only the two products of 2*480 that fall on 470 and 490 are listed after "conflicts:". The
    // 3-tx product at 480.000 MHz is not listed.
    QCOMPARE(lines.mid(lines.indexOf(QStringLiteral("conflicts:")) + 1),
             (QStringList{"  3rd 2-tx product 2*480.000 - 490.000 = 470.000 MHz lands 0 kHz from 470.000 MHz (guard "
                          "100 kHz)",
                          "  3rd 2-tx product 2*480.000 - 470.000 = 490.000 MHz lands 0 kHz from 490.000 MHz (guard "
                          "100 kHz)"}));
    // The summary goes to stderr only, as one line prefixed with the program and command name.
    QCOMPARE(text.errLines(),
             QStringList{QStringLiteral("airdeck-cli intermod: 2 conflict(s): the frequencies are not compatible")});

    // The demo band's frequencies are compatible; the fifth order adds its products.
    const CliRun demo = run({"--json", "intermod", "470.5", "477.5", "491.375", "559.35"});
    QCOMPARE(demo.exitCode, 0);
    QVERIFY(demo.err.isEmpty());
    const QJsonObject doc = demo.json();
    QVERIFY(doc.value("compatible").toBool());
    // Four transmitters give 4*3 = 12 two-transmitter products and 4 choices of the subtracted one
    // times 3 pairs of the others = 12 three-transmitter products.
    QCOMPARE(doc.value("products").toArray().size(), 4 * 3 + 4 * 3 * 2 / 2);
    const QJsonObject first = doc.value("products").toArray().first().toObject();
    QCOMPARE(first.value("kind").toString(), "3rd-2tx");
    QCOMPARE(first.value("order").toInt(), 3);
    // 2*470.5 = 941, minus 559.35 gives 381.65, the lowest product of the four, so it comes first.
    QCOMPARE(first.value("frequencyMHz").toDouble(), 381.65); // 2 * 470.5 - 559.35
    QCOMPARE(first.value("transmittersMHz").toArray(), (QJsonArray{470.5, 559.35}));
    QCOMPARE(first.value("formula").toString(), "2*470.500 - 559.350");
    const CliRun fifth = run({"--json", "intermod", "470.5", "477.5", "491.375", "559.35", "--fifth"});
    // --fifth adds one fifth-order product for each of the 12 ordered pairs of transmitters.
    QCOMPARE(fifth.json().value("products").toArray().size(), 4 * 3 + 12 + 4 * 3);
    QVERIFY(fifth.json().value("rules").toObject().value("fifthOrder").toBool());

    // A spacing conflict in JSON, with the guard options; --conflicts leaves the products out.
    const CliRun close = run({"--json", "intermod", "500,500.2", "--spacing", "300", "--conflicts"});
    QCOMPARE(close.exitCode, 1);
    const QJsonObject closeDoc = close.json();
    QVERIFY(!closeDoc.contains("products"));
    const QJsonObject conflict = closeDoc.value("conflicts").toArray().first().toObject();
    QCOMPARE(conflict.value("kind").toString(), "spacing");
    QCOMPARE(conflict.value("frequencyMHz").toDouble(), 500.0);
    QCOMPARE(conflict.value("otherMHz").toDouble(), 500.2);
    QCOMPARE(conflict.value("distanceKHz").toInt(), 200);
    QCOMPARE(conflict.value("limitKHz").toInt(), 300);
    // With --spacing 200 the same 200 kHz distance passes, so a distance equal to the limit is no
    // conflict.
    QCOMPARE(run({"intermod", "500", "500.2", "--spacing", "200"}).exitCode, 0);
}

void TestCliCoordination::guardsAreStoredAndUsed()
{
    const CliRun table = run({"guards"});
    QCOMPARE(table.exitCode, 0);
    // A fresh settings folder shows the same defaults for every family and for "other".
    QCOMPARE(table.outLines().mid(0, 5),
             (QStringList{"FAMILY  SPACING  3RD 2-TX  3RD 3-TX  5TH", "QAV-5       350       100        50    0",
                          "QAV-7       350       100        50    0", "QAV-8       350       100        50    0",
                          "other       350       100        50    0"}));
    // The family is given as "qav8" and stored under QAV-8. Only the options given change: guard3
    // keeps its 100 kHz.
    const CliRun set = run({"--json", "guards", "qav8", "--spacing", "600", "--guard5", "25"});
    QCOMPARE(set.exitCode, 0);
    const QJsonObject row = set.json().value("rules").toObject().value("QAV-8").toObject();
    QCOMPARE(row.value("spacingKHz").toInt(), 600);
    QCOMPARE(row.value("guard3KHz").toInt(), 100);
    QCOMPARE(row.value("guard5KHz").toInt(), 25);
    const QString settings = set.json().value("settings").toString();
    QVERIFY(settings.startsWith(m_dir.path()));
    // The stored row keeps the untouched 3-tx guard of 50 kHz next to the two values set here.
    QVERIFY2(readAll(settings).contains(R"("QAV-8":{"spacingKHz":600,"guard3KHz":100,"guard3xKHz":50,"guard5KHz":25})"),
             readAll(settings).constData());

    // The row of a family is what intermod checks with; its fifth-order guard turns that order on.
    const CliRun qav8 = run({"--json", "intermod", "470", "470.5", "--family", "QAV-8"});
    QCOMPARE(qav8.exitCode, 1);
    QCOMPARE(qav8.json().value("rules").toObject().value("fifthOrder").toBool(), true);
    QCOMPARE(qav8.json().value("conflicts").toArray().first().toObject().value("limitKHz").toInt(), 600);
    QCOMPARE(run({"intermod", "470", "470.5", "--family", "QAV-7"}).exitCode, 0);

    // A value in the settings that cannot be used is named and its default applies.
    writeFile(settings, R"({"TvChCountry":"usa","CoordinationRules":{"QAV-7":{"spacingKHz":"wide"}}})");
    const CliRun warned = run({"intermod", "470", "470.5", "--family", "QAV-7"});
    QCOMPARE(warned.exitCode, 0);
    QVERIFY2(warned.err.contains("warning: the guard table in the settings: QAV-7: spacingKHz must be a whole number"),
             warned.err.constData());

    // --reset drops the guard table. The check on the next line shows that the unrelated
    // TvChCountry key survives.
    QCOMPARE(run({"guards", "--reset"}).exitCode, 0);
    QVERIFY(readAll(settings).contains(R"("TvChCountry":"usa")")); // other settings kept
    // After the reset QAV-8 is back to 350 kHz, and the same pair that conflicted at 600 kHz now
    // passes.
    QCOMPARE(run({"intermod", "470", "470.5", "--family", "QAV-8"}).exitCode, 0);
}

void TestCliCoordination::planFromAScanFile()
{
    // 470-520 MHz at about 6 dBuV (-101 dBm) with a loud carrier over 480-488 MHz, in the CSV form
    // of the spectrum export; a second scan, in dBuV, finds 500-502 MHz busy.
    QByteArray band = "# stage left, 25 kHz\n";
    QByteArray second = "frequency_mhz,level_dbuv\n";
    // 470000 to 520000 kHz in 25 kHz steps is 2001 points per scan, which makes the 4002 points in
    // the text heading.
    for (qint64 f = 470000; f <= 520000; f += 25) {
        const bool carrier = f >= 480000 && f <= 488000;
        // The sine keeps the floor within ±0.5 dB of 6 dBuV, so the floor is not perfectly flat.
        const double dbuv = carrier ? 30.0 : 6.0 + 0.5 * std::sin(double(f) / 300.0);
        band += mhzText(f).toLatin1() + ',' + QByteArray::number(dbuv - 107, 'f', 2) + '\n';
        second += mhzText(f).toLatin1() + ',' + QByteArray::number(f >= 500000 && f <= 502000 ? 25.0 : 6.0) + '\n';
    }
    const QString first = writeScan(QStringLiteral("left.csv"), band);
    const QString other = writeScan(QStringLiteral("right.csv"), second);
    const QStringList inUse{"471.3", "476.025", "493.55"};
    const CliRun r = run({"--json", "plan", "--count", "6", "--range", "470:520", "--scan", first, "--scan", other,
                          "--in-use", inUse.join(','), "--exclude", "510:515", "--tv", "europe", "--exclude-tv", "25"});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.err.isEmpty(), r.err.constData());
    const QJsonObject doc = r.json();
    QCOMPARE(doc.value("requested").toInt(), 6);
    QCOMPARE(doc.value("found").toInt(), 6);
    const std::vector<qint64> planned = khzList(doc.value("frequenciesMHz").toArray());
    QCOMPARE(planned.size(), size_t(6));
    // The noise floor plus 10 dB: about -91 dBm.
    QVERIFY(qAbs(doc.value("threshold").toObject().value("dBm").toDouble() + 91.5) < 1.0);
    for (qint64 f : planned) {
        // Each planned frequency must sit on the 25 kHz grid of the scans and inside --range.
        QVERIFY(f % 25 == 0 && f >= 470000 && f <= 520000);
        QVERIFY2(f < 480000 || f > 488000, qPrintable(mhzText(f))); // loud
        QVERIFY2(f < 500000 || f > 502000, qPrintable(mhzText(f))); // loud in the second scan
        QVERIFY2(f < 510000 || f > 515000, qPrintable(mhzText(f))); // excluded
        QVERIFY2(f < 502000 || f > 510000, qPrintable(mhzText(f))); // TV channel 25: 502-510 MHz
    }
    std::vector<qint64> all;
    for (const QString &f : inUse) {
        all.push_back(khzFromMhz(f.toDouble()));
    }
    // In-use frequencies come first and the planned ones follow. bruteForceConflicts is told how
    // many of the leading entries are in use.
    all.insert(all.end(), planned.begin(), planned.end());
    const QStringList conflicts = bruteForceConflicts(all, int(inUse.size()), defaultRules());
    QVERIFY2(conflicts.isEmpty(), qPrintable(conflicts.join(QStringLiteral("; "))));
    // The first channel's tvChannel is expected to be 21 when it lies below 478 MHz and 0
    // otherwise.
    QCOMPARE(doc.value("channels").toArray().first().toObject().value("tvChannel").toInt(),
             planned.front() < 478000 ? 21 : 0);

    // The same plan as text: one row per frequency with its level and TV channel.
    const CliRun text = run({"plan", "--count", "6", "--range", "470:520", "--scan", first, "--scan", other, "--in-use",
                             inUse.join(','), "--exclude", "510:515", "--tv", "europe", "--exclude-tv", "25"});
    QCOMPARE(text.exitCode, 0);
    const QStringList lines = text.outLines();
    // The text form shows the range, the number of scans and the total of 2001 + 2001 points, then
    // the family whose rules apply.
    QVERIFY2(lines.first().startsWith("plan of 6 in 470.000-520.000 MHz from 2 scan(s), 4002 points; rules of other"),
             qPrintable(lines.first()));
    QCOMPARE(lines[2], QStringLiteral("  FREQ (MHz)  dBuV      dBm  TV"));
    QCOMPARE(lines.last(), QStringLiteral("6 of 6 frequencies found"));
    // The first data row starts with the same frequency as the JSON plan, so both forms list the
    // channels in the same order.
    QVERIFY(lines[3].trimmed().startsWith(mhzText(planned.front())));
}

void TestCliCoordination::planShortOfFrequencies()
{
    // 2 MHz at a flat -100 dBm in 25 kHz steps is only 81 points, which cannot hold 10 compatible
    // frequencies next to one in use at 471 MHz.
    QByteArray narrow;
    for (qint64 f = 470000; f <= 472000; f += 25) {
        narrow += mhzText(f).toLatin1() + ",-100\n";
    }
    const QString path = writeScan(QStringLiteral("narrow.csv"), narrow);
    const CliRun r = run({"--json", "plan", "--count", "10", "--range", "470:472", "--scan", path, "--in-use", "471"});
    // A short plan exits with 1 but still writes its JSON with the frequencies it did find.
    QCOMPARE(r.exitCode, 1);
    const QJsonObject doc = r.json();
    const int found = doc.value("found").toInt();
    QVERIFY(found >= 2 && found < 10);
    QCOMPARE(doc.value("frequenciesMHz").toArray().size(), found);
    // The same message appears in the JSON "error" field and on stderr, with the count filled in.
    QCOMPARE(doc.value("error").toString(), QStringLiteral("only %1 of 10 compatible frequencies found").arg(found));
    QCOMPARE(r.errLines(),
             QStringList{QStringLiteral("airdeck-cli plan: only %1 of 10 compatible frequencies found").arg(found)});
    std::vector<qint64> all{471000};
    const std::vector<qint64> planned = khzList(doc.value("frequenciesMHz").toArray());
    all.insert(all.end(), planned.begin(), planned.end());
    // Even a short plan must have no conflicts with the one in-use frequency.
    QVERIFY(bruteForceConflicts(all, 1, defaultRules()).isEmpty());
}

void TestCliCoordination::planRefusesBadScanFilesByLine()
{
    const QString bad = writeScan(QStringLiteral("bad.csv"), "470.000,-99\n# a comment\n470.025;-98\n");
    // A bad scan file is a usage-class failure: exit 2, nothing on stdout even with --json.
    const CliRun r = run({"--json", "plan", "--count", "2", "--range", "470:471", "--scan", bad});
    QCOMPARE(r.exitCode, 2);
    QVERIFY(r.out.isEmpty());
    QCOMPARE(r.errLines(),
             QStringList{QStringLiteral("airdeck-cli plan: %1:3: expected two values, MHz and the level, not 1: "
                                        "'470.025;-98'")
                             .arg(bad)});
    // A missing scan file is reported by its path, before any parsing, with exit status 2.
    const CliRun missing = run({"plan", "--count", "2", "--range", "470:471", "--scan", m_dir.filePath("none.json")});
    QCOMPARE(missing.exitCode, 2);
    QCOMPARE(missing.errLines(),
             QStringList{QStringLiteral("airdeck-cli plan: %1 does not exist").arg(m_dir.filePath("none.json"))});
}

// A sweep of the demo band saved as a scan file, and a plan from it against every channel on the
// demo bus (--in-use auto): the planned frequencies keep clear of the ten in use.
void TestCliCoordination::planWithTheBusAndASweepSavedBefore()
{
    const QString saved = m_dir.filePath(QStringLiteral("demo.json"));
    // --demo runs against the built-in demo bus. Receiver 05 sweeps 470-520 MHz and the file is
    // written to the --save path, which the JSON echoes back.
    const CliRun sweep = run({"--demo", "--json", "spectrum", "05", "--range", "470:520", "--save", saved});
    QCOMPARE(sweep.exitCode, 0);
    QCOMPARE(sweep.json().value("saved").toString(), saved);
    ScanFileProblem problem;
    // The saved file is read back with the library reader, not the CLI, so its header fields can
    // be checked one by one.
    const std::optional<Scan> scan = readScanFile(saved, &problem);
    QVERIFY2(scan, qPrintable(problem.text()));
    QCOMPARE(scan->info.port, QStringLiteral("DEMO"));
    QCOMPARE(scan->info.address, 5);
    QCOMPARE(scan->info.model, QStringLiteral("QAV-7"));
    QCOMPARE(scan->info.antenna, QStringLiteral("both"));
    QCOMPARE(scan->info.stepKhz, 25);
    QCOMPARE(scan->info.range, std::optional(FrequencyRange{470000, 520000}));
    QVERIFY(scan->info.startedAt.isValid() && scan->info.startedAt <= scan->info.endedAt);
    // endedAt must be within five minutes of now, which ties the file to this run.
    QVERIFY(qAbs(scan->info.endedAt.secsTo(QDateTime::currentDateTime())) < 300);
    // Exactly what the sweep measured, as its own JSON lists it (470.000 .. 520.000 every 25 kHz;
    // on a very slow machine a step may go unanswered and is then missing from both).
    const QJsonArray points = sweep.json().value("points").toArray();
    // A full sweep is 2001 points; up to ten missing steps are allowed.
    QVERIFY(points.size() > 1990 && points.size() <= 2001);
    QCOMPARE(scan->points.size(), size_t(points.size()));
    for (qsizetype i = 0; i < points.size(); ++i) {
        QCOMPARE(scan->points[size_t(i)].frequencyKhz, khzFromMhz(points[i].toArray().at(0).toDouble()));
        // Frequencies must match exactly; levels may differ by up to 0.006 dB between the file and
        // the sweep's JSON.
        QVERIFY(qAbs(scan->points[size_t(i)].levelDbuv - points[i].toArray().at(1).toDouble()) < 0.006);
    }

    // --in-use auto takes the in-use frequencies from the demo bus itself, and --squelch 2 sets
    // the threshold.
    const CliRun plan = run({"--demo", "--json", "plan", "--count", "5", "--range", "470:520", "--scan", saved,
                             "--in-use", "auto", "--squelch", "2"});
    QCOMPARE(plan.exitCode, 0);
    const QJsonObject doc = plan.json();
    QCOMPARE(doc.value("inUseFrom").toString(), "DEMO");
    const std::vector<qint64> inUse = khzList(doc.value("inUseMHz").toArray());
    QCOMPARE(inUse,
             (std::vector<qint64>{470500, 472375, 477500, 483675, 491375, 517450, 528625, 531275, 559350, 584875}));
    QCOMPARE(doc.value("threshold").toObject().value("dBuV").toDouble(), 19.6);
    std::vector<qint64> all = inUse;
    for (const QJsonValue &c : doc.value("channels").toArray()) {
        // Each planned channel's level must be at or below the 19.6 dBuV threshold.
        QVERIFY(c.toObject().value("dBuV").toDouble() <= 19.6);
        all.push_back(khzFromMhz(c.toObject().value("frequencyMHz").toDouble()));
    }
    QCOMPARE(all.size(), inUse.size() + 5);
    QVERIFY(bruteForceConflicts(all, int(inUse.size()), defaultRules()).isEmpty());

    // The same in one step: the sweep made by the plan itself, and saved.
    const QString again = m_dir.filePath(QStringLiteral("again.json"));
    // --sweep 05 makes the plan run its own sweep with a 50 kHz --step and save it to --save, so
    // no scan file is needed beforehand.
    const CliRun swept = run({"--demo", "--json", "plan", "--count", "3", "--range", "490:520", "--sweep", "05",
                              "--step", "50", "--save", again, "--in-use", "auto"});
    QCOMPARE(swept.exitCode, 0);
    const QJsonObject sweptDoc = swept.json();
    QCOMPARE(sweptDoc.value("found").toInt(), 3);
    QCOMPARE(sweptDoc.value("inUseMHz").toArray().size(), 10); // noted before the sweep retuned 05
    const QJsonObject used = sweptDoc.value("scans").toArray().first().toObject();
    QCOMPARE(used.value("sweep").toString(), "05");
    const std::optional<Scan> savedAgain = readScanFile(again, &problem);
    QVERIFY2(savedAgain, qPrintable(problem.text()));
    // 490.000 .. 520.000 every 50 kHz: 601 points.
    QVERIFY(savedAgain->points.size() > 590 && savedAgain->points.size() <= 601);
    // The point count in the plan's "scans" entry must match the file that was saved.
    QCOMPARE(used.value("points").toInt(), int(savedAgain->points.size()));
    QCOMPARE(savedAgain->info.stepKhz, 50);
    // The receiver is back on its channel.
    const CliRun info = run({"--demo", "--json", "scan"});
    // After its sweep, the fifth channel on the demo bus again reads 472.375 MHz, one of the
    // in-use frequencies listed above.
    QCOMPARE(info.json().value("channels").toArray()[4].toObject().value("frequencyMHz").toDouble(), 472.375);
}

// A scan file taken apart and converted: JSON to CSV in dBm, that to dBuV on stdout, back to a
// scan file; the points stay the same.
void TestCliCoordination::scanFileShownAndConverted()
{
    Scan scan;
    scan.info.port = QStringLiteral("COM3");
    scan.info.address = 9;
    scan.info.model = QStringLiteral("QAV-8");
    scan.info.antenna = QStringLiteral("diversity");
    scan.info.stepKhz = 125;
    // Levels are in dBuV. The lowest, 7.0, is the noise floor that scanfile reports.
    scan.points = {{470000, 8.5}, {470125, 30.25}, {470250, 7.0}, {470375, 9.0}};
    const QString json = m_dir.filePath(QStringLiteral("s.json"));
    QString error;
    QVERIFY(writeScanFile(json, scan, ScanFileForm::json, &error));

    const CliRun shown = run({"scanfile", json});
    QCOMPARE(shown.exitCode, 0);
    // The address is shown with two digits as "09", and the format of the file is named in
    // parentheses.
    QCOMPARE(shown.outLines(), (QStringList{QStringLiteral("%1: 4 point(s) (json)").arg(json),
                                            "  470.000-470.375 MHz, levels 7.00 .. 30.25 dBuV, noise floor 7.00 dBuV",
                                            "  receiver 09 QAV-8 on COM3, antenna diversity, step 125 kHz"}));

    const QString csv = m_dir.filePath(QStringLiteral("s.csv"));
    const CliRun toCsv = run({"--json", "scanfile", json, "--out", csv});
    QCOMPARE(toCsv.exitCode, 0);
    // Without --format, a .csv output is written in dBm.
    QCOMPARE(toCsv.json().value("format").toString(), "dbm");
    QCOMPARE(toCsv.json().value("receiver").toObject().value("address").toString(), "09");
    // The dBm CSV has no header, and each level is dBuV - 107, for example 30.25 - 107 = -76.75.
    QCOMPARE(readAll(csv), QByteArray("470.000,-98.50\n470.125,-76.75\n470.250,-100.00\n470.375,-98.00\n"));
    // "-" as --out writes to stdout. The dBuV form adds a header line and brings back the original
    // levels.
    const CliRun dbuv = run({"scanfile", csv, "--out", "-", "--format", "dbuv"});
    QCOMPARE(dbuv.out,
             QByteArray("frequency_mhz,level_dbuv\n470.000,8.50\n470.125,30.25\n470.250,7.00\n470.375,9.00\n"));
    const QString back = m_dir.filePath(QStringLiteral("back.json"));
    QCOMPARE(run({"scanfile", csv, "--out", back, "--format", "json"}).exitCode, 0);
    ScanFileProblem problem;
    const std::optional<Scan> read = readScanFile(back, &problem);
    QVERIFY2(read, qPrintable(problem.text()));
    QCOMPARE(read->points.size(), scan.points.size());
    for (size_t i = 0; i < scan.points.size(); ++i) {
        QCOMPARE(read->points[i].frequencyKhz, scan.points[i].frequencyKhz);
        // After JSON to dBm CSV and back to JSON, each level must come back within 1e-9 dB.
        QVERIFY(qAbs(read->points[i].levelDbuv - scan.points[i].levelDbuv) < 1e-9);
    }

    const QString bad = writeScan(QStringLiteral("bad2.csv"), "frequency_mhz,level_dbuv\n470,8\n\n470.1,\n");
    const CliRun refused = run({"scanfile", bad});
    QCOMPARE(refused.exitCode, 2);
    QCOMPARE(refused.errLines(),
             QStringList{QStringLiteral("airdeck-cli scanfile: %1:4: not a level in dBuV: ''").arg(bad)});
}

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestCliCoordination)
#include "tst_cli_coordination.moc"
