#pragma once

#include <QObject>
#include <QTimer>

#include <coroutine>
#include <memory>

// A one-shot signal that a transaction's reply is complete, awaited with a time limit.
// The timer is a precise one: the protocol's reply limits are tens of milliseconds.
// The waiting coroutine is always resumed through the event loop, never from inside the
// receive path or the timer's own callback.
class ReplyCompleter : public std::enable_shared_from_this<ReplyCompleter> {
public:
    ReplyCompleter();
    ReplyCompleter(const ReplyCompleter &) = delete;
    ReplyCompleter &operator=(const ReplyCompleter &) = delete;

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
    void resumeLater();

    bool _completed = false;
    bool _timedOut = false;
    std::coroutine_handle<> _waiter;
    std::unique_ptr<QObject> _context;
    std::unique_ptr<QTimer> _timer;
};
