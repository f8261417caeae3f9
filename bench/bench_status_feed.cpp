// What the status feed costs the console: 64 simulated receivers on one in-process bus, each
// channel's state polling its levels every 100 ms, first without the feed, then with the feed
// serving all 64 channels to 32 WebSocket clients. The clients run in a child process (this
// program with --feed-clients), so the figure is the console's own CPU: the process's CPU time
// over the wall time, with the feed minus without. Polls per second are measured in both phases:
// the feed must not delay a poll.

#include "feed/status_feed_server.h"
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
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QProcess>
#include <QTimer>
#include <QWebSocket>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

using namespace airdeck;

namespace {

// Addresses 1..64; the scan must find exactly this many channels or the benchmark is skipped.
constexpr int kChannels = 64;
// The child opens this many sockets, and the parent waits until the feed counts this many clients.
constexpr int kClients = 32;
// Used both as the feed's status token and in every client's bearer Authorization header, so the
// two sides must share this one value.
const QByteArray kToken = "bench-token-0123456789abcdefghijklmnop";

// CLOCK_PROCESS_CPUTIME_ID sums the CPU time of all the process's threads, so work the feed does
// on other threads is counted too.
double processCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Timers, socket events and polls all run during the wait; the loop sleeps while idle, so the CPU
// measured is the work rather than a busy loop.
void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// The child: N clients that read everything for a while, then one JSON line with what they got.
int runClients(quint16 port, int count, int seconds)
{
    std::vector<std::unique_ptr<QWebSocket>> sockets;
    qint64 messages = 0;
    qint64 updates = 0;
    int snapshots = 0;
    for (int i = 0; i < count; ++i) {
        auto socket = std::make_unique<QWebSocket>();
        // Every socket's handler shares these counters by reference; they all run on this thread's
        // event loop. A levels message with three "address" keys adds 1 to messages and 3 to
        // updates.
        QObject::connect(socket.get(), &QWebSocket::textMessageReceived, [&](const QString &text) {
            ++messages;
            // Only text that begins exactly with this type key counts as a levels update; any
            // other message is counted as a snapshot if it contains "snapshot".
            if (text.startsWith(QLatin1String("{\"type\":\"levels\""))) {
                updates += text.count(QLatin1String("\"address\""));
            } else if (text.contains(QLatin1String("\"snapshot\""))) {
                ++snapshots;
            }
        });
        QNetworkRequest request(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port)));
        request.setRawHeader("Authorization", "Bearer " + kToken);
        // Opening is asynchronous; the handshake completes inside runFor below.
        socket->open(request);
        sockets.push_back(std::move(socket));
    }
    // The parent passes seconds + 4, so the clients stay connected through its settling time and
    // the whole measured phase.
    runFor(seconds * 1000);
    // This single JSON line on stdout is what the parent parses after the child has exited.
    std::printf("{\"messages\":%lld,\"updates\":%lld,\"snapshots\":%d}\n", static_cast<long long>(messages),
                static_cast<long long>(updates), snapshots);
    std::fflush(stdout);
    return 0;
}

struct Phase {
    double cpuFraction = 0;
    double pollsPerSecond = 0;
};

// Example: over 5.0 s of wall time, 1.2 s of CPU and 3200 polls give cpuFraction 0.24 and 640
// polls per second; cpuFraction can go above 1 when several threads are busy.
Phase measure(SimBus &bus, int seconds)
{
    const qint64 pollsBefore = bus.requestCount();
    const double cpuStart = processCpuSeconds();
    QElapsedTimer clock;
    clock.start();
    runFor(seconds * 1000);
    // The elapsed time is measured rather than assumed, because the loop can end later than
    // requested.
    const double wall = double(clock.nsecsElapsed()) / 1e9;
    return {(processCpuSeconds() - cpuStart) / wall, double(bus.requestCount() - pollsBefore) / wall};
}

void BM_Feed32Clients64Channels(benchmark::State &state)
{
    const int seconds = int(state.range(0));
    // Log output is switched off so that it adds no CPU time to either phase.
    Log::setOutputEnabled(false);

    SimBus bus;
    bus.setKeepRequestLog(false);
    auto environment = std::make_shared<SimRfEnvironment>(3);
    std::vector<std::shared_ptr<SimReceiverChannel>> receivers;
    // The families cycle with the address: 1 gets qav8, 2 gets qav5, 3 gets qav7, and so on.
    const SimFamily families[] = {SimFamily::qav7, SimFamily::qav8, SimFamily::qav5};
    for (int a = 1; a <= kChannels; ++a) {
        auto receiver =
            std::make_shared<SimReceiverChannel>(SimChannelConfig::defaults(families[a % 3], a), environment);
        receivers.push_back(receiver);
        bus.setResponder(a, receiver);
    }
    auto backend = std::make_shared<SimPortBackend>();
    backend->addPort(QStringLiteral("BENCH"), &bus);
    // The console's serial layer now opens the simulated BENCH port; every path after this point
    // calls resetToDefault.
    SerialPorts::setBackends({backend});
    // Kept in an optional so it can be destroyed at a chosen point, before the serial backends are
    // reset.
    std::optional<AppContext> context(std::in_place);

    const bool scanned = QCoro::waitFor(context->registry().startScan());
    if (!scanned || context->wireless().getFoundChannelCount() != kChannels) {
        state.SkipWithError("the scan did not find the 64 channels");
        SerialPorts::resetToDefault();
        return;
    }
    std::vector<std::shared_ptr<ChannelState>> states;
    QList<FeedChannel> channels;
    for (int a = 1; a <= kChannels; ++a) {
        auto n = context->registry().channelHolder(a)->read();
        states.push_back(n);
        channels << FeedChannel{a, n};
        // Starts each channel's monitoring; the polls it sends are what the bus's request count
        // measures.
        QCoro::waitFor(n->startMonitoring(ChannelState::kRxChannelWidget));
    }
    runFor(500);

    Phase without;
    Phase with;
    double updatesPerSecond = 0;
    // Iterations(1) means this body runs once: first without the feed, then with it.
    for (auto _ : state) {
        without = measure(bus, seconds);

        FeedConfig config;
        config.statusToken = kToken;
        // The feed lives only inside the iteration, so it has stopped before the teardown below.
        StatusFeedServer feed(config, nullptr);
        if (!feed.listen()) {
            state.SkipWithError("the feed cannot listen");
            break;
        }
        feed.setChannels(channels);
        // The child is this same program; main sends the --feed-clients arguments to runClients.
        QProcess clients;
        clients.start(QCoreApplication::applicationFilePath(),
                      {QStringLiteral("--feed-clients"), QString::number(feed.serverPort()), QString::number(kClients),
                       QString::number(seconds + 4)});
        QElapsedTimer waiting;
        waiting.start();
        // Waits up to 10 s, in 20 ms steps that keep the feed serving, for every client to
        // connect.
        while (feed.clientCount() < kClients && waiting.elapsed() < 10000) {
            runFor(20);
        }
        if (feed.clientCount() < kClients) {
            state.SkipWithError("the clients did not connect");
            clients.kill();
            clients.waitForFinished();
            break;
        }
        // Lets connection setup and the first messages pass before the measured window starts.
        runFor(500);
        with = measure(bus, seconds);
        state.SetIterationTime(double(seconds));
        // The child exits by itself after seconds + 4; its stdout is complete only then, and the
        // loop keeps the feed serving meanwhile.
        while (clients.state() != QProcess::NotRunning) {
            runFor(50);
        }
        const QJsonObject got = QJsonDocument::fromJson(clients.readAllStandardOutput()).object();
        // Spread over the child's whole run: with 5 seconds the update count is divided by 9.
        updatesPerSecond = got.value(QStringLiteral("updates")).toDouble() / double(seconds + 4);
    }
    // Set even after a skip, in which case the phases that never ran report zero.
    state.counters["cpu_without"] = without.cpuFraction;
    state.counters["cpu_with"] = with.cpuFraction;
    state.counters["cpu_extra"] = with.cpuFraction - without.cpuFraction;
    state.counters["polls_without"] = without.pollsPerSecond;
    state.counters["polls_with"] = with.pollsPerSecond;
    // A ratio near 1 means the feed did not delay the polls; 0 stands for a first phase with no
    // polls.
    state.counters["polls_ratio"] = without.pollsPerSecond > 0 ? with.pollsPerSecond / without.pollsPerSecond : 0;
    state.counters["updates_per_second"] = updatesPerSecond;

    // Teardown order: the held channel states, then the context, then the port backends, then a
    // short loop run so queued events can run.
    states.clear();
    context.reset();
    SerialPorts::resetToDefault();
    runFor(50);
}
BENCHMARK(BM_Feed32Clients64Channels)->Arg(5)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Checked before benchmark::Initialize, which would report the child's arguments as
    // unrecognised.
    if (argc == 5 && std::string_view(argv[1]) == "--feed-clients") {
        return runClients(quint16(std::atoi(argv[2])), std::atoi(argv[3]), std::atoi(argv[4]));
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
