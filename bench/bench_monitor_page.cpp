// CPU used by the Monitor page with 64 cards live: 64 simulated receivers on one in-process bus,
// found by a scan, all selected for the monitor, the main window on the Monitor tab (offscreen)
// and large enough that every card is on screen, each card's channel polling its levels every
// 100 ms and the cards redrawing what changed. The figure is the process's CPU time over the wall
// time of the measurement (a fraction of one core): the polling itself and the page.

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
#include "state/monitor_selection.h"
#include "state/state_registry.h"
#include "views/monitor/monitor_channel_widget.h"
#include "views/monitor/monitor_page.h"
#include "views/shell/application.h"
#include "views/shell/home.h"
#include "views/shell/main_window.h"

#include <QApplication>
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

constexpr int kChannels = 64;

void BM_MonitorPage64(benchmark::State &state)
{
    const int seconds = int(state.range(0));
    Log::setOutputEnabled(false);

    SimBus bus;
    bus.setKeepRequestLog(false);
    auto environment = std::make_shared<SimRfEnvironment>(3);
    std::vector<std::shared_ptr<SimReceiverChannel>> receivers;
    const SimFamily families[] = {SimFamily::qav7, SimFamily::qav8, SimFamily::qav5};
    for (int a = 1; a <= kChannels; ++a) {
        SimChannelConfig config = SimChannelConfig::defaults(families[a % 3], a);
        auto receiver = std::make_shared<SimReceiverChannel>(config, environment);
        receivers.push_back(receiver);
        bus.setResponder(a, receiver);
        // Every other channel has a microphone on it, so that its levels move.
        if (a % 2 == 0) {
            SimMicrophone microphone;
            microphone.name = QStringLiteral("mic %1").arg(a);
            microphone.frequencyMHz = receiver->frequencyMHz();
            microphone.levelDbuv = 20 + a % 17;
            environment->microphones.append(microphone);
        }
    }
    auto backend = std::make_shared<SimPortBackend>();
    backend->addPort(QStringLiteral("BENCH"), &bus);
    SerialPorts::setBackends({backend});
    // Ends (closing the kept port) before the bus goes.
    std::optional<AppContext> appContext;
    appContext.emplace();
    AppContext &context = *appContext;

    const bool scanned = QCoro::waitFor(context.registry().startScan());
    if (!scanned || context.wireless().getFoundChannelCount() != kChannels) {
        state.SkipWithError("the scan did not find the 64 channels");
        appContext.reset();
        SerialPorts::resetToDefault();
        return;
    }
    context.monitor().selectAll();

    qint64 polls = 0;
    qint64 paints = 0;
    double cpu = 0;
    double wall = 0;
    int cards = 0;
    {
        MainWindow window(context);
        // Eight columns of cards, eight rows: all 64 on screen.
        window.resize(1400, 2800);
        window.show();
        window.home()->setHomeTabIndex(MonitorPage::kMonitorTab);
        auto *page = window.findChild<MonitorPage *>();
        // The side panel opens by itself a moment after the page shows and again after the
        // window's start-up scan: close it each time until it has stayed closed for a second, so
        // that the cards are measured uncovered.
        QElapsedTimer settle;
        settle.start();
        QElapsedTimer closedFor;
        closedFor.start();
        while (settle.elapsed() < 20000) {
            if (page->isPanelOpen() || page->sidePanel()->isVisible()) {
                page->closePanel();
                closedFor.restart();
            } else if (closedFor.elapsed() > 1000) {
                break;
            }
            bench::runFor(20);
        }
        if (page->isPanelOpen() || page->sidePanel()->isVisible()) {
            state.SkipWithError("the side panel did not stay closed");
        }
        bench::runFor(600); // every poll loop running
        for (int a = 1; a <= kChannels; ++a) {
            const auto *card = page->card(a);
            cards += card && card->isVisible() && card->visibleRegion().isEmpty() == false ? 1 : 0;
        }
        bench::PaintCounter counter(&window);
        qApp->installEventFilter(&counter);
        const qint64 requestsBefore = bus.requestCount();
        for (auto _ : state) {
            QElapsedTimer clock;
            const double cpuStart = bench::processCpuSeconds();
            clock.start();
            bench::runFor(seconds * 1000);
            cpu += bench::processCpuSeconds() - cpuStart;
            wall += double(clock.nsecsElapsed()) / 1e9;
            state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        }
        qApp->removeEventFilter(&counter);
        polls = bus.requestCount() - requestsBefore;
        paints = counter.count;
        window.home()->setHomeTabIndex(0);
    }
    state.counters["cpu_fraction"] = wall > 0 ? cpu / wall : 0;
    state.counters["polls_per_second"] = wall > 0 ? double(polls) / wall : 0;
    state.counters["paints_per_second"] = wall > 0 ? double(paints) / wall : 0;
    state.counters["cards_on_screen"] = cards;

    appContext.reset();
    bench::runFor(50);
    SerialPorts::resetToDefault();
}
BENCHMARK(BM_MonitorPage64)->Arg(5)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    Application::apply(app);
    return bench::runBenchmarks(argc, argv);
}
