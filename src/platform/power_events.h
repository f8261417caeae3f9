#pragma once

#include <QObject>

#include <memory>

namespace airdeck {

// The system's sleep and wake notifications. `sleeping()` comes before the system suspends,
// `woke()` after it has resumed. A source that cannot reach the system's notifications stays
// silent (isAvailable() false) and the program runs on without them.
class PowerEvents : public QObject {
    Q_OBJECT
public:
    explicit PowerEvents(QObject *parent = nullptr) : QObject(parent) {}
    ~PowerEvents() override = default;

    // Whether notifications can arrive from this source.
    virtual bool isAvailable() const = 0;

    // The platform's source: logind's PrepareForSleep over the system D-Bus on Linux, the power
    // broadcast message on Windows, a silent source elsewhere. Without a reachable system bus the
    // source is silent and says so once in the log (once per process).
    static std::unique_ptr<PowerEvents> createSystemSource(QObject *parent = nullptr);

Q_SIGNALS:
    void sleeping();
    void woke();
};

// A source driven by hand: tests and the gallery.
class FakePowerEvents : public PowerEvents {
    Q_OBJECT
public:
    using PowerEvents::PowerEvents;
    bool isAvailable() const override { return true; }
    void simulateSleep() { Q_EMIT sleeping(); }
    void simulateWake() { Q_EMIT woke(); }
};

} // namespace airdeck
