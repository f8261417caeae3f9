// airdeck-cli locate ADDR: blinks a channel's squelch for 5 s so that its receiver can be found
// in the rack, then puts the squelch back.

#include "cli/cli_bus.h"
#include "cli/cli_command.h"
#include "protocol/receiver_texts.h"
#include "state/channel_state.h"
#include "state/state_registry.h"

#include <QElapsedTimer>

#include <cmath>

namespace airdeck {

namespace {

// Blinks a channel's squelch through its channel state, then reads the squelch back from the
// receiver and compares it with the level the state holds. The run fails when the port is lost,
// when the receiver does not answer the read, or when the level it reports differs.
QCoro::Task<int> runLocate(CliContext &ctx)
{
    int exitCode = kCliUsage;
    const std::optional<int> addressArg = cliAddressArgument(ctx, &exitCode);
    if (!addressArg) {
        co_return exitCode;
    }
    const int address = *addressArg;
    const QString addressText = ReceiverTexts::addressText(address);
    CliChannelReport out(ctx, address);
    CliBus bus;
    // These are filled in inside the callback and read afterwards to build the report.
    bool interrupted = false;
    double seconds = 0;
    int restoredLevel = 0;
    bool read = false;
    bool restored = false;
    const bool opened = co_await out.withChannelState(
        &bus, &exitCode, [&](CliBus &open, std::shared_ptr<ChannelState> state) -> QCoro::Task<void> {
            if (!ctx.json) {
                ctx.printLine(QStringLiteral("%1 %2 (%3): blinking the squelch for 5 s")
                                  .arg(open.portName, addressText, modelLabel(open.channel->model)));
            }
            QElapsedTimer clock;
            clock.start();
            // Ctrl+C cuts the blink short; it still puts the squelch back.
            interrupted = co_await cliAwaitExclusive(state, state->checkLocation(), "locate", open.link);
            // The blink's length in seconds; it stays below 5 when Ctrl+C cut it short.
            seconds = double(clock.elapsed()) / 1000.0;
            // The level the channel state holds once the blink is over; the receiver's own reading
            // is compared with it.
            restoredLevel = state->sqLevel;
            // What the receiver holds now.
            if (!open.linkLost()) {
                // Skipped when the port is gone, and then read stays false.
                read = co_await open.channel->readSquelch();
            }
            // Confirmed only when the read succeeded and the receiver's squelch equals the state's
            // level. A failed read never counts as confirmed.
            restored = read && open.channel->squelch == restoredLevel;
        });
    if (!opened) {
        co_return exitCode;
    }
    if (bus.linkLost()) {
        // Rounded to tenths. For example, 5.04 s becomes 50.4, which rounds to 50 and gives 5.0.
        out.doc["seconds"] = std::round(seconds * 10) / 10;
        out.doc["partial"] = true;
        co_return out.fail(bus.linkMessage());
    }

    if (ctx.json) {
        nlohmann::ordered_json &doc = out.doc; // address, port, model
        doc["seconds"] = std::round(seconds * 10) / 10;
        doc["interrupted"] = interrupted;
        doc["squelch"] = restoredLevel;
        doc["restored"] = restored;
        // The error text goes into the document only when the level was not confirmed, alongside
        // the level that was expected.
        if (!restored) {
            doc["error"] = "the squelch could not be confirmed";
        }
        ctx.printJson(doc);
    } else {
        ctx.printLine(QStringLiteral("%1: blink over after %2 s, squelch back at %3")
                          .arg(addressText)
                          .arg(seconds, 0, 'f', 1)
                          .arg(restoredLevel));
    }
    if (!restored) {
        // When the read succeeded, the message names both levels. When it failed, it says only
        // that the receiver did not answer.
        co_return ctx.failure(read ? QStringLiteral("address %1 holds squelch %2 instead of %3")
                                         .arg(addressText)
                                         .arg(bus.channel->squelch)
                                         .arg(restoredLevel)
                                   : QStringLiteral("address %1 does not answer the squelch query").arg(addressText));
    }
    co_return kCliOk;
}

const CliRegistration registerLocate{{
    .name = QStringLiteral("locate"),
    .arguments = QStringLiteral("ADDR"),
    .summary = QStringLiteral("Blink a channel's squelch for 5 s to find its receiver."),
    .description = QStringLiteral("Writes squelch 5, 0, 5, ... every 500 ms for 5 s, then writes back the level the\n"
                                  "channel had and reads it again. Ctrl+C ends the blink early (the squelch is put\n"
                                  "back all the same). Exit status 1 when the squelch cannot be confirmed."),
    .examples = {QStringLiteral("airdeck-cli --demo locate 03")},
    .options = {},
    .run = runLocate,
}};

} // namespace

} // namespace airdeck
