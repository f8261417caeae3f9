// airdeck-cli set ADDR SETTING VALUE: change one setting of a channel and read it back.

#include "cli/cli_bus.h"
#include "cli/cli_command.h"
#include "utils/vokra_helper.h"

#include <QRegularExpression>

#include <cmath>

namespace {

struct Outcome {
    bool sent = false;
    bool confirmed = false; // the read-back shows the requested value
    QString readBack;       // what the receiver reports now ("" when there is no query for it)
};

std::optional<bool> parseOnOff(const QString &text)
{
    if (text == QLatin1String("on")) {
        return true;
    }
    if (text == QLatin1String("off")) {
        return false;
    }
    return std::nullopt;
}

QCoro::Task<int> runSet(CliContext &ctx)
{
    if (ctx.args.size() != 3) {
        co_return ctx.usageError(QStringLiteral("give ADDR SETTING VALUE, for example: set 03 frequency 606.125"));
    }
    const int address = cliParseAddress(ctx.args[0]);
    if (address == 0) {
        co_return ctx.usageError(QStringLiteral("'%1' is not an address 01..64").arg(ctx.args[0]));
    }
    const QString setting = ctx.args[1];
    const QString value = ctx.args[2];
    static const QStringList kSettings{QStringLiteral("frequency"), QStringLiteral("group-channel"),
                                       QStringLiteral("squelch"),   QStringLiteral("eq"),
                                       QStringLiteral("mute"),      QStringLiteral("encryption"),
                                       QStringLiteral("antenna"),   QStringLiteral("name")};
    if (!kSettings.contains(setting)) {
        co_return ctx.usageError(
            QStringLiteral("unknown setting '%1' (one of: %2)").arg(setting, kSettings.join(QStringLiteral(", "))));
    }

    // Checks that need no receiver come first: nothing is opened for a malformed call.
    double frequency = 0;
    int group = 0;
    int channelNumber = 0;
    int level = 0;
    bool flag = false;
    VokraAntenna antenna = VokraAntenna::phase;
    if (setting == QLatin1String("frequency")) {
        bool ok = false;
        frequency = value.toDouble(&ok);
        if (!ok || !std::isfinite(frequency)) {
            co_return ctx.usageError(QStringLiteral("frequency: '%1' is not a number of MHz").arg(value));
        }
        if (frequency < 470.0 || frequency > 952.0) {
            co_return ctx.usageError(
                QStringLiteral("frequency %1 MHz - not within reasonable range (470.0 ~ 952.0); nothing sent")
                    .arg(VokraHelper::mhzText(frequency)));
        }
    } else if (setting == QLatin1String("group-channel")) {
        static const QRegularExpression re(QStringLiteral("^(\\d{1,2})-(\\d{1,2})$"));
        const auto m = re.match(value);
        if (!m.hasMatch()) {
            co_return ctx.usageError(QStringLiteral("group-channel: give G-C, such as 3-12"));
        }
        group = m.captured(1).toInt();
        channelNumber = m.captured(2).toInt();
        if (group < 1 || group > 16) {
            co_return ctx.usageError(
                QStringLiteral("group %1 - not within reasonable range (1 ~ 16); nothing sent").arg(group));
        }
        if (channelNumber < 1 || channelNumber > 60) {
            co_return ctx.usageError(
                QStringLiteral("channel %1 - not within reasonable range (1 ~ 60); nothing sent").arg(channelNumber));
        }
    } else if (setting == QLatin1String("squelch") || setting == QLatin1String("eq")) {
        bool ok = false;
        level = value.toInt(&ok);
        if (!ok) {
            co_return ctx.usageError(QStringLiteral("%1: '%2' is not a whole number").arg(setting, value));
        }
        if (setting == QLatin1String("eq") && (level < 0 || level > 29)) {
            co_return ctx.usageError(
                QStringLiteral("EQ %1 - not within reasonable range (0 ~ 29); nothing sent").arg(level));
        }
        if (setting == QLatin1String("squelch") && level < 0) {
            co_return ctx.usageError(QStringLiteral("SQ %1 - not within reasonable range; nothing sent").arg(level));
        }
    } else if (setting == QLatin1String("mute") || setting == QLatin1String("encryption")) {
        const auto parsed = parseOnOff(value);
        if (!parsed) {
            co_return ctx.usageError(QStringLiteral("%1: give on or off").arg(setting));
        }
        flag = *parsed;
    } else if (setting == QLatin1String("antenna")) {
        if (value == QLatin1String("a")) {
            antenna = VokraAntenna::a;
        } else if (value == QLatin1String("b")) {
            antenna = VokraAntenna::b;
        } else if (value == QLatin1String("diversity")) {
            antenna = VokraAntenna::phase;
        } else {
            co_return ctx.usageError(QStringLiteral("antenna: give a, b or diversity"));
        }
    }

    QString error;
    std::optional<CliBus> opened = co_await cliOpenBus(ctx, address, &error);
    if (!opened) {
        if (ctx.json) {
            ctx.printJson(
                {{"address", VokraHelper::toStringAddress(address).toStdString()}, {"error", error.toStdString()}});
        }
        co_return ctx.failure(error);
    }
    CliBus bus = *opened;
    std::shared_ptr<VokraChannel> c = bus.channel;

    Outcome out;
    QString refusal;
    if (setting == QLatin1String("frequency")) {
        out.sent = co_await c->writeFrequencyReturnADC(frequency, 150);
        const bool read = co_await c->readFrequency();
        out.readBack = read ? VokraHelper::mhzText(c->frequency) + QStringLiteral(" MHz") : QString();
        out.confirmed = read && VokraHelper::toKHz(c->frequency) / 25 == VokraHelper::toKHz(frequency) / 25;
    } else if (setting == QLatin1String("group-channel")) {
        if (c->model == VokraModel::qav5 && channelNumber > 16) {
            refusal = QStringLiteral("channel %1 - a QAV-5 group has at most 16 channels").arg(channelNumber);
        } else {
            out.sent = co_await c->writeGroupAndChannel(group, channelNumber);
            const bool read = co_await c->readGroupAndChannel();
            const bool freq = co_await c->readFrequency();
            out.readBack =
                read ? QStringLiteral("%1-%2 (%3 MHz)")
                           .arg(VokraHelper::toStringAddress(c->group), VokraHelper::toStringAddress(c->channel),
                                freq ? VokraHelper::mhzText(c->frequency) : QStringLiteral("?"))
                     : QString();
            out.confirmed = read && c->group == group && c->channel == channelNumber;
        }
    } else if (setting == QLatin1String("squelch")) {
        const bool known = co_await c->readSquelch();
        const int max = known && c->maxSquelch > 0 ? c->maxSquelch : 5;
        if (level > max) {
            refusal = QStringLiteral("SQ %1 - not within reasonable range (0 ~ %2)").arg(level).arg(max);
        } else {
            out.sent = co_await c->writeSquelch(level);
            const bool read = co_await c->readSquelch();
            out.readBack = read ? QStringLiteral("%1 of %2").arg(c->squelch).arg(c->maxSquelch) : QString();
            out.confirmed = read && c->squelch == level;
        }
    } else if (setting == QLatin1String("eq")) {
        if (c->model != VokraModel::qav8) {
            refusal = QStringLiteral("write EQ - Not Support (%1)").arg(modelLabel(c->model));
        } else {
            out.sent = co_await c->writeEQ(level);
            const bool read = co_await c->readEQ();
            out.readBack = read ? QStringLiteral("%1 of %2").arg(c->eq).arg(c->maxEq) : QString();
            out.confirmed = read && c->eq == level;
        }
    } else if (setting == QLatin1String("mute")) {
        out.sent = co_await c->writeMute(flag);
        const bool read = co_await c->readFirmwareVersion();
        out.readBack = read ? (c->isMute ? QStringLiteral("on") : QStringLiteral("off")) : QString();
        out.confirmed = read && c->isMute == flag;
    } else if (setting == QLatin1String("encryption")) {
        if (c->model != VokraModel::qav8) {
            refusal = QStringLiteral("encryption exists on QAV-8 receivers only (%1)").arg(modelLabel(c->model));
        } else {
            out.sent = co_await c->writeEncryption(flag);
            const bool read = co_await c->readFirmwareVersion();
            out.readBack = read ? (c->isEncryption ? QStringLiteral("on") : QStringLiteral("off")) : QString();
            out.confirmed = read && c->isEncryption == flag;
        }
    } else if (setting == QLatin1String("antenna")) {
        out.sent = co_await c->writeAntenna(antenna);
        out.confirmed = out.sent; // the receivers have no query for the antenna selection
    } else if (setting == QLatin1String("name")) {
        out.sent = co_await c->writeName(value);
        if (out.sent) {
            const bool stored = co_await c->writeToEEPROM();
            Q_UNUSED(stored);
        }
        const bool read = co_await c->readName();
        out.readBack = read ? QStringLiteral("\"%1\"").arg(c->name) : QString();
        out.confirmed = read && c->name == value.left(6).trimmed();
    }
    bool stored = false;
    if (refusal.isEmpty() && out.sent && ctx.isSet(QStringLiteral("store")) && setting != QLatin1String("name")) {
        stored = co_await c->writeToEEPROM();
    }
    co_await cliCloseBus(bus);

    QString failure;
    if (!refusal.isEmpty()) {
        failure = refusal + QStringLiteral("; nothing sent");
    } else if (!out.sent) {
        failure = QStringLiteral("the receiver did not take the %1").arg(setting);
    } else if (!out.confirmed) {
        failure = out.readBack.isEmpty() ? QStringLiteral("no read-back from address %1").arg(c->address)
                                         : QStringLiteral("the receiver reports %1").arg(out.readBack);
    }
    if (ctx.json) {
        nlohmann::ordered_json doc;
        doc["port"] = bus.portName.toStdString();
        doc["address"] = c->address.toStdString();
        doc["setting"] = setting.toStdString();
        doc["value"] = value.toStdString();
        doc["sent"] = out.sent;
        doc["readBack"] = out.readBack.isEmpty() ? nlohmann::ordered_json(nullptr)
                                                 : nlohmann::ordered_json(out.readBack.toStdString());
        doc["confirmed"] = out.confirmed;
        doc["stored"] = stored || (setting == QLatin1String("name") && out.sent);
        if (!failure.isEmpty()) {
            doc["error"] = failure.toStdString();
        }
        ctx.printJson(doc);
    } else if (failure.isEmpty()) {
        ctx.printLine(QStringLiteral("%1 %2: %3 set%4")
                          .arg(c->address, setting, value,
                               out.readBack.isEmpty() ? QString() : QStringLiteral(", reads back ") + out.readBack));
        if (stored || (setting == QLatin1String("name") && out.sent)) {
            ctx.printLine(QStringLiteral("settings stored in the receiver's memory"));
        }
    }
    if (!failure.isEmpty()) {
        co_return ctx.failure(failure);
    }
    co_return kCliOk;
}

const CliRegistration registerSet{{
    .name = QStringLiteral("set"),
    .arguments = QStringLiteral("ADDR SETTING VALUE"),
    .summary = QStringLiteral("Change one setting of a channel and read it back."),
    .description = QStringLiteral("SETTING VALUE is one of: frequency MHz | group-channel G-C | squelch 0..max |\n"
                                  "eq 0..29 | mute on|off | encryption on|off | antenna a|b|diversity | name TEXT.\n"
                                  "Values the receiver would refuse are refused and nothing is sent. A name is cut to\n"
                                  "6 characters on the wire and stored in the receiver's memory, as the console's\n"
                                  "rename does; --store stores the other settings too."),
    .options = {QCommandLineOption(QStringLiteral("store"),
                                   QStringLiteral("Store the settings in the receiver's memory afterwards."))},
    .run = runSet,
}};

} // namespace
