// The control operations of a channel state: frequency, group and channel, squelch, EQ, mute,
// encryption, antenna and name. Some show the new value first and write afterwards (with or
// without a revert), others write first and show the value only on success.

#include "state/channel_state.h"

#include "platform/async_task.h"
#include "protocol/receiver_texts.h"
#include "state/change_origin.h"

#include <QTimer>

#include <cmath>

namespace airdeck {

namespace {

// Stepping past one end of a range lands on the other.
int wrapAround(int value, int low, int high)
{
    // Any value above high gives low and any value below low gives high, not a modular wrap. With
    // a range of 1 to 8, 9 becomes 1, 0 becomes 8, and 5 stays 5.
    if (value > high) {
        return low;
    }
    if (value < low) {
        return high;
    }
    return value;
}

} // namespace

// Emits settingChanging with the origin from ChangeOrigin::current(). It is called before a device
// write starts, and nothing is emitted once the state is disposed.
void ChannelState::_announceChange(AlertKind kind)
{
    if (!_isDisposed) {
        Q_EMIT settingChanging(kind, ChangeOrigin::current());
    }
}

// ---------------------------------------------------------------------------------------------
// Frequency

QCoro::Task<bool> ChannelState::setFrequency(double frequencyMHz)
{
    // Holding a shared pointer to itself keeps the state alive across each co_await below.
    // shared_from_this requires that the object is owned by a shared_ptr.
    auto self = shared_from_this();
    // While busy, the request is refused with false and nothing is shown or written.
    if (isBusy) {
        co_return false;
    }
    // If the channel has already gone, the call returns false without touching any state.
    std::shared_ptr<VokraChannel> ch = weakVokraChannel.lock();
    if (!ch) {
        co_return false;
    }
    // Whole kilohertz: repeated ±25 kHz steps must not drift off the grid.
    double f = double(ReceiverTexts::toKHz(frequencyMHz)) / 1000.0;
    // The wrap applies only to a usable range, meaning a positive end that is not below the start.
    // Otherwise any value is passed on as it is.
    const bool rangeKnown = endFrequency > 0 && endFrequency >= startFrequency;
    bool wrapped = false;
    // The comparisons are done in whole kHz, so floating-point noise cannot trigger a wrap. With a
    // range of 100.000 to 110.000, a request for 110.025 becomes 100.000 and one for 99.975
    // becomes 110.000.
    if (rangeKnown) {
        if (ReceiverTexts::toKHz(f) > ReceiverTexts::toKHz(endFrequency)) {
            f = startFrequency;
            wrapped = true;
        } else if (ReceiverTexts::toKHz(f) < ReceiverTexts::toKHz(startFrequency)) {
            f = endFrequency;
            wrapped = true;
        }
    }
    // The same kHz as the current value, and no wrap: nothing is written and no change is
    // announced. The value is stored and listeners are told, and the call reports success.
    if (!wrapped && ReceiverTexts::toKHz(f) == ReceiverTexts::toKHz(frequency)) {
        frequency = f;
        log().i(QStringLiteral("Set Frequency = ") + ReceiverTexts::mhzText(f));
        _notifyListenersIfNotDisposed();
        co_return true;
    }
    isUserDefinedFrequency = true;
    log().i(QStringLiteral("Set Frequency = ") + ReceiverTexts::mhzText(f) + QStringLiteral(", write to device."));
    _announceChange(AlertKind::frequencyChanged);
    // Up and down steps start from this pending target rather than from frequency, which changes
    // only after the write. From 100.000, two quick up presses give 100.025 and then 100.050.
    _frequencyInFlight = f;
    const bool ok = co_await ch->writeFrequencyReturnADC(f, 150);
    // The pending target is cleared only if it is still this call's value. A newer write keeps its
    // own target.
    if (_frequencyInFlight == f) {
        _frequencyInFlight.reset(); // no later write started meanwhile
    }
    // On failure the shown frequency stays the old one and listeners are not notified, although
    // the change was already announced.
    if (!ok) {
        co_return false;
    }
    // The value is committed only after a successful write. A delayed re-read is then scheduled to
    // pick up what the receiver actually tuned.
    frequency = f;
    _correctFrequencyAfter();
    _notifyListenersIfNotDisposed();
    co_return true;
}

QCoro::Task<bool> ChannelState::frequencyUp()
{
    auto self = shared_from_this();
    // This steps from the in-flight target, if there is one, and setFrequency then applies the
    // range wrap.
    const bool ok = co_await setFrequency(_frequencyInFlight.value_or(frequency) + frequencyStep);
    co_return ok;
}

QCoro::Task<bool> ChannelState::frequencyDown()
{
    auto self = shared_from_this();
    const bool ok = co_await setFrequency(_frequencyInFlight.value_or(frequency) - frequencyStep);
    co_return ok;
}

void ChannelState::_correctFrequencyAfter()
{
    // Restarting the one timer cancels a pending correction: one re-read, 1 s after the last write.
    _cancelCorrectionTimer();
    // The pending timer is stopped before this check, so a disposed state is left with no
    // correction running.
    if (_isDisposed) {
        return;
    }
    _correctionTimer->start(_timing().correctionMs);
}

void ChannelState::_cancelCorrectionTimer()
{
    _correctionTimer->stop();
}

// The outcomes of both reads are ignored. The comparison uses whatever ch->frequency holds
// afterwards, and only a difference of at least one kHz replaces the shown value.
QCoro::Task<void> ChannelState::_correctFrequency()
{
    auto self = shared_from_this();
    std::shared_ptr<VokraChannel> ch = weakVokraChannel.lock();
    if (!ch) {
        co_return;
    }
    const bool firmware = co_await ch->readFirmwareVersion();
    Q_UNUSED(firmware);
    const bool read = co_await ch->readFrequency();
    Q_UNUSED(read);
    if (ReceiverTexts::toKHz(ch->frequency) != ReceiverTexts::toKHz(frequency)) {
        frequency = ch->frequency;
        log().i(QStringLiteral("Correction Frequency = ") + ReceiverTexts::mhzText(frequency));
        _notifyListenersIfNotDisposed();
    }
}

// ---------------------------------------------------------------------------------------------
// Group and channel

QCoro::Task<bool> ChannelState::setGroupAndChannel(int newGroup, int newChannel)
{
    auto self = shared_from_this();
    if (isBusy) {
        co_return false;
    }
    std::shared_ptr<VokraChannel> ch = weakVokraChannel.lock();
    if (!ch) {
        co_return false;
    }
    // Unlike the stepping helpers, this writes first and shows group, channel and the channel's
    // resulting frequency only on success. A preset choice clears the user-defined flag.
    _announceChange(AlertKind::groupChannelChanged);
    const bool ok = co_await ch->writeGroupAndChannel(newGroup, newChannel);
    if (ok) {
        isUserDefinedFrequency = false;
        group = newGroup;
        channel = newChannel;
        frequency = ch->frequency;
        _notifyListenersIfNotDisposed();
    }
    co_return ok;
}

QCoro::Task<void> ChannelState::groupUp()
{
    auto self = shared_from_this();
    co_await _setGroup(group + 1);
}

QCoro::Task<void> ChannelState::groupDown()
{
    auto self = shared_from_this();
    co_await _setGroup(group - 1);
}

QCoro::Task<void> ChannelState::_setGroup(int g)
{
    auto self = shared_from_this();
    if (isBusy) {
        co_return;
    }
    std::shared_ptr<VokraChannel> ch = weakVokraChannel.lock();
    if (!ch) {
        co_return;
    }
    _announceChange(AlertKind::groupChannelChanged);
    // A count of zero or less means the group count is unknown, and the code tries one read before
    // giving up.
    if (ch->maxGroup <= 0) {
        // The number of groups was never read: without it the wrap has no upper end.
        const bool read = co_await ch->readMaxGroupOnly(false);
        Q_UNUSED(read);
        if (ch->maxGroup <= 0) {
            log().w(_logPrefix() + QStringLiteral(" Set Group - number of groups unknown, ignored"));
            co_return;
        }
        // The awaited read may have let a busy phase begin, so busy is checked again before
        // anything is shown.
        if (isBusy) {
            co_return;
        }
    }
    const int maxGroup = ch->maxGroup;
    // The new group is shown before the write and always starts at channel 1. It is not reverted
    // if the write fails. With 8 groups, stepping down from group 1 gives group 8.
    g = wrapAround(g, 1, maxGroup);
    group = g;
    channel = 1;
    log().i(QStringLiteral("Set Group = %1").arg(g));
    isUserDefinedFrequency = false;
    _notifyListenersIfNotDisposed();
    // Only on a successful write is the frequency taken from the channel.
    const bool ok = co_await ch->writeGroupAndChannel(g, 1);
    if (!ok) {
        co_return;
    }
    frequency = ch->frequency;
    _notifyListenersIfNotDisposed();
    // The channel count of the new group is requested, but the value it returns is not used here.
    const int count = co_await ch->getMaxChannel(g, false);
    Q_UNUSED(count);
}

QCoro::Task<void> ChannelState::channelUp()
{
    auto self = shared_from_this();
    co_await _setChannel(channel + 1);
}

QCoro::Task<void> ChannelState::channelDown()
{
    auto self = shared_from_this();
    co_await _setChannel(channel - 1);
}

QCoro::Task<void> ChannelState::_setChannel(int c)
{
    auto self = shared_from_this();
    if (isBusy) {
        co_return;
    }
    std::shared_ptr<VokraChannel> ch = weakVokraChannel.lock();
    if (!ch) {
        co_return;
    }
    if (group <= 0) {
        // No preset group known (not read yet): there is no channel list to step through.
        log().w(_logPrefix() + QStringLiteral(" Set Channel - group unknown, ignored"));
        co_return;
    }
    _announceChange(AlertKind::groupChannelChanged);
    // Counts are indexed by group minus one, so group 3 reads entry 2. A group beyond the list
    // counts as 0, which triggers the fetch below.
    int count = (group - 1 < ch->maxChannels.size()) ? ch->maxChannels.at(group - 1) : 0;
    if (count <= 0) {
        // The channel count of this group is not known yet: fetch it first.
        if (ch->maxGroup <= 0) {
            const bool read = co_await ch->readMaxGroupOnly(false);
            Q_UNUSED(read);
        }
        count = co_await ch->getMaxChannel(group, false);
        if (count <= 0) {
            log().w(_logPrefix() +
                    QStringLiteral(" Set Channel - channel count of group %1 unknown, ignored").arg(group));
            co_return;
        }
        // This re-check has the same reason as in _setGroup: the awaits above may have let a busy
        // phase begin.
        if (isBusy) {
            co_return;
        }
    }
    // With a count of 12, channel 13 becomes 1 and channel 0 becomes 12. The channel is shown
    // before the write and stays shown if the write fails.
    c = wrapAround(c, 1, count);
    channel = c;
    log().i(QStringLiteral("Set Group & Channel = %1 : %2").arg(group).arg(c));
    isUserDefinedFrequency = false;
    _notifyListenersIfNotDisposed();
    const bool ok = co_await ch->writeGroupAndChannel(group, c);
    if (ok) {
        frequency = ch->frequency;
        _notifyListenersIfNotDisposed();
    }
}

// ---------------------------------------------------------------------------------------------
// Squelch and EQ

QCoro::Task<void> ChannelState::setSqLevel(int level, bool write)
{
    auto self = shared_from_this();
    // Levels outside 0 to 5 are dropped without any notification. Unlike EQ, the squelch stops at
    // its ends: increaseSQ at 5 asks for 6 and nothing happens.
    if (isBusy || level < 0 || level > 5) {
        co_return;
    }
    // An unchanged level skips the write but still notifies listeners. With write false, only the
    // local value changes.
    if (level != sqLevel) {
        sqLevel = level;
        if (write) {
            ++_sqChanges;
            std::shared_ptr<VokraChannel> ch = weakVokraChannel.lock();
            if (ch) {
                const bool ok = co_await ch->writeSquelch(level);
                Q_UNUSED(ok); // no revert: the next read shows the receiver's value
            }
        }
    }
    _notifyListenersIfNotDisposed();
}

QCoro::Task<void> ChannelState::increaseSQ()
{
    auto self = shared_from_this();
    co_await setSqLevel(sqLevel + 1, true);
}

QCoro::Task<void> ChannelState::reduceSQ()
{
    auto self = shared_from_this();
    co_await setSqLevel(sqLevel - 1, true);
}

QCoro::Task<void> ChannelState::eqUp()
{
    auto self = shared_from_this();
    co_await _setEQ(eqLevel + 1);
}

QCoro::Task<void> ChannelState::eqDown()
{
    auto self = shared_from_this();
    co_await _setEQ(eqLevel - 1);
}

QCoro::Task<void> ChannelState::_setEQ(int value)
{
    auto self = shared_from_this();
    if (isBusy) {
        co_return;
    }
    // EQ wraps over 0 to maxEq. The value is shown before the write, and if there is no channel it
    // stays shown unwritten.
    value = wrapAround(value, 0, maxEq);
    eqLevel = value;
    _notifyListenersIfNotDisposed();
    std::shared_ptr<VokraChannel> ch = weakVokraChannel.lock();
    if (!ch) {
        co_return;
    }
    const bool ok = co_await ch->writeEQ(eqLevel);
    // A failed write is followed by a read of the receiver's EQ, so the shown level can fall back
    // to the device's value.
    if (!ok) {
        co_await _refreshEQ(ch);
    }
}

QCoro::Task<void> ChannelState::_refreshEQ(std::shared_ptr<VokraChannel> ch)
{
    auto self = shared_from_this();
    // If this read fails, the level shown by _setEQ stays as it is.
    const bool ok = co_await ch->readEQ();
    if (ok) {
        eqLevel = ch->eq;
        _notifyListenersIfNotDisposed();
    }
}

// ---------------------------------------------------------------------------------------------
// Mute, encryption, antenna

void ChannelState::_showAndWrite(std::function<void()> show, ChannelWrite write,
                                 std::function<void(bool written)> settle, const char *what)
{
    // show and the notification run synchronously. The write is launched detached, so the caller
    // returns before the outcome is known.
    show();
    _notifyListenersIfNotDisposed();
    launchDetached(_writeShown(std::move(write), std::move(settle)), what);
}

QCoro::Task<void> ChannelState::_writeShown(ChannelWrite write, std::function<void(bool written)> settle)
{
    auto self = shared_from_this();
    std::shared_ptr<VokraChannel> ch = weakVokraChannel.lock();
    bool ok = false;
    if (ch) {
        ok = co_await write(std::move(ch));
    }
    // settle always runs. When the channel has gone it receives false, so the revert callbacks
    // still run.
    settle(ok);
}

void ChannelState::toggleMute()
{
    if (isBusy || weakVokraChannel.expired()) {
        return;
    }
    // The new state is the opposite of what is currently shown, not of the receiver's flag.
    const bool mute = !isMute;
    _announceChange(AlertKind::muteChanged);
    // Up to four attempts; then the receiver's own flag is read back, whatever the outcome.
    _showAndWrite([this, mute] { isMute = mute; },
                  [this, mute](std::shared_ptr<VokraChannel> ch) { return _writeMute(std::move(ch), mute); },
                  [this](bool) { launchDetached(_syncMuteStatus(), "mute re-read"); }, "mute write");
}

QCoro::Task<bool> ChannelState::_writeMute(std::shared_ptr<VokraChannel> ch, bool mute)
{
    auto self = shared_from_this();
    // There are up to four writes, with a muteRetryMs pause between attempts and none after the
    // last.
    for (int attempt = 1; attempt <= 4; ++attempt) {
        const bool ok = co_await ch->writeMute(mute);
        if (ok) {
            co_return true;
        }
        if (attempt < 4) {
            co_await sleepMs(_timing().muteRetryMs);
        }
    }
    co_return false;
}

QCoro::Task<void> ChannelState::_syncMuteStatus()
{
    auto self = shared_from_this();
    std::shared_ptr<VokraChannel> ch = weakVokraChannel.lock();
    if (!ch) {
        co_return;
    }
    // The firmware read is tried up to four times and stops at the first success.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const bool ok = co_await ch->readFirmwareVersion();
        if (ok) {
            break;
        }
    }
    // The flag is copied from ch->isMute even if every read failed.
    isMute = ch->isMute;
    _notifyListenersIfNotDisposed();
}

void ChannelState::toggleEncryption()
{
    if (isBusy || weakVokraChannel.expired()) {
        return;
    }
    // The old value is captured before show runs, so settle can restore it when the write fails.
    const bool previous = isEncryption;
    const bool encryption = !isEncryption;
    _showAndWrite([this, encryption] { isEncryption = encryption; },
                  [encryption](std::shared_ptr<VokraChannel> ch) { return ch->writeEncryption(encryption); },
                  [this, previous](bool written) {
                      if (!written) {
                          isEncryption = previous;
                          _notifyListenersIfNotDisposed();
                      }
                  },
                  "encryption write");
}

void ChannelState::setAntenna(VokraAntenna newAntenna)
{
    // Choosing the antenna already shown does nothing. Unlike mute, encryption and antenna emit no
    // settingChanging.
    if (isBusy || weakVokraChannel.expired() || newAntenna == antenna) {
        return;
    }
    const VokraAntenna previous = antenna;
    // Shown first; the write may fail before it ever suspends, and its revert must come after.
    _showAndWrite([this, newAntenna] { antenna = newAntenna; },
                  [newAntenna](std::shared_ptr<VokraChannel> ch) { return ch->writeAntenna(newAntenna); },
                  [this, previous](bool written) {
                      if (!written) {
                          antenna = previous;
                          _notifyListenersIfNotDisposed();
                      }
                  },
                  "antenna write");
}

// ---------------------------------------------------------------------------------------------
// Name

QCoro::Task<bool> ChannelState::rename(QString newName)
{
    auto self = shared_from_this();
    if (isBusy) {
        co_return false;
    }
    std::shared_ptr<VokraChannel> ch = weakVokraChannel.lock();
    if (!ch) {
        co_return false;
    }
    bool ok = false;
    // The name write is tried up to three times and stops at the first success.
    for (int attempt = 0; attempt < 3 && !ok; ++attempt) {
        ok = co_await ch->writeName(newName);
    }
    if (!ok) {
        co_return false;
    }
    // The receiver keeps at most 6 characters.
    name = newName.left(6).trimmed();
    _nameKnown = true;
    // The result of the EEPROM write does not affect the return value. rename reports true once
    // the name write has succeeded.
    const bool stored = co_await ch->writeToEEPROM();
    Q_UNUSED(stored);
    co_return true;
}

} // namespace airdeck
