/*
 * Reads and writes scans in two forms: a JSON object (format name, version, receiver details,
 * range, times and [MHz, dBuV] pairs) and a two-column CSV in dBm or dBuV. parseScanText picks the
 * parser from the first non-blank character after an optional UTF-8 byte order mark. Both parsers
 * stop at the first bad value, report it through fail into an optional ScanFileProblem, and end
 * with normalise, so points come out ascending with one per frequency. formatScanFile writes
 * either form back, and writeScanFile passes its bytes to AtomicFile.
 */
#include "coordination/scan_file.h"

#include "platform/atomic_file.h"
#include "platform/json_text.h"

#include <QRegularExpression>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace airdeck {

namespace {

using Json = nlohmann::ordered_json;

constexpr const char *kFormatName = "airdeck-scan";
constexpr int kFormatVersion = 1;
// The nesting depth parseJsonText is allowed to follow before it gives up.
constexpr int kMaxNesting = 16;
// dBuV = dBm + 107.
constexpr double kDbmToDbuv = 107.0;
// Levels outside these are no measurement (a unit mistake, a broken file).
constexpr double kMinLevelDbuv = -200;
constexpr double kMaxLevelDbuv = 300;

// The only values receiver.antenna may take; QStringList::contains compares them case-sensitively.
const QStringList kAntennas{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("diversity"),
                            QStringLiteral("both")};

// Always returns false. It fills the problem only when one was passed, with messageNamesFile
// false, so text() prefixes the file name.
bool fail(ScanFileProblem *problem, const QString &file, int line, const QString &message)
{
    if (problem) {
        *problem = {file, line, message, false};
    }
    return false;
}

QByteArray fixed(double value, int decimals)
{
    // QByteArray::number formats in the C locale.
    return QByteArray::number(value, 'f', decimals);
}

// Gives the time a fixed offset equal to its own, so the written text carries that offset along
// with milliseconds.
QByteArray dateText(const QDateTime &time)
{
    return time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODateWithMs).toLatin1();
}

QByteArray jsonString(const QString &text)
{
    // Dumping through the JSON library escapes quotes and control characters; the result includes
    // the surrounding quotes.
    return QByteArray::fromStdString(Json(text.toStdString()).dump());
}

// Sorts the points and keeps one per frequency: the highest level measured there.
void normalise(std::vector<ScanPoint> &points)
{
    // Within one frequency the higher level sorts first, and std::unique keeps the first of each
    // run. (470000, 20) and (470000, 35) leave 35.
    std::sort(points.begin(), points.end(), [](const ScanPoint &a, const ScanPoint &b) {
        return a.frequencyKhz != b.frequencyKhz ? a.frequencyKhz < b.frequencyKhz : a.levelDbuv > b.levelDbuv;
    });
    points.erase(std::unique(points.begin(), points.end(),
                             [](const ScanPoint &a, const ScanPoint &b) { return a.frequencyKhz == b.frequencyKhz; }),
                 points.end());
}

bool levelInRange(double dbuv)
{
    // std::isfinite turns away NaN and the infinities before the bounds are compared.
    return std::isfinite(dbuv) && dbuv >= kMinLevelDbuv && dbuv <= kMaxLevelDbuv;
}

// ---- JSON ------------------------------------------------------------------------------------

std::optional<QDateTime> jsonTime(const Json &value)
{
    if (!value.is_string()) {
        return std::nullopt;
    }
    const QDateTime time = QDateTime::fromString(QString::fromStdString(value.get<std::string>()), Qt::ISODateWithMs);
    // Years the file's own form can write back (four digits).
    if (!time.isValid() || time.date().year() < 1 || time.date().year() > 9999) {
        return std::nullopt;
    }
    return time;
}

std::optional<Scan> parseJson(const QByteArray &text, const QString &name, ScanFileProblem *problem)
{
    Json doc;
    try {
        doc = parseJsonText(text, kMaxNesting);
    } catch (const JsonTextError &e) {
        const QString message = QString::fromStdString(e.what());
        // The parser names the line of a syntax error: "... at line 3, column 7: ...".
        static const QRegularExpression at(QStringLiteral("at line (\\d+)"));
        const auto m = at.match(message);
        fail(problem, name, m.hasMatch() ? m.captured(1).toInt() : 0, QStringLiteral("not JSON: ") + message);
        return std::nullopt;
    }
    if (!doc.is_object()) {
        fail(problem, name, 0, QStringLiteral("a scan file is a JSON object, not %1").arg(jsonTypeName(doc)));
        return std::nullopt;
    }
    const auto format = doc.find("format");
    if (format == doc.end() || !format->is_string() || format->get<std::string>() != kFormatName) {
        fail(problem, name, 0, QStringLiteral("not a scan file (its \"format\" is not \"%1\")").arg(kFormatName));
        return std::nullopt;
    }
    const auto version = doc.find("version");
    // The version must be a whole number of at least 1; the next check refuses any above
    // kFormatVersion, so only version 1 is read.
    if (version == doc.end() || !version->is_number_integer() || version->get<std::int64_t>() < 1) {
        fail(problem, name, 0, QStringLiteral("\"version\" must be a whole number from 1"));
        return std::nullopt;
    }
    if (version->get<std::int64_t>() > kFormatVersion) {
        fail(problem, name, 0,
             QStringLiteral("scan file version %1 is newer than this program reads (%2)")
                 .arg(version->get<std::int64_t>())
                 .arg(kFormatVersion));
        return std::nullopt;
    }

    Scan scan;
    auto bad = [&](const QString &where, const QString &what) {
        fail(problem, name, 0, QStringLiteral("%1: %2").arg(where, what));
        return std::nullopt;
    };
    if (const auto receiver = doc.find("receiver"); receiver != doc.end()) {
        if (!receiver->is_object()) {
            return bad(QStringLiteral("receiver"), QStringLiteral("must be an object"));
        }
        // Keys other than address, port, model and antenna are ignored.
        for (const auto &[key, value] : receiver->items()) {
            const QString where = QStringLiteral("receiver.") + QString::fromStdString(key);
            if (key == "address") {
                const QString text = value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
                bool ok = false;
                // The address may be an integer or a string such as "07", the form formatScanFile
                // writes, which toInt reads as 7. Either must fall in 1 to 64.
                const int address = value.is_number_integer() ? int(value.get<std::int64_t>()) : text.toInt(&ok);
                if ((!ok && !value.is_number_integer()) || address < 1 || address > 64) {
                    return bad(where, QStringLiteral("must be a bus address from 01 to 64"));
                }
                scan.info.address = address;
            } else if (key == "port" || key == "model" || key == "antenna") {
                if (!value.is_string()) {
                    return bad(where, QStringLiteral("must be a string"));
                }
                const QString text = QString::fromStdString(value.get<std::string>());
                if (key == "port") {
                    scan.info.port = text;
                } else if (key == "model") {
                    scan.info.model = text;
                } else if (!kAntennas.contains(text)) {
                    return bad(where, QStringLiteral("must be one of %1").arg(kAntennas.join(QStringLiteral(", "))));
                } else {
                    scan.info.antenna = text;
                }
            }
        }
    }
    if (const auto step = doc.find("stepKHz"); step != doc.end()) {
        if (!step->is_number_integer() || step->get<std::int64_t>() < 1 || step->get<std::int64_t>() > 100000) {
            return bad(QStringLiteral("stepKHz"), QStringLiteral("must be a whole number of kHz from 1"));
        }
        scan.info.stepKhz = int(step->get<std::int64_t>());
    }
    const auto start = doc.find("startMHz");
    const auto end = doc.find("endMHz");
    // Exactly one of the two present is an error; with both, the range must start above 0, end at
    // or after its start and stay within kMaxFrequencyKhz.
    if ((start == doc.end()) != (end == doc.end())) {
        return bad(QStringLiteral("startMHz, endMHz"), QStringLiteral("give both or neither"));
    }
    if (start != doc.end()) {
        if (!start->is_number() || !end->is_number() || start->get<double>() <= 0 ||
            end->get<double>() < start->get<double>() || end->get<double>() * 1000 > double(kMaxFrequencyKhz)) {
            return bad(QStringLiteral("startMHz, endMHz"), QStringLiteral("must be frequencies in MHz, start first"));
        }
        scan.info.range = FrequencyRange{khzFromMhz(start->get<double>()), khzFromMhz(end->get<double>())};
    }
    // Both times share one check; the conditional chooses which field receives the parsed time.
    for (const char *key : {"startedAt", "endedAt"}) {
        if (const auto it = doc.find(key); it != doc.end()) {
            const std::optional<QDateTime> time = jsonTime(*it);
            if (!time) {
                return bad(QString::fromLatin1(key), QStringLiteral("must be an ISO 8601 date and time"));
            }
            (std::string(key) == "startedAt" ? scan.info.startedAt : scan.info.endedAt) = *time;
        }
    }

    const auto points = doc.find("points");
    // The array is required but may be empty; unlike the CSV reader, this returns a scan with no
    // points.
    if (points == doc.end() || !points->is_array()) {
        return bad(QStringLiteral("points"), QStringLiteral("must be an array of [MHz, dBuV] pairs"));
    }
    scan.points.reserve(points->size());
    for (size_t i = 0; i < points->size(); ++i) {
        const Json &p = (*points)[i];
        const QString where = QStringLiteral("points[%1]").arg(i);
        if (!p.is_array() || p.size() != 2 || !p[0].is_number() || !p[1].is_number()) {
            return bad(where, QStringLiteral("must be a pair of numbers [MHz, dBuV]"));
        }
        const double mhz = p[0].get<double>();
        const double dbuv = p[1].get<double>();
        // Besides the bounds, a value so small that khzFromMhz gives 0 or less is refused.
        if (!std::isfinite(mhz) || mhz <= 0 || mhz * 1000 > double(kMaxFrequencyKhz) || khzFromMhz(mhz) <= 0) {
            return bad(where, QStringLiteral("%1 is not a frequency in MHz").arg(mhz));
        }
        if (!levelInRange(dbuv)) {
            return bad(where, QStringLiteral("%1 is not a level in dBuV").arg(dbuv));
        }
        scan.points.push_back({khzFromMhz(mhz), dbuv});
    }
    normalise(scan.points);
    return scan;
}

// ---- CSV -------------------------------------------------------------------------------------

QString unquoted(QString field)
{
    field = field.trimmed();
    // Strips one pair of enclosing quotes, turns doubled quotes inside into single ones and trims
    // again: `" ""a"" "` becomes `"a"`.
    if (field.size() >= 2 && field.startsWith(QLatin1Char('"')) && field.endsWith(QLatin1Char('"'))) {
        field = field.mid(1, field.size() - 2).replace(QStringLiteral("\"\""), QStringLiteral("\"")).trimmed();
    }
    return field;
}

std::optional<double> number(QString text, bool decimalComma)
{
    if (decimalComma) {
        text.replace(QLatin1Char(','), QLatin1Char('.'));
    }
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<Scan> parseCsv(const QByteArray &bytes, const QString &name, ScanFileProblem *problem, ScanFileForm *form)
{
    QString text = QString::fromUtf8(bytes);
    // Drops the byte order mark after decoding, since parseScanText hands the CSV reader the bytes
    // unchanged.
    if (text.startsWith(QChar(0xFEFF))) {
        text.remove(0, 1);
    }
    const QStringList lines = text.split(QLatin1Char('\n'));
    QChar separator;
    bool sawContent = false;
    bool dbuv = false;
    Scan scan;
    for (int i = 0; i < lines.size(); ++i) {
        const int lineNumber = i + 1;
        const QString line = lines[i].trimmed();
        // Blank lines and lines starting with # or // are skipped and do not count as content.
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QStringLiteral("//"))) {
            continue;
        }
        if (separator.isNull()) {
            // Decided once, from the first content line: comma if it has one, else semicolon, else
            // tab. Every later line is split on the same character.
            separator = line.contains(QLatin1Char(','))   ? QLatin1Char(',')
                        : line.contains(QLatin1Char(';')) ? QLatin1Char(';')
                                                          : QLatin1Char('\t');
        }
        QStringList fields = line.split(separator);
        for (QString &f : fields) {
            f = unquoted(f);
        }
        // With a semicolon or tab separator a comma is the decimal mark; with a comma separator
        // numbers must use a point.
        const bool decimalComma = separator != QLatin1Char(',');
        if (!sawContent) {
            sawContent = true;
            // Only the first content line may be a header, recognised by a first field that is not
            // a number. Without a header, levels are taken as dBm.
            if (!number(fields.first(), decimalComma)) {
                // A header: its level column names the unit.
                QString unit = (fields.size() >= 2 ? fields[1] : line).toLower();
                // Both the micro sign and Greek mu become u, and spaces and underscores go, so
                // "Level (dB µV)" reads as "level(dbuv)".
                unit.replace(QChar(0x00B5), QLatin1Char('u')).replace(QChar(0x03BC), QLatin1Char('u'));
                unit.remove(QLatin1Char(' ')).remove(QLatin1Char('_'));
                if (unit.contains(QStringLiteral("dbuv"))) {
                    dbuv = true;
                } else if (!unit.contains(QStringLiteral("dbm"))) {
                    fail(problem, name, lineNumber,
                         QStringLiteral("the header names no level unit (dBm or dBuV): '%1'").arg(line));
                    return std::nullopt;
                }
                continue;
            }
        }
        if (fields.size() != 2) {
            fail(problem, name, lineNumber,
                 QStringLiteral("expected two values, MHz and the level, not %1: '%2'").arg(fields.size()).arg(line));
            return std::nullopt;
        }
        const std::optional<double> mhz = number(fields[0], decimalComma);
        if (!mhz || *mhz <= 0 || *mhz * 1000 > double(kMaxFrequencyKhz) || khzFromMhz(*mhz) <= 0) {
            fail(problem, name, lineNumber, QStringLiteral("not a frequency in MHz: '%1'").arg(fields[0]));
            return std::nullopt;
        }
        const std::optional<double> level = number(fields[1], decimalComma);
        // dBm levels are converted before the range check: -90 dBm becomes 17 dBuV.
        const double levelDbuv = level ? (dbuv ? *level : *level + kDbmToDbuv) : 0;
        if (!level || !levelInRange(levelDbuv)) {
            fail(problem, name, lineNumber,
                 QStringLiteral("not a level in %1: '%2'")
                     .arg(dbuv ? QStringLiteral("dBuV") : QStringLiteral("dBm"), fields[1]));
            return std::nullopt;
        }
        scan.points.push_back({khzFromMhz(*mhz), levelDbuv});
    }
    // A file of comments or a lone header fails here.
    if (scan.points.empty()) {
        fail(problem, name, 0, QStringLiteral("no measured points"));
        return std::nullopt;
    }
    normalise(scan.points);
    if (form) {
        *form = dbuv ? ScanFileForm::csvDbuv : ScanFileForm::csvDbm;
    }
    return scan;
}

} // namespace

QString scanFileFormName(ScanFileForm form)
{
    switch (form) {
    case ScanFileForm::json:
        return QStringLiteral("json");
    case ScanFileForm::csvDbm:
        return QStringLiteral("dbm");
    case ScanFileForm::csvDbuv:
        return QStringLiteral("dbuv");
    }
    // Reached only for a value outside the enumerators.
    return QString();
}

QString ScanFileProblem::text() const
{
    // With a line, "file:line: message". A message that already names the file, as read errors do,
    // stands alone; anything else gets "file: " in front.
    if (line > 0) {
        return QStringLiteral("%1:%2: %3").arg(file).arg(line).arg(message);
    }
    if (messageNamesFile) {
        return message;
    }
    return QStringLiteral("%1: %2").arg(file, message);
}

std::optional<Scan> parseScanText(const QByteArray &text, const QString &name, ScanFileProblem *problem,
                                  ScanFileForm *form)
{
    // Skips the UTF-8 byte order mark and leading whitespace; an opening brace means JSON,
    // anything else is read as CSV. The JSON parser gets the text without the mark.
    const qsizetype bom = text.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    qsizetype first = bom;
    while (first < text.size() &&
           (text[first] == ' ' || text[first] == '\t' || text[first] == '\r' || text[first] == '\n')) {
        ++first;
    }
    if (first < text.size() && text[first] == '{') {
        std::optional<Scan> scan = parseJson(bom > 0 ? text.mid(bom) : text, name, problem);
        // The form is reported only when parsing succeeded; parseCsv sets it itself.
        if (scan && form) {
            *form = ScanFileForm::json;
        }
        return scan;
    }
    return parseCsv(text, name, problem, form);
}

std::optional<Scan> readScanFile(const QString &path, ScanFileProblem *problem, ScanFileForm *form)
{
    QString error;
    // The read is capped at kMaxScanFileSize bytes. On failure its message is reported as is,
    // marked as already naming the file.
    const std::optional<QByteArray> text = AtomicFile::readRegularFile(path, kMaxScanFileSize, &error);
    if (!text) {
        fail(problem, path, 0, error);
        if (problem) {
            problem->messageNamesFile = true;
        }
        return std::nullopt;
    }
    return parseScanText(*text, path, problem, form);
}

QByteArray formatScanFile(const Scan &scan, ScanFileForm form)
{
    QByteArray data;
    // Reserves about 24 bytes per point plus room for the header; this sets capacity only.
    data.reserve(qsizetype(scan.points.size()) * 24 + 512);
    if (form == ScanFileForm::json) {
        const ScanInfo &info = scan.info;
        data += "{\n  \"format\": \"";
        data += kFormatName;
        // Format and version always come first, matching the checks parseJson makes before
        // anything else.
        data += "\",\n  \"version\": " + QByteArray::number(kFormatVersion) + ",\n";
        QList<QByteArray> receiver;
        if (!info.port.isEmpty()) {
            receiver << "\"port\": " + jsonString(info.port);
        }
        if (info.address > 0) {
            // Written as a two-digit string ("07"), which parseJson reads back through its string
            // branch.
            receiver << "\"address\": " + jsonString(QString::number(info.address).rightJustified(2, QLatin1Char('0')));
        }
        if (!info.model.isEmpty()) {
            receiver << "\"model\": " + jsonString(info.model);
        }
        if (!info.antenna.isEmpty()) {
            receiver << "\"antenna\": " + jsonString(info.antenna);
        }
        // Written only when some receiver detail is known, all on one line.
        if (!receiver.isEmpty()) {
            data += "  \"receiver\": {" + receiver.join(", ") + "},\n";
        }
        if (info.stepKhz > 0) {
            data += "  \"stepKHz\": " + QByteArray::number(info.stepKhz) + ",\n";
        }
        if (info.range) {
            data += "  \"startMHz\": " + mhzText(info.range->fromKhz).toLatin1() + ",\n";
            data += "  \"endMHz\": " + mhzText(info.range->toKhz).toLatin1() + ",\n";
        }
        if (info.startedAt.isValid()) {
            data += "  \"startedAt\": \"" + dateText(info.startedAt) + "\",\n";
        }
        if (info.endedAt.isValid()) {
            data += "  \"endedAt\": \"" + dateText(info.endedAt) + "\",\n";
        }
        data += "  \"points\": [";
        for (size_t i = 0; i < scan.points.size(); ++i) {
            data += i > 0 ? ",\n    [" : "\n    [";
            data += mhzText(scan.points[i].frequencyKhz).toLatin1();
            data += ", ";
            // Levels go out in dBuV with two decimals, whatever form the scan was read from.
            data += fixed(scan.points[i].levelDbuv, 2);
            data += ']';
        }
        // An empty list is written as [] on the same line.
        data += scan.points.empty() ? "]\n}\n" : "\n  ]\n}\n";
        return data;
    }
    const bool dbuv = form == ScanFileForm::csvDbuv;
    if (dbuv) {
        // Only the dBuV form gets a header. The dBm form has none, and parseCsv takes headerless
        // files as dBm, so both read back in their own unit.
        data += "frequency_mhz,level_dbuv\n";
    }
    for (const ScanPoint &p : scan.points) {
        data += mhzText(p.frequencyKhz).toLatin1();
        data += ',';
        // dBm is dBuV minus 107: 17 dBuV is written as -90.00.
        data += fixed(dbuv ? p.levelDbuv : p.levelDbuv - kDbmToDbuv, 2);
        data += '\n';
    }
    return data;
}

bool writeScanFile(const QString &path, const Scan &scan, ScanFileForm form, QString *error)
{
    return AtomicFile::write(path, formatScanFile(scan, form), error);
}

} // namespace airdeck
