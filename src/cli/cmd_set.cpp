// airdeck-cli set ADDR SETTING VALUE: change one setting of a channel and read it back.

#include "cli/cli_analysis_support.h"
#include "cli/cli_bus.h"
#include "cli/cli_command.h"
#include "cli/cli_event_log.h"
#include "protocol/receiver_texts.h"

#include <QRegularExpression>

#include <cmath>

namespace airdeck {

namespace {

// What happened to the one write: whether it was sent and confirmed, and what was read back.
struct Outcome {
    // The receiver took the write command.
    bool sent = false;
    bool confirmed = false;           // the read-back shows the requested value
    QString readBack;                 // what the receiver reports now, for people ("" when unknown)
    nlohmann::ordered_json readValue; // the same for scripts (null when unknown)
};

// Only the exact lowercase words are accepted, e.g. "On" or "1" give nullopt and runSet turns that
// into a usage error.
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

// Why the receiver cannot take a name; empty when it can. Names travel as single bytes and are
// read back between "$" and a carriage return.
QString nameRefusal(const QString &name)
{
    // A name of only spaces counts as empty.
    if (name.trimmed().isEmpty()) {
        return QStringLiteral("name: give a name of 1 to 6 characters");
    }
    // Counts QString characters, and the message echoes at most kCliMaxEchoed of them.
    if (name.size() > 6) {
        return QStringLiteral("name: at most 6 characters, '%1' has %2")
            .arg(cliEscaped(name.left(kCliMaxEchoed)))
            .arg(name.size());
    }
    // The first character that breaks a rule decides the message.
    for (QChar c : name) {
        // Codes below 0x20 and DEL (0x7F) are refused.
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) {
            return QStringLiteral("name: control characters cannot be stored (%1)")
                .arg(cliEscaped(name.left(kCliMaxEchoed)));
        }
        // Any character above 0x7F is refused and shown in printable form.
        if (c.unicode() > 0x7F) {
            return QStringLiteral("name: the receiver takes ASCII letters, digits and signs only, not '%1'")
                .arg(cliPrintable(QString(c)));
        }
        if (c == QLatin1Char('$')) {
            return QStringLiteral("name: '$' cannot be stored (it starts every reply of the receiver)");
        }
    }
    return {};
}

// The 25 kHz raster point nearest to a frequency, in kHz.
qint64 rasterKHz(double mhz)
{
    // Divides into 25 kHz steps and rounds to the nearest one, e.g. 606.13 MHz gives 606130 / 25 =
    // 24245.2, rounded to 24245, times 25 = 606125 kHz.
    return std::llround(mhz * 1000.0 / 25.0) * 25;
}

// Checks the arguments without the receiver first. It then opens the channel, checks the value
// against the receiver's own limits, writes, reads back and reports. A refused value returns the
// usage code with nothing sent. A write that is not taken or not confirmed returns failure.
QCoro::Task<int> runSet(CliContext &ctx)
{
    // Exactly three arguments; the setting-specific checks below rely on value being present.
    if (ctx.args.size() != 3) {
        co_return ctx.usageError(QStringLiteral("give ADDR SETTING VALUE, for example: set 03 frequency 606.125"));
    }
    const int address = cliParseAddress(ctx.args[0]);
    if (address == 0) {
        co_return ctx.usageError(
            QStringLiteral("'%1' is not an address 01..64").arg(cliEscaped(ctx.args[0].left(kCliMaxEchoed))));
    }
    const QString setting = ctx.args[1];
    const QString value = ctx.args[2];
    // Also the list shown in the error message for an unknown setting.
    static const QStringList kSettings{QStringLiteral("frequency"), QStringLiteral("group-channel"),
                                       QStringLiteral("squelch"),   QStringLiteral("eq"),
                                       QStringLiteral("mute"),      QStringLiteral("encryption"),
                                       QStringLiteral("antenna"),   QStringLiteral("name")};
    if (!kSettings.contains(setting)) {
        co_return ctx.usageError(QStringLiteral("unknown setting '%1' (one of: %2)")
                                     .arg(cliQuoted(setting), kSettings.join(QStringLiteral(", "))));
    }

    // Checks that need no receiver come first: nothing is opened for a malformed call.
    double frequency = 0;
    int group = 0;
    int channelNumber = 0;
    int level = 0;
    bool flag = false;
    // Read only for the antenna setting; the default is never sent otherwise.
    VokraAntenna antenna = VokraAntenna::phase;
    QString note; // said along with the result (a rounded frequency, a cut name)
    if (setting == QLatin1String("frequency")) {
        bool ok = false;
        const double asked = value.toDouble(&ok);
        // Refuses text that is not a number, and also infinities and NaN.
        if (!ok || !std::isfinite(asked)) {
            co_return ctx.usageError(QStringLiteral("frequency: '%1' is not a number of MHz").arg(cliQuoted(value)));
        }
        if (asked < 470.0 || asked > 952.0) {
            // A number too large to format sensibly, e.g. 1e300, is echoed as typed rather than as
            // MHz.
            co_return ctx.usageError(
                QStringLiteral("frequency %1 MHz - not within reasonable range (470.0 ~ 952.0); nothing sent")
                    .arg(std::abs(asked) < 1e6 ? ReceiverTexts::mhzText(asked) : cliQuoted(value)));
        }
        // Everything after this, including the range check against the receiver, uses the raster
        // value, not the number typed.
        frequency = double(rasterKHz(asked)) / 1000.0;
        // The note is made only when rounding changed the value at 1 kHz: 606.13 (606130 vs
        // 606125) gets one, 606.125 does not.
        if (std::llround(asked * 1000.0) != rasterKHz(asked)) {
            note = QStringLiteral("%1 MHz rounded to %2 MHz on the 25 kHz raster")
                       .arg(QString::number(asked, 'f', 4), ReceiverTexts::mhzText(frequency));
        }
    } else if (setting == QLatin1String("group-channel")) {
        // One or two digits on each side, e.g. "3-12" gives group 3, channel 12; "003-1" and "3 -
        // 12" do not match.
        static const QRegularExpression re(QStringLiteral("^(\\d{1,2})-(\\d{1,2})$"));
        const auto m = re.match(value);
        if (!m.hasMatch()) {
            co_return ctx.usageError(QStringLiteral("group-channel: give G-C, such as 3-12"));
        }
        group = m.captured(1).toInt();
        channelNumber = m.captured(2).toInt();
        // These bounds hold for every model; the limits of the receiver itself are checked once it
        // is open.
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
        // Only negative values are refused here; the upper bound is the receiver's maximum, read
        // later.
        level = value.toInt(&ok);
        if (!ok) {
            co_return ctx.usageError(QStringLiteral("%1: '%2' is not a whole number").arg(setting, cliQuoted(value)));
        }
        if (level < 0) {
            co_return ctx.usageError(
                QStringLiteral("%1 %2 - below 0; nothing sent")
                    .arg(setting == QLatin1String("eq") ? QStringLiteral("EQ") : QStringLiteral("SQ"))
                    .arg(level));
        }
    } else if (setting == QLatin1String("mute") || setting == QLatin1String("encryption")) {
        const auto parsed = parseOnOff(value);
        if (!parsed) {
            co_return ctx.usageError(QStringLiteral("%1: give on or off").arg(setting));
        }
        flag = *parsed;
    } else if (setting == QLatin1String("antenna")) {
        // "diversity" is sent as VokraAntenna::phase; any other word, including "A", is refused.
        if (value == QLatin1String("a")) {
            antenna = VokraAntenna::a;
        } else if (value == QLatin1String("b")) {
            antenna = VokraAntenna::b;
        } else if (value == QLatin1String("diversity")) {
            antenna = VokraAntenna::phase;
        } else {
            co_return ctx.usageError(QStringLiteral("antenna: give a, b or diversity"));
        }
    } else if (setting == QLatin1String("name")) {
        const QString refusal = nameRefusal(value);
        if (!refusal.isEmpty()) {
            co_return ctx.usageError(refusal + QStringLiteral("; nothing sent"));
        }
    }

    // Opens the channel at the address and fills report.doc with its address, port and model.
    CliChannelReport report(ctx, address);
    // Set by withChannel when it cannot open the channel.
    int exitCode = kCliFailure;
    CliBus bus;
    std::shared_ptr<VokraChannel> c;
    QString refusal;
    bool nothingSent = false; // refused by the receiver's limits, or the link lost before a write
    Outcome out;
    bool stored = false;
    nlohmann::json before;
    // The lambda runs only with the channel open and writes its results into the locals above by
    // reference; opened false means nothing ran and exitCode holds the reason.
    const bool opened = co_await report.withChannel(&bus, &exitCode, [&](CliBus &open) -> QCoro::Task<void> {
        c = open.channel;
        // The value before anything below reads or switches it (a group's channel count is read
        // by switching to it), for the event log.
        before = cliSettingValue(*c, setting);

        // The receiver's own limits, read from it before anything is written.
        if (setting == QLatin1String("frequency")) {
            // A tuning range with either end at zero or below counts as not reported, and the
            // write is refused.
            co_await c->guaranteedGetFrequencyRange();
            if (c->startFrequency <= 0 || c->endFrequency <= 0) {
                refusal = QStringLiteral("address %1 did not report its tuning range").arg(c->address);
            } else if (frequency < c->startFrequency || frequency > c->endFrequency) {
                refusal = QStringLiteral("frequency %1 MHz - outside the tuning range of %2 (%3 ~ %4 MHz)")
                              .arg(ReceiverTexts::mhzText(frequency), c->address,
                                   ReceiverTexts::mhzText(c->startFrequency), ReceiverTexts::mhzText(c->endFrequency));
            }
        } else if (setting == QLatin1String("group-channel")) {
            // The largest channel number a group of this model can have: 16 on QAV-5, 60 on the
            // others.
            const int maxChannel = c->model == VokraModel::qav5 ? 16 : 60;
            // The channel count of a group is known without switching the receiver only for the
            // group it is on (and, on QAV-5, for every group).
            int count = group >= 1 && group <= c->maxChannels.size() ? c->maxChannels[group - 1] : 0;
            // The receiver is asked only when it is already on that group, so checking does not
            // switch it.
            if (count == 0 && c->group == group && c->model != VokraModel::qav5) {
                count = co_await c->getMaxChannel(group, false);
            }
            // Checked in order: the group beyond the receiver's group count (skipped while
            // maxGroup is 0), the channel beyond the group's known count, then the channel beyond
            // the model's maximum. E.g. QAV-5, group 3, channel 20 with no count known: the last
            // check refuses it, since 20 > 16.
            if (c->maxGroup > 0 && group > c->maxGroup) {
                refusal = QStringLiteral("group %1 - %2 has groups 1 ~ %3").arg(group).arg(c->address).arg(c->maxGroup);
            } else if (count > 0 && channelNumber > count) {
                refusal = QStringLiteral("channel %1 - group %2 of %3 has channels 1 ~ %4")
                              .arg(channelNumber)
                              .arg(group)
                              .arg(c->address)
                              .arg(count);
            } else if (channelNumber > maxChannel) {
                refusal = QStringLiteral("channel %1 - a %2 group has at most %3 channels")
                              .arg(channelNumber)
                              .arg(modelLabel(c->model))
                              .arg(maxChannel);
            }
        } else if (setting == QLatin1String("squelch")) {
            // Read for the maximum; a squelch not read, or a maximum of 0, is refused as unknown.
            const bool known = co_await c->readSquelch();
            if (!known || c->maxSquelch <= 0) {
                refusal = QStringLiteral("address %1 did not report its squelch scale").arg(c->address);
            } else if (level > c->maxSquelch) {
                refusal = QStringLiteral("SQ %1 - above the squelch maximum %2 of %3")
                              .arg(level)
                              .arg(c->maxSquelch)
                              .arg(c->address);
            }
        } else if (setting == QLatin1String("eq")) {
            // Only QAV-8 has EQ; other models are refused before anything is read.
            if (c->model != VokraModel::qav8) {
                refusal = QStringLiteral("write EQ - Not Support (%1 has no EQ)").arg(modelLabel(c->model));
            } else {
                const bool known = co_await c->readEQ();
                if (!known || c->maxEq <= 0) {
                    refusal = QStringLiteral("address %1 did not report its EQ scale").arg(c->address);
                } else if (level > c->maxEq) {
                    refusal = QStringLiteral("EQ %1 - above the EQ maximum %2 of %3")
                                  .arg(level)
                                  .arg(c->maxEq)
                                  .arg(c->address);
                }
            }
        } else if (setting == QLatin1String("encryption") && c->model != VokraModel::qav8) {
            // Mute, antenna and name have no receiver-side check before the write.
            refusal = QStringLiteral("encryption exists on QAV-8 receivers only (%1)").arg(modelLabel(c->model));
        }
        // A refusal or a lost link returns before any write, so the receiver keeps its old value.
        if (!refusal.isEmpty() || open.linkLost()) {
            nothingSent = true;
            co_return;
        }

        if (setting == QLatin1String("frequency")) {
            // Confirmed only by the read-back, compared in whole kHz so floating-point noise below
            // 1 kHz is not a mismatch.
            out.sent = co_await c->writeFrequencyReturnADC(frequency, 150);
            const bool read = co_await c->readFrequency();
            out.readBack = read ? ReceiverTexts::mhzText(c->frequency) + QStringLiteral(" MHz") : QString();
            out.readValue = read ? cliMHz(c->frequency) : nlohmann::ordered_json();
            out.confirmed = read && std::llround(c->frequency * 1000) == std::llround(frequency * 1000);
        } else if (setting == QLatin1String("group-channel")) {
            out.sent = co_await c->writeGroupAndChannel(group, channelNumber);
            const bool read = co_await c->readGroupAndChannel();
            // Read only to show the frequency next to the group and channel; if it fails, "?" is
            // shown, and confirmation depends on group and channel alone.
            const bool freq = co_await c->readFrequency();
            const QString gc = QStringLiteral("%1-%2").arg(ReceiverTexts::addressText(c->group),
                                                           ReceiverTexts::addressText(c->channel));
            out.readBack = read ? QStringLiteral("%1 (%2 MHz)")
                                      .arg(gc, freq ? ReceiverTexts::mhzText(c->frequency) : QStringLiteral("?"))
                                : QString();
            out.readValue = read ? nlohmann::ordered_json(gc.toStdString()) : nlohmann::ordered_json();
            out.confirmed = read && c->group == group && c->channel == channelNumber;
        } else if (setting == QLatin1String("squelch")) {
            out.sent = co_await c->writeSquelch(level);
            const bool read = co_await c->readSquelch();
            out.readBack = read ? QStringLiteral("%1 of %2").arg(c->squelch).arg(c->maxSquelch) : QString();
            out.readValue = read ? nlohmann::ordered_json(c->squelch) : nlohmann::ordered_json();
            out.confirmed = read && c->squelch == level;
        } else if (setting == QLatin1String("eq")) {
            out.sent = co_await c->writeEQ(level);
            const bool read = co_await c->readEQ();
            out.readBack = read ? QStringLiteral("%1 of %2").arg(c->eq).arg(c->maxEq) : QString();
            out.readValue = read ? nlohmann::ordered_json(c->eq) : nlohmann::ordered_json();
            out.confirmed = read && c->eq == level;
        } else if (setting == QLatin1String("mute")) {
            out.sent = co_await c->writeMute(flag);
            // The mute state is read back through readFirmwareVersion, which refreshes isMute
            // here.
            const bool read = co_await c->readFirmwareVersion();
            out.readBack = read ? (c->isMute ? QStringLiteral("on") : QStringLiteral("off")) : QString();
            out.readValue = read ? nlohmann::ordered_json(c->isMute) : nlohmann::ordered_json();
            out.confirmed = read && c->isMute == flag;
        } else if (setting == QLatin1String("encryption")) {
            out.sent = co_await c->writeEncryption(flag);
            // The encryption state is read back the same way, through readFirmwareVersion.
            const bool read = co_await c->readFirmwareVersion();
            out.readBack = read ? (c->isEncryption ? QStringLiteral("on") : QStringLiteral("off")) : QString();
            out.readValue = read ? nlohmann::ordered_json(c->isEncryption) : nlohmann::ordered_json();
            out.confirmed = read && c->isEncryption == flag;
        } else if (setting == QLatin1String("antenna")) {
            out.sent = co_await c->writeAntenna(antenna);
            out.confirmed = out.sent; // the receivers have no query for the antenna selection
        } else if (setting == QLatin1String("name")) {
            // A taken name is always written to the receiver's memory; the result of that store is
            // not checked.
            out.sent = co_await c->writeName(value);
            if (out.sent) {
                const bool stored = co_await c->writeToEEPROM();
                Q_UNUSED(stored);
            }
            const bool read = co_await c->readName();
            out.readBack = read ? QStringLiteral("\"%1\"").arg(cliPrintable(c->name)) : QString();
            out.readValue = read ? nlohmann::ordered_json(c->name.toStdString()) : nlohmann::ordered_json();
            // Compared after trimming, so a name given as " VOX" is confirmed by a read-back of
            // "VOX".
            out.confirmed = read && c->name == value.left(6).trimmed();
        }
        // Logged only when the write was taken. The antenna's new value is the text typed, since
        // it cannot be read; the others come from the channel state after the read-back.
        if (out.sent) {
            cliLogChange(ctx, *c, setting, before,
                         setting == QLatin1String("antenna") ? nlohmann::json(value.toStdString())
                                                             : cliSettingValue(*c, setting));
        }
        // --store applies to the other settings after a taken write; a name has already been
        // stored above.
        if (out.sent && ctx.isSet(QStringLiteral("store")) && setting != QLatin1String("name")) {
            stored = co_await c->writeToEEPROM();
        }
    });
    if (!opened) {
        co_return exitCode;
    }
    // Two cases: a lost link is a failure of the link, while a refused value is reported as a
    // usage error.
    if (nothingSent) {
        if (bus.linkLost()) {
            co_return report.fail(bus.linkMessage());
        }
        // A value the receiver cannot take is the caller's mistake, as the checks above.
        co_return ctx.usageError(refusal + QStringLiteral("; nothing sent"));
    }

    // The first matching case decides: lost link, then write not taken, then no confirming
    // read-back; an empty failure means success.
    QString failure;
    if (bus.linkLost()) {
        failure = bus.linkMessage();
    } else if (!out.sent) {
        failure = QStringLiteral("the receiver did not take the %1").arg(setting);
    } else if (!out.confirmed) {
        // Tells apart a read-back that failed from one that shows a different value.
        failure = out.readBack.isEmpty() ? QStringLiteral("no read-back from address %1").arg(c->address)
                                         : QStringLiteral("the receiver reports %1").arg(out.readBack);
    }
    if (ctx.json) {
        nlohmann::ordered_json &doc = report.doc; // address, port, model
        doc["setting"] = setting.toStdString();
        doc["value"] = value.toStdString();
        if (setting == QLatin1String("frequency")) {
            doc["frequencyMHz"] = cliMHz(frequency);
            // True only when rounding to the raster changed the typed frequency.
            doc["rounded"] = !note.isEmpty();
        }
        doc["sent"] = out.sent;
        doc["readBack"] = out.readValue;
        doc["confirmed"] = out.confirmed;
        // A name counts as stored whenever it was sent, since its store result was not kept.
        doc["stored"] = stored || (setting == QLatin1String("name") && out.sent);
        if (!failure.isEmpty()) {
            doc["error"] = failure.toStdString();
        }
        ctx.printJson(doc);
    } else {
        // The rounding note is printed even when the write then fails.
        if (!note.isEmpty()) {
            ctx.printLine(QStringLiteral("%1 %2: %3").arg(c->address, setting, note));
        }
        if (failure.isEmpty()) {
            // Printed only on success: the value set, plus the read-back when there is one.
            ctx.printLine(
                QStringLiteral("%1 %2: %3 set%4")
                    .arg(c->address, setting,
                         setting == QLatin1String("frequency") ? ReceiverTexts::mhzText(frequency)
                         : setting == QLatin1String("name")    ? QStringLiteral("\"%1\"").arg(value)
                                                               : value,
                         out.readBack.isEmpty() ? QString() : QStringLiteral(", reads back ") + out.readBack));
            if (stored || (setting == QLatin1String("name") && out.sent)) {
                ctx.printLine(QStringLiteral("settings stored in the receiver's memory"));
            }
        }
    }
    // The JSON document or text lines have been printed first; the failure code follows.
    if (!failure.isEmpty()) {
        co_return ctx.failure(failure);
    }
    co_return kCliOk;
}

// Registers the command under "set"; --store is read in runSet.
const CliRegistration registerSet{{
    .name = QStringLiteral("set"),
    .arguments = QStringLiteral("ADDR SETTING VALUE"),
    .summary = QStringLiteral("Change one setting of a channel and read it back."),
    .description =
        QStringLiteral("SETTING VALUE is one of: frequency MHz | group-channel G-C | squelch 0..max |\n"
                       "eq 0..max | mute on|off | encryption on|off | antenna a|b|diversity | name TEXT.\n"
                       "Values are checked against the receiver's own limits, read from it first (tuning\n"
                       "range, squelch and EQ maximum, groups); a refused value names the limit, nothing is\n"
                       "sent and the exit status is 2. A frequency goes on the nearest 25 kHz raster point\n"
                       "(said when it was rounded). A name is 1 to 6 ASCII characters (no control characters,\n"
                       "no '$') and is stored in the receiver's memory, as the console's rename does;\n"
                       "--store stores the other settings too."),
    .examples = {QStringLiteral("airdeck-cli --demo set 05 frequency 500.125"),
                 QStringLiteral("airdeck-cli --demo set 07 group-channel 3-12 --store"),
                 QStringLiteral("airdeck-cli --demo set 02 name VOX")},
    .options = {QCommandLineOption(QStringLiteral("store"),
                                   QStringLiteral("Store the settings in the receiver's memory afterwards."))},
    .run = runSet,
}};

} // namespace

} // namespace airdeck
