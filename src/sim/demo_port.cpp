#include "sim/demo_port.h"

#include "sim/sim_bus.h"
#include "sim/sim_port.h"

SimBus *installDemoPort()
{
    static SimBus *bus = nullptr;
    if (bus) {
        return bus;
    }
    bus = new SimBus();
    auto backend = std::make_shared<SimPortBackend>();
    backend->addPort(QStringLiteral("DEMO"), bus);
    SerialPorts::addBackend(backend);
    return bus;
}
