#pragma once

#include "sim/sim_bus.h"

#include <QString>

#include <optional>

namespace airdeck {

// The wire time a simulated bus runs with when nothing else is said: 115200 baud and a 1 ms
// receiver turnaround, as the real receivers; the environment variable AIRDECK_SIM_WIRE_TIME
// changes it ("off", "BAUD" or "BAUD:TURNAROUND_US"; the test suites set "off").
SimWireTime defaultSimWireTime();
// Reads such a text; nothing when it is not one.
std::optional<SimWireTime> parseSimWireTime(const QString &text);

// Demo mode: adds the port "DEMO" to the process's serial ports, served by a simulated bus that
// carries the demo installation, with the default wire time, so that the demo moves as a real
// bus does. Returns that bus (owned by the process). Idempotent.
SimBus *installDemoPort();

} // namespace airdeck
