// A 12-hour RF recording of a two-antenna receiver at 10 samples a second (the fastest pace of
// the RF monitor: a level command and a 100 ms pause per pass), as the RF monitor keeps it for
// the export, and its export.
//
// Prints one JSON object:
//   samples    the samples added (12 h × 3600 × 10 = 432,000)
//   kept       the samples the recording holds afterwards
//   heap_mb    the heap the recording (with the chart's 30 to 60 s) takes, from the allocator's
//              count of bytes in use before and after
//   export_s   the best of three exports: the samples taken from the recording, the CSV text
//              formed (with the wall-clock column) and the file written safely
//   bytes      the size of the file

#include "state/analysis_files.h"
#include "state/app_context.h"
#include "state/rf_monitor_state.h"
#include "views/rfmonitor/rf_monitor_screen.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

using namespace airdeck;

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    constexpr qint64 kSamples = qint64(12) * 3600 * 10;
    constexpr qint64 kStepUs = 100'000;
    const qint64 t0 = QDateTime::currentMSecsSinceEpoch() * 1000;

    AppContext context;
    context.registry(); // made before the measurement: only the recording counts
    const size_t before = mallinfo2().uordblks;
    auto monitor = RfMonitorState::create(context.registry());
    monitor->isDualAntenna = true;
    monitor->startTime = double(t0 / 1000) / 1000.0;
    for (qint64 i = 0; i < kSamples; ++i) {
        // Levels with two decimals' worth of movement, as readings have.
        const double a = 20.0 + 10.0 * std::sin(double(i) * 0.001);
        const double b = 18.0 + 8.0 * std::cos(double(i) * 0.0013);
        monitor->_addSample(t0 + i * kStepUs, a, b);
    }
    const size_t after = mallinfo2().uordblks;
    const double heapMb = double(after - before) / (1024.0 * 1024.0);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("recording.csv"));
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        QElapsedTimer clock;
        clock.start();
        QString error;
        const QList<RfMonitorRecordingFile::Sample> samples = freqMonitorRecordingSamples(*monitor);
        if (!RfMonitorRecordingFile::write(path, samples, true, &error)) {
            std::fprintf(stderr, "bench_rf_recording: %s\n", qPrintable(error));
            return 1;
        }
        best = std::min(best, double(clock.nsecsElapsed()) / 1e9);
    }
    std::printf("{\"samples\": %lld, \"kept\": %lld, \"heap_mb\": %.2f, \"export_s\": %.3f, \"bytes\": %lld}\n",
                static_cast<long long>(kSamples), static_cast<long long>(monitor->recording.size()), heapMb, best,
                static_cast<long long>(QFileInfo(path).size()));
    return 0;
}
