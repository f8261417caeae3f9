#pragma once

#include <QAbstractEventDispatcher>
#include <QtGlobal>

#ifdef Q_OS_UNIX

#include <poll.h>

#include <atomic>
#include <chrono>
#include <vector>

namespace airdeck {

// An event dispatcher for a thread without windows: one poll(2) over the enabled socket notifiers
// and a wake-up pipe per pass, the timers kept in a plain list, posted events sent at the start
// of each pass. It does per pass a small part of the work of the GLib loop Qt uses by default,
// which counts where a program waits on one descriptor thousands of times a second (the command
// line tool polling levels as fast as the bus answers).
//
// Every timer is kept as a precise one: it never fires before its time (a coarse timer of Qt's
// own dispatchers may fire up to 5 % early) and at most once per pass. Socket notifiers are
// activated in the order they were enabled; one that is disabled or deleted while a pass runs is
// not activated by it.
class PollEventDispatcher final : public QAbstractEventDispatcher {
public:
    explicit PollEventDispatcher(QObject *parent = nullptr);
    ~PollEventDispatcher() override;
    PollEventDispatcher(const PollEventDispatcher &) = delete;
    PollEventDispatcher &operator=(const PollEventDispatcher &) = delete;

    bool processEvents(QEventLoop::ProcessEventsFlags flags) override;

    void registerSocketNotifier(QSocketNotifier *notifier) override;
    void unregisterSocketNotifier(QSocketNotifier *notifier) override;

    void registerTimer(int timerId, qint64 interval, Qt::TimerType timerType, QObject *object) override;
    bool unregisterTimer(int timerId) override;
    bool unregisterTimers(QObject *object) override;
    QList<TimerInfo> registeredTimers(QObject *object) const override;
    int remainingTime(int timerId) override;

    void wakeUp() override;
    void interrupt() override;

protected:
    void connectNotify(const QMetaMethod &signal) override;
    void disconnectNotify(const QMetaMethod &signal) override;

private:
    using Clock = std::chrono::steady_clock;

    struct Timer {
        int id = 0;
        qint64 interval = 0; // ms
        Qt::TimerType type = Qt::CoarseTimer;
        QObject *object = nullptr;
        Clock::time_point due;
        bool firing = false; // inside its own timer event: not fired again until it returns
    };

    std::vector<Timer>::iterator _findTimer(int timerId);
    // How long poll() may block: -1 for no timer, else the time to the earliest timer.
    qint64 _nanosecondsToNextTimer(Clock::time_point now) const;
    int _activateTimers();
    int _activateSocketNotifiers();
    void _drainWakeUps();

    std::vector<Timer> _timers;
    std::vector<QSocketNotifier *> _notifiers;
    // The notifiers a pass is activating; one unregistered meanwhile is taken out.
    std::vector<QSocketNotifier *> _pending;
    std::vector<pollfd> _pollFds;

    int _wakeRead = -1;
    int _wakeWrite = -1;
    std::atomic<bool> _wakeUpPending{false};
    std::atomic<bool> _interrupted{false};
    // The receivers of awake() and aboutToBlock(): a pass emits them only when they have some (an
    // emission without receivers, or asking each pass, costs a good part of a pass).
    std::atomic<int> _awakeReceivers{0};
    std::atomic<int> _aboutToBlockReceivers{0};
    std::atomic<bool> _receiversUnknown{false};
};

} // namespace airdeck

#endif // Q_OS_UNIX
