/*
 * Builds the wire time of simulated buses, from text or from the environment variable
 * AIRDECK_SIM_WIRE_TIME, and sets up the process's demo port. installDemoPort makes one SimBus
 * with that wire time and installs the demo scenario's receivers on it. It then registers the bus
 * as the port DEMO through a SimPortBackend added to SerialPorts, and later calls hand back the
 * same bus.
 */
#include "sim/demo_port.h"

#include "platform/log.h"
#include "sim/sim_bus.h"
#include "sim/sim_port.h"
#include "sim/sim_scenario.h"

namespace airdeck {

namespace {

const Logger &log()
{
    // Created on first use and shared by every later call.
    static const Logger l = Log::getLogger(QStringLiteral("airdeck.sim"));
    return l;
}

} // namespace

// "off" or "0" give baud 0 with no turnaround. "9600" sets only the baud and keeps the struct's
// default turnaround. "9600:500" sets both. These give nothing: more than one colon, a non-number,
// a baud outside 300..4000000, or a turnaround outside 0..1000000 µs.
std::optional<SimWireTime> parseSimWireTime(const QString &text)
{
    const QString t = text.trimmed();
    if (t.compare(QStringLiteral("off"), Qt::CaseInsensitive) == 0 || t == QStringLiteral("0")) {
        return SimWireTime{0, 0};
    }
    const QStringList parts = t.split(QLatin1Char(':'));
    if (parts.size() > 2) {
        return std::nullopt;
    }
    bool ok = false;
    SimWireTime wire;
    wire.baud = parts[0].toInt(&ok);
    if (!ok || wire.baud < 300 || wire.baud > 4'000'000) {
        return std::nullopt;
    }
    if (parts.size() == 2) {
        wire.turnaroundUs = parts[1].toInt(&ok);
        if (!ok || wire.turnaroundUs < 0 || wire.turnaroundUs > 1'000'000) {
            return std::nullopt;
        }
    }
    return wire;
}

SimWireTime defaultSimWireTime()
{
    SimWireTime wire{115200, 1000};
    // An unset or empty variable keeps 115200:1000; an unreadable one is logged as a warning and
    // keeps it too.
    const QString text = qEnvironmentVariable("AIRDECK_SIM_WIRE_TIME");
    if (text.isEmpty()) {
        return wire;
    }
    if (const std::optional<SimWireTime> parsed = parseSimWireTime(text)) {
        return *parsed;
    }
    log().w(QStringLiteral("AIRDECK_SIM_WIRE_TIME: not \"off\", BAUD or BAUD:TURNAROUND_US: ") + text);
    return wire;
}

SimBus *installDemoPort()
{
    // Kept across calls, so a second call builds no second bus and adds DEMO only once.
    static SimBus *bus = nullptr;
    if (bus) {
        return bus;
    }
    bus = new SimBus();
    bus->setWireTime(defaultSimWireTime());
    QString error;
    const std::optional<SimScenario> scenario = SimScenario::load(SimScenario::demoPath(), &error);
    if (scenario) {
        scenario->install(bus);
    } else {
        // Only a broken build gets here: the port stays, with nobody answering on it.
        log().e(QStringLiteral("demo installation not loaded: ") + error);
    }
    auto backend = std::make_shared<SimPortBackend>();
    backend->addPort(QStringLiteral("DEMO"), bus);
    SerialPorts::addBackend(backend);
    return bus;
}

} // namespace airdeck
