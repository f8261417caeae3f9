#pragma once

#include "link/serial_port.h"
#include "platform/log.h"
#include "sim/sim_bus.h"
#include "sim/sim_port.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <memory>
#include <optional>

using namespace airdeck;

// Runs a task on the event loop until it completes. A task that has not completed within the
// limit fails the test (the process aborts: a hung coroutine cannot be cancelled).
template <typename T> T awaitTask(QCoro::Task<T> &&task, int limitMs = 30000)
{
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [limitMs] { qFatal("task did not complete within %d ms", limitMs); });
    watchdog.start(limitMs);
    if constexpr (std::is_void_v<T>) {
        QCoro::waitFor(std::move(task));
    } else {
        return QCoro::waitFor(std::move(task));
    }
}

// Lets the event loop run for a while (for things that must NOT happen).
inline void spinFor(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QTest::qSleep(1);
    }
}

// Collects every log event while alive.
class LogCapture {
public:
    LogCapture()
    {
        Log::setSink([this](const LogEvent &e) { events.push_back(e); });
    }
    ~LogCapture() { Log::setSink({}); }
    bool contains(const QString &text) const
    {
        for (const auto &e : events) {
            if (e.message.contains(text)) {
                return true;
            }
        }
        return false;
    }
    int count(const QString &text) const
    {
        int n = 0;
        for (const auto &e : events) {
            if (e.message.contains(text)) {
                ++n;
            }
        }
        return n;
    }
    std::vector<LogEvent> events;
};

// Simulated buses offered as the only serial ports of the process while alive; each keeps the log
// of its request lines.
class SimPorts {
public:
    SimPorts() : backend(std::make_shared<SimPortBackend>()) { SerialPorts::setBackends({backend}); }
    ~SimPorts() { SerialPorts::resetToDefault(); }

    SimBus *addBus(const QString &name)
    {
        buses.push_back(std::make_unique<SimBus>());
        buses.back()->setKeepRequestLog(true); // the tests check what was sent
        backend->addPort(name, buses.back().get());
        return buses.back().get();
    }

    std::shared_ptr<SimPortBackend> backend;
    std::vector<std::unique_ptr<SimBus>> buses;
};
