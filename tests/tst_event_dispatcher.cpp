// The command line tool's poll(2) event dispatcher, installed for this suite's main thread as the
// tool installs it: timers, posted events, socket notifiers, exits and nested loops.

#include "platform/poll_event_dispatcher.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QSocketNotifier>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <memory>
#include <unistd.h>

using namespace airdeck;

namespace {

// A pipe whose read end can be watched; closed with the object. Non-blocking, so that a notifier
// activated without bytes to read fails its check instead of hanging the suite.
struct Pipe {
    int read = -1;
    int write = -1;
    Pipe()
    {
        int fds[2];
        if (::pipe(fds) == 0) {
            read = fds[0];
            write = fds[1];
            ::fcntl(read, F_SETFL, O_NONBLOCK);
            ::fcntl(write, F_SETFL, O_NONBLOCK);
        }
    }
    ~Pipe()
    {
        ::close(read);
        ::close(write);
    }
    Pipe(const Pipe &) = delete;
    Pipe &operator=(const Pipe &) = delete;
    void put() const { QVERIFY(::write(write, "x", 1) == 1); }
    void take() const
    {
        char c;
        QVERIFY(::read(read, &c, 1) == 1);
    }
};

// Runs the loop until `done` holds or `limitMs` pass; returns whether it held.
template <class Done> bool runUntil(Done done, int limitMs = 5000)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) {
            loop.quit();
        }
    });
    poll.start(1);
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    if (!done()) {
        loop.exec();
    }
    return done();
}

} // namespace

class TestEventDispatcher : public QObject {
    Q_OBJECT
private slots:
    void isTheMainThreadsDispatcher();
    void timersNeverFireEarly_data();
    void timersNeverFireEarly();
    void repeatingTimersAndTheirBookkeeping();
    void timersStoppedOrStartedByATimerEvent();
    void postedEventsWakeTheLoop();
    void exitFromAnotherThreadWhileBlocked();
    void socketNotifiers();
    void notifierGoneBeforeItsTurnIsNotActivated();
    void nestedLoopInsideAnActivation();
    void loopSignalsOnlyWhenWatched();
};

void TestEventDispatcher::isTheMainThreadsDispatcher()
{
    QVERIFY(dynamic_cast<PollEventDispatcher *>(QAbstractEventDispatcher::instance()) != nullptr);
}

void TestEventDispatcher::timersNeverFireEarly_data()
{
    QTest::addColumn<int>("interval");
    QTest::addColumn<Qt::TimerType>("type");
    QTest::newRow("precise 1 ms") << 1 << Qt::PreciseTimer;
    QTest::newRow("precise 95 ms") << 95 << Qt::PreciseTimer;
    QTest::newRow("precise 200 ms") << 200 << Qt::PreciseTimer;
    QTest::newRow("coarse 100 ms") << 100 << Qt::CoarseTimer;
    QTest::newRow("very coarse 30 ms") << 30 << Qt::VeryCoarseTimer;
}

void TestEventDispatcher::timersNeverFireEarly()
{
    QFETCH(int, interval);
    QFETCH(Qt::TimerType, type);
    // A timer of Qt's own dispatchers may come 5 % early when coarse; this loop keeps every timer
    // to its time.
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer clock;
        qint64 firedNs = -1;
        clock.start();
        QTimer::singleShot(interval, type, this, [&] { firedNs = clock.nsecsElapsed(); });
        QVERIFY(runUntil([&] { return firedNs >= 0; }));
        QVERIFY2(firedNs >= qint64(interval) * 1'000'000,
                 qPrintable(QStringLiteral("fired after %1 us of %2 ms").arg(firedNs / 1000).arg(interval)));
    }
}

void TestEventDispatcher::repeatingTimersAndTheirBookkeeping()
{
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    QObject owner;
    QTimer repeating(&owner);
    repeating.setTimerType(Qt::PreciseTimer);
    repeating.setInterval(5);
    int fired = 0;
    connect(&repeating, &QTimer::timeout, this, [&] { ++fired; });
    QElapsedTimer clock;
    clock.start();
    repeating.start();

    const QList<QAbstractEventDispatcher::TimerInfo> listed = dispatcher->registeredTimers(&repeating);
    QCOMPARE(listed.size(), 1);
    QCOMPARE(listed.first().timerId, repeating.timerId());
    QCOMPARE(listed.first().interval, 5);
    QCOMPARE(listed.first().timerType, Qt::PreciseTimer);
    const int left = dispatcher->remainingTime(repeating.timerId());
    QVERIFY2(left >= 4 && left <= 5, qPrintable(QString::number(left)));

    QVERIFY(runUntil([&] { return fired >= 10; }));
    // Ten intervals of 5 ms cannot have passed in less than 50 ms.
    QVERIFY2(clock.elapsed() >= 50, qPrintable(QString::number(clock.elapsed())));

    const int id = repeating.timerId();
    repeating.stop();
    QCOMPARE(dispatcher->remainingTime(id), -1);
    QVERIFY(dispatcher->registeredTimers(&repeating).isEmpty());
    const int before = fired;
    QTest::qWait(30);
    QCOMPARE(fired, before);

    // All timers of an object go with it.
    QObject *other = new QObject;
    const int a = other->startTimer(1000);
    const int b = other->startTimer(2000, Qt::CoarseTimer);
    QVERIFY(a > 0 && b > 0);
    QCOMPARE(dispatcher->registeredTimers(other).size(), 2);
    QVERIFY(dispatcher->unregisterTimers(other));
    QVERIFY(dispatcher->registeredTimers(other).isEmpty());
    QVERIFY(!dispatcher->unregisterTimers(other));
    delete other;
}

void TestEventDispatcher::timersStoppedOrStartedByATimerEvent()
{
    // Two timers due in the same pass: the first stops the second, which must then not fire.
    QTimer first, second;
    for (QTimer *t : {&first, &second}) {
        t->setSingleShot(true);
        t->setTimerType(Qt::PreciseTimer);
        t->setInterval(10);
    }
    bool secondFired = false;
    bool firstFired = false;
    QTimer *started = nullptr;
    bool startedFired = false;
    connect(&first, &QTimer::timeout, this, [&] {
        firstFired = true;
        second.stop();
        // A zero timer started here runs in a later pass, not in this one.
        started = new QTimer(this);
        started->setSingleShot(true);
        connect(started, &QTimer::timeout, this, [&] { startedFired = true; });
        started->start(0);
        QVERIFY(!startedFired);
    });
    connect(&second, &QTimer::timeout, this, [&] { secondFired = true; });
    first.start();
    second.start();
    QTest::qSleep(20); // both are due when the loop next looks
    QVERIFY(runUntil([&] { return firstFired && startedFired; }));
    QTest::qWait(20);
    QVERIFY(!secondFired);
    delete started;

    // A repeating timer stopped inside its own event fires no more.
    QTimer self;
    self.setInterval(1);
    int count = 0;
    connect(&self, &QTimer::timeout, this, [&] {
        if (++count == 3) {
            self.stop();
        }
    });
    self.start();
    QVERIFY(runUntil([&] { return count >= 3; }));
    QTest::qWait(20);
    QCOMPARE(count, 3);
}

void TestEventDispatcher::postedEventsWakeTheLoop()
{
    // With no timer due for a minute, only the wake-up can end the wait.
    QTimer far;
    far.start(60'000);

    bool fromHere = false;
    QMetaObject::invokeMethod(
        this, [&] { fromHere = true; }, Qt::QueuedConnection);
    QVERIFY(!fromHere);

    bool fromThread = false;
    QEventLoop loop;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        QThread::msleep(50); // the main thread is blocked in poll() by now
        QMetaObject::invokeMethod(
            &loop,
            [&] {
                fromThread = true;
                loop.quit();
            },
            Qt::QueuedConnection);
    }));
    thread->start();
    QElapsedTimer clock;
    clock.start();
    loop.exec();
    QVERIFY(fromHere);
    QVERIFY(fromThread);
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    thread->wait();

    // deleteLater() from inside the loop.
    QPointer<QObject> doomed = new QObject;
    doomed->deleteLater();
    QVERIFY(runUntil([&] { return doomed.isNull(); }));
}

void TestEventDispatcher::exitFromAnotherThreadWhileBlocked()
{
    QTimer far;
    far.start(60'000);
    QEventLoop loop;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        QThread::msleep(50);
        loop.exit(7);
    }));
    thread->start();
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(loop.exec(), 7);
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    thread->wait();
}

void TestEventDispatcher::socketNotifiers()
{
    Pipe pipe;
    QVERIFY(pipe.read >= 0);
    QSocketNotifier reader(pipe.read, QSocketNotifier::Read);
    int reads = 0;
    connect(&reader, &QSocketNotifier::activated, this, [&] {
        ++reads;
        pipe.take();
    });
    QTest::qWait(20);
    QCOMPARE(reads, 0); // nothing to read: never activated

    pipe.put();
    QVERIFY(runUntil([&] { return reads == 1; }));
    pipe.put();
    pipe.put();
    QVERIFY(runUntil([&] { return reads == 3; }));

    // Disabled: not watched, even with bytes waiting; enabled again, it is.
    reader.setEnabled(false);
    pipe.put();
    QTest::qWait(20);
    QCOMPARE(reads, 3);
    reader.setEnabled(true);
    QVERIFY(runUntil([&] { return reads == 4; }));

    // A writer on an empty pipe is ready at once; the end of the other side wakes a reader.
    QSocketNotifier writer(pipe.write, QSocketNotifier::Write);
    int writes = 0;
    connect(&writer, &QSocketNotifier::activated, this, [&] {
        ++writes;
        writer.setEnabled(false);
    });
    QVERIFY(runUntil([&] { return writes == 1; }));

    int fds[2];
    QVERIFY(::pipe(fds) == 0);
    QSocketNotifier hangUp(fds[0], QSocketNotifier::Read);
    bool sawEnd = false;
    connect(&hangUp, &QSocketNotifier::activated, this, [&] {
        char c;
        sawEnd = ::read(fds[0], &c, 1) == 0;
        hangUp.setEnabled(false);
    });
    ::close(fds[1]);
    QVERIFY(runUntil([&] { return sawEnd; }));
    ::close(fds[0]);
}

void TestEventDispatcher::notifierGoneBeforeItsTurnIsNotActivated()
{
    // Both pipes are readable in the same pass; whichever notifier comes first deletes or
    // disables the other, which must then not be activated by that pass.
    for (const bool deleteIt : {true, false}) {
        Pipe a, b;
        auto *first = new QSocketNotifier(a.read, QSocketNotifier::Read);
        auto *second = new QSocketNotifier(b.read, QSocketNotifier::Read);
        int activations = 0;
        QSocketNotifier *survivor = nullptr;
        const auto onActivated = [&](QSocketNotifier *self, QSocketNotifier *other) {
            ++activations;
            self->setEnabled(false);
            survivor = self;
            if (deleteIt) {
                delete other;
            } else {
                other->setEnabled(false);
            }
        };
        connect(first, &QSocketNotifier::activated, this, [&] { onActivated(first, second); });
        connect(second, &QSocketNotifier::activated, this, [&] { onActivated(second, first); });
        a.put();
        b.put();
        QVERIFY(runUntil([&] { return activations > 0; }));
        QTest::qWait(20);
        QCOMPARE(activations, 1);
        if (deleteIt) {
            delete survivor;
        } else {
            delete first;
            delete second;
        }
    }
}

void TestEventDispatcher::nestedLoopInsideAnActivation()
{
    // The first notifier runs a nested loop (as a modal wait would); the second, pending in the
    // outer pass, is activated exactly once, and timers run inside the nested loop.
    Pipe a, b;
    QSocketNotifier first(a.read, QSocketNotifier::Read);
    QSocketNotifier second(b.read, QSocketNotifier::Read);
    int firstCount = 0, secondCount = 0;
    bool nestedTimer = false;
    connect(&first, &QSocketNotifier::activated, this, [&] {
        ++firstCount;
        a.take();
        QEventLoop nested;
        QTimer::singleShot(20, &nested, [&] {
            nestedTimer = true;
            nested.quit();
        });
        nested.exec();
    });
    connect(&second, &QSocketNotifier::activated, this, [&] {
        ++secondCount;
        b.take();
    });
    a.put();
    b.put();
    QVERIFY(runUntil([&] { return firstCount == 1 && secondCount == 1 && nestedTimer; }));
    QTest::qWait(20);
    QCOMPARE(firstCount, 1);
    QCOMPARE(secondCount, 1);
}

void TestEventDispatcher::loopSignalsOnlyWhenWatched()
{
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    int awake = 0, aboutToBlock = 0;
    auto a = connect(dispatcher, &QAbstractEventDispatcher::awake, this, [&] { ++awake; });
    auto b = connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [&] { ++aboutToBlock; });
    // (An event loop of its own: QTest::qWait() never lets the loop block.)
    QVERIFY(runUntil([&] { return awake > 0 && aboutToBlock > 0; }));
    disconnect(a);
    disconnect(b);
    const int awakeBefore = awake, blockBefore = aboutToBlock;
    runUntil([] { return false; }, 30);
    QCOMPARE(awake, awakeBefore);
    QCOMPARE(aboutToBlock, blockBefore);
}

int main(int argc, char *argv[])
{
    QCoreApplication::setEventDispatcher(new PollEventDispatcher);
    QCoreApplication app(argc, argv);
    TestEventDispatcher test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_event_dispatcher.moc"
