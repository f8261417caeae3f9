// CPU used while 64 channels are monitored: 64 simulated receivers on one in-process bus, found
// by a scan through the registry, each channel's state polling its levels every 100 ms. The
// figure is the process's CPU time over the wall time of the measurement (a fraction of one
// core). With 64 channels the polls queue on the one bus; that is expected.

#include "bench_support.h"

#include "link/serial_port.h"
#include "platform/log.h"
#include "protocol/vokra_wireless_system.h"
#include "sim/sim_bus.h"
#include "sim/sim_port.h"
#include "sim/sim_receiver_channel.h"
#include "sim/sim_rf_environment.h"
#include "state/app_context.h"
#include "state/channel_state.h"
#include "state/state_registry.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>
#include <optional>
#include <vector>

using namespace airdeck;

namespace {

// Addresses 1 to 64 each get a receiver, and the scan must report exactly this many channels or
// the run is skipped.
constexpr int kChannels = 64;

void BM_Polling64(benchmark::State &state)
{
    const int seconds = int(state.range(0));
    Log::setOutputEnabled(false);

    SimBus bus;
    bus.setKeepRequestLog(false);
    auto environment = std::make_shared<SimRfEnvironment>(3);
    std::vector<std::shared_ptr<SimReceiverChannel>> receivers;
    // Families are picked by address modulo 3: address 1 gets qav8, 2 gets qav5, 3 gets qav7, and
    // so on.
    const SimFamily families[] = {SimFamily::qav7, SimFamily::qav8, SimFamily::qav5};
    for (int a = 1; a <= kChannels; ++a) {
        auto receiver =
            std::make_shared<SimReceiverChannel>(SimChannelConfig::defaults(families[a % 3], a), environment);
        receivers.push_back(receiver);
        bus.setResponder(a, receiver);
    }
    auto backend = std::make_shared<SimPortBackend>();
    backend->addPort(QStringLiteral("BENCH"), &bus);
    SerialPorts::setBackends({backend});
    // Held in an optional so that the teardown can end the context after the states and before the
    // port backends are reset.
    std::optional<AppContext> context(std::in_place);

    const bool scanned = QCoro::waitFor(context->registry().startScan());
    if (!scanned || context->wireless().getFoundChannelCount() != kChannels) {
        state.SkipWithError("the scan did not find the 64 channels");
        SerialPorts::resetToDefault();
        return;
    }
    std::vector<std::shared_ptr<ChannelState>> states;
    for (int a = 1; a <= kChannels; ++a) {
        // Each channel's state is kept so that its offline flag can be read once the measurement
        // ends.
        auto n = context->registry().channelHolder(a)->read();
        states.push_back(n);
        QCoro::waitFor(n->startMonitoring(ChannelState::kRxChannelWidget));
    }
    bench::runFor(500); // every loop running

    double cpu = 0;
    double wall = 0;
    // The baseline makes the poll count cover only the measured window.
    qint64 pollsBefore = bus.requestCount();
    for (auto _ : state) {
        QElapsedTimer clock;
        const double cpuStart = bench::processCpuSeconds();
        clock.start();
        bench::runFor(seconds * 1000);
        // CPU over wall time is a fraction of one core: 0.5 s of CPU over 5 s of wall time gives
        // 0.1.
        cpu += bench::processCpuSeconds() - cpuStart;
        wall += double(clock.nsecsElapsed()) / 1e9;
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    }
    const qint64 polls = bus.requestCount() - pollsBefore;
    int offline = 0;
    for (const auto &n : states) {
        offline += n->isOffline ? 1 : 0;
    }
    // A wall time of zero, as when no iteration ran, reports zero rather than dividing by it.
    state.counters["cpu_fraction"] = wall > 0 ? cpu / wall : 0;
    state.counters["polls_per_second"] = wall > 0 ? double(polls) / wall : 0;
    state.counters["offline"] = offline;

    // States go first, then the context, then the backends, with a last 50 ms of event processing.
    states.clear();
    context.reset();
    SerialPorts::resetToDefault();
    bench::runFor(50);
}
// One iteration of a 5-second window, reported by the manual time set from the wall clock.
BENCHMARK(BM_Polling64)->Arg(5)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    return bench::runBenchmarks(argc, argv);
}
