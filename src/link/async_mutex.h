#pragma once

#include <QMetaObject>
#include <QObject>

#include <coroutine>
#include <deque>
#include <memory>
#include <utility>

namespace airdeck {

// Who asks for the bus: a transaction started by the user's action (a write, the control dialog's
// reads, a transmitter sync, a location blink) or background work (level polls, sweep and
// analysis steps).
enum class BusPriority { user, background };

// An asynchronous, non-reentrant lock for coroutines on the Qt event loop, with two queues: the
// user's waiters go ahead of the background's, and each queue is first come, first served. The
// holder is never cut short. The lock is handed over directly to the next waiter (it stays held,
// so nobody can barge in), and the waiter is resumed through the event loop, never inline, so long
// queues do not nest on the stack.
//
//   auto guard = co_await mutex.lock();                          // a user's turn
//   auto guard = co_await mutex.lock(BusPriority::background);   // after every waiting user
class AsyncMutex {
public:
    class Guard {
    public:
        Guard() = default;
        explicit Guard(AsyncMutex *mutex) : _mutex(mutex) {}
        Guard(Guard &&other) noexcept : _mutex(std::exchange(other._mutex, nullptr)) {}
        Guard &operator=(Guard &&other) noexcept
        {
            if (this != &other) {
                release();
                _mutex = std::exchange(other._mutex, nullptr);
            }
            return *this;
        }
        Guard(const Guard &) = delete;
        Guard &operator=(const Guard &) = delete;
        ~Guard() { release(); }

        void release()
        {
            if (auto *m = std::exchange(_mutex, nullptr)) {
                m->unlock();
            }
        }
        bool ownsLock() const { return _mutex != nullptr; }

    private:
        AsyncMutex *_mutex = nullptr;
    };

    class LockAwaiter {
    public:
        LockAwaiter(AsyncMutex *mutex, BusPriority priority) : _mutex(mutex), _priority(priority) {}
        bool await_ready() noexcept
        {
            if (!_mutex->_locked) {
                _mutex->_locked = true;
                return true;
            }
            return false;
        }
        void await_suspend(std::coroutine_handle<> handle) { _mutex->_queue(_priority).push_back(handle); }
        [[nodiscard]] Guard await_resume() noexcept { return Guard(_mutex); }

    private:
        AsyncMutex *_mutex;
        BusPriority _priority;
    };

    AsyncMutex() : _context(std::make_unique<QObject>()) {}
    AsyncMutex(const AsyncMutex &) = delete;
    AsyncMutex &operator=(const AsyncMutex &) = delete;

    [[nodiscard]] LockAwaiter lock(BusPriority priority = BusPriority::user) { return LockAwaiter(this, priority); }
    // Takes the lock at once when it is free (then nobody waits for it): an owning guard, else an
    // empty one.
    [[nodiscard]] Guard tryLock()
    {
        if (_locked) {
            return Guard();
        }
        _locked = true;
        return Guard(this);
    }

    bool isLocked() const { return _locked; }
    std::size_t waiterCount() const { return _userWaiters.size() + _backgroundWaiters.size(); }
    std::size_t waiterCount(BusPriority priority) const
    {
        return priority == BusPriority::user ? _userWaiters.size() : _backgroundWaiters.size();
    }

private:
    std::deque<std::coroutine_handle<>> &_queue(BusPriority priority)
    {
        return priority == BusPriority::user ? _userWaiters : _backgroundWaiters;
    }

    void unlock()
    {
        std::deque<std::coroutine_handle<>> &waiters = !_userWaiters.empty() ? _userWaiters : _backgroundWaiters;
        if (waiters.empty()) {
            _locked = false;
            return;
        }
        // Hand-off: the lock stays held for the next waiter.
        std::coroutine_handle<> next = waiters.front();
        waiters.pop_front();
        QMetaObject::invokeMethod(
            _context.get(), [next] { next.resume(); }, Qt::QueuedConnection);
    }

    bool _locked = false;
    std::deque<std::coroutine_handle<>> _userWaiters;
    std::deque<std::coroutine_handle<>> _backgroundWaiters;
    std::unique_ptr<QObject> _context; // receiver of the queued resumptions
};

} // namespace airdeck
