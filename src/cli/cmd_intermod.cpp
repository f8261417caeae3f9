// airdeck-cli intermod F1 F2 ...: the intermodulation products of a set of transmitters and the
// conflicts among them (pairs closer than the spacing, products closer than the guards).

#include "cli/cli_command.h"
#include "cli/cli_coordination.h"
#include "coordination/frequency.h"
#include "coordination/intermodulation.h"

namespace airdeck {

namespace {

// More transmitters than a bus holds, and few enough that the listing stays within reason.
constexpr int kMaxTransmitters = 128;

// Runs the intermod command in four steps: it gathers the frequencies from the arguments, resolves
// the spacing and guards, computes the products and the conflicts, and prints either JSON or text.
// The exit code is nonzero when an argument is bad, when the guard rules cannot be resolved, or
// when any conflict is found.
QCoro::Task<int> runIntermod(CliContext &ctx)
{
    if (ctx.args.isEmpty()) {
        co_return ctx.usageError(QStringLiteral("give the transmitters' frequencies in MHz"));
    }
    // This first check counts arguments only, so it rejects a long list before parsing anything.
    // One argument can hold several comma-separated frequencies, so the total is checked again
    // after parsing.
    if (ctx.args.size() > kMaxTransmitters) {
        co_return ctx.usageError(
            QStringLiteral("at most %1 frequencies, not %2").arg(kMaxTransmitters).arg(ctx.args.size()));
    }
    // Holds the frequencies in kHz, since cliKhzAsMHz turns each one back into MHz for output. The
    // products' makers and the conflicts refer to entries by their index in this vector.
    std::vector<qint64> frequencies;
    for (const QString &arg : ctx.args) {
        // "470.5,481.2" counts as two, as in plan --in-use.
        QString bad;
        const std::optional<std::vector<qint64>> list = parseMhzList(arg, &bad);
        if (!list) {
            co_return ctx.usageError(QStringLiteral("'%1' is not a frequency in MHz").arg(bad));
        }
        // Keeps the order given and keeps duplicates. For example, "470.5,481.2 490" gives three
        // entries, indexed 0, 1 and 2.
        frequencies.insert(frequencies.end(), list->begin(), list->end());
    }
    if (int(frequencies.size()) > kMaxTransmitters) {
        co_return ctx.usageError(
            QStringLiteral("at most %1 frequencies, not %2").arg(kMaxTransmitters).arg(frequencies.size()));
    }
    // Starts as the usage status; cliGuardRules may overwrite it, and that value is returned when
    // no rules come back.
    int exitCode = kCliUsage;
    QString family;
    // Besides the rules, this call fills in family, the name printed with the rules in both output
    // forms.
    const std::optional<GuardRules> rules = co_await cliGuardRules(ctx, QString(), &family, &exitCode);
    if (!rules) {
        co_return exitCode;
    }
    const bool conflictsOnly = ctx.isSet(QStringLiteral("conflicts"));
    // With --conflicts the products are never computed, and the list stays empty. findConflicts
    // below works from the frequencies and rules on its own, so the conflicts do not depend on
    // this list. Fifth-order products are included only when the rules check that order.
    const std::vector<Product> products =
        conflictsOnly ? std::vector<Product>() : intermodProducts(frequencies, rules->checksFifthOrder());
    const std::vector<Conflict> conflicts = findConflicts(frequencies, *rules);

    if (ctx.json) {
        nlohmann::ordered_json doc;
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (qint64 f : frequencies) {
            list.push_back(cliKhzAsMHz(f));
        }
        doc["frequenciesMHz"] = list;
        doc["family"] = family.toStdString();
        doc["rules"] = cliRulesJson(*rules);
        if (!conflictsOnly) {
            nlohmann::ordered_json productList = nlohmann::ordered_json::array();
            for (const Product &p : products) {
                nlohmann::ordered_json makers = nlohmann::ordered_json::array();
                // Entries below zero are skipped, so only real indexes into frequencies are read.
                // A product made of two transmitters therefore lists two frequencies, even though
                // there is room for more.
                for (int m : p.makers) {
                    if (m >= 0) {
                        makers.push_back(cliKhzAsMHz(frequencies[size_t(m)]));
                    }
                }
                // The order appears twice: as a number, and as a text key for scripts.
                productList.push_back({{"frequencyMHz", cliKhzAsMHz(p.frequencyKhz)},
                                       {"order", productOrderNumber(p.order)},
                                       {"kind", productOrderKey(p.order).toStdString()},
                                       {"transmittersMHz", makers},
                                       {"formula", productFormula(p, frequencies).toStdString()}});
            }
            doc["products"] = productList;
        }
        nlohmann::ordered_json conflictList = nlohmann::ordered_json::array();
        for (const Conflict &c : conflicts) {
            conflictList.push_back(cliConflictJson(c, frequencies));
        }
        doc["conflicts"] = conflictList;
        // True exactly when the conflict list is empty; the same condition decides the exit status
        // below.
        doc["compatible"] = conflicts.empty();
        ctx.printJson(doc);
    } else {
        ctx.printLine(QStringLiteral("%1 transmitter(s); rules of %2: %3")
                          .arg(frequencies.size())
                          .arg(family, rulesText(*rules)));
        if (!conflictsOnly) {
            CliTable table({{QStringLiteral("PRODUCT (MHz)"), CliTable::Align::right},
                            {QStringLiteral("ORDER")},
                            {QStringLiteral("MADE OF")}});
            for (const Product &p : products) {
                table.addRow({mhzText(p.frequencyKhz), productOrderText(p.order), productFormula(p, frequencies)});
            }
            // The table, header included, is printed only when there is at least one product, but
            // the count line is always printed, so an empty result reads "0 product(s)".
            if (!products.empty()) {
                for (const QString &line : table.lines()) {
                    ctx.printLine(line);
                }
            }
            ctx.printLine(QStringLiteral("%1 product(s)").arg(products.size()));
        }
        if (conflicts.empty()) {
            ctx.printLine(QStringLiteral("no conflicts: the frequencies are compatible"));
        } else {
            ctx.printLine(QStringLiteral("conflicts:"));
            for (const Conflict &c : conflicts) {
                ctx.printLine(QStringLiteral("  ") + conflictText(c, frequencies));
            }
        }
    }
    // The failure comes after the full output has been printed, so a script gets both the document
    // and a nonzero status.
    if (!conflicts.empty()) {
        co_return ctx.failure(
            QStringLiteral("%1 conflict(s): the frequencies are not compatible").arg(conflicts.size()));
    }
    co_return kCliOk;
}

// Its options are the shared guard options (--family, --spacing, the guards and --fifth) plus
// --conflicts.
const CliRegistration registerIntermod{{
    .name = QStringLiteral("intermod"),
    .arguments = QStringLiteral("F1 F2 ..."),
    .summary = QStringLiteral("Intermodulation products of transmitters and the conflicts among them."),
    .description = QStringLiteral(
        "Lists the third-order products of the transmitters on the frequencies given (MHz): 2*f1 - f2 of\n"
        "every two and f1 + f2 - f3 of every three; with --fifth (or a fifth-order guard above 0) also\n"
        "3*f1 - 2*f2. Then the conflicts: two frequencies closer than the spacing, and products closer\n"
        "to a frequency than the guard of their order (or exactly on it). The spacing and the guards\n"
        "come from the guard table in the settings (airdeck-cli guards), the row of --family or the\n"
        "row 'other'; --spacing, --guard3, --guard3x and --guard5 override them. Exit status 1 when\n"
        "there is a conflict. No receiver is involved."),
    .examples = {QStringLiteral("airdeck-cli intermod 470.5 477.5 491.375 559.35"),
                 QStringLiteral("airdeck-cli intermod 470 480 500 --fifth --family QAV-8 --json")},
    .options = cliGuardOptions() + QList<QCommandLineOption>{QCommandLineOption(
                                       QStringLiteral("conflicts"), QStringLiteral("List only the conflicts."))},
    .run = runIntermod,
}};

} // namespace

} // namespace airdeck
