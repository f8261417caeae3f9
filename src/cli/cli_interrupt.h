#pragma once

namespace airdeck {

// Ctrl+C (SIGINT) and SIGTERM during a long command (watch, qav, locate): instead of killing the
// program mid-transaction, the command is told, ends its work, switches remote control off and
// exits normally. While an instance is alive the two signals only set a flag.

class CliInterrupt {
public:
    CliInterrupt();
    ~CliInterrupt();
    CliInterrupt(const CliInterrupt &) = delete;
    CliInterrupt &operator=(const CliInterrupt &) = delete;

    bool isRequested() const;
};

} // namespace airdeck
