// airdeck-cli info ADDR: every query of one channel, decoded.

#include "cli/cli_analysis_support.h"
#include "cli/cli_bus.h"
#include "cli/cli_command.h"
#include "protocol/receiver_texts.h"

namespace airdeck {

namespace {

// Shows a flag as "on" or "off" in the text output.
QString onOff(bool value)
{
    return value ? QStringLiteral("on") : QStringLiteral("off");
}

QCoro::Task<int> runInfo(CliContext &ctx)
{
    int exitCode = kCliUsage;
    const std::optional<int> addressArg = cliAddressArgument(ctx, &exitCode);
    if (!addressArg) {
        co_return exitCode;
    }
    const int address = *addressArg;
    CliChannelReport out(ctx, address);
    CliBus bus;
    std::shared_ptr<VokraChannel> c;
    // Each flag records whether its read got a reply. A false flag makes the value print as "(no
    // reply)" or null.
    bool name = false;
    bool squelch = false;
    bool eq = false;
    bool range = false;
    const bool opened = co_await out.withChannel(&bus, &exitCode, [&](CliBus &open) -> QCoro::Task<void> {
        c = open.channel;

        // Discovery already read model, firmware, group/channel, frequency and the group count.
        name = co_await c->readName();
        squelch = co_await c->readSquelch();
        // EQ is read only from QAV-8 receivers, and the output shows it only for them.
        if (c->model == VokraModel::qav8) {
            eq = co_await c->readEQ();
        }
        co_await c->guaranteedGetFrequencyRange();
        // The range counts as known only when both ends are above zero.
        range = c->startFrequency > 0 && c->endFrequency > 0;
        // The count is read only for a valid group (1 or more) and not on QAV-5. The returned
        // count is not used here.
        if (c->group >= 1 && c->model != VokraModel::qav5) {
            // The count of the current group needs no switching.
            const int count = co_await c->getMaxChannel(c->group, false);
            Q_UNUSED(count);
        }
    });
    if (!opened) {
        co_return exitCode;
    }
    // A port lost during the reads ends the command with the link message instead of printing
    // values that were never read.
    if (bus.linkLost()) {
        co_return out.fail(bus.linkMessage());
    }

    QStringList counts;
    nlohmann::ordered_json countsJson = nlohmann::ordered_json::object();
    // Groups are numbered from 1 while maxChannels is indexed from 0, and groups with a count of 0
    // are left out. For example, maxChannels[2] == 12 gives an entry for group 3 with 12.
    for (int g = 1; g <= c->maxChannels.size(); ++g) {
        const int n = c->maxChannels[g - 1];
        if (n > 0) {
            counts << QStringLiteral("%1:%2").arg(ReceiverTexts::addressText(g)).arg(n);
            countsJson[ReceiverTexts::addressText(g).toStdString()] = n;
        }
    }
    // A receiver on a user-defined frequency has no group-channel to show.
    const QString groupChannel =
        c->isUserDefinedFrequency
            ? QStringLiteral("- (user frequency)")
            : QStringLiteral("%1-%2").arg(ReceiverTexts::addressText(c->group), ReceiverTexts::addressText(c->channel));
    if (ctx.json) {
        nlohmann::ordered_json doc;
        doc["port"] = bus.portName.toStdString();
        doc["address"] = c->address.toStdString();
        doc["model"] = modelLabel(c->model).toStdString();
        doc["calibration"] = {
            {"vtaMin", c->vtaMin}, {"vtaMax", c->vtaMax}, {"vtbMin", c->vtbMin}, {"vtbMax", c->vtbMax}};
        doc["firmware"] = c->firmwareVer.toStdString();
        doc["mute"] = c->isMute;
        doc["userFrequency"] = c->isUserDefinedFrequency;
        // Encryption and lock are reported only for QAV-8, both in JSON and in the flags line.
        if (c->model == VokraModel::qav8) {
            doc["encryption"] = c->isEncryption;
            doc["locked"] = c->isLocked;
        }
        // The name is null when the receiver did not answer, which keeps it apart from an empty
        // name.
        doc["name"] = name ? nlohmann::ordered_json(c->name.toStdString()) : nlohmann::ordered_json(nullptr);
        doc["group"] = c->group;
        doc["channel"] = c->channel;
        doc["frequencyMHz"] = cliMHz(c->frequency);
        doc["squelch"] = squelch ? nlohmann::ordered_json({{"level", c->squelch}, {"max", c->maxSquelch}})
                                 : nlohmann::ordered_json(nullptr);
        if (c->model == VokraModel::qav8) {
            doc["eq"] =
                eq ? nlohmann::ordered_json({{"level", c->eq}, {"max", c->maxEq}}) : nlohmann::ordered_json(nullptr);
        }
        doc["rangeMHz"] = range ? nlohmann::ordered_json::array({cliMHz(c->startFrequency), cliMHz(c->endFrequency)})
                                : nlohmann::ordered_json(nullptr);
        doc["groups"] = c->maxGroup;
        doc["channelCounts"] = countsJson;
        ctx.printJson(doc);
    } else {
        // Labels are padded to 15 characters, so the values line up in one column.
        auto line = [&ctx](const QString &label, const QString &value) {
            ctx.printLine(label.leftJustified(15) + value);
        };
        line(QStringLiteral("port"), bus.portName);
        line(QStringLiteral("address"), c->address);
        line(QStringLiteral("model"), modelLabel(c->model));
        line(QStringLiteral("calibration"),
             QStringLiteral("A %1..%2, B %3..%4").arg(c->vtaMin).arg(c->vtaMax).arg(c->vtbMin).arg(c->vtbMax));
        line(QStringLiteral("firmware"), c->firmwareVer);
        QString flags =
            QStringLiteral("mute %1, user frequency %2").arg(onOff(c->isMute), onOff(c->isUserDefinedFrequency));
        if (c->model == VokraModel::qav8) {
            flags += QStringLiteral(", encryption %1, locked %2").arg(onOff(c->isEncryption), onOff(c->isLocked));
        }
        line(QStringLiteral("flags"), flags);
        line(QStringLiteral("name"),
             name ? QStringLiteral("\"%1\"").arg(cliPrintable(c->name)) : QStringLiteral("(no reply)"));
        line(QStringLiteral("group-channel"), groupChannel);
        line(QStringLiteral("frequency"), ReceiverTexts::mhzText(c->frequency) + QStringLiteral(" MHz"));
        line(QStringLiteral("squelch"),
             squelch ? QStringLiteral("%1 of %2").arg(c->squelch).arg(c->maxSquelch) : QStringLiteral("(no reply)"));
        if (c->model == VokraModel::qav8) {
            line(QStringLiteral("eq"),
                 eq ? QStringLiteral("%1 of %2").arg(c->eq).arg(c->maxEq) : QStringLiteral("(no reply)"));
        }
        line(QStringLiteral("range"),
             range ? QStringLiteral("%1 ~ %2 MHz")
                         .arg(ReceiverTexts::mhzText(c->startFrequency), ReceiverTexts::mhzText(c->endFrequency))
                   : QStringLiteral("(no reply)"));
        line(QStringLiteral("groups"), QString::number(c->maxGroup));
        line(QStringLiteral("channel counts"),
             counts.isEmpty() ? QStringLiteral("(none known)") : counts.join(QLatin1Char(' ')));
    }
    co_return kCliOk;
}

// info takes just the address; it has no options of its own.
const CliRegistration registerInfo{{
    .name = QStringLiteral("info"),
    .arguments = QStringLiteral("ADDR"),
    .summary = QStringLiteral("Read everything one channel reports."),
    .description = QStringLiteral("Model and calibration, firmware and status flags, name, group-channel, frequency,\n"
                                  "squelch, EQ (QAV-8), tuning range, group count and the channel counts known."),
    .examples = {QStringLiteral("airdeck-cli --demo info 05"), QStringLiteral("airdeck-cli --port COM3 --json info 1")},
    .options = {},
    .run = runInfo,
}};

} // namespace

} // namespace airdeck
