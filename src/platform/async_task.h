#pragma once

#include <QCoroTask>
#include <QCoroTimer>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <exception>
#include <memory>

namespace airdeck {

// Starts a task without waiting for it. QCoro tasks start eagerly and finish on their own when
// discarded, but an exception in a discarded task vanishes silently: this awaits it and logs any
// exception instead. Every "start X without waiting" of the program goes through here.
void logDetachedFailure(const char *what, const QString &message);

template <typename T> void launchDetached(QCoro::Task<T> &&task, const char *what = "task")
{
    auto runner = [](QCoro::Task<T> t, const char *name) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
        } catch (const std::exception &e) {
            logDetachedFailure(name, QString::fromUtf8(e.what()));
        } catch (...) {
            logDetachedFailure(name, QStringLiteral("unknown exception"));
        }
    };
    auto detached = runner(std::move(task), what);
    Q_UNUSED(detached);
}

// A pause on the event loop, never shorter than asked: a precise timer (a coarse one, such as
// QCoro's sleeps use, may fire up to 5 % early, and the receivers need their pauses in full).
class PreciseSleep {
public:
    explicit PreciseSleep(int ms) : _ms(ms < 0 ? 0 : ms) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter) const
    {
        QTimer::singleShot(_ms, Qt::PreciseTimer, [waiter] { waiter.resume(); });
    }
    void await_resume() const noexcept {}

private:
    int _ms;
};

inline QCoro::Task<void> sleepMs(int ms)
{
    co_await PreciseSleep(ms);
}

// Waits until `sender` emits `signal` or `timeout` passes, whichever comes first; true when the
// signal came. The waiter is resumed from the event loop, never inside the emission. Unlike
// QCoro's signal-with-timeout, a signal emitted several times, or together with the timeout, in
// one pass of the loop is safe: each late delivery finds the wait already over and does nothing.
template <typename Sender, typename Signal> class SignalOrTimeout {
public:
    SignalOrTimeout(Sender *sender, Signal signal, std::chrono::milliseconds timeout)
        : _sender(sender), _signal(signal), _timeout(timeout)
    {}

    bool await_ready() const noexcept { return _sender.isNull(); }

    void await_suspend(std::coroutine_handle<> waiter)
    {
        _state = std::make_shared<State>();
        _state->waiter = waiter;
        std::weak_ptr<State> weak = _state;
        auto finish = [weak](bool signalled) {
            const std::shared_ptr<State> state = weak.lock();
            if (!state || state->done) {
                return;
            }
            state->done = true;
            state->signalled = signalled;
            QObject::disconnect(state->connection);
            if (state->timer) {
                state->timer->stop();
            }
            state->waiter.resume();
        };
        _state->connection = QObject::connect(
            _sender.data(), _signal, _sender.data(), [finish](auto &&...) { finish(true); }, Qt::QueuedConnection);
        _state->timer = new QTimer;
        _state->timer->setTimerType(Qt::PreciseTimer);
        _state->timer->setSingleShot(true);
        QObject::connect(_state->timer, &QTimer::timeout, _state->timer, [finish] { finish(false); });
        _state->timer->start(_timeout);
    }

    bool await_resume() const noexcept { return _state && _state->signalled; }

private:
    struct State {
        std::coroutine_handle<> waiter;
        QMetaObject::Connection connection;
        QTimer *timer = nullptr;
        bool done = false;
        bool signalled = false;
        ~State()
        {
            QObject::disconnect(connection);
            if (timer) {
                // The last reference may go inside the timer's own signal.
                timer->stop();
                timer->deleteLater();
            }
        }
    };

    QPointer<Sender> _sender;
    Signal _signal;
    std::chrono::milliseconds _timeout;
    std::shared_ptr<State> _state;
};

template <typename Sender, typename Signal>
SignalOrTimeout<Sender, Signal> signalOrTimeout(Sender *sender, Signal signal, std::chrono::milliseconds timeout)
{
    return SignalOrTimeout<Sender, Signal>(sender, signal, timeout);
}

} // namespace airdeck
