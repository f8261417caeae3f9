// Transactions per second through the real serial transport (libserialport, its reader thread,
// the event loop, the transaction layer) against airdeck-sim on a pseudo-terminal answering at
// once. Its baseline is plain_pty_loop, the same writes and reads in a plain C loop.
//
// Needs AIRDECK_SIM_BIN (the simulator) and AIRDECK_PTY_SHIM (the test-only shim that lets
// libserialport open a pty; this program preloads it into itself). bench/report.py sets both.

#include "bench_support.h"

#include "link/vokra_connect_serial.h"
#include "support/pty_support.h"

#include <QCoreApplication>
#include <QCoroTask>

#include <benchmark/benchmark.h>

#include <memory>

using namespace airdeck;

namespace {

// Keep in step with plain_pty_loop.c: the same simulator options, request and reply.
const QStringList kSimOptions{"--echo-addresses", "1", "--echo-data", "1A7F7F05"};
const QString kRequest = QStringLiteral("%01N\r");
const QString kExpectedReply = QStringLiteral("$011A7F7F05");

void BM_PtyTransactions(benchmark::State &state)
{
    if (!ptyShimActive()) {
        state.SkipWithError("the pty shim is not preloaded (set AIRDECK_PTY_SHIM)");
        return;
    }
    PtySimulator sim;
    QString error;
    if (!sim.start(kSimOptions, &error)) {
        state.SkipWithError(error.toStdString().c_str());
        return;
    }
    auto conn = std::make_shared<VokraConnectSerial>();
    if (!QCoro::waitFor(conn->open(sim.path(), {}))) {
        state.SkipWithError("cannot open the pseudo-terminal");
        return;
    }
    // Warm up: the first transactions pay for page faults and the simulator's start.
    int failures = QCoro::waitFor(bench::runBatch(conn, 200, kRequest, kExpectedReply, 1000));

    constexpr int kBatch = 200;
    while (state.KeepRunningBatch(kBatch)) {
        failures += QCoro::waitFor(bench::runBatch(conn, kBatch, kRequest, kExpectedReply, 1000));
    }
    if (failures > 0) {
        state.SkipWithError("transactions failed");
    }
    state.SetItemsProcessed(state.iterations());
    conn->close();
}
BENCHMARK(BM_PtyTransactions)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);

} // namespace

int main(int argc, char **argv)
{
    preloadPtyShim(argv);
    QCoreApplication app(argc, argv);
    return bench::runBenchmarks(argc, argv);
}
