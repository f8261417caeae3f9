#pragma once

#include "link/async_mutex.h"
#include "link/vokra_command.h"

#include <QCoroTask>

#include <coroutine>
#include <memory>
#include <optional>

namespace airdeck {

// The transaction layer shared by every connection class: numbers each request, serialises
// whole transactions with one FIFO lock, writes through the connection class (innerSend),
// collects the reply bytes and decides when the addressed channel's reply is complete.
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
    QCoro::Task<std::shared_ptr<VokraCommand>> send(QString request, int timeoutMs = -1, int delayMs = 0);

    // The same transaction without a pause after it, awaited without a coroutine of its own (the
    // level poll's path): co_await connection->exchange(request, timeoutMs) -> the command. Like
    // send(), it starts when it is made; its reply limit runs from the await. When the bus is
    // taken it waits its turn as send() does.
    class Exchange;
    [[nodiscard]] Exchange exchange(QString request, int timeoutMs);

    // Receive path: called on the event loop for every chunk the transport delivers.
    void onReceivedData(QByteArrayView bytes);

    // Writes the command's request (one non-blocking write, so no suspension). False when the port
    // is not open.
    virtual bool innerSend(const VokraCommand &command) = 0;

    // The link failed since it was opened (the port reported an error or refused a write): what
    // would be sent now is lost. Work that ends by putting something back skips it then.
    bool isLinkLost() const { return _linkLost; }

    // Test and diagnostics access.
    qint64 nextSequence() const { return _sequence; }
    void setNextSequenceForTest(qint64 value) { _sequence = value; }
    bool isBusy() const { return _currentCommand != nullptr; }
    const AsyncMutex &lockForTest() const { return _lock; }

protected:
    // The steps of a transaction. _newCommand numbers it (in call order, before the wait for the
    // bus); with the bus held, _start writes it (false when nothing could be written, and then
    // the transaction is over), _settle sets the outcome of its reply wait, and _end lets the
    // receive path go.
    std::shared_ptr<VokraCommand> _newCommand(QString request, int timeoutMs);
    bool _start(const std::shared_ptr<VokraCommand> &command);
    void _settle(VokraCommand &command, bool replied);
    void _end(const std::shared_ptr<VokraCommand> &command);
    QCoro::Task<std::shared_ptr<VokraCommand>> _run(std::shared_ptr<VokraCommand> command, int delayMs);

    AsyncMutex _lock;
    std::unique_ptr<ReplyClock> _replyClock; // the limit of the reply wait in progress
    qint64 _sequence = 0;
    std::shared_ptr<VokraCommand> _currentCommand;
    bool _linkLost = false;
};

class VokraConnect::Exchange {
public:
    Exchange(std::shared_ptr<VokraConnect> connect, std::shared_ptr<VokraCommand> command);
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
    bool _open = false;                                                // started with the bus held, not yet ended
    bool _waiting = false;                                             // written, and a reply is awaited
    std::optional<QCoro::Task<std::shared_ptr<VokraCommand>>> _queued; // when the bus was taken
};

} // namespace airdeck
