#pragma once

// The alerts of a show: the alert rules run over the live level polls of every watched channel,
// the changes of mute, frequency and group/channel (made by this console or found on the
// receiver), the list a screen shows (newest first, filtered, acknowledged) and the event log
// they are written to.

#include "state/alert_rules.h"
#include "state/event_log.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QTimer;

namespace airdeck {

class ChannelState;
class SettingsStore;

// The limits of the settings file's "Alerts" object; a member of the wrong type or out of range,
// or a settings file that cannot be read, is logged and the defaults apply.
QCoro::Task<AlertThresholds> readAlertThresholds(SettingsStore &settings);

// One alert or change in the list.
struct AlertEntry {
    quint64 id = 0;
    AlertKind kind = AlertKind::battery;
    AlertAntenna antenna = AlertAntenna::none;
    bool raised = true;        // false: a condition ended (only "back online" is listed)
    bool active = false;       // a raised condition that still holds
    bool acknowledged = false; // the operator has seen it
    EventRecord record;        // time, address, channel name, values, who
};

// The alert list: newest first, bounded (the oldest go first beyond kMaxEntries). A channel is
// lit while it has an entry that was not acknowledged.
class AlertList : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxEntries = 5000;

    using QObject::QObject;

    const std::deque<AlertEntry> &entries() const { return _entries; }
    // The entries of one channel and/or one kind, newest first.
    QList<AlertEntry> filtered(std::optional<int> address = std::nullopt,
                               std::optional<AlertKind> kind = std::nullopt) const;
    const AlertEntry *find(quint64 id) const;

    // Adds an entry at the top and gives it its id.
    quint64 add(AlertEntry entry);
    // A raised condition ended: its newest entry is no longer active.
    void endCondition(int address, AlertKind kind, AlertAntenna antenna);
    // True when the entry was there and not acknowledged yet.
    bool acknowledge(quint64 id);
    // Acknowledges every entry (of a channel, of a kind); how many were acknowledged.
    int acknowledgeAll(std::optional<int> address = std::nullopt, std::optional<AlertKind> kind = std::nullopt);

    bool isLit(int address) const;
    // The addresses that are lit, ascending.
    QList<int> litAddresses() const;
    int unacknowledgedCount() const { return _unacknowledged; }

Q_SIGNALS:
    void added(const airdeck::AlertEntry &entry);
    // Anything in the list changed (added, ended, acknowledged, dropped).
    void changed();
    // A channel became lit or went dark.
    void litChanged(int address, bool lit);

private:
    void _unlight(const AlertEntry &entry);

    std::deque<AlertEntry> _entries; // newest first
    std::map<int, int> _unacknowledgedOf;
    int _unacknowledged = 0;
    quint64 _nextId = 1;
};

// Runs the alert rules for the channels it watches and keeps the list. A watched channel is
// polled for as long as it is watched (the monitor is one of its requesters), so alerts come
// whichever screen is shown. Every alert and change is appended to the event log (when given).
class AlertMonitor : public QObject {
    Q_OBJECT
public:
    // The requester name under which the monitor keeps its channels polled.
    static inline const QString kRequester = QStringLiteral("AlertMonitor");
    // How long after a write started from the console a change of that setting is put down to
    // it (the receiver's value read back 1 s later included).
    static constexpr qint64 kAttributionMs = 5000;

    using Clock = std::function<qint64()>; // milliseconds on a monotonic clock

    explicit AlertMonitor(AlertThresholds thresholds = {}, EventLog *eventLog = nullptr, QObject *parent = nullptr);
    ~AlertMonitor() override;

    AlertList &alerts() { return _alerts; }
    const AlertThresholds &thresholds() const { return _thresholds; }
    // New limits apply to the durations running from now on.
    void setThresholds(const AlertThresholds &thresholds);
    // Tests replace the clock (the rules' times) before they watch anything.
    void setClock(Clock clock) { _clock = std::move(clock); }

    // Watches a channel (replacing what was watched at its address) and keeps it polled while
    // `poll` is set. The channel's settings now are the ones later changes are compared with.
    void watch(int address, const std::shared_ptr<ChannelState> &state, bool poll = true);
    void unwatch(int address);
    QList<int> watchedAddresses() const;

    // Where an event log write failed last ("" when none did).
    const QString &lastLogError() const { return _lastLogError; }

Q_SIGNALS:
    // Every event as it is recorded (also when no event log is given).
    void recorded(const airdeck::EventRecord &record);

private:
    struct Settings {
        bool known = false;
        bool mute = false;
        qint64 frequencyKHz = 0;
        int group = 0;
        int channel = 0;
    };
    struct Watched {
        std::weak_ptr<ChannelState> state;
        AlertRules rules;
        Settings settings;
        bool poll = true;
        std::map<AlertKind, std::pair<QString, qint64>> pending; // kind -> (who, until)
        QMetaObject::Connection changedConnection;
        QMetaObject::Connection changingConnection;
    };

    static QCoro::Task<void> _prepare(QPointer<AlertMonitor> self, int address, std::shared_ptr<ChannelState> state);
    qint64 _now() const;
    QString _channelName(const ChannelState &state) const;
    void _onChanged(int address);
    void _onSettingChanging(int address, AlertKind kind, const QString &by);
    void _apply(int address, Watched &w, const ChannelState &state, const std::vector<AlertTransition> &transitions);
    void _checkSettings(int address, Watched &w, const ChannelState &state);
    void _record(AlertEntry entry, bool listed);
    void _onDeadline();
    void _arm();
    static Settings _settingsOf(const ChannelState &state);
    LevelSample _sampleOf(const ChannelState &state, qint64 now) const;

    AlertThresholds _thresholds;
    EventLog *_eventLog = nullptr;
    AlertList _alerts;
    std::map<int, Watched> _watched;
    QTimer *_timer = nullptr;
    QElapsedTimer _elapsed;
    Clock _clock;
    QString _lastLogError;
};

} // namespace airdeck
