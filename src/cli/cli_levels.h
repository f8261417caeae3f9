#pragma once

// The level record that `levels` and `watch` share: one channel's audio and battery bars, RF bars
// and dBµV per antenna, the antenna in use and mute, as JSON and as table cells.

#include "cli/cli_command.h"
#include "protocol/vokra_channel.h"

#include <optional>

namespace airdeck {

class ChannelState;

struct CliLevels {
    QString address;      // two digits
    bool offline = false; // no reply to this poll (levels) or offline (watch): no values
    int af = 0;
    int battery = 0;
    int rfA = 0;
    double dBuVA = 0;            // not finite when the receiver has no calibration
    std::optional<int> rfB;      // two-antenna receivers (QAV-7, QAV-5)
    std::optional<double> dBuVB; // two-antenna receivers
    std::optional<int> phase;    // QAV-8: the diversity phase as the receiver reports it
    QString antenna;             // "A", "B" or "diversity" (also before the model is known)
    std::optional<bool> mute;    // known to the channel state (watch); a level reply has none
};

// The levels of the last reply a channel decoded.
CliLevels cliLevelsOf(const VokraChannel &channel);
// The levels a channel state shows (its polling keeps them current).
CliLevels cliLevelsOf(const ChannelState &state, const QString &address);

// One record: address, offline, af, battery, rfA, dBuVA, uVA, dBmA, rfB, dBuVB, uVB, dBmB, phase,
// antenna, mute; numbers rounded to 0.01, null where a value does not exist or is not known.
nlohmann::ordered_json cliLevelsJson(const CliLevels &levels);

// A level in dBµV as µV, and both for tables ("-" when it cannot be computed).
double cliMicrovolts(double dbuv);
QString cliDbuvCell(double dbuv);
QString cliMicrovoltCell(double dbuv);
QString cliDbmCell(double dbuv);

} // namespace airdeck
