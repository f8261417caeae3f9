// CPU time of one command transaction against the in-process simulated bus answering at once:
// numbering, the bus lock, the write, the reply's way back through the event loop, matching.

#include "bench_support.h"

#include "link/serial_port.h"
#include "link/vokra_connect_serial.h"
#include "sim/sim_bus.h"
#include "sim/sim_port.h"

#include <QCoreApplication>
#include <QCoroTask>

#include <benchmark/benchmark.h>

#include <memory>

using namespace airdeck;

namespace {

// A level query and a level reply of the usual length.
const QString kRequest = QStringLiteral("%01N\r");
const QByteArray kReplyData = QByteArrayLiteral("1A7F7F05");
const QString kExpectedReply = QStringLiteral("$011A7F7F05");

void BM_Transaction(benchmark::State &state)
{
    SimBus bus;
    bus.setKeepRequestLog(false);
    bus.setResponder(1, std::make_shared<SimFunctionResponder>(
                            [](const QByteArray &) -> std::optional<QByteArray> { return kReplyData; }));
    auto backend = std::make_shared<SimPortBackend>();
    backend->addPort(QStringLiteral("BENCH"), &bus);
    SerialPorts::setBackends({backend});

    auto conn = std::make_shared<VokraConnectSerial>();
    if (!QCoro::waitFor(conn->open(QStringLiteral("BENCH"), {}))) {
        state.SkipWithError("cannot open the simulated port");
        return;
    }
    constexpr int kBatch = 1000;
    int failures = 0;
    while (state.KeepRunningBatch(kBatch)) {
        failures += QCoro::waitFor(bench::runBatch(conn, kBatch, kRequest, kExpectedReply, 80));
    }
    if (failures > 0) {
        state.SkipWithError("transactions failed");
    }
    state.SetItemsProcessed(state.iterations());
    conn->close();
    SerialPorts::resetToDefault();
}
BENCHMARK(BM_Transaction)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    return bench::runBenchmarks(argc, argv);
}
