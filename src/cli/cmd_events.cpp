// airdeck-cli events: the event log (alerts and changes) read back, filtered by time and address,
// as a table, one JSON document or CSV.

#include "cli/cli_command.h"
#include "platform/log.h"
#include "state/event_log.h"

#include <QRegularExpression>

namespace airdeck {

namespace {

// "2026-05-01", "2026-05-01T20:15", "2026-05-01T18:15:03.123Z" (local time without a zone), or a
// time before now: "90s", "30m", "2h", "1d".
std::optional<QDateTime> parseSince(const QString &text, const QDateTime &now)
{
    // The whole trimmed text must be 1 to 6 digits followed by one unit letter. For example, "2h"
    // gives 7200 seconds before now, and "2 h" or "2w" fall through to the ISO parse.
    static const QRegularExpression ago(QStringLiteral("^(\\d{1,6})([smhd])$"));
    const QRegularExpressionMatch m = ago.match(text.trimmed());
    if (m.hasMatch()) {
        const qint64 n = m.captured(1).toLongLong();
        const QChar unit = m.captured(2).at(0);
        // Any unit letter that is not s, m or h can only be d here, because the pattern admits
        // nothing else. The largest input, 999999d, is about 8.6e10 seconds, well inside qint64.
        const qint64 seconds = unit == QLatin1Char('s')   ? n
                               : unit == QLatin1Char('m') ? n * 60
                               : unit == QLatin1Char('h') ? n * 3600
                                                          : n * 86400;
        return now.addSecs(-seconds);
    }
    // Anything else is handed to the ISO parser. An empty optional from it makes the caller report
    // a usage error.
    return Log::parseIsoDateTime(text.trimmed());
}

nlohmann::ordered_json recordJson(const EventRecord &r)
{
    // The line as the log holds it, members in the log's order.
    return nlohmann::ordered_json::parse(eventToJsonLine(r).toStdString());
}

// Null values print as "-", strings are passed through cliPrintable, and any other JSON value
// prints as its JSON text, so 12 prints as "12" and true as "true".
QString valueText(const nlohmann::json &value)
{
    if (value.is_null()) {
        return QStringLiteral("-");
    }
    if (value.is_string()) {
        return cliPrintable(QString::fromStdString(value.get<std::string>()));
    }
    return QString::fromStdString(value.dump());
}

QCoro::Task<int> runEvents(CliContext &ctx)
{
    // The command takes no positional arguments; everything comes in through options.
    if (!ctx.args.isEmpty()) {
        co_return ctx.usageError(QStringLiteral("unexpected argument '%1'").arg(cliQuoted(ctx.args.first())));
    }
    if (ctx.json && ctx.isSet(QStringLiteral("csv"))) {
        co_return ctx.usageError(QStringLiteral("--csv and --json exclude each other"));
    }
    EventLog::Query query;
    // Now is taken once, so a relative --since and a relative --until are measured from the same
    // instant.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (ctx.isSet(QStringLiteral("since"))) {
        const QString text = ctx.value(QStringLiteral("since"));
        query.since = parseSince(text, now);
        if (!query.since) {
            co_return ctx.usageError(QStringLiteral("--since '%1' is not a time: give 2026-05-01, 2026-05-01T20:15, "
                                                    "2026-05-01T18:15:03Z or a time ago such as 30m, 2h, 1d")
                                         .arg(cliQuoted(text)));
        }
    }
    if (ctx.isSet(QStringLiteral("until"))) {
        const QString text = ctx.value(QStringLiteral("until"));
        // --until goes through the same parser, so "30m" here means thirty minutes before now.
        query.until = parseSince(text, now);
        if (!query.until) {
            co_return ctx.usageError(QStringLiteral("--until '%1' is not a time").arg(cliQuoted(text)));
        }
    }
    if (ctx.isSet(QStringLiteral("address"))) {
        const QString text = ctx.value(QStringLiteral("address"));
        bool ok = false;
        const int address = text.toInt(&ok);
        // The address must parse as an integer within 1..64. "0", "65" and "abc" are all rejected
        // before the log is read.
        if (!ok || address < 1 || address > 64) {
            co_return ctx.usageError(QStringLiteral("--address '%1' is not a bus address 1..64").arg(cliQuoted(text)));
        }
        query.address = address;
    }
    const QString folder =
        ctx.isSet(QStringLiteral("folder")) ? ctx.value(QStringLiteral("folder")) : EventLog::defaultFolder();
    // An empty folder means neither --folder nor a default data folder was available. In JSON mode
    // an error document is still printed, so stdout is never empty.
    if (folder.isEmpty()) {
        const QString message = QStringLiteral("no data folder: set XDG_DATA_HOME or HOME, or give --folder");
        if (ctx.json) {
            ctx.printJson({{"error", message.toStdString()}});
        }
        co_return ctx.failure(message);
    }

    const EventLog log(folder);
    // The read gives back the matching records, a count of lines that did not parse as events, and
    // a list of problems. The records are printed even when problems occurred.
    const EventLog::ReadResult read = log.read(query);

    if (ctx.json) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const EventRecord &r : read.records) {
            list.push_back(recordJson(r));
        }
        nlohmann::ordered_json doc;
        doc["folder"] = folder.toStdString();
        doc["events"] = list;
        doc["skippedLines"] = read.skippedLines;
        // Only the first problem is reported, and the same text becomes the failure at the end.
        if (!read.problems.isEmpty()) {
            doc["error"] = read.problems.first().toStdString();
        }
        ctx.printJson(doc);
    } else if (ctx.isSet(QStringLiteral("csv"))) {
        ctx.printRaw(eventsToCsv(read.records));
    } else {
        CliTable table({{QStringLiteral("time (UTC)")},
                        {QStringLiteral("address"), CliTable::Align::right},
                        {QStringLiteral("channel")},
                        {QStringLiteral("kind")},
                        {QStringLiteral("old")},
                        {QStringLiteral("new")},
                        {QStringLiteral("by")}});
        for (const EventRecord &r : read.records) {
            // The antenna, when present, is appended to the kind in parentheses, for example "RF"
            // on antenna "A" becomes "RF (A)".
            QString kind = r.kind;
            if (!r.antenna.isEmpty()) {
                kind += QStringLiteral(" (") + cliPrintable(r.antenna) + QLatin1Char(')');
            }
            QString newText = valueText(r.newValue);
            // The numeric value follows the new value with two decimals, so 3.14159 shows as
            // "(3.14)".
            if (r.value) {
                newText += QStringLiteral(" (%1)").arg(QString::number(*r.value, 'f', 2));
            }
            // The address is zero-padded to two digits, so 5 shows as "05".
            table.addRow({r.time.toString(Qt::ISODateWithMs),
                          QStringLiteral("%1").arg(r.address, 2, 10, QLatin1Char('0')), cliPrintable(r.channel),
                          cliPrintable(kind), valueText(r.oldValue), newText, cliPrintable(r.by)});
        }
        if (read.records.isEmpty()) {
            ctx.printLine(QStringLiteral("no events"));
        } else {
            for (const QString &line : table.lines()) {
                ctx.printLine(line);
            }
        }
    }
    // The note goes to stderr so the table or CSV on stdout is not mixed with it. JSON output
    // carries the count in skippedLines instead.
    if (read.skippedLines > 0 && !ctx.json) {
        // Not a failure: a line torn by a program that was killed while writing it.
        fprintf(stderr, "airdeck-cli events: note: skipped %d line(s) that are not events\n", read.skippedLines);
    }
    // Read problems turn into a nonzero exit status after the records have been printed.
    if (!read.problems.isEmpty()) {
        co_return ctx.failure(read.problems.first());
    }
    co_return kCliOk;
}

const CliRegistration registerEvents{{
    .name = QStringLiteral("events"),
    .arguments = {},
    .summary = QStringLiteral("Read the event log: alerts and changes made to the receivers."),
    .description =
        QStringLiteral("Reads the daily files of the \"Events\" folder in the data folder, oldest first.\n"
                       "TIME is an ISO 8601 date or date-time (local time without a zone, as 2026-05-01T20:15,\n"
                       "or with Z or an offset) or a time before now: 90s, 30m, 2h, 1d.\n"
                       "--csv prints the header time,address,channel,kind,old,new,value,antenna,by and a line\n"
                       "per event; --json one document {\"events\": [...], \"skippedLines\": N}."),
    .examples = {QStringLiteral("airdeck-cli events --since 2h"),
                 QStringLiteral("airdeck-cli events --since 2026-05-01T18:00 --address 5"),
                 QStringLiteral("airdeck-cli events --csv > show.csv")},
    .options = {QCommandLineOption(QStringLiteral("since"), QStringLiteral("Events at or after TIME."),
                                   QStringLiteral("TIME")),
                QCommandLineOption(QStringLiteral("until"), QStringLiteral("Events before TIME."),
                                   QStringLiteral("TIME")),
                QCommandLineOption(QStringLiteral("address"), QStringLiteral("Events of one bus address (1..64)."),
                                   QStringLiteral("A")),
                QCommandLineOption(QStringLiteral("csv"), QStringLiteral("Print CSV instead of a table.")),
                QCommandLineOption(QStringLiteral("folder"), QStringLiteral("Read the event files of another folder."),
                                   QStringLiteral("DIR"))},
    .run = runEvents,
}};

} // namespace

} // namespace airdeck
