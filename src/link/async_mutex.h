#pragma once

#include <QMetaObject>
#include <QObject>

#include <coroutine>
#include <deque>
#include <memory>
#include <utility>

namespace airdeck {

// An asynchronous, non-reentrant, first-come-first-served lock for coroutines on the Qt event
// loop. Waiters resume in call order. The lock is handed over directly to the next waiter (it
// stays held, so nobody can barge in), and the waiter is resumed through the event loop, never
// inline, so long queues do not nest on the stack.
//
//   auto guard = co_await mutex.lock();   // held until guard goes out of scope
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
        explicit LockAwaiter(AsyncMutex *mutex) : _mutex(mutex) {}
        bool await_ready() noexcept
        {
            if (!_mutex->_locked) {
                _mutex->_locked = true;
                return true;
            }
            return false;
        }
        void await_suspend(std::coroutine_handle<> handle) { _mutex->_waiters.push_back(handle); }
        [[nodiscard]] Guard await_resume() noexcept { return Guard(_mutex); }

    private:
        AsyncMutex *_mutex;
    };

    AsyncMutex() : _context(std::make_unique<QObject>()) {}
    AsyncMutex(const AsyncMutex &) = delete;
    AsyncMutex &operator=(const AsyncMutex &) = delete;

    [[nodiscard]] LockAwaiter lock() { return LockAwaiter(this); }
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
    std::size_t waiterCount() const { return _waiters.size(); }

private:
    void unlock()
    {
        if (_waiters.empty()) {
            _locked = false;
            return;
        }
        // Hand-off: the lock stays held for the next waiter.
        std::coroutine_handle<> next = _waiters.front();
        _waiters.pop_front();
        QMetaObject::invokeMethod(
            _context.get(), [next] { next.resume(); }, Qt::QueuedConnection);
    }

    bool _locked = false;
    std::deque<std::coroutine_handle<>> _waiters;
    std::unique_ptr<QObject> _context; // receiver of the queued resumptions
};

} // namespace airdeck
