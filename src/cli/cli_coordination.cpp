/*
 * Resolves the guard rules that the coordination commands use, turns rules and conflicts into
 * JSON, and runs a channel discovery on the bus for the commands that need one. cliGuardRules
 * settles the family from --family or from the caller, checks the numeric overrides, then awaits
 * the guard table from the settings and lays the overrides over that family's row. cliDiscoverBus
 * runs the receiver scan while a 50 ms timer stops it if the port is lost or an interrupt arrives.
 * cliOpenDiscoveredBus wraps the result in a CliBus; on any failure it ends the discovery with
 * cliEndDiscovery and reports the failure through the channel report.
 */
#include "cli/cli_coordination.h"

#include "cli/cli_analysis_support.h"
#include "coordination/frequency.h"
#include "coordination/guard_settings.h"
#include "platform/async_task.h"
#include "platform/settings_store.h"
#include "protocol/receiver_texts.h"
#include "protocol/vokra_wireless_system.h"

#include <QObject>
#include <QTimer>

#include <cstdio>

namespace airdeck {

namespace {

// The four kHz overrides and --fifth, built in one place so both option lists use the same names
// that cliGuardRules looks up.
QList<QCommandLineOption> overrides()
{
    return {QCommandLineOption(QStringLiteral("spacing"), QStringLiteral("Minimum spacing between frequencies, kHz."),
                               QStringLiteral("KHZ")),
            QCommandLineOption(QStringLiteral("guard3"),
                               QStringLiteral("Guard of two-transmitter third-order products (2f1-f2), kHz."),
                               QStringLiteral("KHZ")),
            QCommandLineOption(QStringLiteral("guard3x"),
                               QStringLiteral("Guard of three-transmitter third-order products (f1+f2-f3), kHz."),
                               QStringLiteral("KHZ")),
            QCommandLineOption(QStringLiteral("guard5"),
                               QStringLiteral("Guard of fifth-order products (3f1-2f2), kHz; above 0 checks them."),
                               QStringLiteral("KHZ")),
            QCommandLineOption(QStringLiteral("fifth"), QStringLiteral("Check fifth-order products too."))};
}

} // namespace

QList<QCommandLineOption> cliGuardOverrideOptions()
{
    return overrides();
}

QList<QCommandLineOption> cliGuardOptions()
{
    QList<QCommandLineOption> options{
        QCommandLineOption(QStringLiteral("family"),
                           QStringLiteral("Take the guard rules of a receiver family: QAV-5, QAV-7, QAV-8 or other."),
                           QStringLiteral("FAMILY"))};
    // --family comes first, followed by the shared overrides.
    return options + overrides();
}

// Ignores case, hyphens and surrounding spaces on both sides, so " qav7 " becomes "QAV7", which
// matches "QAV-7", and the table's spelling "QAV-7" is returned.
QString cliFamilyName(const QString &text)
{
    QString typed = text.trimmed().toUpper();
    typed.remove(QLatin1Char('-'));
    for (const QString &family : GuardTable::families()) {
        QString plain = family.toUpper();
        plain.remove(QLatin1Char('-'));
        if (plain == typed) {
            return family;
        }
    }
    return QString();
}

QCoro::Task<std::optional<GuardRules>> cliGuardRules(const CliContext &ctx, QString family, QString *familyUsed,
                                                     int *exitCode)
{
    // --family takes precedence over the caller's family, and only a name that cannot be
    // recognised is a usage error.
    if (ctx.isSet(QStringLiteral("family"))) {
        family = cliFamilyName(ctx.value(QStringLiteral("family")));
        if (family.isEmpty()) {
            *exitCode = ctx.usageError(
                QStringLiteral("--family: one of %1, not '%2'")
                    .arg(GuardTable::families().join(QStringLiteral(", ")), ctx.value(QStringLiteral("family"))));
            co_return std::nullopt;
        }
    }
    // A caller's family that is not in the table, an empty one included, quietly falls back to the
    // other row rather than causing an error.
    if (!GuardTable::families().contains(family)) {
        family = GuardTable::kOtherFamily;
    }
    struct Override {
        const char *option;
        qint64 GuardRules::*member;
    };
    // Maps each option name to the GuardRules field it replaces; its index lines up with values[]
    // below.
    const Override options[] = {{"spacing", &GuardRules::spacingKhz},
                                {"guard3", &GuardRules::twoTxThirdKhz},
                                {"guard3x", &GuardRules::threeTxThirdKhz},
                                {"guard5", &GuardRules::fifthKhz}};
    // Overrides are checked before the settings are read, so a bad value stops the command first;
    // they are held here until the table row is known.
    std::optional<qint64> values[4];
    for (int i = 0; i < 4; ++i) {
        const QString name = QString::fromLatin1(options[i].option);
        if (ctx.isSet(name)) {
            // kMaxGuardKhz is passed as a bound; on a rejected value cliIntOption has already set
            // *exitCode, so the function only returns.
            const std::optional<int> value = cliIntOption(ctx, name, 0, 0, int(kMaxGuardKhz), exitCode);
            if (!value) {
                co_return std::nullopt;
            }
            values[i] = *value;
        }
    }
    QStringList problems;
    // Problems in the stored table are warnings only; the rules still come from the table as it
    // was read.
    const GuardTable table = co_await readGuardTable(ctx.settings(), &problems);
    for (const QString &problem : problems) {
        const QByteArray line = QStringLiteral("airdeck-cli %1: warning: the guard table in the settings: %2\n")
                                    .arg(ctx.command ? ctx.command->name : QString(), problem)
                                    .toLocal8Bit();
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    }
    GuardRules rules = table.rulesFor(family);
    for (int i = 0; i < 4; ++i) {
        if (values[i]) {
            // Each override replaces only its own field. For example, --guard3 200 sets
            // twoTxThirdKhz to 200 and keeps the table's spacing and other guards.
            rules.*(options[i].member) = *values[i];
        }
    }
    // The --fifth flag is the only source of fifthOrder, so it replaces whatever the table row
    // held.
    rules.fifthOrder = ctx.isSet(QStringLiteral("fifth"));
    // familyUsed may be null, but exitCode is written on every error path and must not be.
    if (familyUsed) {
        *familyUsed = family;
    }
    co_return rules;
}

nlohmann::ordered_json cliRulesJson(const GuardRules &rules)
{
    return {{"spacingKHz", rules.spacingKhz},
            {"guard3KHz", rules.twoTxThirdKhz},
            {"guard3xKHz", rules.threeTxThirdKhz},
            {"guard5KHz", rules.fifthKhz},
            {"fifthOrder", rules.checksFifthOrder()}};
}

// The value is converted to double before dividing, so 470125 kHz becomes 470.125.
nlohmann::ordered_json cliKhzAsMHz(qint64 khz)
{
    return double(khz) / 1000.0;
}

nlohmann::ordered_json cliConflictJson(const Conflict &c, const std::vector<qint64> &f)
{
    // An index outside f becomes JSON null instead of reading out of bounds; a negative index is
    // one example.
    auto at = [&f](int i) { return i >= 0 && size_t(i) < f.size() ? cliKhzAsMHz(f[size_t(i)]) : nullptr; };
    nlohmann::ordered_json json;
    // A spacing conflict names the two frequencies that are too close. Every other kind names the
    // product, the transmitters that make it, and its formula.
    if (c.kind == Conflict::Kind::spacing) {
        json["kind"] = "spacing";
        json["frequencyMHz"] = at(c.frequency);
        json["otherMHz"] = at(c.other);
    } else {
        json["kind"] = productOrderKey(c.product.order).toStdString();
        json["frequencyMHz"] = at(c.frequency);
        json["productMHz"] = cliKhzAsMHz(c.product.frequencyKhz);
        nlohmann::ordered_json makers = nlohmann::ordered_json::array();
        for (int m : c.product.makers) {
            // Negative maker indices are left out of the list, not written as null.
            if (m >= 0) {
                makers.push_back(at(m));
            }
        }
        json["transmittersMHz"] = makers;
        json["formula"] = productFormula(c.product, f).toStdString();
    }
    json["distanceKHz"] = c.distanceKhz;
    json["limitKHz"] = c.limitKhz;
    return json;
}

QCoro::Task<QString> cliDiscoverBus(const CliContext &ctx, const CliLink &link, const CliInterrupt &interrupt)
{
    // The ports to try are restricted only for --port or --demo; otherwise the wireless system
    // keeps its own port list.
    if (!ctx.port.isEmpty() || ctx.demo) {
        ctx.wireless().setPortsToTry(cliPortsToTry(ctx));
    }
    // The connection's context object lives in this frame, so the timer's lambda and its captured
    // references end with the function. Polling is needed because the scan itself is awaited and
    // cannot check the link or the interrupt.
    QObject context;
    QTimer stopWatch;
    QObject::connect(&stopWatch, &QTimer::timeout, &context, [&ctx, &link, &interrupt] {
        if ((link.isLost() || interrupt.isRequested()) && ctx.wireless().isScanning()) {
            ctx.wireless().stopScanChannel();
        }
    });
    stopWatch.start(50);
    // The scan keeps its listeners for the rest of the process: they share the progress line.
    struct Seen {
        QString port;
        CliProgressLine line;
    };
    auto seen = std::make_shared<Seen>();
    // Found channels are ignored here; callers read them afterwards from the scan result, as
    // cliFoundFrequencies does.
    VokraWirelessSystem::ChannelListener onFound = [](const std::shared_ptr<VokraChannel> &) {};
    VokraWirelessSystem::ProgressListener onProgress = [seen](const VokraScanStatus &s) {
        if (!s.portName.isEmpty()) {
            seen->port = s.portName;
        }
        // A progress of 1.0 is not shown, so the line is cleared afterwards instead of being left
        // at 100 %.
        if (s.progress < 1.0) {
            seen->line.show(QStringLiteral("scanning %1 %2 %").arg(s.portName).arg(int(s.progress * 100), 3));
        }
    };
    co_await ctx.wireless().startScanChannel(std::move(onFound), std::move(onProgress));
    co_await sleepMs(1); // the last progress records come through the event loop
    stopWatch.stop();
    seen->line.clear();
    auto kept = ctx.wireless().keptConnection();
    // The kept connection's name is preferred, then the last port the progress reported, then an
    // empty string when no progress named a port.
    co_return kept ? kept->getName().value_or(seen->port) : seen->port;
}

QCoro::Task<void> cliEndDiscovery(const CliContext &ctx, const CliLink &link)
{
    // Remote control is switched off only while the port is still there and a receiver was kept;
    // the scan result is cleared in every case.
    if (!link.isLost() && ctx.wireless().keptConnection()) {
        co_await ctx.wireless().setAllRemoteControl(false);
    }
    ctx.wireless().clearScanResult();
}

std::vector<qint64> cliFoundFrequencies(const CliContext &ctx)
{
    std::vector<qint64> list;
    for (const std::shared_ptr<VokraChannel> &channel : ctx.wireless().getFoundChannelList()) {
        // Channels that report no frequency (0 or less) are skipped before khzFromMhz is applied.
        if (channel->frequency > 0) {
            list.push_back(khzFromMhz(channel->frequency));
        }
    }
    return list;
}

QCoro::Task<std::optional<CliBus>> cliOpenDiscoveredBus(const CliContext &ctx, CliChannelReport &out, int address,
                                                        const CliInterrupt &interrupt, int *exitCode)
{
    // The link is shared so the returned CliBus can keep it after this frame ends.
    auto link = std::make_shared<CliLink>(ctx.wireless());
    const QString port = co_await cliDiscoverBus(ctx, *link, interrupt);
    const std::shared_ptr<VokraConnectSerial> kept = ctx.wireless().keptConnection();
    const std::shared_ptr<VokraChannel> channel = ctx.wireless().getChannel(address);
    QString failure;
    // A lost port is checked first, because losing it can also leave no kept connection, and the
    // message should name the real cause. An interrupt is checked next, then a missing receiver,
    // then a missing channel.
    if (link->isLost()) {
        failure = link->message(port);
    } else if (interrupt.isRequested()) {
        failure = QStringLiteral("interrupted while looking for the channels on the bus");
    } else if (!kept) {
        failure = QStringLiteral("no receiver found");
    } else if (!channel) {
        failure =
            QStringLiteral("no channel answers at address %1 on %2").arg(ReceiverTexts::addressText(address), port);
    }
    if (!failure.isEmpty()) {
        // On failure the port is still reported whenever discovery got as far as naming one.
        if (!port.isEmpty()) {
            out.doc["port"] = port.toStdString();
        }
        if (link->isLost()) {
            out.doc["partial"] = true; // nothing measured: the port went during the scan
        }
        co_await cliEndDiscovery(ctx, *link);
        *exitCode = out.fail(failure);
        co_return std::nullopt;
    }
    // On success the discovery is left open for the caller, so cliEndDiscovery is not called here.
    CliBus bus;
    bus.connection = kept;
    bus.wireless = &ctx.wireless();
    bus.portName = port;
    bus.channel = channel;
    bus.link = link;
    out.doc["port"] = port.toStdString();
    out.doc["model"] = modelLabel(channel->model).toStdString();
    co_return bus;
}

bool cliInUseOption(const CliContext &ctx, bool *automatic, std::vector<qint64> *list, int *exitCode)
{
    const QString text = ctx.value(QStringLiteral("in-use")).trimmed();
    *automatic = !ctx.isSet(QStringLiteral("in-use")) || text == QLatin1String("auto");
    list->clear();
    if (*automatic) {
        return true;
    }
    QString bad;
    const std::optional<std::vector<qint64>> parsed = parseMhzList(text, &bad);
    // On a parse failure, bad holds the piece that could not be read, and that piece is quoted in
    // the usage error.
    if (!parsed) {
        *exitCode = ctx.usageError(
            QStringLiteral("--in-use: frequencies in MHz separated by commas, or auto; '%1' is not one").arg(bad));
        return false;
    }
    *list = *parsed;
    return true;
}

} // namespace airdeck
