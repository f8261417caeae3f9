#pragma once

// Shared by the frequency-analysis commands (spectrum, analyze, upload, rfmon): option parsing,
// the state objects of one channel as the analysis screens prepare them, progress on a terminal
// and number formats that do not depend on the locale.

#include "cli/cli_command.h"
#include "state/channel_state.h"
#include "state/spectrum_state.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace airdeck {

// An integer option within limits: its value, the default when the option is absent, or nothing
// after a usage error was reported (the command then returns kCliUsage).
std::optional<int> cliIntOption(const CliContext &ctx, const QString &name, int defaultValue, int min, int max,
                                int *usageExit);

// The channel state of an address found by cliOpenBus or a scan, with what the spectrum and RF
// monitor screens read first (model, range, frequency, squelch). Null when there is no channel.
QCoro::Task<std::shared_ptr<ChannelState>> cliSpectrumChannelState(const CliContext &ctx, int address);

// The free-channel analysis of a group through the channel state, with progress on a terminal;
// the spectrum state holds the report afterwards (only the channels measured before a stop when
// `stopRequested` said so: it is asked every 50 ms). False, with the reason, when the group is not
// one of the receiver's, its channel count cannot be read or the analysis could not run.
QCoro::Task<bool> cliAnalyzeGroup(const CliContext &ctx, std::shared_ptr<SpectrumState> spectrum,
                                  std::shared_ptr<ChannelState> notifier, int group, QString *error,
                                  std::function<bool()> stopRequested);

// Numbers in the C locale: a dot as decimal separator whatever the user's locale.
QString cliFixed(double value, int decimals);
inline double cliDbm(double dbuv)
{
    return dbuv - 107.0;
}

// One progress line on stderr, rewritten in place; only when stderr is a terminal (a pipe or a
// file gets no progress, so that scripts see only the one-line errors there).
class CliProgressLine {
public:
    CliProgressLine();
    ~CliProgressLine();
    void show(const QString &text);
    void clear();
    bool isShown() const { return _enabled; }

private:
    bool _enabled = false;
    bool _visible = false;
    QString _last;
};

} // namespace airdeck
