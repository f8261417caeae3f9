/*
 * Resumes one waiting coroutine when complete() is called or when its timeout fires, whichever
 * comes first. The later of the two is ignored. The resume is always queued through _context
 * rather than run inside the caller.
 */
#include "vokra_connect/reply_completer.h"

#include <QMetaObject>

ReplyCompleter::ReplyCompleter() : _context(std::make_unique<QObject>()) {}

void ReplyCompleter::complete()
{
    // The first of completion and timeout wins.
    if (_completed || _timedOut) {
        return;
    }
    _completed = true;
    if (_timer) {
        _timer->stop();
    }
    resumeLater();
}

void ReplyCompleter::resumeLater()
{
    // Nothing is suspended yet; only the flag records the outcome.
    if (!_waiter) {
        return;
    }
    // Clearing the handle means it is resumed at most once.
    auto handle = std::exchange(_waiter, nullptr);
    // Keep this object alive until the coroutine has been resumed.
    auto self = shared_from_this();
    QMetaObject::invokeMethod(
        _context.get(), [self, handle] { handle.resume(); }, Qt::QueuedConnection);
}

void ReplyCompleter::Awaiter::await_suspend(std::coroutine_handle<> handle)
{
    ReplyCompleter *c = _completer.get();
    c->_waiter = handle;
    c->_timer = std::make_unique<QTimer>();
    c->_timer->setTimerType(Qt::PreciseTimer);
    c->_timer->setSingleShot(true);
    QObject::connect(c->_timer.get(), &QTimer::timeout, c->_context.get(), [c] {
        if (c->_completed || c->_timedOut) {
            return;
        }
        c->_timedOut = true;
        c->resumeLater();
    });
    c->_timer->start(_timeoutMs);
}
