// Scan files: the JSON scan file and the CSV forms, written and read back, what the readers
// tolerate (comments, blank lines, headers, line ends) and the bad lines they refuse, by line.

#include "coordination/scan_file.h"
#include "state/analysis_files.h"
#include "support/test_files.h"

#include <QTemporaryDir>
#include <QTimeZone>
#include <QtTest>

using namespace airdeck;

Q_DECLARE_METATYPE(airdeck::ScanFileForm)
Q_DECLARE_METATYPE(std::vector<airdeck::ScanPoint>)

namespace {

// Frequencies lie on the 25 kHz raster from the range start to its end, and the levels have at
// most two decimals. That lets the two-decimal text forms give the same values back. The times
// carry 447 and 12 milliseconds, so the JSON must zero-pad them to ".447" and ".012".
Scan sampleScan()
{
    Scan scan;
    scan.info.port = QStringLiteral("/dev/ttyUSB0");
    scan.info.address = 5;
    scan.info.model = QStringLiteral("QAV-7");
    scan.info.antenna = QStringLiteral("both");
    scan.info.stepKhz = 25;
    scan.info.range = FrequencyRange{470000, 470100};
    // The offset is in seconds: 7200 s is the "+02:00" expected in the JSON text.
    const QTimeZone plusTwo = QTimeZone(7200);
    scan.info.startedAt = QDateTime(QDate(2024, 5, 1), QTime(20, 15, 3, 447), plusTwo);
    scan.info.endedAt = QDateTime(QDate(2024, 5, 1), QTime(20, 15, 4, 12), plusTwo);
    scan.points = {{470000, 8.12}, {470025, 7.5}, {470050, 43.23}, {470075, 0}, {470100, 12.34}};
    return scan;
}

// Frequencies must match exactly. Levels are allowed a 1e-9 difference because they pass through
// decimal text, and through the 107 dB shift in the dBm form.
void compareLevels(const std::vector<ScanPoint> &actual, const std::vector<ScanPoint> &expected)
{
    QCOMPARE(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        QCOMPARE(actual[i].frequencyKhz, expected[i].frequencyKhz);
        QVERIFY2(qAbs(actual[i].levelDbuv - expected[i].levelDbuv) < 1e-9,
                 qPrintable(QStringLiteral("%1 vs %2").arg(actual[i].levelDbuv).arg(expected[i].levelDbuv)));
    }
}

} // namespace

// Every case writes into the one m_dir, so each case picks its own file name.
class TestScanFiles : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Without a usable temporary directory no case can write a file, so the whole run fails here.
    void initTestCase() { QVERIFY(m_dir.isValid()); }
    void writtenAndReadBack_data();
    void writtenAndReadBack();
    void jsonFormAsDocumented();
    void csvFormsAsTheSpectrumExportWritesThem();
    void csvReadersTolerate_data();
    void csvReadersTolerate();
    void badFilesRefusedWithTheirLine_data();
    void badFilesRefusedWithTheirLine();
    void unreadableFiles();

private:
    QTemporaryDir m_dir;
};

// One row per form; each must read back as the form it was written in.
void TestScanFiles::writtenAndReadBack_data()
{
    QTest::addColumn<ScanFileForm>("form");
    QTest::newRow("json") << ScanFileForm::json;
    QTest::newRow("MHz,dBm") << ScanFileForm::csvDbm;
    QTest::newRow("MHz,dBuV") << ScanFileForm::csvDbuv;
}

void TestScanFiles::writtenAndReadBack()
{
    QFETCH(ScanFileForm, form);
    const Scan scan = sampleScan();
    // The form's name goes into the file name so rows do not overwrite each other's files.
    const QString path = m_dir.filePath(QStringLiteral("scan-%1").arg(scanFileFormName(form)));
    QString error;
    QVERIFY2(writeScanFile(path, scan, form, &error), qPrintable(error));
    ScanFileProblem problem;
    // It starts at json, so the CSV rows pass only if the reader reports the form it recognised.
    ScanFileForm read = ScanFileForm::json;
    const std::optional<Scan> back = readScanFile(path, &problem, &read);
    QVERIFY2(back, qPrintable(problem.text()));
    QCOMPARE(read, form);
    compareLevels(back->points, scan.points);
    // Only the scan file keeps how the scan was taken.
    QCOMPARE(back->info, form == ScanFileForm::json ? scan.info : ScanInfo());
    // Written again, the same bytes.
    QCOMPARE(formatScanFile(*back, form), readAll(path));
}

// Compared byte for byte: member order, two-space indentation, three decimals for MHz, two for
// levels, the address as two digits ("05") and the time with its offset.
void TestScanFiles::jsonFormAsDocumented()
{
    const QByteArray text = formatScanFile(sampleScan(), ScanFileForm::json);
    QCOMPARE(text, QByteArray(R"({
  "format": "airdeck-scan",
  "version": 1,
  "receiver": {"port": "/dev/ttyUSB0", "address": "05", "model": "QAV-7", "antenna": "both"},
  "stepKHz": 25,
  "startMHz": 470.000,
  "endMHz": 470.100,
  "startedAt": "2024-05-01T20:15:03.447+02:00",
  "endedAt": "2024-05-01T20:15:04.012+02:00",
  "points": [
    [470.000, 8.12],
    [470.025, 7.50],
    [470.050, 43.23],
    [470.075, 0.00],
    [470.100, 12.34]
  ]
}
)"));
    // What is not known is left out; unknown members of a newer writer are skipped.
    ScanFileProblem problem;
    // Has no receiver, step, range or times, plus an unknown "comment" member. The points are out
    // of order.
    const std::optional<Scan> minimal = parseScanText(
        R"({"format": "airdeck-scan", "version": 1, "comment": "x", "points": [[470.5, 9], [470.25, 8]]})", "m.json",
        &problem);
    QVERIFY2(minimal, qPrintable(problem.text()));
    QCOMPARE(minimal->info, ScanInfo());
    // 470.25 MHz becomes 470250 kHz and comes first after sorting, although it was written second.
    compareLevels(minimal->points, {{470250, 8}, {470500, 9}}); // sorted
    Scan empty;
    // A default Scan writes only format, version and an empty points array; the unknown receiver
    // and time members are left out.
    QCOMPARE(formatScanFile(empty, ScanFileForm::json),
             QByteArray("{\n  \"format\": \"airdeck-scan\",\n  \"version\": 1,\n  \"points\": []\n}\n"));
}

// The CSV forms are the bytes the spectrum export and `airdeck-cli spectrum --out` write.
void TestScanFiles::csvFormsAsTheSpectrumExportWritesThem()
{
    // A point outside info.range is added, so the comparison also covers a point away from the
    // scan's raster.
    Scan scan = sampleScan();
    scan.points.push_back({606000, 106.5});
    // Points is indexed by kHz through operator[], so one level is kept per frequency.
    SpectrumPointsFile::Points points;
    for (const ScanPoint &p : scan.points) {
        points[p.frequencyKhz] = p.levelDbuv;
    }
    QCOMPARE(formatScanFile(scan, ScanFileForm::csvDbm),
             SpectrumPointsFile::format(points, SpectrumPointsFile::Unit::dBm));
    QCOMPARE(formatScanFile(scan, ScanFileForm::csvDbuv),
             SpectrumPointsFile::format(points, SpectrumPointsFile::Unit::dBuV));
    // The dBm form is the stored dBuV level minus 107: 8.12 gives -98.88 and 7.5 gives -99.50.
    QVERIFY(formatScanFile(scan, ScanFileForm::csvDbm).startsWith("470.000,-98.88\n470.025,-99.50\n"));
}

void TestScanFiles::csvReadersTolerate_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<ScanFileForm>("form");
    QTest::addColumn<std::vector<ScanPoint>>("points");

    // With the 107 dB shift, the dBm rows' -99 and -100 become these 8 and 7 dBuV.
    const std::vector<ScanPoint> two{{470000, 8.0}, {470025, 7.0}};
    QTest::newRow("MHz,dBm") << QByteArray("470.000,-99\n470.025,-100\n") << ScanFileForm::csvDbm << two;
    // The reader must accept CR LF line ends and a last line without any line end.
    QTest::newRow("CR LF, no last line end")
        << QByteArray("470.000,-99\r\n470.025,-100") << ScanFileForm::csvDbm << two;
    QTest::newRow("comments and blank lines")
        << QByteArray("# RF scan, stage left\n\n// exported\n470.000,-99\n   \n# more\n470.025,-100\n\n")
        << ScanFileForm::csvDbm << two;
    QTest::newRow("dBuV header of the spectrum export")
        << QByteArray("frequency_mhz,level_dbuv\n470.000,8\n470.025,7\n") << ScanFileForm::csvDbuv << two;
    // Quoted fields, units named in words inside the header, and a space after the comma on the
    // last line.
    QTest::newRow("a header with units in words")
        << QByteArray("\xEF\xBB\xBF\"Frequency (MHz)\",\"Level (dB\xC2\xB5V)\"\n\"470.000\",\"8\"\n470.025, 7\n")
        << ScanFileForm::csvDbuv << two;
    QTest::newRow("a dBm header") << QByteArray("Frequency [MHz],Amplitude [dBm]\n470.000,-99\n470.025,-100\n")
                                  << ScanFileForm::csvDbm << two;
    // With ";" as the separator a comma is read as the decimal mark: "470,025" is 470025 kHz.
    QTest::newRow("semicolons and decimal commas")
        << QByteArray("MHz;dBm\n470,000;-99,0\n470,025;-100\n") << ScanFileForm::csvDbm << two;
    QTest::newRow("tabs") << QByteArray("470.000\t-99\n470.025\t-100\n") << ScanFileForm::csvDbm << two;
    // 470.0125 MHz is 470012.5 kHz, stored as 470013. Of its two lines the higher level wins:
    // -90.5 dBm gives 16.5 dBuV. The output is sorted by frequency.
    QTest::newRow("off the raster, unsorted, twice the same frequency: the higher level")
        << QByteArray("470.0125,-95\n470.000,-99\n470.0125,-90.5\n") << ScanFileForm::csvDbm
        << std::vector<ScanPoint>{{470000, 8.0}, {470013, 16.5}};
}

void TestScanFiles::csvReadersTolerate()
{
    QFETCH(QByteArray, text);
    QFETCH(ScanFileForm, form);
    QFETCH(std::vector<ScanPoint>, points);
    ScanFileProblem problem;
    ScanFileForm read = ScanFileForm::json;
    // Passing a file name ending in .csv does not decide the form; the test expects the form
    // detected from the text.
    const std::optional<Scan> scan = parseScanText(text, QStringLiteral("t.csv"), &problem, &read);
    QVERIFY2(scan, qPrintable(problem.text()));
    QCOMPARE(read, form);
    compareLevels(scan->points, points);
}

void TestScanFiles::badFilesRefusedWithTheirLine_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("error"); // the whole text of the problem, for the file "f"

    QTest::newRow("a word for a frequency")
        << QByteArray("470.000,-99\n# ok\n\nabc,-99\n") << "f:4: not a frequency in MHz: 'abc'";
    QTest::newRow("a word for a level") << QByteArray("470.000,-99\n470.025,low\n") << "f:2: not a level in dBm: 'low'";
    QTest::newRow("three values") << QByteArray("frequency_mhz,level_dbuv\n470.000,8,1\n")
                                  << "f:2: expected two values, MHz and the level, not 3: '470.000,8,1'";
    QTest::newRow("one value") << QByteArray("470.000,-99\r\n470.025\r\n")
                               << "f:2: expected two values, MHz and the level, not 1: '470.025'";
    // Only a header at the top is taken as one. A repeated header further down is read as data and
    // fails as a frequency.
    QTest::newRow("a second header") << QByteArray("MHz,dBm\n470.000,-99\nMHz,dBm\n")
                                     << "f:3: not a frequency in MHz: 'MHz'";
    // A header is only accepted when it names dBm or dBuV. Here the reader refuses the file rather
    // than guessing the unit.
    QTest::newRow("a header without a unit") << QByteArray("# x\nfrequency,level\n470.000,-99\n")
                                             << "f:2: the header names no level unit (dBm or dBuV): 'frequency,level'";
    // 470000000 is refused rather than being taken as Hz and converted.
    QTest::newRow("frequency in Hz") << QByteArray("470000000,-99\n") << "f:1: not a frequency in MHz: '470000000'";
    QTest::newRow("negative frequency") << QByteArray("-470,-99\n") << "f:1: not a frequency in MHz: '-470'";
    QTest::newRow("no number") << QByteArray("470.000,nan\n") << "f:1: not a level in dBm: 'nan'";
    // 1e6 parses as a number but is refused as a dBuV level.
    QTest::newRow("absurd level") << QByteArray("frequency_mhz,level_dbuv\n470,1e6\n")
                                  << "f:2: not a level in dBuV: '1e6'";
    // A file with no data lines fails as a whole, so the problem names no line.
    QTest::newRow("only comments") << QByteArray("# nothing\n\n") << "f: no measured points";
    // JSON syntax errors carry the line of the fault. The parser's own message follows, so only
    // the prefix is fixed.
    QTest::newRow("JSON syntax, line named")
        << QByteArray("{\n  \"format\": \"airdeck-scan\",\n  \"version\": 1,\n  \"points\": [[470, 8],,]\n}\n")
        << "f:4: not JSON: ";
    QTest::newRow("JSON of another program")
        << QByteArray("{\"points\": []}") << "f: not a scan file (its \"format\" is not \"airdeck-scan\")";
    QTest::newRow("JSON of a newer version") << QByteArray(R"({"format": "airdeck-scan", "version": 2, "points": []})")
                                             << "f: scan file version 2 is newer than this program reads (1)";
    // JSON content errors name the member path instead of a line; points[1] is the second pair.
    QTest::newRow("JSON bad point")
        << QByteArray(R"({"format": "airdeck-scan", "version": 1, "points": [[470, 8], [470.025]]})")
        << "f: points[1]: must be a pair of numbers [MHz, dBuV]";
    QTest::newRow("JSON frequency not a frequency")
        << QByteArray(R"({"format": "airdeck-scan", "version": 1, "points": [[0, 8]]})")
        << "f: points[0]: 0 is not a frequency in MHz";
    QTest::newRow("JSON address") << QByteArray(R"({"format": "airdeck-scan", "version": 1,
                                         "receiver": {"address": "99"}, "points": []})")
                                  << "f: receiver.address: must be a bus address from 01 to 64";
    QTest::newRow("JSON antenna") << QByteArray(R"({"format": "airdeck-scan", "version": 1,
                                         "receiver": {"antenna": "C"}, "points": []})")
                                  << "f: receiver.antenna: must be one of a, b, diversity, both";
    QTest::newRow("JSON time") << QByteArray(R"({"format": "airdeck-scan", "version": 1, "startedAt": "yesterday",
                                      "points": []})")
                               << "f: startedAt: must be an ISO 8601 date and time";
    QTest::newRow("JSON range")
        << QByteArray(R"({"format": "airdeck-scan", "version": 1, "startMHz": 600, "endMHz": 470, "points": []})")
        << "f: startMHz, endMHz: must be frequencies in MHz, start first";
    // Forty nested arrays must be refused as "not JSON", with no line number.
    QTest::newRow("JSON nested too deep")
        << QByteArray("{\"format\": " + QByteArray(40, '[') + QByteArray(40, ']') + "}") << "f: not JSON: ";
}

void TestScanFiles::badFilesRefusedWithTheirLine()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, error);
    ScanFileProblem problem;
    // The CSV and JSON texts both go through the same parseScanText entry point; the form is found
    // from the text.
    QVERIFY(!parseScanText(text, QStringLiteral("f"), &problem));
    QVERIFY2(problem.text().startsWith(error), qPrintable(problem.text()));
    // An expected text ending in a space is only a fixed prefix (for example "not JSON: " before
    // the parser's message). All other rows must match the whole text.
    if (!error.endsWith(QLatin1Char(' '))) {
        QCOMPARE(problem.text(), error);
    }
}

// Failures to read a file, as opposed to a bad line, are reported with the full path and no line
// number.
void TestScanFiles::unreadableFiles()
{
    ScanFileProblem problem;
    const QString missing = m_dir.filePath(QStringLiteral("missing.csv"));
    QVERIFY(!readScanFile(missing, &problem));
    // problem.file keeps the path as given, and text() puts it at the front of the message.
    QCOMPARE(problem.file, missing);
    QCOMPARE(problem.text(), missing + QStringLiteral(" does not exist"));
    // The same problem object is reused; each read must replace the earlier text.
    QVERIFY(!readScanFile(m_dir.path(), &problem));
    QCOMPARE(problem.text(), m_dir.path() + QStringLiteral(" is not a regular file"));
    // A bad line in a file names the file's path.
    const QString bad = m_dir.filePath(QStringLiteral("bad.csv"));
    writeFile(bad, "470.000,-99\n470.025,x\n");
    QVERIFY(!readScanFile(bad, &problem));
    // A line error read from disk gives the file's full path followed by ":2", like the "f:2" of
    // parsed text.
    QCOMPARE(problem.text(), bad + QStringLiteral(":2: not a level in dBm: 'x'"));
}

// Runs with a QCoreApplication, with no windowing system needed.
QTEST_GUILESS_MAIN(TestScanFiles)
#include "tst_scan_files.moc"
