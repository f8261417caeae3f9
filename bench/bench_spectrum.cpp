// The spectrum sweep against the bus.
//
// BM_FullRangeSweep: one Single sweep over 470-952 MHz in 25 kHz steps (19,281 frequencies, the
// first tuned twice) through the real sweep (spectrum state, channel state, channel, transaction
// layer) against the in-process simulated bus answering every tuning command with a level reply
// after 1 ms. The figure is the sweep's wall time divided by the bus time, where the bus time is
// the sum over all transactions of the reply delay actually observed at the bus: from the moment
// the bus received a request line to the moment it put the reply on the line (the simulator's
// timer firing, 1 ms or a little more). What lies above 1.0 is the console's own share: the
// request's way to the bus and the reply's way back, decoding, the grid update and notifications.
//
// BM_SampleUpdate: one sample's grid update and notification, with one listener attached (as the
// chart would be), over the full-band grid.

#include "bench_support.h"

#include "link/serial_port.h"
#include "link/vokra_connect_serial.h"
#include "protocol/vokra_channel.h"
#include "sim/sim_bus.h"
#include "sim/sim_port.h"
#include "state/app_context.h"
#include "state/channel_state.h"
#include "state/spectrum_state.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <memory>

using namespace airdeck;

namespace {

constexpr double kStartMHz = 470.0;
constexpr double kEndMHz = 952.0;

void BM_FullRangeSweep(benchmark::State &state)
{
    SimBus bus;
    bus.setKeepRequestLog(false);
    bus.faults().replyDelayMs = 1;
    // QAV-7 layout: AF, RF A, RF B, battery.
    bus.setResponder(1, std::make_shared<SimFunctionResponder>([](const QByteArray &line) -> std::optional<QByteArray> {
                         if (line.startsWith("#01E")) {
                             return QByteArrayLiteral("64505010");
                         }
                         return std::nullopt;
                     }));
    // The bus time: request received → reply put on the line, per transaction.
    QElapsedTimer clock;
    clock.start();
    qint64 requestAt = -1;
    qint64 busNs = 0;
    qint64 transactions = 0;
    QObject::connect(&bus, &SimBus::requestReceived, &bus,
                     [&](const QByteArray &) { requestAt = clock.nsecsElapsed(); });
    QObject::connect(&bus, &SimBus::output, &bus, [&](const QByteArray &) {
        if (requestAt >= 0) {
            busNs += clock.nsecsElapsed() - requestAt;
            ++transactions;
            requestAt = -1;
        }
    });
    auto backend = std::make_shared<SimPortBackend>();
    backend->addPort(QStringLiteral("BENCH"), &bus);
    SerialPorts::setBackends({backend});

    auto conn = std::make_shared<VokraConnectSerial>();
    if (!QCoro::waitFor(conn->open(QStringLiteral("BENCH"), {}))) {
        state.SkipWithError("cannot open the simulated port");
        return;
    }
    auto channel = std::make_shared<VokraChannel>(QStringLiteral("01"), conn);
    channel->model = VokraModel::qav7;
    channel->vtaMin = channel->vtbMin = 20;
    channel->vtaMax = channel->vtbMax = 220;
    channel->startFrequency = kStartMHz;
    channel->endFrequency = kEndMHz;
    auto notifier = ChannelState::create(channel);
    notifier->startFrequency = kStartMHz;
    notifier->endFrequency = kEndMHz;
    AppContext context;
    auto spectrum = SpectrumState::create(context.registry());
    spectrum->startFrequency = kStartMHz;
    spectrum->endFrequency = kEndMHz;

    qint64 wallNs = 0;
    qint64 samples = 0;
    for (auto _ : state) {
        spectrum->_createSpotList();
        spectrum->currentFrequency = 0;
        busNs = 0;
        transactions = 0;
        const qint64 started = clock.nsecsElapsed();
        QCoro::waitFor(spectrum->runSpectrum(notifier, false, 25));
        wallNs = clock.nsecsElapsed() - started;
        samples = 0;
        for (const QPointF &p : spectrum->spotList) {
            samples += p.y() != kUnmeasuredStrength ? 1 : 0;
        }
    }
    if (samples != spectrum->spotList.size() || transactions != samples + 1) {
        state.SkipWithError("the sweep did not measure every frequency");
    }
    state.counters["steps"] = double(transactions);
    state.counters["bus_ms"] = double(busNs) / 1e6;
    state.counters["wall_ms"] = double(wallNs) / 1e6;
    state.counters["reply_delay_us"] = transactions ? double(busNs) / double(transactions) / 1e3 : 0;
    state.counters["ratio"] = busNs ? double(wallNs) / double(busNs) : 0;
    conn->close();
    SerialPorts::resetToDefault();
}
BENCHMARK(BM_FullRangeSweep)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SampleUpdate(benchmark::State &state)
{
    AppContext context;
    auto spectrum = SpectrumState::create(context.registry());
    spectrum->startFrequency = kStartMHz;
    spectrum->endFrequency = kEndMHz;
    spectrum->_createSpotList();
    spectrum->chartState = SpectrumChartState::running;
    qint64 notified = 0;
    QObject receiver;
    QObject::connect(spectrum.get(), &SpectrumState::changed, &receiver, [&notified] { ++notified; });
    const int count = int(spectrum->spotList.size());
    int i = 0;
    for (auto _ : state) {
        const double f = kStartMHz + 0.025 * i;
        spectrum->_didReceiveSample(FrequencyStrength{f, 20.0 + (i % 7)}, 25);
        if (++i == count) {
            i = 0;
        }
    }
    benchmark::DoNotOptimize(notified);
    if (notified != state.iterations()) {
        state.SkipWithError("not one notification per sample");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SampleUpdate)->Unit(benchmark::kNanosecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    return bench::runBenchmarks(argc, argv);
}
