#include "platform/poll_event_dispatcher.h"

#ifdef Q_OS_UNIX

#include <QCoreApplication>
#include <QMetaMethod>
#include <QSocketNotifier>
#include <QTimerEvent>
#include <QVarLengthArray>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

namespace airdeck {

namespace {

void makeNonBlocking(int fd)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

short pollEventsOf(QSocketNotifier::Type type)
{
    switch (type) {
    case QSocketNotifier::Read:
        return POLLIN;
    case QSocketNotifier::Write:
        return POLLOUT;
    case QSocketNotifier::Exception:
        return POLLPRI;
    }
    return 0;
}

// The returned events that activate a notifier of the type: a hang-up or an error wakes a reader
// (its read then sees the end or the error), an error a writer.
bool activates(QSocketNotifier::Type type, short revents)
{
    switch (type) {
    case QSocketNotifier::Read:
        return revents & (POLLIN | POLLHUP | POLLERR);
    case QSocketNotifier::Write:
        return revents & (POLLOUT | POLLERR);
    case QSocketNotifier::Exception:
        return revents & POLLPRI;
    }
    return false;
}

// Waits for the descriptors for at most `nanoseconds` (-1: without limit).
int pollFor(pollfd *fds, nfds_t count, qint64 nanoseconds)
{
#ifdef Q_OS_LINUX
    if (nanoseconds < 0) {
        return ::ppoll(fds, count, nullptr, nullptr);
    }
    const timespec limit{static_cast<time_t>(nanoseconds / 1'000'000'000),
                         static_cast<long>(nanoseconds % 1'000'000'000)};
    return ::ppoll(fds, count, &limit, nullptr);
#else
    // Whole milliseconds, rounded up: a timer is never woken for before its time.
    const qint64 ms = nanoseconds < 0 ? -1 : (nanoseconds + 999'999) / 1'000'000;
    return ::poll(fds, count, static_cast<int>(std::min<qint64>(ms, std::numeric_limits<int>::max())));
#endif
}

} // namespace

PollEventDispatcher::PollEventDispatcher(QObject *parent) : QAbstractEventDispatcher(parent)
{
    int fds[2] = {-1, -1};
    if (::pipe(fds) == 0) {
        makeNonBlocking(fds[0]);
        makeNonBlocking(fds[1]);
        _wakeRead = fds[0];
        _wakeWrite = fds[1];
    } else {
        qWarning("PollEventDispatcher: no wake-up pipe (%s); posted events wait for the next pass",
                 qPrintable(qt_error_string(errno)));
    }
}

PollEventDispatcher::~PollEventDispatcher()
{
    if (_wakeRead >= 0) {
        ::close(_wakeRead);
    }
    if (_wakeWrite >= 0) {
        ::close(_wakeWrite);
    }
}

bool PollEventDispatcher::processEvents(QEventLoop::ProcessEventsFlags flags)
{
    _interrupted.store(false, std::memory_order_relaxed);
    const bool unknown = _receiversUnknown.load(std::memory_order_relaxed);
    if (unknown || _awakeReceivers.load(std::memory_order_relaxed) > 0) {
        emit awake();
    }
    QCoreApplication::sendPostedEvents();

    const bool withTimers = !(flags & QEventLoop::X11ExcludeTimers);
    const bool withNotifiers = !(flags & QEventLoop::ExcludeSocketNotifiers);
    const bool mayWait = (flags & QEventLoop::WaitForMoreEvents) && !_interrupted.load(std::memory_order_relaxed);
    if (mayWait && (unknown || _aboutToBlockReceivers.load(std::memory_order_relaxed) > 0)) {
        emit aboutToBlock();
    }
    if (_interrupted.load(std::memory_order_relaxed)) {
        return false;
    }

    _pollFds.clear();
    if (withNotifiers) {
        for (QSocketNotifier *notifier : _notifiers) {
            _pollFds.push_back({static_cast<int>(notifier->socket()), pollEventsOf(notifier->type()), 0});
        }
    }
    const size_t notifierCount = _pollFds.size();
    if (_wakeRead >= 0) {
        _pollFds.push_back({_wakeRead, POLLIN, 0});
    }

    qint64 limit = 0;
    if (mayWait) {
        limit = withTimers ? _nanosecondsToNextTimer(Clock::now()) : -1;
    }
    const int ready = pollFor(_pollFds.data(), _pollFds.size(), limit);
    if (ready < 0 && errno != EINTR && errno != EAGAIN) {
        qWarning("PollEventDispatcher: poll failed: %s", qPrintable(qt_error_string(errno)));
    }

    int handled = 0;
    if (ready > 0) {
        if (_wakeRead >= 0 && _pollFds.back().revents & POLLIN) {
            _drainWakeUps();
            ++handled;
        }
        if (withNotifiers) {
            // What poll() said, taken before any notifier runs (one may enable or disable others).
            QVarLengthArray<QSocketNotifier *, 8> invalid;
            for (size_t i = 0; i < notifierCount; ++i) {
                const short revents = _pollFds[i].revents;
                if (revents & POLLNVAL) {
                    invalid.append(_notifiers[i]);
                } else if (activates(_notifiers[i]->type(), revents) &&
                           std::find(_pending.begin(), _pending.end(), _notifiers[i]) == _pending.end()) {
                    // (Still pending from an outer pass when this one runs in a nested loop.)
                    _pending.push_back(_notifiers[i]);
                }
            }
            for (QSocketNotifier *notifier : invalid) {
                qWarning("PollEventDispatcher: socket notifier on a closed descriptor %d, disabling it",
                         static_cast<int>(notifier->socket()));
                notifier->setEnabled(false);
            }
            handled += _activateSocketNotifiers();
        }
    }
    if (withTimers) {
        handled += _activateTimers();
    }
    return handled > 0;
}

int PollEventDispatcher::_activateSocketNotifiers()
{
    // Shared with a pass run from inside an activation (a nested event loop), as Qt's own
    // dispatchers do: each pending notifier is activated once, by whichever pass comes to it.
    int activated = 0;
    while (!_pending.empty()) {
        QSocketNotifier *notifier = _pending.front();
        _pending.erase(_pending.begin());
        QEvent event(QEvent::SockAct);
        QCoreApplication::sendEvent(notifier, &event);
        ++activated;
    }
    return activated;
}

int PollEventDispatcher::_activateTimers()
{
    if (_timers.empty()) {
        return 0;
    }
    const Clock::time_point now = Clock::now();
    // The timers due when the pass began, earliest first; one registered by a timer event waits
    // for the next pass.
    QVarLengthArray<std::pair<Clock::time_point, int>, 16> due;
    for (const Timer &timer : _timers) {
        if (!timer.firing && timer.due <= now) {
            due.append({timer.due, timer.id});
        }
    }
    std::sort(due.begin(), due.end());

    int fired = 0;
    for (const auto &[when, id] : due) {
        auto timer = _findTimer(id);
        // Stopped by an earlier timer event, or its id taken by a new timer meanwhile.
        if (timer == _timers.end() || timer->firing || timer->due > now) {
            continue;
        }
        const std::chrono::milliseconds interval(timer->interval);
        timer->due += interval;
        if (timer->due <= now) {
            // Behind (the loop was busy): the next one counts from now rather than firing to catch up.
            timer->due = now + interval;
        }
        timer->firing = true;
        QObject *object = timer->object;
        QTimerEvent event(id);
        QCoreApplication::sendEvent(object, &event);
        ++fired;
        timer = _findTimer(id);
        if (timer != _timers.end()) {
            timer->firing = false;
        }
    }
    return fired;
}

void PollEventDispatcher::_drainWakeUps()
{
    // Cleared before the read: a wake-up from now on writes again, and the next poll() sees it.
    _wakeUpPending.store(false);
    char bytes[64];
    while (::read(_wakeRead, bytes, sizeof bytes) < 0 && errno == EINTR) {
    }
}

qint64 PollEventDispatcher::_nanosecondsToNextTimer(Clock::time_point now) const
{
    qint64 shortest = -1;
    for (const Timer &timer : _timers) {
        if (timer.firing) {
            continue;
        }
        const qint64 left = std::max<qint64>(0, std::chrono::nanoseconds(timer.due - now).count());
        if (shortest < 0 || left < shortest) {
            shortest = left;
        }
    }
    return shortest;
}

void PollEventDispatcher::registerSocketNotifier(QSocketNotifier *notifier)
{
    if (notifier && std::find(_notifiers.begin(), _notifiers.end(), notifier) == _notifiers.end()) {
        _notifiers.push_back(notifier);
    }
}

void PollEventDispatcher::unregisterSocketNotifier(QSocketNotifier *notifier)
{
    std::erase(_notifiers, notifier);
    std::erase(_pending, notifier);
}

void PollEventDispatcher::registerTimer(int timerId, qint64 interval, Qt::TimerType timerType, QObject *object)
{
    if (timerId < 1 || interval < 0 || !object) {
        qWarning("PollEventDispatcher: invalid timer (id %d, interval %lld ms)", timerId, interval);
        return;
    }
    _timers.push_back(
        {timerId, interval, timerType, object, Clock::now() + std::chrono::milliseconds(interval), false});
}

bool PollEventDispatcher::unregisterTimer(int timerId)
{
    const auto timer = _findTimer(timerId);
    if (timer == _timers.end()) {
        return false;
    }
    _timers.erase(timer);
    return true;
}

bool PollEventDispatcher::unregisterTimers(QObject *object)
{
    return std::erase_if(_timers, [object](const Timer &timer) { return timer.object == object; }) > 0;
}

QList<QAbstractEventDispatcher::TimerInfo> PollEventDispatcher::registeredTimers(QObject *object) const
{
    QList<TimerInfo> list;
    for (const Timer &timer : _timers) {
        if (timer.object == object) {
            list.append(TimerInfo(timer.id, static_cast<int>(timer.interval), timer.type));
        }
    }
    return list;
}

int PollEventDispatcher::remainingTime(int timerId)
{
    const auto timer = _findTimer(timerId);
    if (timer == _timers.end()) {
        return -1;
    }
    const qint64 ns = std::chrono::nanoseconds(timer->due - Clock::now()).count();
    return ns <= 0 ? 0 : static_cast<int>((ns + 999'999) / 1'000'000);
}

namespace {
const QMetaMethod &awakeSignal()
{
    static const QMetaMethod signal = QMetaMethod::fromSignal(&QAbstractEventDispatcher::awake);
    return signal;
}
const QMetaMethod &aboutToBlockSignal()
{
    static const QMetaMethod signal = QMetaMethod::fromSignal(&QAbstractEventDispatcher::aboutToBlock);
    return signal;
}
} // namespace

// Counted here: these are called with the connection lists locked, so isSignalConnected() would
// deadlock.
void PollEventDispatcher::connectNotify(const QMetaMethod &signal)
{
    if (signal == awakeSignal()) {
        ++_awakeReceivers;
    } else if (signal == aboutToBlockSignal()) {
        ++_aboutToBlockReceivers;
    }
}

void PollEventDispatcher::disconnectNotify(const QMetaMethod &signal)
{
    if (!signal.isValid()) {
        // Some receivers' connections to any signal went at once: no longer counted, the two
        // signals are emitted from now on.
        _receiversUnknown.store(true);
    } else if (signal == awakeSignal()) {
        --_awakeReceivers;
    } else if (signal == aboutToBlockSignal()) {
        --_aboutToBlockReceivers;
    }
}

void PollEventDispatcher::wakeUp()
{
    // Any thread. One byte until the loop has read it: a burst of posted events costs one write.
    if (_wakeWrite >= 0 && !_wakeUpPending.exchange(true)) {
        const char byte = 1;
        while (::write(_wakeWrite, &byte, 1) < 0 && errno == EINTR) {
        }
    }
}

void PollEventDispatcher::interrupt()
{
    _interrupted.store(true);
    wakeUp();
}

std::vector<PollEventDispatcher::Timer>::iterator PollEventDispatcher::_findTimer(int timerId)
{
    return std::find_if(_timers.begin(), _timers.end(), [timerId](const Timer &timer) { return timer.id == timerId; });
}

} // namespace airdeck

#endif // Q_OS_UNIX
