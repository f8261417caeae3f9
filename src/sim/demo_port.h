#pragma once

namespace airdeck {

class SimBus;

// Demo mode: adds the port "DEMO" to the process's serial ports, served by a simulated bus that
// carries the demo installation. Returns that bus (owned by the process). Idempotent.
SimBus *installDemoPort();

} // namespace airdeck
