// The bus at its physical limit: the console against airdeck-sim on a pseudo-terminal with wire
// time (115200 baud, 8N1, a 1 ms receiver turnaround), through the real serial transport.
//
// BM_Polling64Wire: 64 channel states poll their levels every 100 ms (far more than the bus
// carries) while a user mutes and unmutes a channel every 50 ms. Counters: the line time of the
// transactions ((bytes out + bytes in) x 10 / baud + replies x turnaround) over the elapsed time
// (utilisation), the spread of the channels' answered polls ((max - min) / mean), and the 99th
// percentile of the mutes' wait for the wire in transaction times (a transaction time: the mean
// line time of the transactions of the run).
//
// BM_SweepWire: one full 25 kHz sweep of a demo receiver (470-638 MHz, 6,721 steps): the sweep's
// wall time over its transactions' line time, and the worst error of the time-left estimate
// against the time the sweep then really took, checked at every tenth of the sweep.
//
// Needs AIRDECK_SIM_BIN and AIRDECK_PTY_SHIM, as bench_link_pty (bench/report.py sets both).

#include "bench_support.h"

#include "link/vokra_connect_serial.h"
#include "platform/log.h"
#include "protocol/receiver_texts.h"
#include "protocol/vokra_channel.h"
#include "state/app_context.h"
#include "state/channel_state.h"
#include "state/spectrum_state.h"
#include "support/pty_support.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

using namespace airdeck;

namespace {

constexpr int kBaud = 115200;
constexpr int kTurnaroundUs = 1000;
const QString kWireTime = QStringLiteral("115200:1000");

double lineSeconds(const VokraConnect::Counters &from, const VokraConnect::Counters &to)
{
    const double bytes = double((to.bytesOut - from.bytesOut) + (to.bytesIn - from.bytesIn));
    return bytes * 10.0 / kBaud + double(to.replies - from.replies) * kTurnaroundUs / 1e6;
}

// 64 channels on 16 four-channel receivers, addresses 01..64.
QString writeScenario64(const QTemporaryDir &dir)
{
    QJsonArray receivers;
    for (int r = 0; r < 16; ++r) {
        QJsonArray channels;
        for (int c = 1; c <= 4; ++c) {
            const int address = r * 4 + c;
            channels.append(QJsonObject{
                {"address", address}, {"name", QStringLiteral("CH%1").arg(address)}, {"group", 1}, {"channel", c}});
        }
        receivers.append(QJsonObject{{"family", "QAV-8"},
                                     {"range", QJsonObject{{"startMHz", 470.0}, {"endMHz", 638.0}}},
                                     {"channels", channels}});
    }
    const QString path = dir.filePath(QStringLiteral("bus64.json"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return {};
    }
    file.write(QJsonDocument(QJsonObject{{"name", "64 channels"}, {"receivers", receivers}}).toJson());
    return path;
}

struct Console {
    PtySimulator sim;
    std::shared_ptr<VokraConnectSerial> connection;

    bool start(const QStringList &options, benchmark::State &state)
    {
        if (!ptyShimActive()) {
            state.SkipWithError("the pty shim is not preloaded (set AIRDECK_PTY_SHIM)");
            return false;
        }
        QString error;
        if (!sim.start(options + QStringList{QStringLiteral("--wire-time"), kWireTime}, &error)) {
            state.SkipWithError(error.toStdString().c_str());
            return false;
        }
        connection = std::make_shared<VokraConnectSerial>();
        if (!QCoro::waitFor(connection->open(sim.path(), {}))) {
            state.SkipWithError("cannot open the pseudo-terminal");
            return false;
        }
        // The receivers answer under remote control only, as discovery switches it on.
        QCoro::waitFor(connection->send(QStringLiteral("#00A1\r"), 350, 200));
        return true;
    }
    ~Console()
    {
        if (connection) {
            connection->close();
        }
    }
};

std::shared_ptr<VokraChannel> readyChannel(const std::shared_ptr<VokraConnect> &connection, int address)
{
    auto channel = std::make_shared<VokraChannel>(ReceiverTexts::addressText(address), connection);
    // Read as discovery reads it: the model, then the firmware (which says how levels are
    // reported), group/channel and frequency.
    // Up to five rounds, as discovery: a busy machine may make a reply miss its 80 ms.
    bool read = false;
    for (int round = 0; round < 5 && !read; ++round) {
        read = QCoro::waitFor(channel->readModel()) && QCoro::waitFor(channel->readFirmwareVersion());
    }
    if (!read) {
        return nullptr;
    }
    QCoro::waitFor(channel->readGroupAndChannel());
    QCoro::waitFor(channel->readFrequency());
    return channel;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t index = std::min(values.size() - 1, std::size_t(std::ceil(p * double(values.size())) - 1));
    return values[index];
}

void BM_Polling64Wire(benchmark::State &state)
{
    Log::setOutputEnabled(false);
    QTemporaryDir dir;
    const QString scenario = writeScenario64(dir);
    Console console;
    if (scenario.isEmpty() || !console.start({QStringLiteral("--scenario"), scenario}, state)) {
        return;
    }
    std::vector<std::shared_ptr<VokraChannel>> channels;
    std::vector<std::shared_ptr<ChannelState>> states;
    for (int a = 1; a <= 64; ++a) {
        auto channel = readyChannel(console.connection, a);
        if (!channel) {
            state.SkipWithError("a channel did not answer");
            return;
        }
        channels.push_back(channel);
        states.push_back(ChannelState::create(channel, {}));
    }
    for (const auto &s : states) {
        QCoro::waitFor(s->startMonitoring(ChannelState::kRxChannelWidget));
    }
    bench::runFor(1000); // every poll loop at its pace

    const int seconds = int(state.range(0));
    std::vector<double> muteWaitsNs;
    double utilisation = 0;
    double spread = 0;
    double meanTransactionUs = 0;
    double pollsPerSecond = 0;
    for (auto _ : state) {
        std::vector<qint64> pollsBefore;
        for (const auto &s : states) {
            pollsBefore.push_back(s->answeredPollCount());
        }
        const VokraConnect::Counters before = console.connection->counters();
        std::vector<QCoro::Task<std::shared_ptr<VokraCommand>>> mutes;
        QElapsedTimer clock;
        clock.start();
        int mute = 0;
        while (clock.elapsed() < seconds * 1000) {
            // A user's mute of channel 07, on and off, as the control dialog writes it.
            mutes.push_back(console.connection->send(QStringLiteral("#07B%1\r").arg(mute++ % 2), 80));
            bench::runFor(50);
        }
        const double elapsed = double(clock.nsecsElapsed()) / 1e9;
        const VokraConnect::Counters after = console.connection->counters();
        for (auto &m : mutes) {
            auto command = QCoro::waitFor(std::move(m));
            if (command->writtenAtNs > 0) {
                muteWaitsNs.push_back(double(command->writtenAtNs - command->askedAtNs));
            }
        }
        state.SetIterationTime(elapsed);
        utilisation = lineSeconds(before, after) / elapsed;
        meanTransactionUs =
            lineSeconds(before, after) * 1e6 / double(std::max<qint64>(1, after.replies - before.replies));
        std::vector<double> polls;
        for (std::size_t i = 0; i < states.size(); ++i) {
            polls.push_back(double(states[i]->answeredPollCount() - pollsBefore[i]));
        }
        const auto [lo, hi] = std::minmax_element(polls.begin(), polls.end());
        double sum = 0;
        for (double p : polls) {
            sum += p;
        }
        const double mean = sum / double(polls.size());
        spread = mean > 0 ? (*hi - *lo) / mean : 1.0;
        pollsPerSecond = sum / elapsed;
    }
    std::vector<double> inTransactions;
    for (double ns : muteWaitsNs) {
        inTransactions.push_back(ns / 1000.0 / meanTransactionUs);
    }
    state.counters["utilisation"] = utilisation;
    state.counters["spread"] = spread;
    state.counters["mute_p99_transactions"] = percentile(inTransactions, 0.99);
    state.counters["mute_p99_us"] = percentile(muteWaitsNs, 0.99) / 1000.0;
    state.counters["mutes"] = double(muteWaitsNs.size());
    state.counters["transaction_us"] = meanTransactionUs;
    state.counters["polls_per_second"] = pollsPerSecond;
    for (const auto &s : states) {
        s->dispose();
    }
    bench::runFor(100);
}
BENCHMARK(BM_Polling64Wire)->Arg(5)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SweepWire(benchmark::State &state)
{
    Log::setOutputEnabled(false);
    Console console;
    // The demo installation's own reply delay off: the wire time's turnaround is the receiver's.
    if (!console.start({QStringLiteral("--demo"), QStringLiteral("--delay"), QStringLiteral("0")}, state)) {
        return;
    }
    auto channel = readyChannel(console.connection, 1);
    if (!channel) {
        state.SkipWithError("channel 01 did not answer");
        return;
    }
    auto channelState = ChannelState::create(channel, {});
    QCoro::waitFor(channelState->initForSpectrumHome());
    if (!(channelState->endFrequency > channelState->startFrequency)) {
        state.SkipWithError("no tuning range");
        return;
    }
    double ratio = 0;
    double worstEstimate = 0;
    double sweepSeconds = 0;
    AppContext context;
    for (auto _ : state) {
        auto spectrum = SpectrumState::create(context.registry());
        spectrum->startFrequency = channelState->startFrequency;
        spectrum->endFrequency = channelState->endFrequency;
        struct Seen {
            double progress;
            qint64 atMs;
            qint64 estimateMs;
        };
        std::vector<Seen> seen;
        QElapsedTimer clock;
        QObject context;
        QObject::connect(spectrum.get(), &SpectrumState::changed, &context, [&] {
            if (spectrum->chartState == SpectrumChartState::running && spectrum->estimatedMsLeft >= 0) {
                seen.push_back(Seen{spectrum->sweepProgress, clock.elapsed(), spectrum->estimatedMsLeft});
            }
        });
        const VokraConnect::Counters before = console.connection->counters();
        clock.start();
        QCoro::waitFor(spectrum->runSpectrum(channelState, false, 25, AfterMeasuring::leaveTuning));
        const qint64 totalMs = clock.elapsed();
        const VokraConnect::Counters after = console.connection->counters();
        state.SetIterationTime(double(totalMs) / 1000.0);
        sweepSeconds = double(totalMs) / 1000.0;
        ratio = double(totalMs) / 1000.0 / lineSeconds(before, after);
        // The estimate at each tenth of the sweep against what was really left.
        for (int tenth = 1; tenth <= 9; ++tenth) {
            const double at = tenth / 10.0;
            auto it = std::find_if(seen.begin(), seen.end(), [at](const Seen &s) { return s.progress >= at; });
            if (it == seen.end()) {
                state.SkipWithError("the sweep did not report its progress");
                return;
            }
            const double actual = double(totalMs - it->atMs);
            worstEstimate = std::max(worstEstimate, std::abs(double(it->estimateMs) - actual) / actual);
        }
    }
    state.counters["wall_over_line"] = ratio;
    state.counters["estimate_error"] = worstEstimate;
    state.counters["sweep_seconds"] = sweepSeconds;
    channelState->dispose();
    bench::runFor(100);
}
BENCHMARK(BM_SweepWire)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    preloadPtyShim(argv);
    QCoreApplication app(argc, argv);
    return bench::runBenchmarks(argc, argv);
}
