// Loading a large rack arrangement into the console: 100 racks of ten four-channel receivers
// (a 58 KB file, 4,000 channel slots, the first 64 slots holding the bus addresses) loaded into
// the Device Arrangement page of a shown main window, offscreen at 1400 x 830. The figures: the
// wall time from the start of the load until every slot is built and the page has painted, the
// longest time the event loop was held in one go meanwhile (what the user sees as a freeze), and
// the process's peak resident memory. Prints one JSON object.
//
//   bench_rack_load [RACKS [RECEIVERS_PER_RACK [placed]]]     (default 100 10)
//
// "placed" puts an address (1 to 64, over and over) in as many slots as a file may (256): the
// heaviest file the limits accept is 256 racks of 4 receivers so filled (1,024 receivers, 4,096
// slots).

#include "bench_support.h"

#include "platform/async_task.h"
#include "platform/log.h"
#include "state/app_context.h"
#include "state/racks_model.h"
#include "views/arrangement/device_arrangement_page.h"
#include "views/arrangement/rx_channel_widget.h"
#include "views/shell/application.h"
#include "views/shell/main_window.h"

#include <QApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <sys/resource.h>

using namespace airdeck;

namespace {

QByteArray rackFile(int racks, int perRack, bool allPlaced)
{
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    int address = 0;
    for (int r = 1; r <= racks; ++r) {
        nlohmann::ordered_json receivers = nlohmann::ordered_json::array();
        for (int x = 1; x <= perRack; ++x) {
            nlohmann::ordered_json addresses = nlohmann::ordered_json::array();
            for (int c = 0; c < 4; ++c) {
                ++address;
                const int limit = allPlaced ? RackManager::kMaxPlacedSlots : 64;
                addresses.push_back(address <= limit ? (address - 1) % 64 + 1 : 0);
            }
            receivers.push_back({{"name", "RX" + std::to_string(x)}, {"channelType", 4}, {"address_list", addresses}});
        }
        list.push_back({{"name", "RACK" + std::to_string(r)}, {"receivers", receivers}});
    }
    const std::string text = list.dump();
    return QByteArray(text.data(), qsizetype(text.size()));
}

double peakRssMb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// The longest gap between two turns of the event loop: a zero-time timer that notes the time
// between its firings.
class StallWatch : public QObject {
public:
    StallWatch()
    {
        _timer.setInterval(0);
        connect(&_timer, &QTimer::timeout, this, [this] {
            const qint64 now = _clock.nsecsElapsed();
            longestNs = std::max(longestNs, now - _last);
            _last = now;
        });
        _clock.start();
        _last = 0;
        _timer.start();
    }
    qint64 longestNs = 0;

private:
    QTimer _timer;
    QElapsedTimer _clock;
    qint64 _last = 0;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    Application::apply(app);
    Log::setOutputEnabled(false);
    const int racks = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 100;
    const int perRack = argc > 2 ? std::max(1, QByteArray(argv[2]).toInt()) : 10;
    const bool allPlaced = argc > 3 && QByteArray(argv[3]) == "placed";

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("racks.json"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(rackFile(racks, perRack, allPlaced)) < 0) {
            std::fprintf(stderr, "bench_rack_load: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    const qint64 bytes = QFileInfo(path).size();

    AppContext context;
    MainWindow window(context);
    window.resize(1400, 830);
    window.show();
    {
        QEventLoop settle;
        QTimer::singleShot(300, &settle, &QEventLoop::quit);
        settle.exec();
    }
    const double baseMb = peakRssMb();
    const int expected = racks * perRack * 4;

    StallWatch stalls;
    const double cpuStart = bench::processCpuSeconds() * 1e3;
    QElapsedTimer clock;
    clock.start();
    window.deviceArrangementPage()->loadPath(path);
    QEventLoop wait;
    QTimer poll;
    int built = 0;
    // The views follow the counts synchronously: once the last rack's count is set, every slot
    // is built.
    const RackManager &manager = context.racks();
    QObject::connect(&poll, &QTimer::timeout, &wait, [&] {
        const bool counted = int(manager.racks().size()) == racks && manager.rackCount.value() == racks &&
                             manager.racks().back()->receiverCount.value() == perRack;
        if (counted || clock.elapsed() > 120000) {
            wait.quit();
        }
    });
    poll.start(5);
    wait.exec();
    // The page laid out and painted with everything in it.
    window.repaint();
    QCoreApplication::processEvents();
    const double loadMs = double(clock.nsecsElapsed()) / 1e6;
    const double loadCpuMs = bench::processCpuSeconds() * 1e3 - cpuStart;
    built = int(window.findChildren<RxChannelWidget *>().size());

    nlohmann::ordered_json out;
    out["racks"] = racks;
    out["receivers"] = racks * perRack;
    out["all_placed"] = allPlaced;
    out["file_bytes"] = bytes;
    out["slots_built"] = built;
    out["load_ms"] = loadMs;
    out["load_cpu_ms"] = loadCpuMs;
    out["longest_stall_ms"] = double(stalls.longestNs) / 1e6;
    out["peak_rss_mb"] = peakRssMb();
    out["rss_before_load_mb"] = baseMb;
    std::printf("%s\n", out.dump().c_str());
    return built >= expected ? 0 : 1;
}
