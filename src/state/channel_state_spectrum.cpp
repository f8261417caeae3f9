// The device loop of the spectrum scan: the receiver is retuned step by step across its range,
// and the level reply of each tuning command is published as one sample.

#include "state/channel_state.h"

#include "protocol/receiver_texts.h"

#include <algorithm>
#include <cmath>

namespace airdeck {

namespace {

constexpr int kFirstStepMs = 150; // the jump to the first frequency of a pass takes longer
constexpr int kStepMs = 80;

} // namespace

QCoro::Task<bool> ChannelState::startScanSpectrum(bool continuous, int stepKHz, std::optional<double> fromMHz,
                                                  FrequencyStrengthStream::Listener listener)
{
    auto self = shared_from_this();
    std::shared_ptr<VokraChannel> ch = weakVokraChannel.lock();
    if (!ch) {
        log().w(_logPrefix() + QStringLiteral(" scanSpectrum - cannot get channel."));
        co_return false;
    }
    if (stepKHz < 1) {
        log().w(_logPrefix() + QStringLiteral(" scanSpectrum - step %1 kHz refused").arg(stepKHz));
        co_return false;
    }
    co_await ch->guaranteedGetFrequencyRange();
    if (_isDisposed) {
        co_return true;
    }
    if (endFrequency <= 0 || endFrequency < startFrequency) {
        // The screen's init routine has not run: take the range the channel has just read.
        startFrequency = ch->startFrequency;
        endFrequency = ch->endFrequency;
    }
    const int generation = ++_scanGeneration;
    isScanningSpectrum = true;
    if (!_scanSubscription) {
        const int id = _frequencyStrengthController->subscribe(std::move(listener));
        _scanSubscription = FrequencyStrengthSubscription(_frequencyStrengthController, id);
    }
    const qint64 start = ReceiverTexts::toKHz(startFrequency);
    const qint64 end = ReceiverTexts::toKHz(endFrequency);
    qint64 cur = fromMHz ? ReceiverTexts::toKHz(*fromMHz) : start;
    log().i(_logPrefix() +
            QStringLiteral(" scanSpectrum from %1 to %2, step = %3 kHz").arg(start).arg(end).arg(stepKHz));

    auto scanning = [this, generation] { return isScanningSpectrum && _scanGeneration == generation; };

    co_await _scanFreq(cur, kFirstStepMs);
    qint64 last = -1;
    while (true) {
        while (cur <= end && scanning()) {
            co_await _scanFreq(cur, kStepMs);
            last = cur;
            cur += stepKHz;
        }
        if (!continuous || !scanning()) {
            break;
        }
        // The end of the range is measured in every pass, also when the step does not land on it.
        if (last != end) {
            co_await _scanFreq(end, kStepMs);
            if (!scanning()) {
                last = end;
                break;
            }
        }
        cur = start;
        co_await _scanFreq(cur, kFirstStepMs);
    }
    if (last != end && scanning()) {
        co_await _scanFreq(end, kStepMs);
    }
    if (_scanGeneration == generation) {
        isScanningSpectrum = false;
        _delayCancelSubscription();
    }
    co_return true;
}

QCoro::Task<void> ChannelState::_scanFreq(qint64 frequencyKHz, int limitMs)
{
    auto self = shared_from_this();
    std::shared_ptr<VokraChannel> ch = weakVokraChannel.lock();
    if (!ch) {
        co_return;
    }
    const double f = double(frequencyKHz) / 1000.0;
    const bool ok = co_await ch->writeFrequencyReturnADC(f, limitMs, BusPriority::background);
    if (!ok) {
        co_return; // no sample for this step
    }
    frequency = f;
    isUserDefinedFrequency = true;
    _notifyListenersIfNotDisposed();
    if (!_frequencyStrengthController->isClosed()) {
        const double strength = std::max(ch->rfDbuvA, ch->rfDbuvB);
        if (log().enabled()) { // one line per step: not even built when nothing listens
            log().d(
                QStringLiteral("Spectrum - Freq: %1, %2 dBuV").arg(ReceiverTexts::mhzText(f)).arg(strength, 0, 'f', 2));
        }
        _frequencyStrengthController->add(FrequencyStrength{f, strength});
    }
}

void ChannelState::stopScanSpectrum()
{
    log().d(_logPrefix() + QStringLiteral(" stopScanSpectrum"));
    isScanningSpectrum = false;
    _delayCancelSubscription();
}

} // namespace airdeck
