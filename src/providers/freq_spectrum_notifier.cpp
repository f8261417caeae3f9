// The spectrum picture: the 25 kHz grid, the scan that fills it, the peaks and the tuning from
// the chart. The free-channel analysis and the report upload are in free_channel_analysis.cpp.

#include "providers/freq_spectrum_notifier.h"

#include "providers/vokra_providers.h"
#include "utils/vokra_helper.h"
#include "vokra_connect/vokra_wireless_system.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <optional>

namespace {

constexpr qint64 kGridKHz = 25;
constexpr int kInitNotifyMs = 100;

// Resumes a coroutine once every event posted before it on this thread has been delivered. The
// sample stream delivers through the event loop, so this waits for the samples of a scan that
// has just ended.
class PostedEventsMarker : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void reached();
};

QCoro::Task<void> afterPostedEvents()
{
    // Deleted later, never inside its own signal.
    auto *marker = new PostedEventsMarker;
    // QCoro resumes a signal's waiter through a queued call, posted behind everything before it.
    auto reached = qCoro(marker, &PostedEventsMarker::reached);
    Q_EMIT marker->reached();
    co_await std::move(reached);
    marker->deleteLater();
}

} // namespace

QString spectrumChartStateName(SpectrumChartState state)
{
    switch (state) {
    case SpectrumChartState::none:
        return QStringLiteral("none");
    case SpectrumChartState::running:
        return QStringLiteral("running");
    case SpectrumChartState::finish:
        return QStringLiteral("finish");
    }
    return QString();
}

std::shared_ptr<XoStateHolder<FreqSpectrumNotifier>> VokraProviders::getSpectrumProvider(int address)
{
    return getStateProvider<FreqSpectrumNotifier>(address, [] { return FreqSpectrumNotifier::create(); });
}

std::shared_ptr<FreqSpectrumNotifier> FreqSpectrumNotifier::create()
{
    // Deleted through the event loop when one runs: the last reference may go inside one of the
    // object's own signals or timers.
    return std::shared_ptr<FreqSpectrumNotifier>(new FreqSpectrumNotifier(), [](FreqSpectrumNotifier *notifier) {
        QObject::disconnect(notifier, nullptr, nullptr, nullptr);
        if (QCoreApplication::instance() && notifier->thread() == QThread::currentThread()) {
            notifier->deleteLater();
        } else {
            delete notifier;
        }
    });
}

FreqSpectrumNotifier::FreqSpectrumNotifier() = default;
FreqSpectrumNotifier::~FreqSpectrumNotifier() = default;

void FreqSpectrumNotifier::_notify()
{
    Q_EMIT changed();
}

void FreqSpectrumNotifier::_changeChartState(SpectrumChartState state)
{
    chartState = state;
    _notify();
}

// ---------------------------------------------------------------------------------------------
// Binding and the grid

QCoro::Task<void> FreqSpectrumNotifier::initWithAddress(int newAddress)
{
    auto self = shared_from_this();
    if (newAddress == address) {
        co_return;
    }
    address = newAddress;
    std::shared_ptr<VokraChannel> ch = VokraWirelessSystem::getChannel(newAddress);
    if (ch) {
        co_await ch->guaranteedGetFrequencyRange();
        if (address != newAddress) {
            co_return; // bound to another address meanwhile
        }
        startFrequency = ch->startFrequency;
        endFrequency = ch->endFrequency;
        maxGroup = ch->maxGroup;
    }
    _createSpotList();
    QTimer::singleShot(kInitNotifyMs, this, [this] { _notify(); });
}

void FreqSpectrumNotifier::_createSpotList()
{
    spotList.clear();
    const qint64 start = VokraHelper::toKHz(startFrequency);
    const qint64 end = VokraHelper::toKHz(endFrequency);
    if (end <= 0 || end < start) {
        return; // no range known: no grid
    }
    const qint64 count = (end - start) / kGridKHz + 1;
    spotList.reserve(count);
    for (qint64 i = 0; i < count; ++i) {
        spotList.append(QPointF(double(start + kGridKHz * i) / 1000.0, kUnmeasuredStrength));
    }
}

int FreqSpectrumNotifier::_updateFrequencyStrength(double frequencyMHz, double strength, int stepKHz)
{
    const qint64 offset = VokraHelper::toKHz(frequencyMHz) - VokraHelper::toKHz(startFrequency);
    const int index = int(offset / kGridKHz); // truncated toward zero
    if (index >= spotList.size()) {
        return index;
    }
    if (index < 0) {
        return index; // below the range: nothing to store (the cursor leaves the grid)
    }
    spotList[index] = QPointF(frequencyMHz, strength);
    // A coarser sweep fills the grid points up to the next sample with the same level; they keep
    // their own frequency so that the grid stays a grid.
    const int fill = stepKHz > kGridKHz ? int(stepKHz / kGridKHz) - 1 : 0;
    for (int k = 1; k <= fill && index + k < spotList.size(); ++k) {
        spotList[index + k].setY(strength);
    }
    return index;
}

int FreqSpectrumNotifier::_findSpotListIndexWithFrequency(double frequencyMHz) const
{
    const qint64 target = VokraHelper::toKHz(frequencyMHz);
    // The grid is regular: look at the spot where the frequency belongs first.
    const qint64 offset = target - VokraHelper::toKHz(startFrequency);
    if (offset >= 0 && offset % kGridKHz == 0 && offset / kGridKHz < spotList.size()) {
        const int index = int(offset / kGridKHz);
        if (VokraHelper::toKHz(spotList[index].x()) == target) {
            return index;
        }
    }
    // A spot that took an off-grid sample's frequency.
    for (int i = 0; i < spotList.size(); ++i) {
        if (VokraHelper::toKHz(spotList[i].x()) == target) {
            return i;
        }
    }
    return -1;
}

void FreqSpectrumNotifier::_updatePeakIndexMap()
{
    const int n = int(spotList.size());
    if (n < 3) {
        return;
    }
    QList<QPair<double, int>> peaks; // (strength, index)
    auto y = [this](int i) { return spotList[i].y(); };
    if (y(0) > y(1) && y(0) >= 0) {
        peaks.append({y(0), 0});
    }
    for (int i = 1; i < n - 1; ++i) {
        // A flat top counts once, at its left edge.
        if (y(i) > y(i - 1) && y(i) >= y(i + 1) && y(i) >= 0) {
            peaks.append({y(i), i});
        }
    }
    if (y(n - 1) > y(n - 2) && y(n - 1) >= 0) {
        peaks.append({y(n - 1), n - 1});
    }
    std::stable_sort(peaks.begin(), peaks.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    peakIndexList.clear();
    peakIndexList.reserve(peaks.size());
    for (const auto &p : peaks) {
        peakIndexList.append(p.second);
    }
}

// ---------------------------------------------------------------------------------------------
// Scan

QCoro::Task<void> FreqSpectrumNotifier::runSpectrum(std::shared_ptr<VokraChannelNotifier> channelNotifier,
                                                    bool continuous, int stepKHz)
{
    auto self = shared_from_this();
    if (!channelNotifier) {
        log().w(QStringLiteral("%1 runSpectrum - no channel state").arg(address));
        co_return;
    }
    log().i(QStringLiteral("%1 runSpectrum step = %2 kHz %3")
                .arg(address)
                .arg(stepKHz)
                .arg(continuous ? QStringLiteral("Continuous") : QString()));
    elapsedSeconds = 0;
    _changeChartState(SpectrumChartState::running);
    _runClock.start();

    std::optional<double> from;
    if (currentFrequency > 0 && currentFrequency < channelNotifier->endFrequency) {
        from = currentFrequency;
    }

    const int serial = ++_runSerial;
    _activeRunSerial = serial;
    const std::weak_ptr<FreqSpectrumNotifier> weakSelf = weak_from_this();
    FrequencyStrengthStream::Listener listener = [weakSelf, serial, stepKHz](const FrequencyStrength &sample) {
        auto me = weakSelf.lock();
        if (me && me->_activeRunSerial == serial) {
            me->_didReceiveSample(sample, stepKHz);
        }
    };
    const bool ended = co_await channelNotifier->startScanSpectrum(continuous, stepKHz, from, std::move(listener));
    Q_UNUSED(ended); // a vanished channel ends the scan at once; the picture still finishes
    // Samples published by the last steps are still on their way through the event loop.
    co_await afterPostedEvents();
    if (_runSerial != serial) {
        co_return; // a newer scan took over the picture and finishes it
    }
    _activeRunSerial = 0;
    _updatePeakIndexMap();
    _changeChartState(SpectrumChartState::finish);
    log().i(QStringLiteral("%1) runSpectrum finished").arg(address));
}

void FreqSpectrumNotifier::_didReceiveSample(const FrequencyStrength &sample, int stepKHz)
{
    // Below 0 (and a reading without calibration, which is no number) counts as 0.
    const double strength = std::isfinite(sample.strength) ? std::max(0.0, sample.strength) : 0.0;
    currentStrength = strength;
    currentFrequency = sample.frequency;
    cursorIndex = _updateFrequencyStrength(sample.frequency, strength, stepKHz);
    elapsedSeconds = _runClock.isValid() ? int(_runClock.elapsed() / 1000) : 0;
    _notify();
}

void FreqSpectrumNotifier::stopSpectrum(const std::shared_ptr<VokraChannelNotifier> &channelNotifier)
{
    if (channelNotifier && channelNotifier->isScanningSpectrum) {
        log().i(QStringLiteral("%1 stopSpectrum").arg(address));
        channelNotifier->stopScanSpectrum();
    }
}

void FreqSpectrumNotifier::clearSpectrum()
{
    log().i(QStringLiteral("%1 clearSpectrum").arg(address));
    _createSpotList();
    elapsedSeconds = 0;
    currentFrequency = 0;
    currentStrength = kUnmeasuredStrength;
    _changeChartState(SpectrumChartState::none);
    clearAnalysisReport();
}

// ---------------------------------------------------------------------------------------------
// Tuning from the chart

QCoro::Task<bool> FreqSpectrumNotifier::_setFrequecyToChannel(double frequencyMHz)
{
    auto self = shared_from_this();
    auto holder = VokraProviders::getChannelProvider(address);
    std::shared_ptr<VokraChannelNotifier> notifier = holder ? holder->read() : nullptr;
    if (!notifier) {
        log().w(QStringLiteral("%1 select frequency %2 - no channel state")
                    .arg(address)
                    .arg(VokraHelper::mhzText(frequencyMHz)));
        co_return false;
    }
    const bool ok = co_await notifier->setFrequency(frequencyMHz);
    co_return ok;
}

QCoro::Task<void> FreqSpectrumNotifier::selectSpotOnChart(int index)
{
    auto self = shared_from_this();
    if (spotList.isEmpty()) {
        co_return;
    }
    index = std::clamp(index, 0, int(spotList.size()) - 1);
    if (index == cursorIndex) {
        log().d(QStringLiteral("selectSpotOnChart - cursor Index Not Change : %1").arg(index));
        co_return;
    }
    const QPointF spot = spotList[index];
    const bool ok = co_await _setFrequecyToChannel(spot.x());
    if (!ok) {
        co_return;
    }
    // The grid may have been rebuilt while the receiver was being tuned.
    if (index < spotList.size()) {
        cursorIndex = index;
        currentFrequency = spot.x();
        currentStrength = spotList[index].y();
        _notify();
    }
}

QCoro::Task<void> FreqSpectrumNotifier::trySelectFrequency(double frequencyMHz)
{
    auto self = shared_from_this();
    const double f = std::clamp(frequencyMHz, startFrequency, std::max(startFrequency, endFrequency));
    const int index = _findSpotListIndexWithFrequency(f);
    if (index >= 0) {
        co_await selectSpotOnChart(index);
    } else if (VokraHelper::toKHz(f) != VokraHelper::toKHz(currentFrequency)) {
        co_await selectFrequency(f);
    }
}

QCoro::Task<void> FreqSpectrumNotifier::selectFrequency(double frequencyMHz)
{
    auto self = shared_from_this();
    const bool ok = co_await _setFrequecyToChannel(frequencyMHz);
    if (!ok) {
        co_return;
    }
    cursorIndex = -1;
    currentFrequency = frequencyMHz;
    currentStrength = kUnmeasuredStrength;
    _notify();
}

QCoro::Task<void> FreqSpectrumNotifier::goRightFrequency(int stepKHz)
{
    auto self = shared_from_this();
    co_await trySelectFrequency(currentFrequency + stepKHz / 1000.0);
}

QCoro::Task<void> FreqSpectrumNotifier::goLeftFrequency(int stepKHz)
{
    auto self = shared_from_this();
    co_await trySelectFrequency(currentFrequency - stepKHz / 1000.0);
}

QCoro::Task<void> FreqSpectrumNotifier::goTopPeak()
{
    auto self = shared_from_this();
    if (peakIndexList.isEmpty()) {
        log().i(QStringLiteral("%1 peaks is empty").arg(address));
        co_return;
    }
    peakCursor = int(peakIndexList.size()) - 1;
    co_await selectSpotOnChart(peakIndexList[peakCursor]);
}

QCoro::Task<void> FreqSpectrumNotifier::goNextPeak()
{
    auto self = shared_from_this();
    if (peakIndexList.isEmpty()) {
        log().i(QStringLiteral("%1 peaks is empty").arg(address));
        co_return;
    }
    int position = peakCursor - 1;
    if (position < 0 || position >= peakIndexList.size()) {
        position = int(peakIndexList.size()) - 1; // past the weakest: the strongest again
    }
    peakCursor = position;
    co_await selectSpotOnChart(peakIndexList[position]);
}

#include "freq_spectrum_notifier.moc"
