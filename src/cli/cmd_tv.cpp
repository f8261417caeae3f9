// airdeck-cli tv COUNTRY FREQUENCY...: the TV channel of frequencies by a country's table.

#include "cli/cli_command.h"
#include "protocol/receiver_texts.h"
#include "state/tv_channel_helper.h"
#include "state/tv_channel_table.h"

#include <cmath>

namespace airdeck {

namespace {

// Far above any TV band: a larger number is a typing error, and would print in hundreds of digits.
constexpr int kMaxFrequencyMHz = 100000;

// The country list is awaited first because --list and the country check both need it.
QCoro::Task<int> runTv(CliContext &ctx)
{
    const QStringList countries = co_await TvChannelHelper::listCountries();
    if (ctx.isSet(QStringLiteral("list"))) {
        // --list refuses positional arguments rather than ignoring them.
        if (!ctx.args.isEmpty()) {
            co_return ctx.usageError(QStringLiteral("--list takes no arguments"));
        }
        if (ctx.json) {
            nlohmann::ordered_json list = nlohmann::ordered_json::array();
            for (const QString &c : countries) {
                list.push_back(c.toStdString());
            }
            ctx.printJson({{"countries", list}});
        } else {
            for (const QString &c : countries) {
                ctx.printLine(c);
            }
        }
        co_return kCliOk;
    }
    // At least two arguments are needed: the country and one frequency.
    if (ctx.args.size() < 2) {
        co_return ctx.usageError(
            QStringLiteral("give a country and one or more frequencies in MHz (tv --list lists the countries)"));
    }
    // The lookup is done on the lowercased key, so "Europe" matches "europe". The error message
    // echoes the argument as the user typed it.
    const QString country = ctx.args.first().toLower();
    if (!countries.contains(country)) {
        co_return ctx.usageError(QStringLiteral("unknown country '%1' (one of: %2)")
                                     .arg(cliQuoted(ctx.args.first()), countries.join(QStringLiteral(", "))));
    }
    QList<double> frequencies;
    // Every frequency is validated before the table is loaded. One bad argument ends the command
    // with a usage error, and nothing has been printed by then.
    for (int i = 1; i < ctx.args.size(); ++i) {
        bool ok = false;
        const double f = ctx.args[i].toDouble(&ok);
        // Zero and negative values are refused, as are infinite and NaN values that the conversion
        // may give.
        if (!ok || !std::isfinite(f) || f <= 0) {
            co_return ctx.usageError(QStringLiteral("'%1' is not a frequency in MHz").arg(cliQuoted(ctx.args[i])));
        }
        if (f > kMaxFrequencyMHz) {
            co_return ctx.usageError(QStringLiteral("'%1' is out of range (a frequency in MHz up to %2)")
                                         .arg(cliQuoted(ctx.args[i]))
                                         .arg(kMaxFrequencyMHz));
        }
        frequencies << f;
    }
    const std::optional<TvChannelTable> table = co_await TvChannelHelper::loadTableWithCountry(country);
    if (!table) {
        // With --json, an error object is printed before the failure status is returned, so stdout
        // still carries one JSON document.
        if (ctx.json) {
            ctx.printJson({{"country", country.toStdString()}, {"error", "the table cannot be read"}});
        }
        co_return ctx.failure(QStringLiteral("the TV channel table of %1 cannot be read").arg(country));
    }
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    for (double f : frequencies) {
        // A channel of 0 or below means the frequency lies in no channel of the table. JSON writes
        // null for it and text writes "--".
        const int channel = table->queryChannel(f);
        if (ctx.json) {
            rows.push_back(
                {{"frequencyMHz", cliMHz(f)},
                 {"tvChannel", channel > 0 ? nlohmann::ordered_json(channel) : nlohmann::ordered_json(nullptr)}});
        } else {
            ctx.printLine(
                QStringLiteral("%1 MHz  %2")
                    .arg(ReceiverTexts::mhzText(f), channel > 0 ? QString::number(channel) : QStringLiteral("--")));
        }
    }
    // All rows are printed as one document once the loop has finished.
    if (ctx.json) {
        ctx.printJson({{"country", country.toStdString()}, {"frequencies", rows}});
    }
    co_return kCliOk;
}

// Registers the tv command at static initialisation. --list is its only option.
const CliRegistration registerTv{{
    .name = QStringLiteral("tv"),
    .arguments = QStringLiteral("COUNTRY FREQUENCY..."),
    .summary = QStringLiteral("The TV channel that contains each frequency, by a country's plan."),
    .description =
        QStringLiteral("COUNTRY is a table key such as europe or usa (--list shows them). A frequency in no TV\n"
                       "channel prints \"--\". Frequencies are rounded to whole MHz as the console does."),
    .examples = {QStringLiteral("airdeck-cli tv europe 474 614.125"), QStringLiteral("airdeck-cli tv --list")},
    .options = {QCommandLineOption(QStringLiteral("list"), QStringLiteral("List the countries."))},
    .run = runTv,
}};

} // namespace

} // namespace airdeck
