#pragma once

// Helpers the benchmarks share: CPU time, running the event loop, counting paints, a batch of
// transactions and the usual main().

#include "link/vokra_command.h"
#include "link/vokra_connect.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <ctime>
#include <functional>
#include <memory>

namespace bench {

// The CPU time the process has used so far, in seconds.
inline double processCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Runs the event loop for a while, sleeping while there is nothing to do. (processEvents with a
// time limit never sleeps: it would measure a busy loop, not the work under test.)
inline void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until the condition holds or the limit passes; whether it held.
inline bool waitUntil(const std::function<bool()> &done, int limitMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limitMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Replaces a file's content; whether the whole content was written.
inline bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// Counts paint events: of the widgets of one window when installed on the application, or of
// every object it is installed on when made without a window.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget *window = nullptr) : _window(window) {}
    qint64 count = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Paint) {
            return false;
        }
        if (!_window ||
            (watched->isWidgetType() && static_cast<QWidget *>(watched)->window() == _window)) {
            ++count;
        }
        return false;
    }

private:
    QWidget *_window;
};

// Sends the request `count` times, one after the other; the number of transactions that did not
// end in the expected reply.
inline QCoro::Task<int> runBatch(std::shared_ptr<airdeck::VokraConnect> conn, int count, QString request,
                                 QString expectedReply, int timeoutMs)
{
    int failures = 0;
    for (int i = 0; i < count; ++i) {
        const std::shared_ptr<airdeck::VokraCommand> command = co_await conn->send(request, timeoutMs);
        if (command->status != airdeck::VokraCmdStatus::success || command->reply != expectedReply) {
            ++failures;
        }
    }
    co_return failures;
}

// Runs the registered benchmarks with the command line's options (the application object must
// exist); the program's exit status.
inline int runBenchmarks(int &argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace bench
