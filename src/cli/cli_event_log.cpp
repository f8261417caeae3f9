/*
 * Reads one setting of a channel as JSON in the event log's form and appends the command-line
 * tool's changes to the event log. cliSettingValue picks the setting by name, cliEventKind maps
 * the name to the log's kind, and cliLogChange builds an EventRecord from both values and appends
 * it to the log in the default folder. A failed append becomes a note on stderr.
 */
#include "cli/cli_event_log.h"

#include "cli/cli_command.h"
#include "protocol/receiver_texts.h"
#include "protocol/vokra_channel.h"
#include "state/event_log.h"

#include <cstdio>

namespace airdeck {

// Any setting name not handled below yields JSON null.
nlohmann::json cliSettingValue(const VokraChannel &c, const QString &setting)
{
    if (setting == QLatin1String("frequency")) {
        // The value goes through toKHz before dividing, so a channel that toKHz reports as 470125
        // becomes 470.125 MHz.
        return c.frequency > 0 ? nlohmann::json(double(ReceiverTexts::toKHz(c.frequency)) / 1000.0) : nlohmann::json();
    }
    if (setting == QLatin1String("group-channel")) {
        // Both numbers are padded to two digits, so group 3, channel 7 becomes "03-07"; a group of
        // 0 or less gives null.
        return c.group > 0 ? nlohmann::json(QStringLiteral("%1-%2")
                                                .arg(c.group, 2, 10, QLatin1Char('0'))
                                                .arg(c.channel, 2, 10, QLatin1Char('0'))
                                                .toStdString())
                           : nlohmann::json();
    }
    if (setting == QLatin1String("mute")) {
        return c.isMute;
    }
    if (setting == QLatin1String("encryption")) {
        return c.isEncryption;
    }
    if (setting == QLatin1String("squelch")) {
        // Squelch and eq are reported only when the model's maximum is above 0; otherwise they are
        // null.
        return c.maxSquelch > 0 ? nlohmann::json(c.squelch) : nlohmann::json();
    }
    if (setting == QLatin1String("eq")) {
        return c.maxEq > 0 ? nlohmann::json(c.eq) : nlohmann::json();
    }
    if (setting == QLatin1String("name")) {
        return c.name.isEmpty() ? nlohmann::json() : nlohmann::json(c.name.toStdString());
    }
    return {};
}

QString cliEventKind(const QString &setting)
{
    // Only "group-channel" is renamed; every other name is already the log's kind.
    return setting == QLatin1String("group-channel") ? QStringLiteral("groupChannel") : setting;
}

void cliLogChange(const CliContext &ctx, const VokraChannel &channel, const QString &setting, nlohmann::json oldValue,
                  nlohmann::json newValue)
{
    EventRecord record;
    record.address = channel.intAddress();
    record.channel = channel.name;
    record.kind = cliEventKind(setting);
    record.oldValue = std::move(oldValue);
    record.newValue = std::move(newValue);
    record.by = QStringLiteral("airdeck-cli ") + (ctx.command ? ctx.command->name : QString());
    // A new EventLog is opened for each change, so each record is appended separately.
    EventLog log(EventLog::defaultFolder());
    if (!log.append(record)) {
        fprintf(stderr, "airdeck-cli: note: the event log was not written: %s\n",
                qPrintable(cliSafeMessage(log.lastError())));
    }
}

} // namespace airdeck
