#pragma once

#include "platform/log.h"
#include "protocol/vokra_channel.h"
#include "protocol/vokra_wireless_system.h"
#include "state/alert_rules.h"
#include "state/observable_value.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class QTimer;

namespace airdeck {

// One spectrum sample: a frequency (MHz) and the RF strength measured there (dBµV).
struct FrequencyStrength {
    double frequency = 0;
    double strength = 0;
};

// A broadcast stream of spectrum samples. Samples added are delivered later on the event loop,
// in the order added, to every listener that is still subscribed when the delivery runs. The
// stream belongs to its channel state and goes away with it; nothing is delivered after that.
class FrequencyStrengthStream : public QObject {
    Q_OBJECT
public:
    using Listener = std::function<void(const FrequencyStrength &)>;

    explicit FrequencyStrengthStream(QObject *parent = nullptr) : QObject(parent) {}

    // Adds a listener; the returned id cancels it.
    int subscribe(Listener listener);
    void cancel(int id);
    bool isSubscribed(int id) const { return _listeners.count(id) > 0; }
    bool hasListener() const { return !_listeners.empty(); }

    // Publishes a sample (ignored once the stream is closed).
    void add(const FrequencyStrength &sample);
    void close() { _closed = true; }
    bool isClosed() const { return _closed; }

private:
    std::map<int, Listener> _listeners;
    int _nextId = 1;
    bool _closed = false;
};

// The handle of one listener on a FrequencyStrengthStream.
class FrequencyStrengthSubscription {
public:
    FrequencyStrengthSubscription(FrequencyStrengthStream *stream, int id) : _stream(stream), _id(id) {}
    void cancel()
    {
        if (_stream) {
            _stream->cancel(_id);
        }
    }
    bool isActive() const { return _stream && _stream->isSubscribed(_id); }

private:
    QPointer<FrequencyStrengthStream> _stream;
    int _id = 0;
};

// Wakes the long waits of a channel state when it is disposed.
class ChannelStateWaker : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
Q_SIGNALS:
    void wake();
};

// The waits of the channel state. Production values are the defaults; tests shorten them.
struct ChannelTiming {
    int pollMs = 100;              // between two level polls of a healthy channel
    int pollSkipMs = 1000;         // re-check while an exclusive operation or a port scan owns the bus
    int pollOfflineMs = 3000;      // between two polls of an offline channel
    int qavTickMs = 3000;          // period of the transmitter-sync countdown
    int checkLocationMs = 5000;    // length of the location blink
    int checkLocationStepMs = 500; // pause after each squelch write of the blink
    int correctionMs = 1000;       // frequency re-read after the last frequency write
    int scanListNotifyMs = 50;     // notification after initForScanList
    int maxChannelDelayMs = 100;   // channel-count fetch after the control dialog's init
    int muteRetryMs = 100;         // between two mute write attempts
    int cancelSubscriptionMs = 50; // delay of _delayCancelSubscription
};

// The exclusive-operation bookkeeping shared by all channel states of an application context:
// the address running a transmitter sync and the address running a location blink (0 = none).
struct ExclusiveOperations {
    int qavAddress = 0;
    int checkLocationAddress = 0;
};

// What a channel state uses beside its channel, handed to it by its registry: the wireless system
// (the scan flag, the link-lost announcement), and the exclusive-operation bookkeeping and timing
// shared by the channel states of one application context. Shared ownership: a state's last
// coroutine (a sync releasing the busy address) may end after its context.
struct ChannelEnvironment {
    QPointer<VokraWirelessSystem> wireless;
    std::shared_ptr<ExclusiveOperations> exclusive;
    std::shared_ptr<ChannelTiming> timing;
};

// The live, observable state of one receiver channel as the screens see it: its settings, its
// polled levels and its exclusive operations (transmitter sync, location blink). Screens read the
// public fields, call the operations and listen to changed().
//
// Lifetime: shared ownership. The registry holds the object through a std::shared_ptr (make it
// with create()); every coroutine of the class takes a strong reference as its first statement,
// so a suspended operation keeps the object alive until it completes. dispose() stops polling and
// timers, wakes the long waits (sync countdown, location blink) so they end promptly, and
// silences notifications; operations that complete afterwards change fields silently.
class ChannelState : public QObject, public std::enable_shared_from_this<ChannelState> {
    Q_OBJECT
public:
    // Requester names of startMonitoring / stopMonitoring.
    static inline const QString kControlDialog = QStringLiteral("ControlDialog");
    static inline const QString kMonitorChannelWidget = QStringLiteral("MonitorChannelWidget");
    static inline const QString kRxChannelWidget = QStringLiteral("RxChannelWidget");

    // Without an environment (a state made outside a registry) the state has bookkeeping of its
    // own, production timing and no wireless system.
    static std::shared_ptr<ChannelState> create(std::weak_ptr<VokraChannel> channel,
                                                ChannelEnvironment environment = {});
    ~ChannelState() override;

    // Fields (read by the screens).
    std::weak_ptr<VokraChannel> weakVokraChannel;
    QString address; // set by initForScanList / initForSpectrumHome
    VokraModel model = VokraModel::unknown;
    bool isBusy = false;
    QString name;
    double frequency = 0;
    double startFrequency = 0;
    double endFrequency = 0;
    int sqLevel = -1; // 0..5; -1 = not read yet
    bool isUserDefinedFrequency = false;
    int group = 0;
    int channel = 0;
    double frequencyStep = 0.025;
    bool isMute = false;
    VokraAntenna antenna = VokraAntenna::phase;
    int afLevel = 0;
    int batteryLevel = 0;
    int rfLevelA = 0;
    int rfLevelB = 0;
    double dBuVA = 0;
    double dBuVB = 0;
    VokraAntenna antennaPhase = VokraAntenna::phase;
    bool isOffline = false;
    bool isEncryption = false;
    int eqLevel = 0;
    int maxEq = 0;
    bool isScanningSpectrum = false;

    // Getters.
    double dBuVSQ() const { return 6 + sqLevel * 6.8; }
    bool isQAVing() const;
    bool isDisposed() const { return _isDisposed; }
    // The channel can be reached: its state is in use, the channel object exists and its link has
    // not failed. False after a lost link until a scan finds the channel again (a new state).
    bool isLinkLive() const;
    bool isPolling() const { return _adcPolling; }
    int adcFailureCount() const { return _adcFailureCount; }
    // Level polls answered since the object was made (the update rate of the channel's levels).
    qint64 answeredPollCount() const { return _answeredPolls; }
    const QStringList &monitoringRequesters() const { return _monitoringRequesters; }
    bool hasPendingCorrection() const;

    // Monitoring (level polling).
    QCoro::Task<void> startMonitoring(QString requester);
    void stopMonitoring(const QString &requester);
    void forceStopMonitoring();
    void dispose();

    // Initialisation routines of the screens.
    void initForScanList();
    QCoro::Task<void> initForSpectrumHome();
    // Reads the channel's name unless it is known already (an init routine or a rename has read
    // or set it); notifies when it changed. The device arrangement shows the names of its slots
    // and of the channels its address menu offers. A failed read may be tried again later.
    QCoro::Task<void> readNameOnce();
    // Whether the name has been read from the receiver (or set by a rename).
    bool isNameKnown() const { return _nameKnown; }

    // Exclusive operations.
    QCoro::Task<void> checkLocation();
    QCoro::Task<void> qav(ObservableInt &busyAddress);

    // Control operations.
    QCoro::Task<bool> setFrequency(double frequencyMHz);
    // One step from the frequency last asked for: a step pressed while the previous one is still
    // being written adds to it instead of repeating it.
    QCoro::Task<bool> frequencyUp();
    QCoro::Task<bool> frequencyDown();
    QCoro::Task<bool> setGroupAndChannel(int group, int channel);
    QCoro::Task<void> groupUp();
    QCoro::Task<void> groupDown();
    QCoro::Task<void> channelUp();
    QCoro::Task<void> channelDown();
    QCoro::Task<void> setSqLevel(int level, bool write);
    QCoro::Task<void> increaseSQ();
    QCoro::Task<void> reduceSQ();
    QCoro::Task<void> eqUp();
    QCoro::Task<void> eqDown();
    void toggleMute();
    void toggleEncryption();
    void setAntenna(VokraAntenna antenna);
    // Writes the name (up to 3 attempts) and stores the settings permanently; true when written.
    QCoro::Task<bool> rename(QString newName);

    // The sample stream of the spectrum scan: the scan subscribes one listener
    // (_scanSubscription) and publishes one sample per successful step.
    FrequencyStrengthStream *_frequencyStrengthController = nullptr;
    std::optional<FrequencyStrengthSubscription> _scanSubscription;
    // Cancels the scan's listener 50 ms later (if there is one) and forgets it at once.
    void _delayCancelSubscription();
    // The spectrum scan's device loop (channel_state_spectrum.cpp): tunes the receiver
    // over its range in steps of stepKHz from fromMHz (or the range start), once or, continuous,
    // until stopped, and publishes one sample per answered step to the listener. True when the
    // loop has ended; false at once when the channel is gone.
    QCoro::Task<bool> startScanSpectrum(bool continuous, int stepKHz, std::optional<double> fromMHz,
                                        FrequencyStrengthStream::Listener listener);
    // Stops the running scan after the step in progress.
    void stopScanSpectrum();
    // Notifies listeners unless disposed.
    void _notifyListenersIfNotDisposed();

    // The exclusive operations of the current application context: the address running a
    // transmitter sync and the address running a location blink (0 = none).
    // The addresses running a transmitter sync and a location blink in this state's context.
    int qavAddress() const;
    int checkLocationAddress() const;

Q_SIGNALS:
    void changed();
    // A write of a setting (mute, frequency, group/channel) starts, made by `by` (the
    // ChangeOrigin open when the operation was called). Emitted before the value shown changes.
    void settingChanging(airdeck::AlertKind kind, const QString &by);

private:
    ChannelState(std::weak_ptr<VokraChannel> channel, ChannelEnvironment environment);

    static const Logger &log()
    {
        static const Logger l = Log::getLogger(QStringLiteral("airdeck.channel_state"));
        return l;
    }

    QString _logPrefix() const;

    // Polling.
    void _startUpdateAdc();
    void _updateAdcAfter(int ms);
    void _stopUpdateAdc();
    QCoro::Task<void> _onAdcTimer();
    QCoro::Task<void> _updateAdc(std::shared_ptr<VokraChannel> channel);
    void _setOffline(bool offline);
    VokraAntenna _getAntennaPhase() const;
    void _forceStopBeforeDispose();

    // Initialisation.
    QCoro::Task<void> _initForMonitor(std::shared_ptr<VokraChannel> channel);
    QCoro::Task<void> _initForControlDialog(std::shared_ptr<VokraChannel> channel);
    QCoro::Task<void> _refreshSQ(std::shared_ptr<VokraChannel> channel);
    QCoro::Task<void> _fetchMaxChannelLater(std::shared_ptr<VokraChannel> channel, int group);

    // Busy flag and the exclusive operations.
    void _startBusy();
    void _stopBusy();
    QCoro::Task<void> _doQav(std::shared_ptr<VokraChannel> channel);
    // Waits up to ms; returns early once the object is disposed.
    QCoro::Task<void> _wait(int ms);

    // Control operations.
    void _announceChange(AlertKind kind);
    QCoro::Task<void> _setGroup(int group);
    QCoro::Task<void> _setChannel(int channel);
    QCoro::Task<void> _setEQ(int value);
    QCoro::Task<void> _refreshEQ(std::shared_ptr<VokraChannel> channel);
    // Show, write, settle: the new value is shown at once (show, then a notification), the write
    // runs without being waited for, and settle gets its outcome (a revert, or a re-read).
    using ChannelWrite = std::function<QCoro::Task<bool>(std::shared_ptr<VokraChannel>)>;
    void _showAndWrite(std::function<void()> show, ChannelWrite write, std::function<void(bool written)> settle,
                       const char *what);
    QCoro::Task<void> _writeShown(ChannelWrite write, std::function<void(bool written)> settle);
    QCoro::Task<bool> _writeMute(std::shared_ptr<VokraChannel> channel, bool mute);
    QCoro::Task<void> _syncMuteStatus();
    void _correctFrequencyAfter();
    void _cancelCorrectionTimer();
    QCoro::Task<void> _correctFrequency();

    // Spectrum scan: one tuning step (frequency in whole kHz, command limit in ms).
    QCoro::Task<void> _scanFreq(qint64 frequencyKHz, int limitMs);
    // Bumped by every scan: a loop that a newer scan replaced ends without touching its state.
    int _scanGeneration = 0;
    // Bumped by every squelch level the user sets: a read begun before it is older than the
    // level shown and must not replace it.
    int _sqChanges = 0;

    bool _isDisposed = false;
    ChannelEnvironment _env;
    ExclusiveOperations &_exclusive() const { return *_env.exclusive; }
    const ChannelTiming &_timing() const { return *_env.timing; }
    bool _isScanListInitialized = false;
    bool _nameKnown = false;
    bool _nameReading = false;
    QStringList _monitoringRequesters;

    // The poll timer: one single-shot timer, restarted for each scheduling, so at most one poll
    // is ever pending. _adcPolling is on from the first scheduling until polling is stopped (the
    // "timer slot is not empty" state); _adcInFlight guards against a second concurrent read.
    QTimer *_adcTimer = nullptr;
    bool _adcPolling = false;
    bool _adcInFlight = false;
    int _adcFailureCount = 0;
    qint64 _answeredPolls = 0;

    QTimer *_correctionTimer = nullptr;
    // The frequency of the latest write still on its way to the receiver.
    std::optional<double> _frequencyInFlight;
    // Wakes the long waits when the object is disposed.
    ChannelStateWaker *_waker = nullptr;
};

} // namespace airdeck
