#include "sim/demo_port.h"

#include "platform/log.h"
#include "sim/sim_bus.h"
#include "sim/sim_port.h"
#include "sim/sim_scenario.h"

namespace airdeck {

namespace {

const Logger &log()
{
    static const Logger l = Log::getLogger(QStringLiteral("airdeck.sim"));
    return l;
}

} // namespace

SimBus *installDemoPort()
{
    static SimBus *bus = nullptr;
    if (bus) {
        return bus;
    }
    bus = new SimBus();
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
