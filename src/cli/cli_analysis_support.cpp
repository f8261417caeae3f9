/*
 * Helpers for the command-line spectrum commands. cliIntOption reads a bounded integer option.
 * cliSpectrumChannelState finds a channel's state and prepares it for the spectrum.
 * cliAnalyzeGroup takes that state and runs a free-channel analysis over one group, reporting
 * progress and checking for a stop. CliProgressLine keeps a single rewritable status line on
 * stderr; it is created inside cliAnalyzeGroup and cleared when the analysis ends. Errors reach
 * the caller through out-parameters (an exit code or a message) next to an empty or false result.
 */
#include "cli/cli_analysis_support.h"

#include "protocol/receiver_texts.h"
#include "state/app_values.h"
#include "state/state_registry.h"

#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unistd.h>

namespace airdeck {

// Returns defaultValue when the option is absent. For a value that is not a number or lies outside
// min..max, it stores the usage-error exit code in *usageExit and returns nullopt; with 1..10,
// "12" fails. *usageExit is written only on failure.
std::optional<int> cliIntOption(const CliContext &ctx, const QString &name, int defaultValue, int min, int max,
                                int *usageExit)
{
    if (!ctx.isSet(name)) {
        return defaultValue;
    }
    bool ok = false;
    const int value = ctx.value(name).toInt(&ok);
    if (!ok || value < min || value > max) {
        *usageExit = ctx.usageError(QStringLiteral("--%1: not a number %2..%3: '%4'")
                                        .arg(name)
                                        .arg(min)
                                        .arg(max)
                                        .arg(cliQuoted(ctx.value(name))));
        return std::nullopt;
    }
    return value;
}

// Yields a null pointer when the address has no holder or the holder is empty, so callers must
// check before use.
QCoro::Task<std::shared_ptr<ChannelState>> cliSpectrumChannelState(const CliContext &ctx, int address)
{
    auto holder = ctx.registry().channelHolder(address);
    std::shared_ptr<ChannelState> notifier = holder ? holder->read() : nullptr;
    if (!notifier) {
        co_return std::shared_ptr<ChannelState>();
    }
    co_await notifier->initForSpectrumHome();
    co_return notifier;
}

QCoro::Task<bool> cliAnalyzeGroup(const CliContext &ctx, std::shared_ptr<SpectrumState> spectrum,
                                  std::shared_ptr<ChannelState> notifier, int group, QString *error,
                                  std::function<bool()> stopRequested)
{
    const QString address = ReceiverTexts::addressText(spectrum->address);
    if (spectrum->maxGroup < 1) {
        *error = QStringLiteral("address %1 did not report its groups").arg(address);
        co_return false;
    }
    if (group > spectrum->maxGroup) {
        *error = QStringLiteral("address %1 has groups 1..%2, not %3").arg(address).arg(spectrum->maxGroup).arg(group);
        co_return false;
    }
    // The group is set before maxChannel is checked, because the channel count belongs to the
    // selected group.
    co_await spectrum->setAnalysisGroup(group);
    if (spectrum->maxChannel < 1) {
        *error = QStringLiteral("address %1 did not report the channel count of group %2").arg(address).arg(group);
        co_return false;
    }
    CliProgressLine progress;
    QObject context;
    // Tied to the local context object, so these connections end when the coroutine returns and
    // the lambdas never outlive the locals they capture. With analyzedCount 3 of 20 it shows
    // "channel 4 of 20"; std::min keeps the last notification at 20.
    QObject::connect(spectrum.get(), &SpectrumState::changed, &context, [&] {
        if (spectrum->analysisState == FreeChannelAnalysisState::analysing) {
            // The channel being measured; the last notification comes after the last channel.
            progress.show(QStringLiteral("analysing group %1: channel %2 of %3")
                              .arg(ReceiverTexts::addressText(group))
                              .arg(std::min(spectrum->analyzedCount + 1, spectrum->maxChannel))
                              .arg(spectrum->maxChannel));
        }
    });
    QTimer stopWatch;
    QObject::connect(&stopWatch, &QTimer::timeout, &context, [&] {
        // stopRequested may be empty, so it is tested before it is called; polled every 50 ms.
        if (stopRequested && stopRequested() && spectrum->analysisState == FreeChannelAnalysisState::analysing) {
            spectrum->stopUploadReport(); // ends the analysis after the channel in progress
        }
    });
    stopWatch.start(50);
    // The commands put the receiver back themselves and read it back (or leave it, --no-restore).
    const bool ran =
        co_await spectrum->analyzeFreeChannels(notifier, ctx.values().busyAddress, AfterMeasuring::leaveTuning);
    stopWatch.stop();
    progress.clear();
    // Success needs both a completed run and a report.
    if (!ran || !spectrum->analysisReport) {
        *error = QStringLiteral("address %1: the analysis could not run").arg(address);
        co_return false;
    }
    co_return true;
}

// Fixed notation: 3.14159 with 2 decimals gives "3.14".
QString cliFixed(double value, int decimals)
{
    // QString::number always formats in the C locale.
    return QString::number(value, 'f', decimals);
}

// Enabled only when stderr is a terminal, so redirected output gets no carriage returns.
CliProgressLine::CliProgressLine() : _enabled(isatty(fileno(stderr)) != 0) {}

CliProgressLine::~CliProgressLine()
{
    clear();
}

void CliProgressLine::show(const QString &text)
{
    if (!_enabled || text == _last) {
        return;
    }
    // Padding to the previous text's length hides leftover characters: after "abcdef", showing
    // "abc" writes "\rabc   ".
    const QByteArray bytes = (QStringLiteral("\r") + text.leftJustified(_last.size())).toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
    _last = text;
    _visible = true;
}

void CliProgressLine::clear()
{
    if (!_visible) {
        return;
    }
    // Blanks the old text with spaces, then returns to the start of the line.
    const QByteArray bytes =
        (QStringLiteral("\r") + QString(_last.size(), QLatin1Char(' ')) + QStringLiteral("\r")).toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
    _visible = false;
    // Emptying _last means the next show is not skipped as a repeat and pads nothing.
    _last.clear();
}

} // namespace airdeck
