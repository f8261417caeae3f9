#pragma once

// Scan files: the scan file of the console and its command-line tool (JSON, with how the scan was
// taken), and the CSV forms that frequency-coordination tools exchange ("MHz,dBm" without a
// header, "MHz,dBuV" after a header line). docs/coordination.md describes every form.

#include "coordination/scan.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace airdeck {

enum class ScanFileForm {
    json,   // the scan file
    csvDbm, // "470.000,-99.13" per line
    csvDbuv // "frequency_mhz,level_dbuv", then "470.000,7.87" per line
};

// "json", "dbm", "dbuv".
QString scanFileFormName(ScanFileForm form);

// Files larger than this are refused unread (a full-range 25 kHz scan is about 400 kB).
inline constexpr qint64 kMaxScanFileSize = 64 * 1024 * 1024;

// Why a file was refused: the file, the line (0 when the problem has none, such as a file that
// cannot be opened) and what is wrong.
struct ScanFileProblem {
    QString file;
    int line = 0;
    QString message;
    bool messageNamesFile = false; // the message already names the file ("PATH does not exist")

    // "scan.csv:12: not a frequency in MHz: 'abc'" or "scan.json: no file".
    QString text() const;
};

// Reads a scan file in any of the forms: JSON when its first character (after white space and a
// byte-order mark) is "{", else CSV. Nothing when the file cannot be read or holds a bad line.
std::optional<Scan> readScanFile(const QString &path, ScanFileProblem *problem, ScanFileForm *form = nullptr);

// The same for a file's text; `name` goes into the problem.
std::optional<Scan> parseScanText(const QByteArray &text, const QString &name, ScanFileProblem *problem,
                                  ScanFileForm *form = nullptr);

// The file's bytes in a form (CSV forms carry the points only). Lines end in LF; numbers have a
// dot whatever the locale: MHz with 3 decimals, levels with 2 (dBm = dBuV − 107).
QByteArray formatScanFile(const Scan &scan, ScanFileForm form);

// Writes a scan file safely (the old file stays whole on any failure); false with the reason.
bool writeScanFile(const QString &path, const Scan &scan, ScanFileForm form, QString *error);

} // namespace airdeck
