// airdeck-cli scanfile FILE [--out FILE --format json|dbm|dbuv]: what a scan file holds, and the
// file converted into another form (the JSON scan file, or CSV for other coordination tools).

#include "cli/cli_analysis_support.h"
#include "cli/cli_command.h"
#include "cli/cli_coordination.h"
#include "coordination/plan.h"
#include "coordination/scan_file.h"
#include "platform/atomic_file.h"

#include <algorithm>

namespace airdeck {

namespace {

// Validates the options, reads the scan file, writes it in another form when asked, then prints a
// summary. With "--out -" it prints only the converted file.
QCoro::Task<int> runScanFile(CliContext &ctx)
{
    if (ctx.args.size() != 1) {
        co_return ctx.usageError(QStringLiteral("give one scan file"));
    }
    // dbm is the default; any value other than json, dbm or dbuv (compared case-sensitively) is a
    // usage error.
    const QString format = ctx.isSet(QStringLiteral("format")) ? ctx.value(QStringLiteral("format")) : "dbm";
    ScanFileForm outForm = ScanFileForm::csvDbm;
    if (format == QLatin1String("json")) {
        outForm = ScanFileForm::json;
    } else if (format == QLatin1String("dbuv")) {
        outForm = ScanFileForm::csvDbuv;
    } else if (format != QLatin1String("dbm")) {
        co_return ctx.usageError(QStringLiteral("--format: json, dbm or dbuv, not '%1'").arg(format));
    }
    const QString outPath = ctx.value(QStringLiteral("out"));
    if (ctx.isSet(QStringLiteral("out")) && outPath.isEmpty()) {
        co_return ctx.usageError(QStringLiteral("--out: give a file name"));
    }
    // --format without --out would change nothing, so it is refused.
    if (ctx.isSet(QStringLiteral("format")) && outPath.isEmpty()) {
        co_return ctx.usageError(QStringLiteral("--format goes with --out FILE"));
    }
    const bool toStdout = outPath == QLatin1String("-");
    if (toStdout && ctx.json) {
        co_return ctx.usageError(QStringLiteral("--out - and --json both write to stdout: give one"));
    }

    const QString file = ctx.args.first();
    ScanFileProblem problem;
    // readScanFile overwrites form with the form it detected in the input; json is only the
    // starting value.
    ScanFileForm form = ScanFileForm::json;
    const std::optional<Scan> scan = readScanFile(file, &problem, &form);
    // The problem text is printed through ctx.failure, but its return value is dropped so the exit
    // status is the usage code, as for a bad argument.
    if (!scan) {
        // As for plan --scan: a file that cannot be used is a mistake in the command line.
        ctx.failure(problem.text());
        co_return kCliUsage;
    }
    // With "--out -" the converted file is the whole output: no summary is printed and no written
    // flag is set.
    if (toStdout) {
        ctx.printRaw(formatScanFile(*scan, outForm));
        co_return kCliOk;
    }
    QString writeError;
    bool written = false;
    // A write failure leaves written false and writeError set. The summary is still printed and
    // the failure is reported at the end.
    if (!outPath.isEmpty()) {
        written = writeScanFile(outPath, *scan, outForm, &writeError);
    }

    const ScanInfo &info = scan->info;
    double low = 0;
    double high = 0;
    // min and max are by dBuV level. For an empty scan they stay 0, but in that case they are
    // never shown: JSON gives null and text skips the levels line.
    if (!scan->points.empty()) {
        const auto [minIt, maxIt] =
            std::minmax_element(scan->points.begin(), scan->points.end(),
                                [](const ScanPoint &a, const ScanPoint &b) { return a.levelDbuv < b.levelDbuv; });
        low = minIt->levelDbuv;
        high = maxIt->levelDbuv;
    }
    RasterLevels levels;
    addToRaster(levels, scan->points);
    // The span's bounds are the frequencies of the first and last points, so the noise floor
    // covers the file from its front point to its back point.
    const FrequencyRange span =
        scan->points.empty() ? FrequencyRange{}
                             : FrequencyRange{scan->points.front().frequencyKhz, scan->points.back().frequencyKhz};
    // No floor is computed for an empty scan; a floor that noiseFloorDbuv does not give is shown
    // as null, or "-" in text.
    const std::optional<double> floor = scan->points.empty() ? std::nullopt : noiseFloorDbuv(levels, {span});
    if (ctx.json) {
        nlohmann::ordered_json doc{
            {"file", file.toStdString()},
            {"form", scanFileFormName(form).toStdString()},
            {"points", scan->points.size()},
            {"firstMHz", scan->points.empty() ? nlohmann::ordered_json() : cliKhzAsMHz(span.fromKhz)},
            {"lastMHz", scan->points.empty() ? nlohmann::ordered_json() : cliKhzAsMHz(span.toKhz)},
            {"minDbuv", scan->points.empty() ? nlohmann::ordered_json() : cliLevel(low)},
            {"maxDbuv", scan->points.empty() ? nlohmann::ordered_json() : cliLevel(high)},
            {"noiseFloorDbuv", floor ? cliLevel(*floor) : nlohmann::ordered_json()}};
        nlohmann::ordered_json receiver;
        receiver["port"] =
            info.port.isEmpty() ? nlohmann::ordered_json() : nlohmann::ordered_json(info.port.toStdString());
        // An address of 0 or below counts as absent (null); otherwise it is zero-padded to two
        // digits, e.g. 5 → "05".
        receiver["address"] = info.address > 0
                                  ? nlohmann::ordered_json(
                                        QString::number(info.address).rightJustified(2, QLatin1Char('0')).toStdString())
                                  : nlohmann::ordered_json();
        receiver["model"] =
            info.model.isEmpty() ? nlohmann::ordered_json() : nlohmann::ordered_json(info.model.toStdString());
        receiver["antenna"] =
            info.antenna.isEmpty() ? nlohmann::ordered_json() : nlohmann::ordered_json(info.antenna.toStdString());
        doc["receiver"] = receiver;
        // A step of 0 or below is treated as unknown and written as null.
        doc["stepKHz"] = info.stepKhz > 0 ? nlohmann::ordered_json(info.stepKhz) : nlohmann::ordered_json();
        doc["startedAt"] = info.startedAt.isValid()
                               ? nlohmann::ordered_json(info.startedAt.toString(Qt::ISODateWithMs).toStdString())
                               : nlohmann::ordered_json();
        doc["endedAt"] = info.endedAt.isValid()
                             ? nlohmann::ordered_json(info.endedAt.toString(Qt::ISODateWithMs).toStdString())
                             : nlohmann::ordered_json();
        // out and format appear only after a successful write, so a failed write shows only the
        // error.
        if (written) {
            doc["out"] = outPath.toStdString();
            doc["format"] = format.toStdString();
        }
        if (!writeError.isEmpty()) {
            doc["error"] = writeError.toStdString();
        }
        ctx.printJson(doc);
    } else {
        ctx.printLine(
            QStringLiteral("%1: %2 point(s) (%3)").arg(file).arg(scan->points.size()).arg(scanFileFormName(form)));
        if (!scan->points.empty()) {
            ctx.printLine(QStringLiteral("  %1, levels %2 .. %3 dBuV, noise floor %4 dBuV")
                              .arg(rangeText(span), cliFixed(low, 2), cliFixed(high, 2),
                                   floor ? cliFixed(*floor, 2) : QStringLiteral("-")));
        }
        // The receiver line is printed only when the file names an address or a model; any other
        // missing field prints "-".
        if (info.address > 0 || !info.model.isEmpty()) {
            ctx.printLine(QStringLiteral("  receiver %1 %2 on %3, antenna %4, step %5 kHz")
                              .arg(info.address > 0 ? QString::number(info.address).rightJustified(2, QLatin1Char('0'))
                                                    : QStringLiteral("-"),
                                   info.model.isEmpty() ? QStringLiteral("-") : info.model,
                                   info.port.isEmpty() ? QStringLiteral("-") : cliPrintable(info.port),
                                   info.antenna.isEmpty() ? QStringLiteral("-") : info.antenna,
                                   info.stepKhz > 0 ? QString::number(info.stepKhz) : QStringLiteral("-")));
        }
        if (info.startedAt.isValid()) {
            ctx.printLine(
                QStringLiteral("  swept %1 to %2")
                    .arg(info.startedAt.toString(Qt::ISODateWithMs),
                         info.endedAt.isValid() ? info.endedAt.toString(Qt::ISODateWithMs) : QStringLiteral("-")));
        }
        if (written) {
            ctx.printLine(QStringLiteral("wrote %1 point(s) to %2 (%3)").arg(scan->points.size()).arg(outPath, format));
        }
    }
    // A write failure makes the command fail after the summary, exactly as in the JSON form.
    if (!writeError.isEmpty()) {
        co_return ctx.failure(writeError);
    }
    co_return kCliOk;
}

const CliRegistration registerScanFile{{
    .name = QStringLiteral("scanfile"),
    .arguments = QStringLiteral("FILE"),
    .summary = QStringLiteral("What a scan file holds; converted between the scan file and CSV."),
    .description = QStringLiteral(
        "Reads a scan file as plan --scan does (the JSON scan file of spectrum --save, or CSV: MHz,dBm,\n"
        "or MHz,dBuV after a header) and prints its points, levels and how it was taken. --out FILE\n"
        "writes it in the form of --format: dbm (the default: MHz,dBm per line, as coordination tools\n"
        "import it), dbuv (a header, then MHz,dBuV) or json (a scan file); '--out -' writes it to stdout.\n"
        "Exit status 2 when FILE cannot be read or holds a bad line (its line named), 1 when the output\n"
        "cannot be written."),
    .examples = {QStringLiteral("airdeck-cli scanfile band.json"),
                 QStringLiteral("airdeck-cli scanfile band.json --out band.csv"),
                 QStringLiteral("airdeck-cli scanfile other-tool.csv --out scan.json --format json")},
    .options = {QCommandLineOption(QStringLiteral("out"), QStringLiteral("Write the scan to FILE ('-': stdout)."),
                                   QStringLiteral("FILE")),
                QCommandLineOption(QStringLiteral("format"),
                                   QStringLiteral("Output form: dbm (default), dbuv or json."),
                                   QStringLiteral("FORM"))},
    .run = runScanFile,
}};

} // namespace

} // namespace airdeck
