#pragma once

#include <QCoroTask>
#include <QCoroTimer>

#include <QString>

#include <chrono>
#include <exception>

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

// A pause on the event loop (coarse, like every QCoro timer: about 5 %).
inline QCoro::Task<void> sleepMs(int ms)
{
    co_await QCoro::sleepFor(std::chrono::milliseconds(ms));
}
