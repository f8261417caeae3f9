// airdeck-cli guards [FAMILY --spacing K ... | --reset [FAMILY]]: the guard table of frequency
// coordination in the settings, shown and changed.

#include "cli/cli_analysis_support.h"
#include "cli/cli_command.h"
#include "cli/cli_coordination.h"
#include "coordination/guard_settings.h"
#include "platform/settings_store.h"

namespace airdeck {

namespace {

QCoro::Task<int> runGuards(CliContext &ctx)
{
    // One family at most: no family means the whole table, and one family means that row.
    if (ctx.args.size() > 1) {
        co_return ctx.usageError(QStringLiteral("give at most one family"));
    }
    const QString family = ctx.args.isEmpty() ? QString() : cliFamilyName(ctx.args.first());
    // The name given is rejected when cliFamilyName finds no family for it, and the message lists
    // the known families.
    if (!ctx.args.isEmpty() && family.isEmpty()) {
        co_return ctx.usageError(QStringLiteral("unknown family '%1' (one of: %2)")
                                     .arg(ctx.args.first(), GuardTable::families().join(QStringLiteral(", "))));
    }
    const bool reset = ctx.isSet(QStringLiteral("reset"));
    // The order of these option names must match the members array below: spacing, 2-tx third,
    // 3-tx third, fifth. Index i of one is written to index i of the other.
    const QStringList valueOptions{QStringLiteral("spacing"), QStringLiteral("guard3"), QStringLiteral("guard3x"),
                                   QStringLiteral("guard5")};
    bool changing = false;
    for (const QString &option : valueOptions) {
        changing = changing || ctx.isSet(option);
    }
    // A value option needs a family, since it changes a single row.
    if (changing && family.isEmpty()) {
        co_return ctx.usageError(QStringLiteral("name the family whose row to change"));
    }
    if (changing && reset) {
        co_return ctx.usageError(QStringLiteral("--reset and new values exclude each other"));
    }

    SettingsStore &settings = ctx.settings();
    QStringList problems;
    // Problems found in the stored table are only warnings. The table that was read is still shown
    // and changed.
    GuardTable table = co_await readGuardTable(settings, &problems);
    for (const QString &problem : problems) {
        // The warnings go to stderr, so the JSON on stdout stays one document.
        const QByteArray line = QStringLiteral("airdeck-cli guards: warning: the guard table in the settings: %1\n")
                                    .arg(problem)
                                    .toLocal8Bit();
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    }
    if (changing || reset) {
        if (reset) {
            const GuardTable defaults = GuardTable::defaults();
            // --reset without a family copies the default rows for every family; with a family,
            // only that row is copied.
            for (const QString &f : family.isEmpty() ? GuardTable::families() : QStringList{family}) {
                table.setRules(f, defaults.rulesFor(f));
            }
        } else {
            // The edit starts from the row as stored, so the options that are not given keep their
            // values.
            GuardRules rules = table.rulesFor(family);
            int exitCode = kCliUsage;
            qint64 *members[] = {&rules.spacingKhz, &rules.twoTxThirdKhz, &rules.threeTxThirdKhz, &rules.fifthKhz};
            for (int i = 0; i < valueOptions.size(); ++i) {
                if (!ctx.isSet(valueOptions[i])) {
                    continue;
                }
                // Each value must lie within 0..kMaxGuardKhz. The first invalid one ends the
                // command with its exit code, before anything is stored.
                const std::optional<int> value = cliIntOption(ctx, valueOptions[i], 0, 0, int(kMaxGuardKhz), &exitCode);
                if (!value) {
                    co_return exitCode;
                }
                *members[i] = *value;
            }
            table.setRules(family, rules);
        }
        // A write failure prints an error document in JSON mode and returns a failure; the table
        // is not shown then.
        if (!storeGuardTable(settings, table)) {
            if (ctx.json) {
                ctx.printJson({{"error", settings.lastError().toStdString()}});
            }
            co_return ctx.failure(QStringLiteral("the settings cannot be written: %1").arg(settings.lastError()));
        }
    }

    const QStringList shown = family.isEmpty() ? GuardTable::families() : QStringList{family};
    if (ctx.json) {
        nlohmann::ordered_json rows = nlohmann::ordered_json::object();
        for (const QString &f : shown) {
            nlohmann::ordered_json row = cliRulesJson(table.rulesFor(f));
            // The fifthOrder member is dropped from each row, so only the kHz values of the row
            // remain in the JSON.
            row.erase("fifthOrder");
            rows[f.toStdString()] = row;
        }
        // stored reports whether this run wrote the settings, and settings gives the path of the
        // file.
        ctx.printJson(
            {{"rules", rows}, {"stored", changing || reset}, {"settings", settings.outputPath().toStdString()}});
    } else {
        CliTable out({{QStringLiteral("FAMILY")},
                      {QStringLiteral("SPACING"), CliTable::Align::right},
                      {QStringLiteral("3RD 2-TX"), CliTable::Align::right},
                      {QStringLiteral("3RD 3-TX"), CliTable::Align::right},
                      {QStringLiteral("5TH"), CliTable::Align::right}});
        for (const QString &f : shown) {
            const GuardRules r = table.rulesFor(f);
            out.addRow({f, QString::number(r.spacingKhz), QString::number(r.twoTxThirdKhz),
                        QString::number(r.threeTxThirdKhz), QString::number(r.fifthKhz)});
        }
        for (const QString &line : out.lines()) {
            ctx.printLine(line);
        }
        // The footer explains that the 5th-order column is a guard which is active only above 0.
        ctx.printLine(QStringLiteral("kHz; a 5th-order guard above 0 checks the fifth order"));
        if (changing || reset) {
            ctx.printLine(QStringLiteral("stored in %1").arg(settings.outputPath()));
        }
    }
    co_return kCliOk;
}

const CliRegistration registerGuards{{
    .name = QStringLiteral("guards"),
    .arguments = QStringLiteral("[FAMILY]"),
    .summary = QStringLiteral("Show or change the spacing and intermodulation guards per receiver family."),
    .description =
        QStringLiteral("The guard table of frequency coordination, stored in the settings: per receiver family\n"
                       "(QAV-5, QAV-7, QAV-8, and 'other' for the rest) the minimum spacing between two frequencies\n"
                       "and the guard of each product order, in kHz: two-transmitter third order (2f1 - f2),\n"
                       "three-transmitter third order (f1 + f2 - f3) and fifth order (3f1 - 2f2). Without options it\n"
                       "shows the table (or one row); with a family and --spacing, --guard3, --guard3x or --guard5 it\n"
                       "changes that row; --reset puts the row (or, without a family, the table) back to the\n"
                       "defaults, 350 / 100 / 50 / 0 kHz. The free-channel analysis, intermod and plan use it."),
    .examples = {QStringLiteral("airdeck-cli guards"),
                 QStringLiteral("airdeck-cli guards QAV-8 --spacing 400 --guard5 25"),
                 QStringLiteral("airdeck-cli guards --reset")},
    .options = {QCommandLineOption(QStringLiteral("spacing"), QStringLiteral("New minimum spacing, kHz."),
                                   QStringLiteral("KHZ")),
                QCommandLineOption(QStringLiteral("guard3"), QStringLiteral("New 2-tx third-order guard, kHz."),
                                   QStringLiteral("KHZ")),
                QCommandLineOption(QStringLiteral("guard3x"), QStringLiteral("New 3-tx third-order guard, kHz."),
                                   QStringLiteral("KHZ")),
                QCommandLineOption(QStringLiteral("guard5"), QStringLiteral("New fifth-order guard, kHz."),
                                   QStringLiteral("KHZ")),
                QCommandLineOption(QStringLiteral("reset"), QStringLiteral("Back to the defaults."))},
    .run = runGuards,
}};

} // namespace

} // namespace airdeck
