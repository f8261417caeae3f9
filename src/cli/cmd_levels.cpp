// airdeck-cli levels ADDR: level polls of one channel.

#include "cli/cli_analysis_support.h"
#include "cli/cli_bus.h"
#include "cli/cli_command.h"
#include "cli/cli_interrupt.h"
#include "cli/cli_levels.h"
#include "platform/async_task.h"
#include "protocol/receiver_texts.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cmath>
#include <coroutine>
#include <optional>
#include <vector>

namespace airdeck {

namespace {

// Awaits an awaitable without moving or copying it (a temporary awaitable would be destroyed, with
// all it holds, before the awaiting coroutine goes on).
template <class Awaitable> struct InPlace {
    // Holds a pointer rather than a copy, so the awaitable stays inside the std::optional where it
    // was built, and its command and reply live there.
    Awaitable *awaitable;
    bool await_ready() const { return awaitable->await_ready(); }
    // auto passes on whatever the wrapped await_suspend returns (void, bool or a handle), so
    // suspension behaves as if the object were awaited directly.
    auto await_suspend(std::coroutine_handle<> waiter) { return awaitable->await_suspend(waiter); }
    // decltype(auto) keeps the exact result type, references included.
    decltype(auto) await_resume() { return awaitable->await_resume(); }
};

// Polls one channel's levels --count times, pausing --interval ms between polls or, with 0,
// overlapping each request with the handling of the last reply. With text output each reading is
// printed as it comes; with --json the readings are kept and turned into one document at the end.
// The run fails when the port is lost, or when polls were made and none was answered.
QCoro::Task<int> runLevels(CliContext &ctx)
{
    int exitCode = kCliUsage;
    const std::optional<int> addressArg = cliAddressArgument(ctx, &exitCode);
    if (!addressArg) {
        co_return exitCode;
    }
    const int address = *addressArg;
    // Reads as default 1 within 1..100000; the interval below defaults to 100 ms within 0..60000.
    const std::optional<int> count = cliIntOption(ctx, QStringLiteral("count"), 1, 1, 100000, &exitCode);
    if (!count) {
        co_return exitCode;
    }
    const std::optional<int> interval = cliIntOption(ctx, QStringLiteral("interval"), 100, 0, 60000, &exitCode);
    if (!interval) {
        co_return exitCode;
    }
    CliChannelReport out(ctx, address);
    CliBus bus;
    // Set only inside the callback. It is read after the callback only when the channel was opened
    // and polls were made, which happens only once it is set.
    std::shared_ptr<VokraChannel> c;
    // With --json the readings are kept as they are and turned into the document at the end: the
    // time between two polls goes to the bus, not to building JSON.
    struct Reading {
        int poll = 0;
        qint64 us = 0;
        CliLevels levels;
    };
    std::vector<Reading> readings;
    if (ctx.json) {
        // The reservation is capped at 10000, so --count 100000 does not allocate for every
        // reading up front; the vector grows past that if needed.
        readings.reserve(size_t(std::min(*count, 10000)));
    }
    CliInterrupt interrupt;
    // answered counts polls with a reply, and done counts polls completed while the port was still
    // there. Together they tell "no reply ever" apart from "no poll made".
    int answered = 0;
    int done = 0;
    const bool opened = co_await out.withChannel(&bus, &exitCode, [&](CliBus &open) -> QCoro::Task<void> {
        c = open.channel;
        // QAV-7 and QAV-5 report a second antenna, and their table has an A and a B group. Every
        // other model gets one RF group with the diversity phase.
        const bool twoAntennas = c->model == VokraModel::qav7 || c->model == VokraModel::qav5;

        // Printed row by row: the widths are fixed up front, wide enough for every value.
        using Col = CliTable::Column;
        const auto right = CliTable::Align::right;
        // A third value in a column fixes its width. The columns without one presumably take their
        // header's width, since rows are printed one at a time and no widths can be measured over
        // all rows.
        CliTable table(twoAntennas ? QList<Col>{{QStringLiteral("#"), right, 3},
                                                {QStringLiteral("AF"), right},
                                                {QStringLiteral("BA"), right},
                                                {QStringLiteral("RF-A"), right},
                                                {QStringLiteral("dBuV-A"), right},
                                                {QStringLiteral("uV-A"), right, 6},
                                                {QStringLiteral("dBm-A"), right, 7},
                                                {QStringLiteral("RF-B"), right},
                                                {QStringLiteral("dBuV-B"), right},
                                                {QStringLiteral("uV-B"), right, 6},
                                                {QStringLiteral("dBm-B"), right, 7},
                                                {QStringLiteral("ANT"), CliTable::Align::left}}
                                   : QList<Col>{{QStringLiteral("#"), right, 3},
                                                {QStringLiteral("AF"), right},
                                                {QStringLiteral("BA"), right},
                                                {QStringLiteral("RF"), right},
                                                {QStringLiteral("dBuV"), right, 6},
                                                {QStringLiteral("uV"), right, 6},
                                                {QStringLiteral("dBm"), right, 7},
                                                {QStringLiteral("PHASE"), right},
                                                {QStringLiteral("ANT"), CliTable::Align::left}});
        if (!ctx.json) {
            ctx.printLine(QStringLiteral("%1 %2 (%3)").arg(open.portName, c->address, modelLabel(c->model)));
            ctx.printLine(table.headerLine());
        }
        // Takes the reading by value so that it can be moved into readings with --json; without
        // it, the reading is formatted and printed straight away.
        auto record = [&](Reading reading) {
            if (ctx.json) {
                readings.push_back(std::move(reading));
                return;
            }
            const CliLevels &levels = reading.levels;
            const QString poll = QString::number(reading.poll);
            // An unanswered poll prints only its number and "no reply"; the rest of that row is
            // left empty.
            if (levels.offline) {
                ctx.printLine(table.rowLine({poll, QStringLiteral("no reply")}));
            } else if (twoAntennas) {
                ctx.printLine(table.rowLine(
                    {poll, QString::number(levels.af), QString::number(levels.battery), QString::number(levels.rfA),
                     cliDbuvCell(levels.dBuVA), cliMicrovoltCell(levels.dBuVA), cliDbmCell(levels.dBuVA),
                     QString::number(levels.rfB.value_or(0)), cliDbuvCell(levels.dBuVB.value_or(NAN)),
                     cliMicrovoltCell(levels.dBuVB.value_or(NAN)), cliDbmCell(levels.dBuVB.value_or(NAN)),
                     levels.antenna}));
            } else {
                ctx.printLine(table.rowLine({poll, QString::number(levels.af), QString::number(levels.battery),
                                             QString::number(levels.rfA), cliDbuvCell(levels.dBuVA),
                                             cliMicrovoltCell(levels.dBuVA), cliDbmCell(levels.dBuVA),
                                             QString::number(levels.phase.value_or(0)), levels.antenna}));
            }
        };
        QElapsedTimer clock;
        clock.start();
        // Without a pause the next poll is sent as soon as a reply has been read, and the reading is
        // recorded and printed while that request is on the wire: the bus waits for nobody.
        std::optional<VokraChannel::LevelPoll> next;
        // No poll is sent when the port is already gone or Ctrl+C has already been pressed, and
        // then the loop below does not run at all.
        if (!open.linkLost() && !interrupt.isRequested()) {
            next.emplace(c->pollLevels());
        }
        // Keeps going as long as a request is outstanding; i is the poll number, counted from 1.
        for (int i = 1; next; ++i) {
            // Awaited where it lies: the finished poll (its command, its reply) is let go only once
            // the next request is on the wire, and so is the reading taken from the channel (nothing
            // changes it before this coroutine awaits again).
            const bool ok = co_await InPlace<VokraChannel::LevelPoll>{&*next};
            // The time since the first request, in microseconds, taken once the reply is in; it
            // becomes the "t" field in seconds.
            const qint64 us = clock.nsecsElapsed() / 1000;
            // Leaves before done is counted, so a poll cut off by the lost port counts as neither
            // done nor answered.
            if (open.linkLost()) {
                break; // a reply cannot have come from a port that is gone
            }
            ++done;
            answered += ok ? 1 : 0;
            // Another poll is wanted only while fewer than --count have been made and no Ctrl+C
            // has come.
            const bool more = i < *count && !interrupt.isRequested();
            std::optional<VokraChannel::LevelPoll> following;
            // With interval 0, the next request is sent before this reading is recorded. For
            // --count 3: polls 1 and 2 each start the following one here, and poll 3 finds more
            // false, so next becomes empty and the loop ends.
            if (more && *interval == 0) {
                following.emplace(c->pollLevels());
            }
            // Read from the channel right after the await. Without a pause, the following request
            // is already out but has not been awaited yet, so its reply cannot have changed the
            // channel.
            Reading reading{i, us, cliLevelsOf(*c)};
            reading.levels.offline = !ok;
            // Assigning to next destroys the finished poll here, after its successor has been
            // sent. When no successor was sent, next becomes empty.
            next = std::move(following);
            record(std::move(reading));
            // With a pause, the reading is recorded first, then the wait runs, and only then is
            // the next request sent. A lost port or a Ctrl+C during the pause leaves next empty,
            // which ends the loop.
            if (more && *interval > 0) {
                co_await sleepMs(*interval);
                if (!open.linkLost() && !interrupt.isRequested()) {
                    next.emplace(c->pollLevels());
                }
            }
        }
    });
    // The channel could not be opened; withChannel has already set exitCode to report why.
    if (!opened) {
        co_return exitCode;
    }
    const bool lost = bus.linkLost();
    if (ctx.json) {
        nlohmann::ordered_json &doc = out.doc;
        // These fields are set before the failure checks, so out.doc carries them whichever way
        // the run ends.
        doc["partial"] = lost;
        doc["interrupted"] = interrupt.isRequested();
        nlohmann::ordered_json polls = nlohmann::ordered_json::array();
        for (const Reading &r : readings) {
            nlohmann::ordered_json record;
            record["poll"] = r.poll;
            // Microseconds become seconds. For example, 1500000 us gives 1.5.
            record["t"] = double(r.us) / 1e6;
            record.update(cliLevelsJson(r.levels));
            polls.push_back(std::move(record));
        }
        doc["polls"] = std::move(polls);
    }
    if (lost) {
        co_return out.fail(bus.linkMessage());
    }
    // Fails only when at least one poll was made and none was answered. A run cut short by Ctrl+C
    // before the first poll is not a failure.
    if (answered == 0 && done > 0) {
        co_return out.fail(QStringLiteral("address %1 gave no level reply").arg(c->address));
    }
    // On success the JSON document is printed only here, once every reading is in.
    if (ctx.json) {
        ctx.printJson(out.doc);
    }
    co_return kCliOk;
}

const CliRegistration registerLevels{{
    .name = QStringLiteral("levels"),
    .arguments = QStringLiteral("ADDR"),
    .summary = QStringLiteral("Poll one channel's levels: AF, battery, RF per antenna."),
    .description =
        QStringLiteral("Each poll prints the audio and battery bars, the RF bars and dBuV per antenna with their uV\n"
                       "and dBm values and the antenna in use (QAV-8: one RF reading and the diversity phase).\n"
                       "Ctrl+C ends the polls early. Exit status 1 when no poll was answered or the port was lost\n"
                       "(the polls so far are printed; with --json the document is marked \"partial\")."),
    .examples = {QStringLiteral("airdeck-cli --demo levels 05 --count 10"),
                 QStringLiteral("airdeck-cli --port /dev/ttyUSB0 --json levels 01 --count 100 --interval 0")},
    .options = {QCommandLineOption(QStringLiteral("count"), QStringLiteral("Number of polls (default 1)."),
                                   QStringLiteral("N")),
                QCommandLineOption(QStringLiteral("interval"), QStringLiteral("Pause between polls (default 100)."),
                                   QStringLiteral("MS"))},
    .run = runLevels,
}};

} // namespace

} // namespace airdeck
