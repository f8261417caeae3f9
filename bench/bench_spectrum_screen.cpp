// The spectrum screen.
//
// BM_SpectrumChartRedraw: one redraw of the spectrum chart, offscreen at 1400 × 600, with a
// full-range picture (470-952 MHz, 19,281 spots of a realistic spectrum: noise, TV carriers and
// microphones), its area fill, the squelch line, the cursor, 20 result lines, the frequency ticks
// with their grid and the TV channels of a country as bands. The figure is the median wall time
// of a redraw.
//
// BM_SweepWithScreenShown: the full-range sweep of bench_spectrum (Single, 25 kHz, against the
// simulated bus answering after 1 ms), started from the screen's "Run" with the spectrum screen
// shown and following it, found and selected the way a user does (a scan of the bus). The figure
// is the sweep's wall time over the bus time (request received → reply put on the line, summed).

#include "bench_support.h"

#include "l10n/app_localizations.h"
#include "link/serial_port.h"
#include "platform/data_folder.h"
#include "protocol/vokra_channel.h"
#include "protocol/vokra_wireless_system.h"
#include "sim/sim_bus.h"
#include "sim/sim_port.h"
#include "sim/sim_receiver_channel.h"
#include "sim/sim_rf_environment.h"
#include "state/app_context.h"
#include "state/app_values.h"
#include "state/channel_state.h"
#include "state/free_channel_analysis.h"
#include "state/spectrum_state.h"
#include "state/state_registry.h"
#include "state/tv_reference.h"
#include "views/spectrum/spectrum_chart.h"
#include "views/spectrum/spectrum_screen.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

using namespace airdeck;

namespace {

constexpr double kStartMHz = 470.0;
constexpr double kEndMHz = 952.0;

// A spectrum as a sweep over a city might show it: a noise floor with ripple, TV multiplexes
// 8 MHz wide and microphones as narrow peaks.
double realisticLevel(double mhz, quint32 &seed)
{
    seed = seed * 1664525u + 1013904223u;
    const double noise = 8.0 + 1.5 * double(seed >> 8) / double(1u << 24);
    double level = noise;
    for (double tv : {490.0, 522.0, 562.0, 610.0, 666.0, 698.0, 746.0, 802.0}) {
        if (mhz >= tv - 3.8 && mhz <= tv + 3.8) {
            level = std::max(level, 38.0 + 2.0 * std::sin(mhz * 7.0) + (noise - 8.0));
        }
    }
    for (int i = 0; i < 40; ++i) {
        const double mic = 470.5 + i * 11.93;
        const double d = std::abs(mhz - mic);
        if (d < 0.1) {
            level = std::max(level, 55.0 - d * 250.0 + (i % 3) * 6.0);
        }
    }
    return level;
}

void BM_SpectrumChartRedraw(benchmark::State &state)
{
    QTemporaryDir data; // the TV country is stored in the settings: not the user's
    DataFolder::setOverride(data.path());
    AppContext context;
    QCoro::waitFor(context.tvReference().setCountry(QStringLiteral("europe")));
    auto channel = ChannelState::create({});
    channel->startFrequency = kStartMHz;
    channel->endFrequency = kEndMHz;
    channel->sqLevel = 2;
    auto spectrum = SpectrumState::create(context.registry());
    spectrum->address = 1;
    spectrum->startFrequency = kStartMHz;
    spectrum->endFrequency = kEndMHz;
    spectrum->_createSpotList();
    quint32 seed = 7;
    for (QPointF &p : spectrum->spotList) {
        p.setY(realisticLevel(p.x(), seed));
    }
    spectrum->chartState = SpectrumChartState::finish;
    spectrum->cursorIndex = 4000;
    spectrum->currentFrequency = spectrum->spotList[4000].x();
    spectrum->currentStrength = spectrum->spotList[4000].y();
    // 20 result lines, some free and some not.
    const VokraChannel analysing(QStringLiteral("01"), {});
    auto report = AnalysisReport::newReport(1, 1, 20, analysing);
    for (int i = 0; i < 20; ++i) {
        auto info = std::make_shared<AnalyzedChannelInfo>();
        info->channel = i + 1;
        info->frequency = 480.0 + i * 23.4;
        info->strength = (i % 3 == 0) ? 30.0 : 12.0;
        report->analyzedChannels.append(info);
    }
    spectrum->analysisReport = report;

    SpectrumChart chart(context);
    chart.resize(1400, 600);
    chart.show();
    chart.bind(channel, spectrum);
    chart.replotNow();
    if (chart.model().resultLines.size() != 20 || chart.model().cursorIndex != 4000 ||
        chart.model().tvBands.size() < 20 || chart.bottomAxisLabels().size() < 8) {
        state.SkipWithError("the chart does not show the picture");
        return;
    }
    for (auto _ : state) {
        chart.replotNow();
    }
    state.counters["points"] = double(spectrum->spotList.size());
    state.counters["bands"] = double(chart.model().tvBands.size());
    state.counters["ticks"] = double(chart.bottomAxisLabels().size());
    DataFolder::setOverride({});
}
BENCHMARK(BM_SpectrumChartRedraw)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_SweepWithScreenShown(benchmark::State &state)
{
    AppContext context;
    auto backend = std::make_shared<SimPortBackend>();
    SerialPorts::setBackends({backend});
    SimBus bus;
    bus.setKeepRequestLog(false);
    backend->addPort(QStringLiteral("BENCH"), &bus);

    // One QAV-7 receiver at 01 tuning 470-952 MHz; every other address refuses at once.
    SimChannelConfig config = SimChannelConfig::defaults(SimFamily::qav7, 1);
    config.startUnits = simUnitsFromMHz(kStartMHz);
    config.maxUserChannel = simUnitsFromMHz(kEndMHz) - config.startUnits;
    config.presets = SimChannelConfig::generatePresets(config.startUnits, config.maxUserChannel,
                                                       SimChannelConfig::defaultChannelCounts(SimFamily::qav7));
    config.initial.frequencyUnits = config.presets.value(0).value(0);
    auto environment = std::make_shared<SimRfEnvironment>(7);
    bus.setResponder(1, std::make_shared<SimReceiverChannel>(config, environment));
    for (int a = 2; a <= 64; ++a) {
        bus.setResponder(
            a, std::make_shared<SimFunctionResponder>([](const QByteArray &line) -> std::optional<QByteArray> {
                if (line.startsWith('%') && line.mid(3, 1) == "A") {
                    return QByteArray("70000000000");
                }
                return std::nullopt;
            }));
    }
    if (!QCoro::waitFor(context.registry().startScan()) || !context.wireless().getChannel(1)) {
        state.SkipWithError("the receiver was not found");
        return;
    }

    context.values().selectedAddress.setValue(1);
    SpectrumScreen home(context, [](int) {});
    home.resize(1600, 900);
    home.show();
    const auto spectrum = context.registry().spectrumHolder(1)->read();
    auto *run = home.findChild<QAbstractButton *>(QStringLiteral("runButton"));
    if (!run ||
        !bench::waitUntil(
            [&] { return spectrum->address == 1 && spectrum->spotList.size() == 19281 && run->isEnabled(); }, 10000)) {
        state.SkipWithError("the screen did not bind the receiver");
        return;
    }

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
    bus.faults().replyDelayMs = 1;

    qint64 wallNs = 0;
    int replots = 0;
    for (auto _ : state) {
        spectrum->clearSpectrum();
        bench::waitUntil([] { return false; }, 50);
        busNs = 0;
        transactions = 0;
        const int replotsBefore = home.chart()->replotCount();
        const qint64 started = clock.nsecsElapsed();
        run->click();
        const bool done = bench::waitUntil([&] { return spectrum->chartState == SpectrumChartState::finish; }, 120000);
        wallNs = clock.nsecsElapsed() - started;
        replots = home.chart()->replotCount() - replotsBefore;
        if (!done) {
            state.SkipWithError("the sweep did not finish");
            break;
        }
    }
    qint64 measured = 0;
    for (const QPointF &p : spectrum->spotList) {
        measured += p.y() != kUnmeasuredStrength ? 1 : 0;
    }
    if (measured != spectrum->spotList.size()) {
        state.SkipWithError("the sweep did not measure every frequency");
    }
    state.counters["steps"] = double(transactions);
    state.counters["bus_ms"] = double(busNs) / 1e6;
    state.counters["wall_ms"] = double(wallNs) / 1e6;
    state.counters["replots"] = double(replots);
    state.counters["ratio"] = busNs ? double(wallNs) / double(busNs) : 0;
    bus.faults().replyDelayMs = 0;
    context.registry().clearAllChannels();
    SerialPorts::resetToDefault();
}
BENCHMARK(BM_SweepWithScreenShown)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    return bench::runBenchmarks(argc, argv);
}
