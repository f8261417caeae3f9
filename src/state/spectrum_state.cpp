// The spectrum picture: the 25 kHz grid, the scan that fills it, the peaks and the tuning from
// the chart. The free-channel analysis and the report upload are in free_channel_analysis.cpp.

#include "state/spectrum_state.h"

#include "protocol/receiver_texts.h"
#include "protocol/vokra_wireless_system.h"
#include "state/spectrum_peaks.h"
#include "state/state_registry.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <optional>

namespace airdeck {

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

QCoro::Task<ReceiverTuning> readReceiverTuning(std::shared_ptr<VokraChannel> channel)
{
    ReceiverTuning tuning;
    if (!channel) {
        co_return tuning;
    }
    const bool flagsRead = co_await channel->readFirmwareVersion();
    const bool groupRead = co_await channel->readGroupAndChannel();
    const bool frequencyRead = co_await channel->readFrequency();
    tuning.known = flagsRead && groupRead && frequencyRead;
    tuning.userFrequency = channel->isUserDefinedFrequency;
    tuning.frequency = channel->frequency;
    tuning.group = channel->group;
    tuning.channel = channel->channel;
    co_return tuning;
}

bool isLinkAlive(const VokraChannel &channel)
{
    const std::shared_ptr<VokraConnect> connection = channel._connect.lock();
    return connection && !connection->isLinkLost();
}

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

std::shared_ptr<StateHolder<SpectrumState>> StateRegistry::spectrumHolder(int address)
{
    return stateHolder<SpectrumState>(address, [this] { return SpectrumState::create(*this); });
}

std::shared_ptr<SpectrumState> SpectrumState::create(StateRegistry &registry)
{
    // Deleted through the event loop when one runs: the last reference may go inside one of the
    // object's own signals or timers.
    return std::shared_ptr<SpectrumState>(new SpectrumState(registry), [](SpectrumState *notifier) {
        QObject::disconnect(notifier, nullptr, nullptr, nullptr);
        if (QCoreApplication::instance() && notifier->thread() == QThread::currentThread()) {
            notifier->deleteLater();
        } else {
            delete notifier;
        }
    });
}

SpectrumState::SpectrumState(StateRegistry &registry) : _registry(registry)
{
    connect(&_registry.wireless().linkEvents(), &VokraLinkEvents::linkLost, this, [this] { _onLinkLost(); });
}

void SpectrumState::_onLinkLost()
{
    const bool sweeping = chartState == SpectrumChartState::running;
    if (!sweeping && !isMeasuringLocked()) {
        return;
    }
    log().w(QStringLiteral("%1 the link was lost: %2 stopped")
                .arg(address)
                .arg(sweeping ? QStringLiteral("the sweep") : freeChannelAnalysisStateName(analysisState)));
    endedByLinkLoss = true;
    if (sweeping) {
        std::shared_ptr<ChannelState> n;
        if (const auto holder = _registry.channelHolder(address)) {
            n = holder->peek();
        }
        stopSpectrum(n);
    }
    // The analysis and the upload check the flag between their steps.
    _notify();
}
SpectrumState::~SpectrumState() = default;

void SpectrumState::_notify()
{
    Q_EMIT changed();
}

void SpectrumState::_changeChartState(SpectrumChartState state)
{
    chartState = state;
    _notify();
}

// ---------------------------------------------------------------------------------------------
// Binding and the grid

QCoro::Task<void> SpectrumState::initWithAddress(int newAddress)
{
    auto self = shared_from_this();
    if (newAddress == address) {
        co_return;
    }
    address = newAddress;
    std::shared_ptr<VokraChannel> ch = _registry.wireless().getChannel(newAddress);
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

void SpectrumState::_createSpotList()
{
    spotList.clear();
    const qint64 start = ReceiverTexts::toKHz(startFrequency);
    const qint64 end = ReceiverTexts::toKHz(endFrequency);
    if (end <= 0 || end < start) {
        return; // no range known: no grid
    }
    const qint64 count = (end - start) / kGridKHz + 1;
    spotList.reserve(count);
    for (qint64 i = 0; i < count; ++i) {
        spotList.append(QPointF(double(start + kGridKHz * i) / 1000.0, kUnmeasuredStrength));
    }
}

int SpectrumState::_updateFrequencyStrength(double frequencyMHz, double strength, int stepKHz)
{
    const qint64 offset = ReceiverTexts::toKHz(frequencyMHz) - ReceiverTexts::toKHz(startFrequency);
    const int index = int(offset / kGridKHz); // truncated toward zero
    if (index >= spotList.size()) {
        return index;
    }
    if (index < 0) {
        return index; // below the range: nothing to store (the cursor leaves the grid)
    }
    // Only the spot that was measured: the spots a coarser step passes over stay as they are, so
    // that the chart and the files never show a level nobody measured there.
    Q_UNUSED(stepKHz);
    spotList[index] = QPointF(frequencyMHz, strength);
    return index;
}

int SpectrumState::_findSpotListIndexWithFrequency(double frequencyMHz) const
{
    const qint64 target = ReceiverTexts::toKHz(frequencyMHz);
    // The grid is regular: look at the spot where the frequency belongs first.
    const qint64 offset = target - ReceiverTexts::toKHz(startFrequency);
    if (offset >= 0 && offset % kGridKHz == 0 && offset / kGridKHz < spotList.size()) {
        const int index = int(offset / kGridKHz);
        if (ReceiverTexts::toKHz(spotList[index].x()) == target) {
            return index;
        }
    }
    // A spot that took an off-grid sample's frequency.
    for (int i = 0; i < spotList.size(); ++i) {
        if (ReceiverTexts::toKHz(spotList[i].x()) == target) {
            return i;
        }
    }
    return -1;
}

void SpectrumState::_updatePeakIndexMap()
{
    peakIndexList = spectrumPeakIndexes(spotList);
}

// ---------------------------------------------------------------------------------------------
// Scan

QCoro::Task<void> SpectrumState::runSpectrum(std::shared_ptr<ChannelState> channelState, bool continuous, int stepKHz,
                                             AfterMeasuring after)
{
    auto self = shared_from_this();
    if (!channelState) {
        log().w(QStringLiteral("%1 runSpectrum - no channel state").arg(address));
        co_return;
    }
    log().i(QStringLiteral("%1 runSpectrum step = %2 kHz %3")
                .arg(address)
                .arg(stepKHz)
                .arg(continuous ? QStringLiteral("Continuous") : QString()));
    const int serial = ++_runSerial;
    _activeRunSerial = serial;
    endedByLinkLoss = false;
    elapsedSeconds = 0;
    sweepContinuous = continuous;
    passCount = 0;
    sweepProgress = 0;
    secondsLeft = -1;
    estimatedMsLeft = -1;
    _sweepStepKHz = std::max(1, stepKHz);
    _sweepSamples = 0;
    _sampleTimesUs.clear();
    _lastSampleKHz = -1;
    _changeChartState(SpectrumChartState::running);
    _runClock.start();

    // Where the receiver is now, to go back there at the end (a sweep that replaces a stopped one
    // keeps what that one noted: the receiver is still on one of its frequencies).
    if (after == AfterMeasuring::restoreTuning && !_tuningBeforeSweep) {
        std::shared_ptr<VokraChannel> ch = channelState->weakVokraChannel.lock();
        ReceiverTuning before = co_await readReceiverTuning(ch);
        if (_runSerial != serial) {
            co_return; // replaced meanwhile; the newer sweep notes the tuning
        }
        if (before.known) {
            _tuningBeforeSweep = before;
        }
    }

    // Every sweep covers the whole range of the channel state, from its start.
    const double rangeStart = channelState->endFrequency > 0 ? channelState->startFrequency : startFrequency;
    const double rangeEnd = channelState->endFrequency > 0 ? channelState->endFrequency : endFrequency;
    _sweepStartKHz = ReceiverTexts::toKHz(rangeStart);
    _sweepEndKHz = ReceiverTexts::toKHz(rangeEnd);

    const std::weak_ptr<SpectrumState> weakSelf = weak_from_this();
    FrequencyStrengthStream::Listener listener = [weakSelf, serial, stepKHz](const FrequencyStrength &sample) {
        auto me = weakSelf.lock();
        if (me && me->_activeRunSerial == serial) {
            me->_didReceiveSample(sample, stepKHz);
        }
    };
    if (_stopRequestedSerial != serial) {
        const bool ended =
            co_await channelState->startScanSpectrum(continuous, stepKHz, std::nullopt, std::move(listener));
        Q_UNUSED(ended); // a vanished channel ends the scan at once; the picture still finishes
    }
    // Samples published by the last steps are still on their way through the event loop.
    co_await afterPostedEvents();
    if (_runSerial != serial) {
        co_return; // a newer scan took over the picture and finishes it
    }
    _activeRunSerial = 0;
    _updatePeakIndexMap();
    if (_tuningBeforeSweep) {
        const ReceiverTuning before = *_tuningBeforeSweep;
        _tuningBeforeSweep.reset();
        co_await _restoreTuning(channelState, before, false);
        if (_runSerial != serial) {
            co_return;
        }
    }
    _followReceiver(channelState->frequency);
    _changeChartState(SpectrumChartState::finish);
    log().i(QStringLiteral("%1) runSpectrum finished").arg(address));
}

QCoro::Task<void> SpectrumState::_restoreTuning(std::shared_ptr<ChannelState> n, ReceiverTuning tuning,
                                                bool withAntenna)
{
    auto self = shared_from_this();
    std::shared_ptr<VokraChannel> ch = n ? n->weakVokraChannel.lock() : nullptr;
    if (!ch || n->isDisposed()) {
        co_return;
    }
    if (!isLinkAlive(*ch)) {
        // Nothing reaches the receiver any more; a write now would only fail (or, on a port that
        // comes back, retune a receiver the user meanwhile set otherwise).
        log().w(QStringLiteral("%1 the link is lost: the receiver is not put back").arg(address));
        co_return;
    }
    bool back = false;
    if (tuning.userFrequency) {
        log().i(QStringLiteral("%1 back to %2 MHz").arg(address).arg(ReceiverTexts::mhzText(tuning.frequency)));
        back = co_await n->setFrequency(tuning.frequency);
    } else if (tuning.group > 0 && tuning.channel > 0) {
        log().i(QStringLiteral("%1 back to %2-%3").arg(address).arg(tuning.group).arg(tuning.channel));
        back = co_await n->setGroupAndChannel(tuning.group, tuning.channel);
    }
    if (!back) {
        log().w(QStringLiteral("%1 the receiver could not be put back").arg(address));
    }
    if (withAntenna && isLinkAlive(*ch)) {
        n->setAntenna(tuning.antenna);
    }
}

void SpectrumState::_followReceiver(double frequencyMHz)
{
    if (!(frequencyMHz > 0)) {
        return;
    }
    const int index = _findSpotListIndexWithFrequency(frequencyMHz);
    cursorIndex = index;
    currentFrequency = frequencyMHz;
    currentStrength = index >= 0 ? spotList[index].y() : kUnmeasuredStrength;
}

void SpectrumState::_didReceiveSample(const FrequencyStrength &sample, int stepKHz)
{
    // Below 0 (and a reading without calibration, which is no number) counts as 0.
    const double strength = std::isfinite(sample.strength) ? std::max(0.0, sample.strength) : 0.0;
    currentStrength = strength;
    currentFrequency = sample.frequency;
    cursorIndex = _updateFrequencyStrength(sample.frequency, strength, stepKHz);
    elapsedSeconds = _runClock.isValid() ? int(_runClock.elapsed() / 1000) : 0;

    // Progress: a sample below the previous one starts a pass.
    const qint64 khz = ReceiverTexts::toKHz(sample.frequency);
    if (passCount == 0 || khz < _lastSampleKHz) {
        ++passCount;
    }
    _lastSampleKHz = khz;
    ++_sweepSamples;
    const qint64 start = _sweepStartKHz;
    const qint64 end = _sweepEndKHz > start ? _sweepEndKHz : ReceiverTexts::toKHz(endFrequency);
    sweepProgress = end > start ? std::clamp(double(khz - start) / double(end - start), 0.0, 1.0) : 1.0;
    secondsLeft = -1;
    estimatedMsLeft = -1;
    // The pace is that of the latest steps, between samples: the time before the first sample
    // (reading the range, the longer first command) is no step, and the bus's share left to the
    // sweep (level polls of monitored channels take turns with it) changes while it runs.
    // About three seconds of steps: long enough that a moment of a busy machine does not swing
    // it, short enough to follow a change of the bus's share.
    constexpr std::size_t kPaceWindow = 1024;
    constexpr std::size_t kPaceSamples = 3; // a pace needs a few samples
    if (_runClock.isValid()) {
        _sampleTimesUs.push_back(_runClock.nsecsElapsed() / 1000);
        if (_sampleTimesUs.size() > kPaceWindow + 1) {
            _sampleTimesUs.pop_front();
        }
    }
    if (!sweepContinuous && _sampleTimesUs.size() >= kPaceSamples) {
        const double usPerStep =
            double(_sampleTimesUs.back() - _sampleTimesUs.front()) / double(_sampleTimesUs.size() - 1);
        const qint64 stepsLeft = khz >= end ? 0 : (end - khz + _sweepStepKHz - 1) / _sweepStepKHz;
        estimatedMsLeft = qint64(std::llround(double(stepsLeft) * usPerStep / 1000.0));
        secondsLeft = int((estimatedMsLeft + 999) / 1000);
    }
    _notify();
}

void SpectrumState::stopSpectrum(const std::shared_ptr<ChannelState> &channelState)
{
    if (chartState == SpectrumChartState::running) {
        _stopRequestedSerial = _runSerial; // also before its device loop has started
    }
    if (channelState && channelState->isScanningSpectrum) {
        log().i(QStringLiteral("%1 stopSpectrum").arg(address));
        channelState->stopScanSpectrum();
    }
}

void SpectrumState::clearSpectrum()
{
    log().i(QStringLiteral("%1 clearSpectrum").arg(address));
    _createSpotList();
    endedByLinkLoss = false;
    elapsedSeconds = 0;
    passCount = 0;
    sweepProgress = 0;
    secondsLeft = -1;
    estimatedMsLeft = -1;
    currentFrequency = 0;
    currentStrength = kUnmeasuredStrength;
    _changeChartState(SpectrumChartState::none);
    clearAnalysisReport();
}

// ---------------------------------------------------------------------------------------------
// Tuning from the chart

QCoro::Task<bool> SpectrumState::_setFrequencyToChannel(double frequencyMHz)
{
    auto self = shared_from_this();
    if (isMeasuringLocked()) {
        // The analysis measures on this receiver (or the upload writes): a retune now would
        // corrupt the result.
        log().i(QStringLiteral("%1 select frequency %2 - refused while %3")
                    .arg(address)
                    .arg(ReceiverTexts::mhzText(frequencyMHz), freeChannelAnalysisStateName(analysisState)));
        co_return false;
    }
    auto holder = _registry.channelHolder(address);
    std::shared_ptr<ChannelState> notifier = holder ? holder->read() : nullptr;
    if (!notifier) {
        log().w(QStringLiteral("%1 select frequency %2 - no channel state")
                    .arg(address)
                    .arg(ReceiverTexts::mhzText(frequencyMHz)));
        co_return false;
    }
    const bool ok = co_await notifier->setFrequency(frequencyMHz);
    co_return ok;
}

QCoro::Task<void> SpectrumState::selectSpotOnChart(int index)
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
    const bool ok = co_await _setFrequencyToChannel(spot.x());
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

QCoro::Task<void> SpectrumState::trySelectFrequency(double frequencyMHz)
{
    auto self = shared_from_this();
    const double f = std::clamp(frequencyMHz, startFrequency, std::max(startFrequency, endFrequency));
    const int index = _findSpotListIndexWithFrequency(f);
    if (index >= 0) {
        co_await selectSpotOnChart(index);
    } else if (ReceiverTexts::toKHz(f) != ReceiverTexts::toKHz(currentFrequency)) {
        co_await selectFrequency(f);
    }
}

QCoro::Task<void> SpectrumState::selectFrequency(double frequencyMHz)
{
    auto self = shared_from_this();
    const bool ok = co_await _setFrequencyToChannel(frequencyMHz);
    if (!ok) {
        co_return;
    }
    cursorIndex = -1;
    currentFrequency = frequencyMHz;
    currentStrength = kUnmeasuredStrength;
    _notify();
}

QCoro::Task<void> SpectrumState::goRightFrequency(int stepKHz)
{
    auto self = shared_from_this();
    co_await trySelectFrequency(currentFrequency + stepKHz / 1000.0);
}

QCoro::Task<void> SpectrumState::goLeftFrequency(int stepKHz)
{
    auto self = shared_from_this();
    co_await trySelectFrequency(currentFrequency - stepKHz / 1000.0);
}

QCoro::Task<void> SpectrumState::goTopPeak()
{
    auto self = shared_from_this();
    if (peakIndexList.isEmpty()) {
        log().i(QStringLiteral("%1 peaks is empty").arg(address));
        co_return;
    }
    peakCursor = int(peakIndexList.size()) - 1;
    co_await selectSpotOnChart(peakIndexList[peakCursor]);
}

QCoro::Task<void> SpectrumState::goNextPeak()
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

} // namespace airdeck

#include "spectrum_state.moc"
