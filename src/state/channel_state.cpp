/*
 * Implements the channel state: a spectrum sample stream with queued delivery, a level poll driven
 * by one single-shot timer, screen-specific init routines that copy fields from the protocol
 * channel, and the exclusive transmitter-sync and location-blink operations. Each coroutine holds
 * a shared_from_this reference and re-checks _isDisposed after its awaits, because dispose() may
 * run while it is suspended. Polling follows the requester list: startMonitoring adds a requester
 * and may run an init routine, stopMonitoring removes one, and the timer reschedules only while
 * requesters remain and _adcPolling is set. The poll steps aside while any exclusive operation of
 * the context runs.
 */
#include "state/channel_state.h"

#include "platform/async_task.h"
#include "protocol/receiver_texts.h"
#include "protocol/vokra_wireless_system.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <cmath>

namespace airdeck {

namespace {

// Two level readings are the same when equal, or both not a number (no calibration).
bool sameLevel(double a, double b)
{
    // NaN never equals itself, so without the isnan test every poll of an uncalibrated channel
    // would count as a change and notify.
    return a == b || (std::isnan(a) && std::isnan(b));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Sample stream

int FrequencyStrengthStream::subscribe(Listener listener)
{
    // Ids start at 1 and only grow, so a cancelled id is never reused and a stale handle cannot
    // cancel a newer listener.
    const int id = _nextId++;
    _listeners.emplace(id, std::move(listener));
    return id;
}

void FrequencyStrengthStream::cancel(int id)
{
    _listeners.erase(id);
}

void FrequencyStrengthStream::add(const FrequencyStrength &sample)
{
    if (_closed) {
        return;
    }
    // Snapshot of the ids at add time: a listener subscribed later does not receive this sample,
    // and one cancelled before delivery is skipped in the loop.
    QList<int> ids;
    for (const auto &entry : _listeners) {
        ids << entry.first;
    }
    if (ids.isEmpty()) {
        return;
    }
    // Queued with the stream as context, so add returns before any listener runs, samples arrive
    // in the order added, and a delivery still pending when the stream is deleted is dropped.
    QMetaObject::invokeMethod(
        this,
        [this, ids, sample] {
            // A listener may cause the stream's deletion; the QPointer then reads null and the
            // loop ends before touching _listeners again.
            const QPointer<FrequencyStrengthStream> guard(this);
            for (int id : ids) {
                if (!guard) {
                    return;
                }
                auto it = _listeners.find(id);
                if (it == _listeners.end()) {
                    continue;
                }
                // A copy: the listener may cancel itself.
                const Listener listener = it->second;
                listener(sample);
            }
        },
        Qt::QueuedConnection);
}

// ---------------------------------------------------------------------------------------------
// Construction and class-wide state

std::shared_ptr<ChannelState> ChannelState::create(std::weak_ptr<VokraChannel> channel, ChannelEnvironment environment)
{
    // A state made without an environment gets bookkeeping of its own, shared with no other state,
    // and default timing.
    if (!environment.exclusive) {
        environment.exclusive = std::make_shared<ExclusiveOperations>();
    }
    if (!environment.timing) {
        environment.timing = std::make_shared<ChannelTiming>();
    }
    // Deleted through the event loop when one runs: the last reference may go away inside a
    // signal of the object's own timers or waker.
    return std::shared_ptr<ChannelState>(
        new ChannelState(std::move(channel), std::move(environment)), [](ChannelState *notifier) {
            // Timers are stopped and the object's outgoing connections cut first, so nothing fires
            // between the last release and the actual deletion. deleteLater is used only when an
            // application exists and this is the object's thread; otherwise the object is deleted
            // at once.
            notifier->_adcTimer->stop();
            notifier->_correctionTimer->stop();
            QObject::disconnect(notifier, nullptr, nullptr, nullptr);
            if (QCoreApplication::instance() && notifier->thread() == QThread::currentThread()) {
                notifier->deleteLater();
            } else {
                delete notifier;
            }
        });
}

ChannelState::ChannelState(std::weak_ptr<VokraChannel> channel, ChannelEnvironment environment)
    : weakVokraChannel(std::move(channel)), _frequencyStrengthController(new FrequencyStrengthStream(this)),
      _adcTimer(new QTimer(this)), _correctionTimer(new QTimer(this)), _waker(new ChannelStateWaker(this))
{
    _env = std::move(environment);
    // The protocol's waits are never cut short: precise timers (a coarse one may fire 5 % early).
    _adcTimer->setTimerType(Qt::PreciseTimer);
    _adcTimer->setSingleShot(true);
    // Nothing is launched once no shared_ptr owns the object; the coroutine then takes its own
    // strong reference.
    connect(_adcTimer, &QTimer::timeout, this, [this] {
        auto self = weak_from_this().lock();
        if (!self) {
            return;
        }
        launchDetached(_onAdcTimer(), "level poll");
    });
    _correctionTimer->setTimerType(Qt::PreciseTimer);
    _correctionTimer->setSingleShot(true);
    connect(_correctionTimer, &QTimer::timeout, this, [this] {
        auto self = weak_from_this().lock();
        if (!self) {
            return;
        }
        launchDetached(_correctFrequency(), "frequency correction");
    });
    // A channel whose link went away is offline at once: its levels would only freeze until the
    // third failed poll.
    if (_env.wireless) {
        // linkLost is announced for the whole system, so each state checks its own connection. The
        // state goes offline only when that connection is gone or reports a lost link.
        connect(&_env.wireless->linkEvents(), &VokraLinkEvents::linkLost, this, [this] {
            const std::shared_ptr<VokraChannel> ch = weakVokraChannel.lock();
            const std::shared_ptr<VokraConnect> connection = ch ? ch->_connect.lock() : nullptr;
            if (!_isDisposed && (!connection || connection->isLinkLost())) {
                _setOffline(true);
            }
        });
    }
}

ChannelState::~ChannelState() = default;

bool ChannelState::isLinkLive() const
{
    const std::shared_ptr<VokraChannel> ch = weakVokraChannel.lock();
    const std::shared_ptr<VokraConnect> connection = ch ? ch->_connect.lock() : nullptr;
    return !_isDisposed && connection && !connection->isLinkLost();
}

int ChannelState::qavAddress() const
{
    return _exclusive().qavAddress;
}

int ChannelState::checkLocationAddress() const
{
    return _exclusive().checkLocationAddress;
}

bool ChannelState::isQAVing() const
{
    const std::shared_ptr<VokraChannel> ch = weakVokraChannel.lock();
    if (!ch) {
        return false;
    }
    // A state whose channel object is gone never counts as syncing, even while the shared
    // qavAddress is set.
    return _exclusive().qavAddress > 0 && _exclusive().qavAddress == ch->intAddress();
}

bool ChannelState::hasPendingCorrection() const
{
    return _correctionTimer->isActive();
}

QString ChannelState::_logPrefix() const
{
    // The address copied by an init routine is preferred; before that, the channel's own address
    // is used, and the prefix is empty when both are missing.
    if (!address.isEmpty()) {
        return address;
    }
    const std::shared_ptr<VokraChannel> ch = weakVokraChannel.lock();
    return ch ? ch->address : QString();
}

void ChannelState::_notifyListenersIfNotDisposed()
{
    if (_isDisposed) {
        return;
    }
    Q_EMIT changed();
}

void ChannelState::_delayCancelSubscription()
{
    if (!_scanSubscription) {
        return;
    }
    // The subscription is copied and forgotten at once, so a new scan can install its own. The old
    // listener stays subscribed for cancelSubscriptionMs (50 ms by default), so samples already
    // queued for it still arrive. The timer's context is the stream, so the cancel is dropped if
    // the stream goes first.
    FrequencyStrengthSubscription subscription = *_scanSubscription;
    _scanSubscription.reset();
    QTimer::singleShot(_timing().cancelSubscriptionMs, _frequencyStrengthController,
                       [subscription]() mutable { subscription.cancel(); });
}

QCoro::Task<void> ChannelState::_wait(int ms)
{
    auto self = shared_from_this();
    // The wait ends either way, on wake or on timeout; callers re-check _isDisposed afterwards
    // rather than use the result.
    if (_isDisposed || ms <= 0) {
        co_return;
    }
    const bool woken = co_await signalOrTimeout(_waker, &ChannelStateWaker::wake, std::chrono::milliseconds(ms));
    Q_UNUSED(woken);
}

// ---------------------------------------------------------------------------------------------
// Monitoring

QCoro::Task<void> ChannelState::startMonitoring(QString requester)
{
    auto self = shared_from_this();
    std::shared_ptr<VokraChannel> ch = weakVokraChannel.lock();
    if (!ch) {
        log().w(_logPrefix() + QStringLiteral(" startMonitoring - ") + requester +
                QStringLiteral(", but cannot get channel."));
        co_return;
    }
    if (_isDisposed) {
        log().d(_logPrefix() + QStringLiteral(" startMonitoring - ") + requester + QStringLiteral(", disposed."));
        co_return;
    }
    // A requester already in the list does not run its init routine again. Only the control dialog
    // and the monitor widget have one; other requesters go straight to polling.
    if (!_monitoringRequesters.contains(requester)) {
        _monitoringRequesters.append(requester);
        if (requester == kControlDialog) {
            co_await _initForControlDialog(ch);
        } else if (requester == kMonitorChannelWidget) {
            co_await _initForMonitor(ch);
        }
    }
    // The requester may have left (or the object been disposed) during the init routine.
    if (!_isDisposed && !_monitoringRequesters.isEmpty() && !_adcPolling) {
        _startUpdateAdc();
    }
}

void ChannelState::stopMonitoring(const QString &requester)
{
    const std::shared_ptr<VokraChannel> ch = weakVokraChannel.lock();
    if (!ch) {
        log().w(_logPrefix() + QStringLiteral(" stopMonitoring - ") + requester +
                QStringLiteral(", but cannot get channel."));
        return;
    }
    // Polling stops only when the last requester leaves, so two screens watching one channel share
    // a single poll loop.
    _monitoringRequesters.removeAll(requester);
    if (_monitoringRequesters.isEmpty()) {
        _stopUpdateAdc();
    }
}

void ChannelState::forceStopMonitoring()
{
    log().i(_logPrefix() + QStringLiteral(" force stop Monitoring"));
    _monitoringRequesters.clear();
    _stopUpdateAdc();
}

void ChannelState::_startUpdateAdc()
{
    if (!_adcPolling) {
        // The guard keeps a pending poll from being pushed back by a second start.
        _updateAdcAfter(_timing().pollMs);
    }
}

void ChannelState::_updateAdcAfter(int ms)
{
    // One timer, restarted: a new scheduling replaces the pending one, never adds a second.
    _adcPolling = true;
    _adcTimer->start(ms);
}

void ChannelState::_stopUpdateAdc()
{
    if (_adcPolling) {
        _adcTimer->stop();
        _adcPolling = false;
    }
}

QCoro::Task<void> ChannelState::_onAdcTimer()
{
    auto self = shared_from_this();
    // A timeout that arrives after polling was stopped, or after disposal, does nothing.
    if (_isDisposed || !_adcPolling) {
        co_return;
    }
    if (_adcInFlight) {
        // The read in flight schedules the next poll when it completes.
        co_return;
    }
    // While this channel is busy, or any sync, blink or port scan of the context holds the bus,
    // the poll is deferred by pollSkipMs (1000 ms) instead of read.
    if (isBusy || _exclusive().qavAddress > 0 || _exclusive().checkLocationAddress > 0 ||
        (_env.wireless && _env.wireless->isScanning())) {
        log().d(_logPrefix() + QStringLiteral(" SKIP UpdateAdc"));
        _updateAdcAfter(_timing().pollSkipMs);
        co_return;
    }
    std::shared_ptr<VokraChannel> ch = weakVokraChannel.lock();
    if (!ch) {
        // The channel is gone for good: nothing more is scheduled.
        _adcPolling = false;
        co_return;
    }
    co_await _updateAdc(std::move(ch));
}

QCoro::Task<void> ChannelState::_updateAdc(std::shared_ptr<VokraChannel> ch)
{
    auto self = shared_from_this();
    // _adcInFlight brackets the read, so a timer that fires meanwhile starts no second read; this
    // read reschedules when it ends.
    _adcInFlight = true;
    const bool ok = co_await ch->readAdcValue(LevelRead::poll);
    _adcInFlight = false;
    if (_isDisposed) {
        co_return;
    }
    if (ok) {
        ++_answeredPolls;
        _setOffline(false);
        bool changedValue = false;
        // A field is assigned and counted as a change only when it differs, so a poll that reads
        // the same levels emits nothing.
        auto take = [&changedValue](auto &field, auto value) {
            if (field != value) {
                field = value;
                changedValue = true;
            }
        };
        take(afLevel, ch->afLevel);
        take(rfLevelA, ch->rfLevelA);
        take(rfLevelB, ch->rfLevelB);
        if (!sameLevel(dBuVA, ch->rfDbuvA)) {
            dBuVA = ch->rfDbuvA;
            changedValue = true;
        }
        if (!sameLevel(dBuVB, ch->rfDbuvB)) {
            dBuVB = ch->rfDbuvB;
            changedValue = true;
        }
        take(batteryLevel, ch->batteryLevel);
        // The phase is computed after dBuVA and dBuVB are updated, because qav7 and qav5 derive it
        // from them. Either branch notifies once at most per poll.
        const VokraAntenna phase = _getAntennaPhase();
        if (phase != antennaPhase) {
            antennaPhase = phase;
            _notifyListenersIfNotDisposed();
        } else if (changedValue) {
            _notifyListenersIfNotDisposed();
        }
    } else {
        ++_adcFailureCount;
        // Failures must be consecutive: the third in a row (count 3) marks the channel offline,
        // and any success resets the count through _setOffline(false).
        if (_adcFailureCount > 2) {
            _setOffline(true);
        }
    }
    if (!_monitoringRequesters.isEmpty() && _adcPolling) {
        // Reschedules only while still wanted: a stopMonitoring during the read clears _adcPolling
        // and the loop ends. An offline channel is re-polled every pollOfflineMs (3000 ms) instead
        // of every pollMs (100 ms).
        _updateAdcAfter(isOffline ? _timing().pollOfflineMs : _timing().pollMs);
    }
}

void ChannelState::_setOffline(bool offline)
{
    // The count is reset on every success, even when the channel is already online.
    if (!offline) {
        _adcFailureCount = 0;
    }
    if (offline == isOffline) {
        return;
    }
    isOffline = offline;
    // Levels are zeroed on each transition in both directions. Going online therefore shows zeros
    // until the caller copies fresh readings, as _updateAdc does right after.
    afLevel = 0;
    batteryLevel = 0;
    rfLevelA = 0;
    rfLevelB = 0;
    dBuVA = 0;
    dBuVB = 0;
    _notifyListenersIfNotDisposed();
}

VokraAntenna ChannelState::_getAntennaPhase() const
{
    // On qav7 and qav5 the stronger dBµV side wins, and a tie goes to B (40 vs 40 gives b). qav8
    // reads adcPhase directly, and any value but the two checked yields phase.
    switch (model) {
    case VokraModel::unknown:
        return VokraAntenna::phase;
    case VokraModel::qav7:
    case VokraModel::qav5:
        return dBuVA > dBuVB ? VokraAntenna::a : VokraAntenna::b;
    case VokraModel::qav8: {
        const std::shared_ptr<VokraChannel> ch = weakVokraChannel.lock();
        if (!ch) {
            return VokraAntenna::phase;
        }
        if (ch->adcPhase == 0) {
            return VokraAntenna::b;
        }
        if (ch->adcPhase == 18) {
            return VokraAntenna::a;
        }
        return VokraAntenna::phase;
    }
    }
    return VokraAntenna::phase;
}

void ChannelState::_forceStopBeforeDispose()
{
    // Runs before _isDisposed is set (see dispose), so the offline notification that zeroes the
    // levels still reaches the screens.
    _monitoringRequesters.clear();
    _stopUpdateAdc();
    _setOffline(true);
}

void ChannelState::dispose()
{
    if (_isDisposed) {
        return;
    }
    log().d(_logPrefix() + QStringLiteral(" dispose"));
    _forceStopBeforeDispose();
    // Set only after the forced stop, whose notification would otherwise be swallowed.
    _isDisposed = true;
    _cancelCorrectionTimer();
    // A sweep on a forgotten channel must not go on tuning it.
    isScanningSpectrum = false;
    // Cancelled at once here, unlike _delayCancelSubscription, since nothing is delivered after
    // disposal.
    if (_scanSubscription) {
        _scanSubscription->cancel();
        _scanSubscription.reset();
    }
    // The long waits (sync countdown, location blink) end at the next turn of the event loop.
    QMetaObject::invokeMethod(
        _waker, [waker = _waker] { Q_EMIT waker->wake(); }, Qt::QueuedConnection);
    // Together with _isDisposed, this leaves later field changes by completing coroutines
    // unannounced.
    disconnect(this, &ChannelState::changed, nullptr, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Initialisation routines

void ChannelState::initForScanList()
{
    // Runs once; a failed lock leaves the flag clear, so a later call tries again.
    if (_isScanListInitialized) {
        return;
    }
    const std::shared_ptr<VokraChannel> ch = weakVokraChannel.lock();
    if (!ch) {
        log().w(_logPrefix() + QStringLiteral(" initForScanList - cannot get channel."));
        return;
    }
    _isScanListInitialized = true;
    address = ch->address;
    isUserDefinedFrequency = ch->isUserDefinedFrequency;
    isMute = ch->isMute;
    isEncryption = ch->isEncryption;
    frequency = ch->frequency;
    group = ch->group;
    channel = ch->channel;
    // Deferred by scanListNotifyMs (50 ms) with this as context, so the notification is dropped if
    // the object is deleted first.
    QTimer::singleShot(_timing().scanListNotifyMs, this, [this] { _notifyListenersIfNotDisposed(); });
}

QCoro::Task<void> ChannelState::readNameOnce()
{
    auto self = shared_from_this();
    // _nameReading keeps two reads from running at once; a failed read leaves _nameKnown false so
    // the name can be read later.
    if (_nameKnown || _nameReading || _isDisposed) {
        co_return;
    }
    std::shared_ptr<VokraChannel> ch = weakVokraChannel.lock();
    if (!ch) {
        co_return;
    }
    _nameReading = true;
    const bool named = co_await ch->readName();
    _nameReading = false;
    // An init routine or a rename may have set the name meanwhile; that newer value wins over this
    // read.
    if (_isDisposed || !named || _nameKnown) {
        co_return;
    }
    _nameKnown = true;
    if (name != ch->name) {
        name = ch->name;
        _notifyListenersIfNotDisposed();
    }
}

QCoro::Task<void> ChannelState::_initForMonitor(std::shared_ptr<VokraChannel> ch)
{
    auto self = shared_from_this();
    model = ch->model;
    const bool firmware = co_await ch->readFirmwareVersion();
    if (_isDisposed) {
        co_return;
    }
    if (firmware) {
        isUserDefinedFrequency = ch->isUserDefinedFrequency;
        isMute = ch->isMute;
        isEncryption = ch->isEncryption;
    }
    const bool named = co_await ch->readName();
    if (_isDisposed) {
        co_return;
    }
    // The name is copied whether or not the read succeeded; only a successful read marks it known.
    name = ch->name;
    _nameKnown = _nameKnown || named;
    _notifyListenersIfNotDisposed();
    // Detached: the monitor init returns and polling starts without waiting for the squelch read.
    launchDetached(_refreshSQ(ch), "squelch refresh");
}

QCoro::Task<void> ChannelState::_initForControlDialog(std::shared_ptr<VokraChannel> ch)
{
    auto self = shared_from_this();
    // Settings are read one after another: name, frequency, firmware, group and channel, squelch,
    // EQ, range. Each is applied only when its read succeeds, and disposal is checked after every
    // await.
    const bool named = co_await ch->readName();
    if (_isDisposed) {
        co_return;
    }
    if (named) {
        name = ch->name;
        _nameKnown = true;
    }
    const bool tuned = co_await ch->readFrequency();
    if (_isDisposed) {
        co_return;
    }
    if (tuned) {
        frequency = ch->frequency;
    }
    const bool firmware = co_await ch->readFirmwareVersion();
    if (_isDisposed) {
        co_return;
    }
    if (firmware) {
        isUserDefinedFrequency = ch->isUserDefinedFrequency;
        isMute = ch->isMute;
        isEncryption = ch->isEncryption;
    }
    model = ch->model;
    const bool preset = co_await ch->readGroupAndChannel();
    if (_isDisposed) {
        co_return;
    }
    if (preset) {
        group = ch->group;
        channel = ch->channel;
        _notifyListenersIfNotDisposed();
    }
    co_await _refreshSQ(ch);
    if (_isDisposed) {
        co_return;
    }
    const bool eq = co_await ch->readEQ();
    if (_isDisposed) {
        co_return;
    }
    if (eq) {
        eqLevel = ch->eq;
        maxEq = ch->maxEq;
    }
    co_await ch->guaranteedGetFrequencyRange();
    if (_isDisposed) {
        co_return;
    }
    startFrequency = ch->startFrequency;
    endFrequency = ch->endFrequency;
    _notifyListenersIfNotDisposed();
    // Group 0 has no channel count to fetch. The fetch runs detached after maxChannelDelayMs (100
    // ms), and its returned count is not used here.
    if (group > 0) {
        launchDetached(_fetchMaxChannelLater(ch, group), "channel count");
    }
}

QCoro::Task<void> ChannelState::_fetchMaxChannelLater(std::shared_ptr<VokraChannel> ch, int forGroup)
{
    auto self = shared_from_this();
    co_await _wait(_timing().maxChannelDelayMs);
    if (_isDisposed) {
        co_return;
    }
    const int count = co_await ch->getMaxChannel(forGroup, false);
    Q_UNUSED(count);
}

QCoro::Task<void> ChannelState::initForSpectrumHome()
{
    auto self = shared_from_this();
    std::shared_ptr<VokraChannel> ch = weakVokraChannel.lock();
    if (!ch) {
        log().w(_logPrefix() + QStringLiteral(" initForSpectrumHome - cannot get channel."));
        co_return;
    }
    model = ch->model;
    address = ch->address;
    // Unlike the other routines this one never checks disposal; its later notification is still
    // blocked by _notifyListenersIfNotDisposed.
    co_await ch->guaranteedGetFrequencyRange();
    startFrequency = ch->startFrequency;
    endFrequency = ch->endFrequency;
    _notifyListenersIfNotDisposed();
    const bool tuned = co_await ch->readFrequency();
    Q_UNUSED(tuned);
    frequency = ch->frequency;
    log().i(QStringLiteral("initForSpectrumHome: Frequency = ") + ReceiverTexts::mhzText(frequency));
    co_await _refreshSQ(ch);
}

QCoro::Task<void> ChannelState::_refreshSQ(std::shared_ptr<VokraChannel> ch)
{
    auto self = shared_from_this();
    // Snapshot of the user-change counter. For example, at 3 when the read starts, a user setting
    // during the read makes it 4 and the read's result is dropped.
    const int changes = _sqChanges;
    const bool ok = co_await ch->readSquelch();
    if (!ok) {
        // Nothing was read: keep the level shown (a failed read changes no field).
        co_return;
    }
    if (changes != _sqChanges) {
        // The user set a level while the read was on its way (the write goes after it): the
        // receiver holds that one now, not what was read.
        co_return;
    }
    // An out-of-range reading is replaced by 0 and written back (7 with a maximum of 5 writes 0).
    // An in-range reading is only shown, not written.
    if (ch->squelch < 0 || ch->squelch > ch->maxSquelch) {
        co_await setSqLevel(0, true);
    } else {
        co_await setSqLevel(ch->squelch, false);
    }
}

// ---------------------------------------------------------------------------------------------
// Busy flag, transmitter sync, location blink

void ChannelState::_startBusy()
{
    log().d(_logPrefix() + QStringLiteral(" start Busy"));
    isBusy = true;
    _notifyListenersIfNotDisposed();
}

void ChannelState::_stopBusy()
{
    log().d(_logPrefix() + QStringLiteral(" stop Busy"));
    isBusy = false;
    _notifyListenersIfNotDisposed();
}

QCoro::Task<void> ChannelState::qav(ObservableInt &busyAddress)
{
    auto self = shared_from_this();
    // The state may be replaced (tests) while the sync runs.
    const QPointer<ObservableInt> busy(&busyAddress);
    if (isBusy) {
        log().i(_logPrefix() + QStringLiteral(" SKIP qav, busy right now..."));
        co_return;
    }
    if (_exclusive().qavAddress >= 1) {
        log().i(_logPrefix() + QStringLiteral(" SKIP qav, %1 doing QAV...").arg(_exclusive().qavAddress));
        co_return;
    }
    std::shared_ptr<VokraChannel> ch = weakVokraChannel.lock();
    if (!ch) {
        co_return;
    }
    // The context-wide address is claimed before the first await, so a qav call on any other state
    // of the context sees it and skips, and polls defer.
    _exclusive().qavAddress = ch->intAddress();
    busy->setValue(_exclusive().qavAddress);
    _startBusy();
    co_await _doQav(ch);
    // The busy address is released only if its ObservableInt still exists; the shared address and
    // the busy flag are cleared regardless.
    if (busy) {
        busy->setValue(0);
    }
    _exclusive().qavAddress = 0;
    _stopBusy();
}

QCoro::Task<void> ChannelState::_doQav(std::shared_ptr<VokraChannel> ch)
{
    auto self = shared_from_this();
    const bool sent = co_await ch->qav();
    Q_UNUSED(sent); // the receiver syncs (or not) on its own; the countdown runs either way
    constexpr int kCountDown = 15;
    constexpr int kCheckPerSeconds = 3;
    // The countdown starts at 15 and drops by 3 per tick, so at most 5 ticks of qavTickMs (3000
    // ms) run, about 15 s. The first answered ADC read ends it early.
    int countDown = kCountDown;
    log().i(_logPrefix() +
            QStringLiteral(" [QAV] Start Count Down : %1, Check Per %2 secs.").arg(kCountDown).arg(kCheckPerSeconds));
    // A periodic tick: tick k falls at k periods after the start, whatever the reads cost.
    QElapsedTimer clock;
    clock.start();
    int tick = 0;
    while (countDown > 0 && !_isDisposed) {
        ++tick;
        const qint64 due = qint64(tick) * _timing().qavTickMs;
        // The wait is shortened by the time the previous reads took: a 400 ms read before tick 2
        // leaves 2600 ms. It is clamped at 0 when the loop is behind.
        co_await _wait(int(std::max<qint64>(0, due - clock.elapsed())));
        if (_isDisposed) {
            break;
        }
        countDown -= kCheckPerSeconds;
        log().i(_logPrefix() + QStringLiteral(" [QAV] Count Down : %1, Read AD").arg(countDown));
        const bool answered = co_await ch->readAdcValue();
        if (answered) {
            countDown = 0;
        }
    }
    if (isEncryption && isUserDefinedFrequency) {
        // The sync resets an encrypted receiver to its preset: put the user frequency back.
        const bool written = co_await ch->writeFrequencyReturnADC(frequency, 150);
        Q_UNUSED(written);
    }
    log().i(_logPrefix() + QStringLiteral(" [QAV] complete"));
}

QCoro::Task<void> ChannelState::checkLocation()
{
    auto self = shared_from_this();
    if (isBusy) {
        log().d(_logPrefix() + QStringLiteral(" checkLocation - busy, ignored"));
        co_return;
    }
    std::shared_ptr<VokraChannel> ch = weakVokraChannel.lock();
    if (!ch) {
        log().w(_logPrefix() + QStringLiteral(" checkLocation - cannot get channel."));
        co_return;
    }
    if (_exclusive().checkLocationAddress >= 1) {
        log().i(
            _logPrefix() +
            QStringLiteral(" SKIP checkLocation, %1 doing checkLocation...").arg(_exclusive().checkLocationAddress));
        co_return;
    }
    _exclusive().checkLocationAddress = ch->intAddress();
    _startBusy();
    // Without a known level (-1) the squelch is read now; even a failed read takes ch->squelch as
    // the level to restore.
    int restoreLevel = sqLevel;
    if (restoreLevel == -1) {
        const bool read = co_await ch->readSquelch();
        Q_UNUSED(read);
        restoreLevel = ch->squelch;
        sqLevel = restoreLevel;
    }
    QElapsedTimer clock;
    clock.start();
    // Alternates writes of 5 and 0, pausing checkLocationStepMs (500 ms) after each, until
    // checkLocationMs (5000 ms) has passed, about 10 writes. The do-while writes at least once.
    // Disposal ends it early, since _wait then returns at once.
    int level = 5;
    do {
        const bool written = co_await ch->writeSquelch(level);
        Q_UNUSED(written);
        level = level == 5 ? 0 : 5;
        co_await _wait(_timing().checkLocationStepMs);
    } while (clock.elapsed() < _timing().checkLocationMs && !_isDisposed);
    log().i(_logPrefix() + QStringLiteral(" checkLocation over, restore SQ = %1").arg(restoreLevel));
    // The restore write is attempted even after disposal, so the receiver is not left at a blink
    // level.
    const bool restored = co_await ch->writeSquelch(restoreLevel);
    Q_UNUSED(restored);
    _exclusive().checkLocationAddress = 0;
    _stopBusy();
    _notifyListenersIfNotDisposed();
}

} // namespace airdeck
