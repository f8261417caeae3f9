#pragma once

// The command-line tool's changes to receivers, written to the console's event log.

#include <nlohmann/json.hpp>

#include <QString>

namespace airdeck {

class CliContext;
class VokraChannel;

// The value of one of `set`'s settings as the channel object knows it now, as the event log
// writes it (MHz, "GG-CC", a bool, a level, a name); null when it is not known.
nlohmann::json cliSettingValue(const VokraChannel &channel, const QString &setting);

// The event log's kind of a setting: "frequency", "groupChannel", "mute", "squelch", "eq",
// "encryption", "antenna", "name".
QString cliEventKind(const QString &setting);

// Appends a change the running command made to the event log of the data folder, by
// "airdeck-cli COMMAND". A log that cannot be written is a note on stderr, never a failure of
// the command (the receiver did change).
void cliLogChange(const CliContext &ctx, const VokraChannel &channel, const QString &setting, nlohmann::json oldValue,
                  nlohmann::json newValue);

} // namespace airdeck
