#pragma once

#include "state/spectrum_state.h"
#include "state/state_registry.h"
#include "state_fixture.h"

#include <memory>

using namespace airdeck;

// A channel's states as the spectrum page prepares them: after a scan of the bench's bus, the
// channel state initialised for the spectrum page and the spectrum state bound to the address,
// its delayed notification run out. Add the receivers (and hooks) to the bench first.
struct SpectrumStates {
    bool scanned = false;
    std::shared_ptr<ChannelState> notifier; // null when the scan did not find the address
    std::shared_ptr<SpectrumState> spectrum;
};

inline SpectrumStates scanForSpectrum(ReceiverBench &bench, int address)
{
    SpectrumStates states;
    states.scanned = bench.scan();
    states.notifier = bench.notifier(address);
    if (states.notifier) {
        awaitTask(states.notifier->initForSpectrumHome());
    }
    states.spectrum = bench.registry().spectrumHolder(address)->read();
    awaitTask(states.spectrum->initWithAddress(address));
    spinFor(150);
    return states;
}
