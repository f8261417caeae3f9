/*
 * Records the RF level of one receiver channel over time into chart series and a capped
 * whole-recording deque, and tells observers through changed(). runRfMonitor loops: it reads the
 * channel's levels, passes them to _addSample, notifies, then pauses passPauseMs. _addSample
 * appends points, prunes the chart series in batches and trims the recording. Every run and every
 * link loss during a run bump _runSerial, so a loop that was replaced ends without reporting.
 * stopSpectrum only flips chartState, which the loop sees after its current pass.
 */
#include "state/rf_monitor_state.h"

#include "platform/async_task.h"
#include "protocol/vokra_wireless_system.h"
#include "state/state_registry.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace airdeck {

namespace {

constexpr int kInitNotifyMs = 100;

// Microseconds to seconds at millisecond resolution.
double secondsOf(qint64 us)
{
    // The division by 1000 truncates before the conversion: 1'234'567 µs gives 1234 ms, then 1.234
    // s.
    return double(us / 1000) / 1000.0;
}

// A level as it is recorded: never below 0 (a reading without calibration counts as 0).
double recorded(double dbuv)
{
    // NaN or infinity becomes 0, -3.5 becomes 0, and 42.1 stays 42.1.
    return std::isfinite(dbuv) ? std::max(0.0, dbuv) : 0.0;
}

// Drops the points older than a time (s).
void dropBefore(QList<QPointF> &series, double time)
{
    // Relies on the series being in ascending x: everything before the first point at or after the
    // time is erased. If every point is older, the series empties.
    const auto firstKept =
        std::find_if(series.begin(), series.end(), [time](const QPointF &p) { return p.x() >= time; });
    series.erase(series.begin(), firstKept);
}

} // namespace

std::shared_ptr<StateHolder<RfMonitorState>> StateRegistry::rfMonitorHolder(int address)
{
    return stateHolder<RfMonitorState>(address, [this] { return RfMonitorState::create(*this); });
}

std::shared_ptr<RfMonitorState> RfMonitorState::create(StateRegistry &registry)
{
    // Disconnects everything first so no signal reaches the dying object. Deletion is deferred to
    // the event loop only when an application exists and the object lives on the current thread;
    // otherwise it is deleted at once.
    return std::shared_ptr<RfMonitorState>(new RfMonitorState(registry), [](RfMonitorState *notifier) {
        QObject::disconnect(notifier, nullptr, nullptr, nullptr);
        if (QCoreApplication::instance() && notifier->thread() == QThread::currentThread()) {
            notifier->deleteLater();
        } else {
            delete notifier;
        }
    });
}

RfMonitorState::RfMonitorState(StateRegistry &registry) : _registry(registry)
{
    connect(&_registry.wireless().linkEvents(), &VokraLinkEvents::linkLost, this, [this] { _onLinkLost(); });
}

void RfMonitorState::_onLinkLost()
{
    // Only a running recording reacts, so endedByLinkLoss stays as it was for a finished or idle
    // monitor.
    if (chartState != SpectrumChartState::running) {
        return;
    }
    log().w(QStringLiteral("%1 runRfMonitor - the link was lost, recording stopped").arg(address));
    ++_runSerial; // the loop in progress ends quietly after its pass
    endedByLinkLoss = true;
    _changeChartState(SpectrumChartState::finish);
}
RfMonitorState::~RfMonitorState() = default;

void RfMonitorState::setClock(Clock clock)
{
    _clock = std::move(clock);
}

qint64 RfMonitorState::_nowUs() const
{
    if (_clock) {
        return _clock();
    }
    // The default clock has millisecond resolution scaled to µs, so its values are multiples of
    // 1000.
    return QDateTime::currentMSecsSinceEpoch() * 1000;
}

void RfMonitorState::_notify()
{
    Q_EMIT changed();
}

void RfMonitorState::_changeChartState(SpectrumChartState state)
{
    chartState = state;
    _notify();
}

void RfMonitorState::initWithAddress(int newAddress)
{
    if (newAddress == address) {
        return;
    }
    address = newAddress;
    if (std::shared_ptr<VokraChannel> ch = _registry.wireless().getChannel(newAddress)) {
        // Without a channel at the address, isDualAntenna keeps its previous value.
        isDualAntenna = ch->model == VokraModel::qav7 || ch->model == VokraModel::qav5;
    }
    // The timer uses this as its context, so the notification is dropped if the object is gone
    // first.
    QTimer::singleShot(kInitNotifyMs, this, [this] { _notify(); });
}

QCoro::Task<void> RfMonitorState::runRfMonitor()
{
    // Holds the object alive across the suspensions below.
    auto self = shared_from_this();
    std::shared_ptr<VokraChannel> ch = _registry.wireless().getChannel(address);
    if (!ch) {
        log().w(QStringLiteral("%1 runRfMonitor - no channel at this address").arg(address));
        co_return;
    }
    if (const std::shared_ptr<VokraConnect> connection = ch->_connect.lock(); !connection || connection->isLinkLost()) {
        log().w(QStringLiteral("%1 runRfMonitor - the link is lost").arg(address));
        co_return;
    }
    log().i(QStringLiteral("%1 runRfMonitor").arg(address));
    endedByLinkLoss = false;
    // The layout of the channel actually recorded (the binding may predate the scan).
    if (ch->model != VokraModel::unknown) {
        isDualAntenna = ch->model == VokraModel::qav7 || ch->model == VokraModel::qav5;
    }
    // Captured for this loop: a later run or a link loss changes _runSerial, and the checks below
    // then fail.
    const int serial = ++_runSerial;
    _changeChartState(SpectrumChartState::running);

    const qint64 t0 = _nowUs();
    startTime = secondsOf(t0);
    _pruneMarkUs = t0;
    // Only a fresh recording takes a new start. A run after Stop appends to the kept recording and
    // keeps its start.
    if (recording.empty()) {
        recordingStartTime = startTime;
    }

    auto running = [this, serial] { return chartState == SpectrumChartState::running && _runSerial == serial; };
    while (running()) {
        const bool ok = co_await ch->readAdcValue();
        // The serial is checked again because a link loss or a newer run may happen during the
        // read. A failed read adds no sample but still pauses.
        if (ok && _runSerial == serial) {
            const double a = recorded(ch->rfDbuvA);
            const double b = recorded(ch->rfDbuvB);
            if (isDualAntenna) {
                _addSample(_nowUs(), a, b);
            } else {
                // One series: the larger reading, with B stored as 0.
                _addSample(_nowUs(), std::max(a, b), 0);
            }
            _notify();
        }
        co_await sleepMs(passPauseMs);
    }
    if (_runSerial != serial) {
        co_return; // a newer recording took over and reports its own end
    }
    // Reached when chartState left running through stopSpectrum, not through a serial change.
    _changeChartState(SpectrumChartState::finish);
    log().i(QStringLiteral("%1) runSpectrum finished").arg(address));
}

void RfMonitorState::_addSample(qint64 t, double a, double b)
{
    lastTime = secondsOf(t);
    spotListA.append(QPointF(lastTime, a));
    if (isDualAntenna) {
        spotListB.append(QPointF(lastTime, b));
    }
    cursorTime = lastTime;
    // Compares whole seconds since the last prune with 30. For example, with the mark at 10.0 s
    // and a sample at 40.2 s, 30 >= 30, so points before 10.2 s go and the mark moves to 40.2 s.
    if ((t - _pruneMarkUs) / 1'000'000 >= kWindowUs / 1'000'000) {
        const double oldest = lastTime - double(kWindowUs) / 1e6;
        dropBefore(spotListA, oldest);
        dropBefore(spotListB, oldest);
        log().d(QStringLiteral("%1) runSpectrum remove old spots.").arg(address));
        _pruneMarkUs = t;
    }
    cursorIndex = int(spotListA.size()) - 1;
    // The whole recording, for the export.
    if (recording.empty() && !(recordingStartTime > 0)) {
        recordingStartTime = lastTime; // cleared while recording: it starts again here
    }
    recording.push_back(RfRecordingSample{t / 1000, float(a), float(isDualAntenna ? b : 0.0)});
    // At most 12 × 3600 × 10 = 432000 samples; the oldest goes first.
    while (qsizetype(recording.size()) > kMaxRecordingSamples) {
        recording.pop_front();
    }
}

qint64 RfMonitorState::recordingSeconds() const
{
    if (recording.empty() || !(recordingStartTime > 0)) {
        return 0;
    }
    // With a start of 100.0 s and a last wallMs of 160600, 60.6 rounds to 61. The max with 0
    // covers a clock set back.
    return std::max<qint64>(0, std::llround(double(recording.back().wallMs) / 1000.0 - recordingStartTime));
}

void RfMonitorState::stopSpectrum()
{
    // No notification: the loop notifies when it has finished its pass.
    if (chartState == SpectrumChartState::running) {
        // _runSerial is not bumped, so the loop exits through running() and reports finish itself.
        chartState = SpectrumChartState::finish;
    }
}

void RfMonitorState::clearSpectrum()
{
    log().i(QStringLiteral("%1 clearSpectrum").arg(address));
    spotListA.clear();
    spotListB.clear();
    recording.clear();
    recordingStartTime = 0;
    endedByLinkLoss = false;
    cursorIndex = -1;
    startTime = 0;
    lastTime = 0;
    // A running recording goes on filling the emptied series: it stays running.
    _changeChartState(chartState == SpectrumChartState::running ? SpectrumChartState::running
                                                                : SpectrumChartState::none);
}

void RfMonitorState::selectSpotOnChart(int index)
{
    // An out-of-range index changes nothing and sends no notification.
    if (index < 0 || index >= spotListA.size()) {
        return;
    }
    cursorIndex = index;
    cursorTime = spotListA[index].x();
    _notify();
}

} // namespace airdeck
