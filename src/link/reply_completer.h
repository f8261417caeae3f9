#pragma once

#include <QObject>
#include <QPointer>

#include <coroutine>
#include <memory>
#include <vector>

class QTimerEvent;

namespace airdeck {

class ReplyCompleter;

// The time limit of one connection's reply waits: one precise timer (the protocol's reply limits
// are tens of milliseconds), since a connection waits for one reply at a time. It is also the
// context of the waits' queued resumptions.
//
// Arming keeps the limit as a deadline and leaves a running timer alone when that timer is due no
// later than the deadline: when it fires before the deadline, it is started again for the rest.
// A transaction answered in microseconds then costs a clock reading instead of stopping and
// starting a timer, and a limit still never ends early.
class ReplyClock : public QObject {
public:
    ReplyClock() = default;
    ~ReplyClock() override;

    // Starts the limit of the completer's wait, replacing any other.
    void arm(ReplyCompleter *completer, int timeoutMs);
    // Stops the limit if it belongs to the completer. A stopped limit never fires.
    void disarm(const ReplyCompleter *completer);
    bool isArmed() const { return _armedFor != nullptr; }

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    void startFor(qint64 nowNs, qint64 dueNs);

    int _timerId = 0;
    qint64 _timerDueNs = 0; // when the running timer fires, on the monotonic clock
    qint64 _deadlineNs = 0; // when the armed limit ends
    ReplyCompleter *_armedFor = nullptr;
};

// The delivery of received bytes by a port's reader, on the event loop. The reply waits that the
// bytes complete are resumed when the delivery ends (the scope's end, with the whole receive path
// returned), in the same pass of the event loop instead of one pass later; without a delivery in
// progress they are resumed through the event loop. Either way a waiting coroutine never runs
// inside the receive path, so it may send, close or wait again.
//
// Open the scope at the outermost level of the delivery, where nothing that a resumed coroutine
// may close or destroy is still in use after the scope ends.
class DeliveryScope {
public:
    DeliveryScope();
    ~DeliveryScope();
    DeliveryScope(const DeliveryScope &) = delete;
    DeliveryScope &operator=(const DeliveryScope &) = delete;

    // Queues the coroutine for the end of the innermost delivery in progress on this thread.
    // False when there is none.
    static bool defer(std::coroutine_handle<> handle);

private:
    DeliveryScope *_outer;
    std::coroutine_handle<> _first; // one reply per delivery, as a rule
    std::vector<std::coroutine_handle<>> _more;
};

// A one-shot signal that a transaction's reply is complete, awaited with a time limit on its
// connection's clock. The waiting coroutine is never resumed from inside the receive path or the
// clock's own callback: after a completion it resumes when the delivery ends (see DeliveryScope)
// or through the event loop, after a timeout through the event loop.
class ReplyCompleter : public std::enable_shared_from_this<ReplyCompleter> {
public:
    // A wait needs its clock; the completer itself may outlive it (a finished command is kept by
    // its caller after the connection has gone).
    explicit ReplyCompleter(ReplyClock *clock) : _clock(clock) {}
    ReplyCompleter(const ReplyCompleter &) = delete;
    ReplyCompleter &operator=(const ReplyCompleter &) = delete;
    ~ReplyCompleter();

    // Called by the receive path. Does nothing once completed or timed out.
    void complete();
    bool isCompleted() const { return _completed; }

    class Awaiter {
    public:
        Awaiter(std::shared_ptr<ReplyCompleter> completer, int timeoutMs)
            : _completer(std::move(completer)), _timeoutMs(timeoutMs)
        {}
        bool await_ready() const noexcept { return _completer->_completed || _completer->_timedOut; }
        void await_suspend(std::coroutine_handle<> handle);
        // true when completed in time, false on timeout
        bool await_resume() const noexcept { return _completer->_completed; }

    private:
        std::shared_ptr<ReplyCompleter> _completer;
        int _timeoutMs;
    };

    // co_await completer->wait(ms) -> bool
    [[nodiscard]] Awaiter wait(int timeoutMs) { return Awaiter(shared_from_this(), timeoutMs); }

private:
    friend class ReplyClock;
    void timeOut(); // the clock's limit passed
    void resumeQueued();

    bool _completed = false;
    bool _timedOut = false;
    std::coroutine_handle<> _waiter;
    QPointer<ReplyClock> _clock;
};

} // namespace airdeck
