// CPU used while the device arrangement page shows 64 placed channels live: 64 simulated
// receivers on one in-process bus, found by a scan, placed in the slots of 16 four-channel
// receivers and polled every 100 ms under the slots' monitoring rule, each receiver carrying a
// speaking microphone so that the RF, AF and battery bars keep moving. The page is shown with the
// offscreen platform, tall enough that every slot is on screen and repaints. The figure is the
// process's CPU time over the wall time (a fraction of one core).

#include "bench_support.h"

#include "link/serial_port.h"
#include "platform/log.h"
#include "protocol/vokra_wireless_system.h"
#include "sim/sim_bus.h"
#include "sim/sim_port.h"
#include "sim/sim_receiver_channel.h"
#include "sim/sim_rf_environment.h"
#include "state/app_context.h"
#include "state/racks_model.h"
#include "state/state_registry.h"
#include "views/arrangement/device_arrangement_page.h"
#include "views/arrangement/rack_widget.h"
#include "views/arrangement/receiver_widget.h"
#include "views/arrangement/rx_channel_widget.h"

#include <QApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>
#include <vector>

using namespace airdeck;

namespace {

constexpr int kChannels = 64;

void BM_ArrangementLive64(benchmark::State &state)
{
    const int seconds = int(state.range(0));
    Log::setOutputEnabled(false);
    AppContext context;

    SimBus bus;
    bus.setKeepRequestLog(false);
    auto environment = std::make_shared<SimRfEnvironment>(3);
    std::vector<std::shared_ptr<SimReceiverChannel>> receivers;
    const SimFamily families[] = {SimFamily::qav7, SimFamily::qav8, SimFamily::qav5};
    for (int a = 1; a <= kChannels; ++a) {
        auto receiver =
            std::make_shared<SimReceiverChannel>(SimChannelConfig::defaults(families[a % 3], a), environment);
        SimMicrophone mic;
        mic.name = QStringLiteral("MIC%1").arg(a);
        mic.frequencyMHz = receiver->frequencyMHz();
        mic.levelDbuv = 30;
        mic.battery = 0.3 + 0.01 * a;
        mic.audio = 0.6;
        environment->microphones.append(mic);
        receivers.push_back(receiver);
        bus.setResponder(a, receiver);
    }
    auto backend = std::make_shared<SimPortBackend>();
    backend->addPort(QStringLiteral("BENCH"), &bus);
    SerialPorts::setBackends({backend});

    RackManager &racks = context.racks();
    int address = 1;
    for (int r = 0; r < 4; ++r) {
        auto rack = racks.addNewRack();
        for (int i = 0; i < 4; ++i) {
            auto receiver = rack->addNewReceiver(4);
            for (int slot = 0; slot < 4; ++slot) {
                receiver->setChannel(slot, address++);
            }
        }
    }

    bench::PaintCounter counter;
    {
        DeviceArrangementPage page(context, {});
        page.resize(1920, 4400);
        page.show();
        // The scanner's start-up scan finds the channels; each slot's presence check then takes
        // its channel up within 2 s.
        const auto slotViews = [&page] {
            QList<RxChannelWidget *> all;
            for (RackWidget *rack : page.rackWidgets()) {
                for (ReceiverWidget *receiver : rack->receiverWidgets()) {
                    all << receiver->channelWidgets();
                }
            }
            return all;
        };
        const auto liveCount = [&slotViews] {
            int live = 0;
            for (RxChannelWidget *slot : slotViews()) {
                live += slot->isLive() && !slot->isOffline() ? 1 : 0;
            }
            return live;
        };
        QElapsedTimer waited;
        waited.start();
        while (liveCount() < kChannels && waited.elapsed() < 60000) {
            bench::runFor(100);
        }
        if (context.wireless().getFoundChannelCount() != kChannels || liveCount() != kChannels) {
            state.SkipWithError("the 64 channels were not found and placed");
            return;
        }
        for (RxChannelWidget *slot : slotViews()) {
            for (QObject *child : slot->children()) {
                child->installEventFilter(&counter);
            }
        }
        bench::runFor(1000); // every poll loop running, the bars moving

        double cpu = 0;
        double wall = 0;
        const qint64 pollsBefore = bus.requestCount();
        const qint64 paintsBefore = counter.count;
        for (auto _ : state) {
            QElapsedTimer clock;
            const double cpuStart = bench::processCpuSeconds();
            clock.start();
            bench::runFor(seconds * 1000);
            cpu += bench::processCpuSeconds() - cpuStart;
            wall += double(clock.nsecsElapsed()) / 1e9;
            state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        }
        state.counters["cpu_fraction"] = wall > 0 ? cpu / wall : 0;
        state.counters["polls_per_second"] = wall > 0 ? double(bus.requestCount() - pollsBefore) / wall : 0;
        state.counters["paints_per_second"] = wall > 0 ? double(counter.count - paintsBefore) / wall : 0;
    }
    SerialPorts::resetToDefault();
    bench::runFor(50);
}
BENCHMARK(BM_ArrangementLive64)->Arg(5)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return bench::runBenchmarks(argc, argv);
}
