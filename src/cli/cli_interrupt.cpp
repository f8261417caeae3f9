/*
 * Keeps a process-wide flag that SIGINT and SIGTERM set while a CliInterrupt exists. Construction
 * clears the flag and installs the handler, and destruction restores the previous handlers, or the
 * default where installing failed.
 */
#include "cli/cli_interrupt.h"

#include <atomic>
#include <csignal>

namespace airdeck {

namespace {

std::atomic<bool> g_requested{false};

// Only stores to an atomic.
extern "C" void onInterrupt(int)
{
    g_requested.store(true);
}

using Handler = void (*)(int);
Handler g_previousInt = SIG_DFL;
Handler g_previousTerm = SIG_DFL;

} // namespace

CliInterrupt::CliInterrupt()
{
    g_requested.store(false);
    g_previousInt = std::signal(SIGINT, onInterrupt);
    g_previousTerm = std::signal(SIGTERM, onInterrupt);
}

CliInterrupt::~CliInterrupt()
{
    std::signal(SIGINT, g_previousInt == SIG_ERR ? SIG_DFL : g_previousInt);
    std::signal(SIGTERM, g_previousTerm == SIG_ERR ? SIG_DFL : g_previousTerm);
}

bool CliInterrupt::isRequested() const
{
    return g_requested.load();
}

} // namespace airdeck
