// The simulator's scenario reader on any bytes: a scenario or a refusal with a message; a
// scenario it accepts can be put on a bus.

#include "sim/sim_bus.h"
#include "sim/sim_scenario.h"

#include <QCoreApplication>

#include <cstdint>
#include <cstdlib>

using namespace airdeck;

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray json(reinterpret_cast<const char *>(data), qsizetype(size));
    QString error;
    const std::optional<SimScenario> scenario = SimScenario::fromJson(json, &error);
    if (!scenario) {
        if (error.isEmpty()) {
            std::abort(); // a refusal always says why
        }
        return 0;
    }
    SimBus bus;
    (void)scenario->install(&bus);
    return 0;
}
