// airdeck-cli qav ADDR: the transmitter sync of one channel, with its countdown.

#include "cli/cli_bus.h"
#include "cli/cli_command.h"
#include "protocol/receiver_texts.h"
#include "state/app_values.h"
#include "state/channel_state.h"
#include "state/state_registry.h"

#include <QElapsedTimer>

#include <cmath>
#include <cstdio>
#include <unistd.h>

namespace airdeck {

namespace {

// The countdown starts here and counts whole seconds down to 0, where it stays even if the sync
// runs longer.
constexpr int kSyncLimitSeconds = 15; // the receiver is asked again at most until then

// Writes without a newline and flushes at once, so a "\r"-prefixed countdown can overwrite the
// same terminal line; printLine would move to a new line each time.
void writeRaw(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

QCoro::Task<int> runQav(CliContext &ctx)
{
    int exitCode = kCliUsage;
    // On a missing or bad address, exitCode is returned as cliAddressArgument left it, starting
    // from kCliUsage.
    const std::optional<int> addressArg = cliAddressArgument(ctx, &exitCode);
    if (!addressArg) {
        co_return exitCode;
    }
    const int address = *addressArg;
    const QString addressText = ReceiverTexts::addressText(address);
    CliChannelReport out(ctx, address);
    CliBus bus;
    // These three are captured by reference in the lambda and carry its results out of
    // withChannelState for the report below.
    bool interrupted = false;
    double seconds = 0;
    bool answers = false;
    const bool opened = co_await out.withChannelState(
        &bus, &exitCode, [&](CliBus &open, std::shared_ptr<ChannelState> state) -> QCoro::Task<void> {
            // The values read on opening (encryption, user frequency, frequency) decide whether the
            // frequency is written again after the sync.
            state->initForScanList();

            // The countdown is redrawn in place only when stdout is a terminal; piped text output
            // gets one line per shown second instead.
            const bool tty = !ctx.json && isatty(fileno(stdout));
            if (!ctx.json) {
                ctx.printLine(QStringLiteral("%1 %2 (%3): transmitter sync started; hold the transmitter close to the "
                                             "receiver")
                                  .arg(open.portName, addressText, modelLabel(open.channel->model)));
            }
            QElapsedTimer clock;
            clock.start();
            // Starts at -1 so the first countdown call always prints.
            int shown = -1;
            auto countdown = [&] {
                // Whole elapsed seconds are subtracted, e.g. 3400 ms gives 3 and thus 12 left;
                // past 15 s the value is clamped to 0.
                const int left = std::max(0, kSyncLimitSeconds - int(clock.elapsed() / 1000));
                if (!ctx.json && left != shown) {
                    // Field width 2 right-aligns the number, so " 9" fully covers the earlier "10"
                    // on the same line.
                    const QString text = QStringLiteral("  %1 s").arg(left, 2);
                    if (tty) {
                        writeRaw(QStringLiteral("\r") + text);
                    } else {
                        ctx.printLine(text);
                    }
                    shown = left;
                }
            };
            // Ctrl+C ends the countdown at once; the sync in the receiver cannot be called back.
            interrupted =
                co_await cliAwaitExclusive(state, state->qav(ctx.values().busyAddress), "qav", open.link, countdown);
            // Ends the in-place countdown line so later output starts on a fresh line.
            if (tty) {
                writeRaw(QStringLiteral("\n"));
            }
            // Kept to the millisecond here and rounded to tenths for output, e.g. 12345 ms gives
            // 12.345 and then 12.3.
            seconds = double(clock.elapsed()) / 1000.0;
            // Does the receiver answer again?
            if (!open.linkLost()) {
                // When the link is lost, answers stays false and the receiver is not asked.
                answers = co_await open.channel->readAdcValue();
            }
        });
    // exitCode is passed to withChannelState and is returned in whatever state that call left it.
    if (!opened) {
        co_return exitCode;
    }
    // A lost link still reports the elapsed time, marked partial, before failing with the bus's
    // message.
    if (bus.linkLost()) {
        out.doc["seconds"] = std::round(seconds * 10) / 10;
        out.doc["partial"] = true;
        co_return out.fail(bus.linkMessage());
    }

    if (ctx.json) {
        nlohmann::ordered_json &doc = out.doc; // address, port, model
        doc["seconds"] = std::round(seconds * 10) / 10;
        doc["interrupted"] = interrupted;
        doc["answers"] = answers;
        if (!answers) {
            doc["error"] = "the receiver does not answer after the sync";
        }
        ctx.printJson(doc);
    } else {
        ctx.printLine(QStringLiteral("%1: sync over after %2 s%3")
                          .arg(addressText)
                          .arg(seconds, 0, 'f', 1)
                          .arg(answers ? QStringLiteral(", the receiver answers again") : QString()));
    }
    // A silent receiver gives a failure status in both modes, after the report has been printed.
    if (!answers) {
        co_return ctx.failure(QStringLiteral("address %1 does not answer after the sync").arg(addressText));
    }
    co_return kCliOk;
}

const CliRegistration registerQav{{
    .name = QStringLiteral("qav"),
    .arguments = QStringLiteral("ADDR"),
    .summary = QStringLiteral("Sync the transmitter to a channel (QAV), showing the countdown."),
    .description = QStringLiteral("The receiver talks to the transmitter for a while and does not answer the bus.\n"
                                  "Every 3 s it is asked for its levels; the sync is over at the first answer, at\n"
                                  "the latest after 15 s. An encrypted channel on a user frequency gets its\n"
                                  "frequency written again afterwards. Exit status 1 when the receiver does not\n"
                                  "answer after the sync."),
    .examples = {QStringLiteral("airdeck-cli --demo qav 06")},
    .options = {},
    .run = runQav,
}};

} // namespace

} // namespace airdeck
