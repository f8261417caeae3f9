#include "link/reply_completer.h"

#include <QMetaObject>
#include <QTimerEvent>

#include <algorithm>
#include <chrono>
#include <utility>

namespace airdeck {

namespace {
DeliveryScope *&currentDelivery()
{
    thread_local DeliveryScope *current = nullptr;
    return current;
}
} // namespace

// ---- ReplyClock ----------------------------------------------------------------------------------

ReplyClock::~ReplyClock() = default;

namespace {
qint64 monotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

void ReplyClock::arm(ReplyCompleter *completer, int timeoutMs)
{
    const qint64 now = monotonicNs();
    _armedFor = completer;
    _deadlineNs = now + qint64(std::max(timeoutMs, 0)) * 1'000'000;
    if (_timerId != 0 && _timerDueNs <= _deadlineNs) {
        return; // fires first, and starts again for the rest
    }
    startFor(now, _deadlineNs);
}

void ReplyClock::startFor(qint64 nowNs, qint64 dueNs)
{
    if (_timerId != 0) {
        killTimer(_timerId);
    }
    // Whole milliseconds, rounded up: never before the deadline.
    const qint64 ms = std::max<qint64>((dueNs - nowNs + 999'999) / 1'000'000, 0);
    _timerId = startTimer(std::chrono::milliseconds(ms), Qt::PreciseTimer);
    _timerDueNs = nowNs + ms * 1'000'000;
}

void ReplyClock::disarm(const ReplyCompleter *completer)
{
    // The timer runs on (the next arm() needs it anyway); unarmed, it fires once for nobody.
    if (_armedFor == completer) {
        _armedFor = nullptr;
    }
}

void ReplyClock::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != _timerId) {
        QObject::timerEvent(event);
        return;
    }
    killTimer(_timerId);
    _timerId = 0;
    if (!_armedFor) {
        return;
    }
    const qint64 now = monotonicNs();
    if (now < _deadlineNs) {
        startFor(now, _deadlineNs); // armed again since this timer was started
        return;
    }
    std::exchange(_armedFor, nullptr)->timeOut();
}

// ---- DeliveryScope -------------------------------------------------------------------------------

DeliveryScope::DeliveryScope() : _outer(std::exchange(currentDelivery(), this)) {}

DeliveryScope::~DeliveryScope()
{
    currentDelivery() = _outer;
    // The delivery has returned: resume in completion order. A coroutine resumed here may complete
    // further waits (they go to an outer delivery or through the event loop) and may end this
    // scope's owner, so nothing but the local list is used.
    const std::coroutine_handle<> first = std::exchange(_first, nullptr);
    const std::vector<std::coroutine_handle<>> more = std::move(_more);
    if (first) {
        first.resume();
    }
    for (std::coroutine_handle<> handle : more) {
        handle.resume();
    }
}

bool DeliveryScope::defer(std::coroutine_handle<> handle)
{
    DeliveryScope *scope = currentDelivery();
    if (!scope) {
        return false;
    }
    if (!scope->_first) {
        scope->_first = handle;
    } else {
        scope->_more.push_back(handle);
    }
    return true;
}

// ---- ReplyCompleter ------------------------------------------------------------------------------

ReplyCompleter::~ReplyCompleter()
{
    if (_clock) {
        _clock->disarm(this);
    }
}

void ReplyCompleter::complete()
{
    if (_completed || _timedOut) {
        return;
    }
    _completed = true;
    if (_clock) {
        _clock->disarm(this);
    }
    if (!_waiter) {
        return; // completed before the wait began: the wait does not suspend
    }
    if (DeliveryScope::defer(_waiter)) {
        _waiter = nullptr;
        return;
    }
    // Not during a delivery (a transport that completes elsewhere): one pass of the event loop.
    resumeQueued();
}

void ReplyCompleter::timeOut()
{
    if (_completed || _timedOut) {
        return;
    }
    _timedOut = true;
    resumeQueued();
}

void ReplyCompleter::resumeQueued()
{
    if (!_waiter || !_clock) {
        return;
    }
    const std::coroutine_handle<> handle = std::exchange(_waiter, nullptr);
    // Keep this object alive until the coroutine has been resumed.
    const auto self = shared_from_this();
    QMetaObject::invokeMethod(
        _clock.data(), [self, handle] { handle.resume(); }, Qt::QueuedConnection);
}

void ReplyCompleter::Awaiter::await_suspend(std::coroutine_handle<> handle)
{
    ReplyCompleter *c = _completer.get();
    c->_waiter = handle;
    if (c->_clock) {
        c->_clock->arm(c, _timeoutMs);
    }
}

} // namespace airdeck
