#pragma once

#include "link/async_mutex.h"
#include "link/vokra_command.h"

#include <QCoroTask>

#include <coroutine>
#include <memory>
#include <optional>

namespace airdeck {

// The transaction layer shared by every connection class: numbers each request, serialises
// whole transactions with one lock of two queues (the user's transactions ahead of background
// work, each queue in call order), writes through the connection class (innerSend), collects the
// reply bytes and decides when the addressed channel's reply is complete.
//
// Level polls go through a poll lane first: one poll at a time waits for the bus, the others wait
// their turn in the lane in the order they asked. So a sweep or an analysis shares the bus with
// the polling as a whole rather than with every polled channel, and many channels polled at once
// stretch the polling period instead of piling waiters on the bus.
//
// Connections are always owned by std::shared_ptr; a running send() keeps its connection alive.
class VokraConnect : public std::enable_shared_from_this<VokraConnect> {
public:
    VokraConnect();
    virtual ~VokraConnect() = default;
    VokraConnect(const VokraConnect &) = delete;
    VokraConnect &operator=(const VokraConnect &) = delete;

    // One transaction. Always completes with the command; the caller inspects status and reply.
    // timeoutMs <= 0: do not wait for a reply. delayMs: a pause kept after the transaction while
    // still holding the bus.
    // priority: background for sweep and analysis steps; everything a user's action starts is
    // user (the default).
    QCoro::Task<std::shared_ptr<VokraCommand>> send(QString request, int timeoutMs = -1, int delayMs = 0,
                                                    BusPriority priority = BusPriority::user);

    // The same transaction without a pause after it, awaited without a coroutine of its own (the
    // level poll's path): co_await connection->exchange(request, timeoutMs) -> the command. Like
    // send(), it starts when it is made; its reply limit runs from the await. When the bus is
    // taken it waits its turn as send() does.
    class Exchange;
    [[nodiscard]] Exchange exchange(QString request, int timeoutMs, BusPriority priority = BusPriority::user);
    // A level poll: an exchange at background priority through the poll lane.
    [[nodiscard]] Exchange poll(QString request, int timeoutMs);

    // Receive path: called on the event loop for every chunk the transport delivers.
    void onReceivedData(QByteArrayView bytes);

    // Writes the command's request (one non-blocking write, so no suspension). False when the port
    // is not open.
    virtual bool innerSend(const VokraCommand &command) = 0;

    // The link failed since it was opened (the port reported an error or refused a write): what
    // would be sent now is lost. Work that ends by putting something back skips it then.
    bool isLinkLost() const { return _linkLost; }

    // What went over the line since the connection was made (diagnostics and benchmarks): the
    // requests written, their bytes, the bytes received, and the transactions that got their reply.
    struct Counters {
        qint64 written = 0;
        qint64 bytesOut = 0;
        qint64 bytesIn = 0;
        qint64 replies = 0;
    };
    const Counters &counters() const { return _counters; }

    // Test and diagnostics access.
    qint64 nextSequence() const { return _sequence; }
    void setNextSequenceForTest(qint64 value) { _sequence = value; }
    bool isBusy() const { return _currentCommand != nullptr; }
    const AsyncMutex &lockForTest() const { return _lock; }
    const AsyncMutex &pollLaneForTest() const { return _pollLane; }

protected:
    // The steps of a transaction. _newCommand numbers it (in call order, before the wait for the
    // bus); with the bus held, _start writes it (false when nothing could be written, and then
    // the transaction is over), _settle sets the outcome of its reply wait, and _end lets the
    // receive path go.
    std::shared_ptr<VokraCommand> _newCommand(QString request, int timeoutMs);
    bool _start(const std::shared_ptr<VokraCommand> &command);
    void _settle(VokraCommand &command, bool replied);
    void _end(const std::shared_ptr<VokraCommand> &command);
    QCoro::Task<std::shared_ptr<VokraCommand>> _run(std::shared_ptr<VokraCommand> command, int delayMs,
                                                    BusPriority priority);
    QCoro::Task<std::shared_ptr<VokraCommand>> _runPoll(std::shared_ptr<VokraCommand> command);

    AsyncMutex _lock;
    AsyncMutex _pollLane; // held by the one level poll that waits for or holds the bus
    Counters _counters;
    std::unique_ptr<ReplyClock> _replyClock; // the limit of the reply wait in progress
    qint64 _sequence = 0;
    std::shared_ptr<VokraCommand> _currentCommand;
    bool _linkLost = false;
};

class VokraConnect::Exchange {
public:
    Exchange(std::shared_ptr<VokraConnect> connect, std::shared_ptr<VokraCommand> command, BusPriority priority,
             bool throughPollLane);
    Exchange(Exchange &&other) noexcept;
    Exchange &operator=(Exchange &&other) noexcept;
    ~Exchange();

    bool await_ready() const noexcept;
    bool await_suspend(std::coroutine_handle<> waiter);
    std::shared_ptr<VokraCommand> await_resume();

private:
    void close(); // ends a transaction that was started and never awaited

    std::shared_ptr<VokraConnect> _connect; // outlives the transaction, as send() keeps it
    std::shared_ptr<VokraCommand> _command;
    AsyncMutex::Guard _guard;
    AsyncMutex::Guard _laneGuard;
    bool _open = false;                                                // started with the bus held, not yet ended
    bool _waiting = false;                                             // written, and a reply is awaited
    std::optional<QCoro::Task<std::shared_ptr<VokraCommand>>> _queued; // when the bus was taken
};

} // namespace airdeck
