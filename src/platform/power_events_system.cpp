/*
 * Chooses the platform's sleep and wake source in createSystemSource and turns native
 * notifications into the sleeping() and woke() signals. On Linux, a slot subscribed to logind's
 * PrepareForSleep signal on the system bus emits one signal or the other, depending on its boolean
 * argument. On Windows, a native event filter installed on the application object watches
 * WM_POWERBROADCAST messages. Elsewhere, the source reports itself unavailable and never emits.
 * Each source's isAvailable() reflects whether its constructor managed to hook up, and failures
 * are logged rather than thrown.
 */
#include "platform/power_events.h"

#include "platform/log.h"

#include <QCoreApplication>

#include <QDBusConnection>
#include <QDBusError>

#if defined(Q_OS_WIN)
#include <QAbstractNativeEventFilter>
#include <windows.h>
#endif

namespace airdeck {

namespace {

const Logger &log()
{
    // Built on first call and shared by every source in this file.
    static const Logger logger = Log::getLogger(QStringLiteral("airdeck.power"));
    return logger;
}

#if !defined(Q_OS_LINUX) && !defined(Q_OS_WIN)
// A source that never notifies.
class SilentPowerEvents : public PowerEvents {
public:
    using PowerEvents::PowerEvents;
    bool isAvailable() const override { return false; }
};
#endif

// logind announces a suspend with PrepareForSleep(true) and the resume with
// PrepareForSleep(false), on org.freedesktop.login1.Manager over the system bus.
class LogindPowerEvents : public PowerEvents {
    Q_OBJECT
public:
    explicit LogindPowerEvents(QObject *parent) : PowerEvents(parent)
    {
        QDBusConnection bus = QDBusConnection::systemBus();
        // Without a connected bus, _connected keeps its false default and the slot is never
        // subscribed, so this source never emits.
        if (!bus.isConnected()) {
            _warnOnce(
                QStringLiteral("no system bus (%1): sleep and wake are not followed").arg(bus.lastError().message()));
            return;
        }
        // QDBusConnection::connect takes the slot by its signature only.
        _connected = bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                                 QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
                                 this, SLOT(_onPrepareForSleep(bool)));
        if (!_connected) {
            _warnOnce(QStringLiteral("cannot follow the login manager's PrepareForSleep (%1): sleep and wake are "
                                     "not followed")
                          .arg(bus.lastError().message()));
        }
    }

    bool isAvailable() const override { return _connected; }

private Q_SLOTS:
    // True means a suspend is about to happen and false that the system has resumed; each call
    // logs and emits exactly one of the two signals.
    void _onPrepareForSleep(bool start)
    {
        log().i(start ? QStringLiteral("system goes to sleep") : QStringLiteral("system woke up"));
        if (start) {
            Q_EMIT sleeping();
        } else {
            Q_EMIT woke();
        }
    }

private:
    static void _warnOnce(const QString &message)
    {
        // A function-local static shared by every instance, so the bus warnings appear at most
        // once per process, even if several sources are created.
        static bool warned = false;
        if (!warned) {
            warned = true;
            log().w(message);
        }
    }

    bool _connected = false;
};

#if defined(Q_OS_WIN)

// WM_POWERBROADCAST reaches every top-level window of the program: PBT_APMSUSPEND before the
// suspend, PBT_APMRESUMEAUTOMATIC (and PBT_APMRESUMESUSPEND when a user is present) after the
// resume. A resume announced by both is reported once.
class WindowsPowerEvents : public PowerEvents, public QAbstractNativeEventFilter {
public:
    explicit WindowsPowerEvents(QObject *parent) : PowerEvents(parent)
    {
        // The filter needs an application object to attach to; without one nothing is installed
        // and isAvailable() stays false.
        if (QCoreApplication::instance()) {
            QCoreApplication::instance()->installNativeEventFilter(this);
            _installed = true;
        } else {
            log().w(QStringLiteral("no application object: sleep and wake are not followed"));
        }
    }
    ~WindowsPowerEvents() override
    {
        // Removed only if it was installed, and only while the application object still exists to
        // remove it from.
        if (_installed && QCoreApplication::instance()) {
            QCoreApplication::instance()->removeNativeEventFilter(this);
        }
    }

    bool isAvailable() const override { return _installed; }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        // Only plain Windows messages are inspected; any other native event type passes through
        // untouched.
        if (eventType != "windows_generic_MSG") {
            return false;
        }
        const MSG *msg = static_cast<const MSG *>(message);
        if (msg->message != WM_POWERBROADCAST) {
            return false;
        }
        // _asleep pairs each resume with a suspend: when PBT_APMRESUMEAUTOMATIC and
        // PBT_APMRESUMESUSPEND both arrive, the second finds _asleep already cleared and emits
        // nothing, and a resume without a prior suspend is ignored.
        if (msg->wParam == PBT_APMSUSPEND) {
            _asleep = true;
            log().i(QStringLiteral("system goes to sleep"));
            Q_EMIT sleeping();
        } else if ((msg->wParam == PBT_APMRESUMEAUTOMATIC || msg->wParam == PBT_APMRESUMESUSPEND) && _asleep) {
            _asleep = false;
            log().i(QStringLiteral("system woke up"));
            Q_EMIT woke();
        }
        return false; // other filters and windows see the message too
    }

private:
    bool _installed = false;
    bool _asleep = false;
};

#endif

} // namespace

// Chosen at compile time, so each build contains exactly one kind of system source.
std::unique_ptr<PowerEvents> PowerEvents::createSystemSource(QObject *parent)
{
#if defined(Q_OS_LINUX)
    return std::make_unique<LogindPowerEvents>(parent);
#elif defined(Q_OS_WIN)
    return std::make_unique<WindowsPowerEvents>(parent);
#else
    log().w(QStringLiteral("sleep and wake are not followed on this platform"));
    return std::make_unique<SilentPowerEvents>(parent);
#endif
}

} // namespace airdeck

#include "power_events_system.moc"
