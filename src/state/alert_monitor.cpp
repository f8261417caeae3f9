/*
 * Keeps the alert list and feeds the alert rules from the channel states it watches. Watching a
 * channel connects its change and setting-changing signals and starts a detached task that
 * prepares the state and, when polling is asked for, registers the monitor as a requester. Each
 * change turns the state into a level sample for the rules and compares mute, frequency and
 * group/channel with the last settings seen. Rule transitions and setting changes both go through
 * _record, which appends to the event log, emits recorded and adds listed entries to the
 * AlertList. A single-shot timer is re-armed to the nearest rule deadline, so durations can run
 * out between polls.
 */
#include "state/alert_monitor.h"

#include "platform/async_task.h"
#include "platform/log.h"
#include "platform/settings_store.h"
#include "protocol/receiver_texts.h"
#include "state/channel_state.h"

#include <QTimer>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace airdeck {

namespace {

const Logger &log()
{
    // A function-local static, so the logger is created once, on first use.
    static const Logger l = Log::getLogger(QStringLiteral("airdeck.alerts"));
    return l;
}

// AlertAntenna::none gives an empty string, which is what the record then carries.
QString antennaName(AlertAntenna antenna)
{
    switch (antenna) {
    case AlertAntenna::a:
        return QStringLiteral("a");
    case AlertAntenna::b:
        return QStringLiteral("b");
    case AlertAntenna::none:
        break;
    }
    return {};
}

// Two zero-padded digits each, e.g. group 3, channel 7 gives "03-07".
QString groupChannelText(int group, int channel)
{
    return QStringLiteral("%1-%2").arg(group, 2, 10, QLatin1Char('0')).arg(channel, 2, 10, QLatin1Char('0'));
}

// Only these two models set LevelSample::diversity.
bool hasDiversity(VokraModel model)
{
    return model == VokraModel::qav7 || model == VokraModel::qav5;
}

} // namespace

// A settings read that throws logs a warning and yields default thresholds; otherwise every
// problem alertThresholdsFrom reports is logged, and its result is used.
QCoro::Task<AlertThresholds> readAlertThresholds(SettingsStore &settings)
{
    nlohmann::ordered_json value;
    try {
        value = co_await settings.getJson(QStringLiteral("Alerts"));
    } catch (const std::exception &e) {
        log().w(QStringLiteral("the alert settings cannot be read: %1").arg(QString::fromUtf8(e.what())));
        co_return AlertThresholds{};
    }
    QStringList problems;
    const AlertThresholds thresholds = alertThresholdsFrom(value, &problems);
    for (const QString &problem : problems) {
        log().w(problem);
    }
    co_return thresholds;
}

// ---------------------------------------------------------------------------------------------
// AlertList

QList<AlertEntry> AlertList::filtered(std::optional<int> address, std::optional<AlertKind> kind) const
{
    // Walks the entries in stored order, so the result stays newest first; an absent filter
    // matches everything.
    QList<AlertEntry> out;
    for (const AlertEntry &e : _entries) {
        if ((!address || e.record.address == *address) && (!kind || e.kind == *kind)) {
            out.append(e);
        }
    }
    return out;
}

// Returns a pointer to the stored entry, not a copy; it means nothing once that entry is dropped
// from the list.
const AlertEntry *AlertList::find(quint64 id) const
{
    for (const AlertEntry &e : _entries) {
        if (e.id == id) {
            return &e;
        }
    }
    return nullptr;
}

quint64 AlertList::add(AlertEntry entry)
{
    // Ids start at 1 and only grow, so they are never reused; the flag is forced off so the
    // unacknowledged counts stay true.
    entry.id = _nextId++;
    entry.acknowledged = false;
    const int address = entry.record.address;
    _entries.push_front(entry);
    ++_unacknowledged;
    // The post-increment compares the count before this entry: an address at 0 becomes 1, wasLit
    // is false and litChanged(address, true) follows.
    const bool wasLit = _unacknowledgedOf[address]++ > 0;
    // Dropping the oldest entries beyond kMaxEntries unlights those not acknowledged, so the
    // counts keep matching the entries held; the new entry sits at the front and is never the one
    // dropped.
    while (_entries.size() > size_t(kMaxEntries)) {
        const AlertEntry dropped = _entries.back();
        _entries.pop_back();
        if (!dropped.acknowledged) {
            _unlight(dropped);
        }
    }
    // The signals come after trimming, so slots see the final list.
    Q_EMIT added(_entries.front());
    if (!wasLit) {
        Q_EMIT litChanged(address, true);
    }
    Q_EMIT changed();
    return entry.id;
}

void AlertList::_unlight(const AlertEntry &entry)
{
    --_unacknowledged;
    auto it = _unacknowledgedOf.find(entry.record.address);
    // An address is erased at zero, so _unacknowledgedOf holds only positive counts and isLit
    // reduces to a key lookup.
    if (it != _unacknowledgedOf.end() && --it->second <= 0) {
        _unacknowledgedOf.erase(it);
        Q_EMIT litChanged(entry.record.address, false);
    }
}

void AlertList::endCondition(int address, AlertKind kind, AlertAntenna antenna)
{
    // Scanning from the front finds the newest raised entry for this address, kind and antenna;
    // only that one is cleared, and the search stops there even when it was already inactive.
    for (AlertEntry &e : _entries) {
        if (e.record.address == address && e.kind == kind && e.antenna == antenna && e.raised) {
            if (e.active) {
                e.active = false;
                Q_EMIT changed();
            }
            return;
        }
    }
}

bool AlertList::acknowledge(quint64 id)
{
    for (AlertEntry &e : _entries) {
        if (e.id == id) {
            // An unknown id or a second acknowledgement returns false and emits nothing.
            if (e.acknowledged) {
                return false;
            }
            e.acknowledged = true;
            _unlight(e);
            Q_EMIT changed();
            return true;
        }
    }
    return false;
}

int AlertList::acknowledgeAll(std::optional<int> address, std::optional<AlertKind> kind)
{
    int count = 0;
    for (AlertEntry &e : _entries) {
        // Each match may emit litChanged through _unlight, but changed is emitted once for the
        // whole batch.
        if (!e.acknowledged && (!address || e.record.address == *address) && (!kind || e.kind == *kind)) {
            e.acknowledged = true;
            _unlight(e);
            ++count;
        }
    }
    if (count > 0) {
        Q_EMIT changed();
    }
    return count;
}

bool AlertList::isLit(int address) const
{
    return _unacknowledgedOf.count(address) > 0;
}

QList<int> AlertList::litAddresses() const
{
    QList<int> out;
    // std::map iterates by ascending key, which gives the ascending order litAddresses promises.
    for (const auto &[address, count] : _unacknowledgedOf) {
        out.append(address);
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// AlertMonitor

AlertMonitor::AlertMonitor(AlertThresholds thresholds, EventLog *eventLog, QObject *parent)
    : QObject(parent), _thresholds(thresholds), _eventLog(eventLog), _timer(new QTimer(this))
{
    // Single-shot because _arm restarts the timer explicitly for each new nearest deadline.
    _timer->setSingleShot(true);
    _timer->setTimerType(Qt::PreciseTimer);
    connect(_timer, &QTimer::timeout, this, &AlertMonitor::_onDeadline);
    // The monotonic time base _now uses whenever no test clock is set.
    _elapsed.start();
}

AlertMonitor::~AlertMonitor()
{
    // Copied first because unwatch erases from _watched while the loop runs; each unwatch also
    // withdraws the monitor's polling request.
    const QList<int> addresses = watchedAddresses();
    for (int address : addresses) {
        unwatch(address);
    }
}

qint64 AlertMonitor::_now() const
{
    return _clock ? _clock() : _elapsed.elapsed();
}

void AlertMonitor::setThresholds(const AlertThresholds &thresholds)
{
    // Every watched channel's rules take the new limits, and the timer is re-armed because their
    // deadlines may move.
    _thresholds = thresholds;
    for (auto &[address, w] : _watched) {
        w.rules.setThresholds(thresholds);
    }
    _arm();
}

void AlertMonitor::watch(int address, const std::shared_ptr<ChannelState> &state, bool poll)
{
    // Clears any earlier watch at this address first; a null or disposed state leaves the address
    // unwatched.
    unwatch(address);
    if (!state || state->isDisposed()) {
        return;
    }
    Watched &w = _watched[address];
    w.state = state;
    w.rules = AlertRules(_thresholds);
    w.poll = poll;
    w.settings = _settingsOf(*state);
    // The lambdas capture the address rather than a reference to the map entry, which unwatch can
    // erase; each handler looks the entry up again.
    w.changedConnection = connect(state.get(), &ChannelState::changed, this, [this, address] { _onChanged(address); });
    w.changingConnection =
        connect(state.get(), &ChannelState::settingChanging, this,
                [this, address](AlertKind kind, const QString &by) { _onSettingChanging(address, kind, by); });
    launchDetached(_prepare(QPointer<AlertMonitor>(this), address, state), "alert monitoring");
    // A channel that is already polled is evaluated at once instead of waiting for its next
    // change.
    if (state->isPolling()) {
        _onChanged(address);
    }
}

QCoro::Task<void> AlertMonitor::_prepare(QPointer<AlertMonitor> self, int address, std::shared_ptr<ChannelState> state)
{
    // The squelch (the dropout threshold), the model (its antennas) and the frequency, as the
    // analysis screens read them; then polling under the monitor's name.
    co_await state->initForSpectrumHome();
    // After the await the monitor may be gone, or the address unwatched or watched again with
    // another state; starting polling then would leave a request nobody withdraws.
    if (!self || state->isDisposed()) {
        co_return;
    }
    auto it = self->_watched.find(address);
    if (it == self->_watched.end() || it->second.state.lock() != state) {
        co_return;
    }
    if (it->second.poll) {
        co_await state->startMonitoring(kRequester);
    }
}

void AlertMonitor::unwatch(int address)
{
    auto it = _watched.find(address);
    if (it == _watched.end()) {
        return;
    }
    disconnect(it->second.changedConnection);
    disconnect(it->second.changingConnection);
    const std::shared_ptr<ChannelState> state = it->second.state.lock();
    const bool poll = it->second.poll;
    _watched.erase(it);
    // Polling is stopped only under the monitor's own requester, e.g. not when the channel was
    // unwatched before _prepare reached startMonitoring.
    if (poll && state && !state->isDisposed() && state->monitoringRequesters().contains(kRequester)) {
        state->stopMonitoring(kRequester);
    }
    // The removed channel may have held the earliest deadline.
    _arm();
}

QList<int> AlertMonitor::watchedAddresses() const
{
    QList<int> out;
    for (const auto &[address, w] : _watched) {
        out.append(address);
    }
    return out;
}

AlertMonitor::Settings AlertMonitor::_settingsOf(const ChannelState &state)
{
    Settings s;
    // Settings count as known once a frequency or group has been read; before that no change is
    // compared.
    s.known = state.frequency > 0 || state.group > 0;
    s.mute = state.isMute;
    s.frequencyKHz = ReceiverTexts::toKHz(state.frequency);
    s.group = state.group;
    s.channel = state.channel;
    return s;
}

LevelSample AlertMonitor::_sampleOf(const ChannelState &state, qint64 now) const
{
    const std::shared_ptr<VokraChannel> channel = state.weakVokraChannel.lock();
    const VokraModel model = state.model != VokraModel::unknown ? state.model
                             : channel                          ? channel->model
                                                                : VokraModel::unknown;
    LevelSample s;
    s.timeMs = now;
    s.offline = state.isOffline;
    s.dBuVA = state.dBuVA;
    s.dBuVB = state.dBuVB;
    // The squelch as an RF threshold; until the channel state has read it, the level the scan
    // found (squelch 0 = the bottom of the scale without either).
    const int squelch = state.sqLevel >= 0 ? state.sqLevel : (channel ? std::max(0, channel->squelch) : 0);
    // Squelch steps map to a dBuV threshold: squelch 2 gives 6 + 2 × 6.8 = 19.6, squelch 0 gives
    // 6.
    s.squelchDbuv = 6 + squelch * 6.8;
    // An unknown model's readings are raw values, not bars: they raise nothing.
    if (model != VokraModel::unknown) {
        s.afLevel = state.afLevel;
        s.batteryLevel = state.batteryLevel;
    } else {
        // Puts the battery one bar above the threshold, so an unknown model's zeroed reading is
        // not taken as low.
        s.batteryLevel = _thresholds.batteryBars + 1;
    }
    s.diversity = hasDiversity(model);
    return s;
}

QString AlertMonitor::_channelName(const ChannelState &state) const
{
    if (!state.name.isEmpty()) {
        return state.name;
    }
    const std::shared_ptr<VokraChannel> channel = state.weakVokraChannel.lock();
    return channel ? channel->name : QString();
}

void AlertMonitor::_onSettingChanging(int address, AlertKind kind, const QString &by)
{
    auto it = _watched.find(address);
    if (it == _watched.end()) {
        return;
    }
    // Remembers who started the write until now + 5000 ms; a later write of the same kind replaces
    // it.
    it->second.pending[kind] = {by, _now() + kAttributionMs};
}

void AlertMonitor::_onChanged(int address)
{
    auto it = _watched.find(address);
    if (it == _watched.end()) {
        return;
    }
    Watched &w = it->second;
    const std::shared_ptr<ChannelState> state = w.state.lock();
    if (!state || state->isDisposed()) {
        return;
    }
    // Levels count only while the channel is polled: a state that stops (disposal, the last
    // requester gone) goes offline without its receiver having stopped answering.
    if (state->isPolling()) {
        _apply(address, w, *state, w.rules.feed(_sampleOf(*state, _now())));
    }
    // Settings are compared even while the channel is not polled.
    _checkSettings(address, w, *state);
    _arm();
}

void AlertMonitor::_apply(int address, Watched &w, const ChannelState &state,
                          const std::vector<AlertTransition> &transitions)
{
    Q_UNUSED(w);
    if (transitions.empty()) {
        return;
    }
    const QDateTime utcNow = QDateTime::currentDateTimeUtc();
    const qint64 now = _now();
    const QString name = _channelName(state);
    for (const AlertTransition &x : transitions) {
        AlertEntry entry;
        entry.kind = x.kind;
        entry.antenna = x.antenna;
        entry.raised = x.raised;
        entry.active = x.raised;
        // Backdates the wall-clock time by the transition's age: a transition at 8000 ms read at
        // 8300 ms is stamped 300 ms before utcNow.
        entry.record.time = utcNow.addMSecs(-(now - x.timeMs));
        entry.record.address = address;
        entry.record.channel = name;
        entry.record.kind = alertKindName(x.kind);
        entry.record.oldValue = !x.raised;
        entry.record.newValue = x.raised;
        entry.record.value = x.value;
        entry.record.antenna = antennaName(x.antenna);
        entry.record.by = QStringLiteral("alert");
        // Clears the active flag of the newest matching raised entry before the end itself is
        // recorded.
        if (!x.raised) {
            _alerts.endCondition(address, x.kind, x.antenna);
        }
        // Conditions that end are written down; of them only "back online" is listed.
        _record(std::move(entry), x.raised || x.kind == AlertKind::offline);
    }
}

void AlertMonitor::_checkSettings(int address, Watched &w, const ChannelState &state)
{
    const Settings now = _settingsOf(state);
    // The first known settings only set the baseline; unknown settings later keep the old baseline
    // and record nothing.
    if (!w.settings.known) {
        w.settings = now;
        return;
    }
    if (!now.known) {
        return;
    }
    const qint64 t = _now();
    const QString name = _channelName(state);
    auto change = [&](AlertKind kind, nlohmann::json oldValue, nlohmann::json newValue) {
        QString by = QStringLiteral("receiver");
        auto p = w.pending.find(kind);
        if (p != w.pending.end()) {
            // Within the window the change is put down to the requester; the pending entry stays,
            // so further changes of that kind within 5 s are too. An expired one is erased and the
            // change is put down to the receiver.
            if (t <= p->second.second) {
                by = p->second.first;
            } else {
                w.pending.erase(p);
            }
        }
        AlertEntry entry;
        entry.kind = kind;
        entry.record.time = QDateTime::currentDateTimeUtc();
        entry.record.address = address;
        entry.record.channel = name;
        entry.record.kind = alertKindName(kind);
        entry.record.oldValue = std::move(oldValue);
        entry.record.newValue = std::move(newValue);
        entry.record.by = by;
        _record(std::move(entry), true);
    };
    if (now.mute != w.settings.mute) {
        change(AlertKind::muteChanged, w.settings.mute, now.mute);
    }
    // A frequency of 0 (not read) is ignored; values are logged in MHz, e.g. 512125 kHz as
    // 512.125.
    if (now.frequencyKHz != w.settings.frequencyKHz && now.frequencyKHz > 0) {
        change(AlertKind::frequencyChanged, double(w.settings.frequencyKHz) / 1000.0,
               double(now.frequencyKHz) / 1000.0);
    }
    if ((now.group != w.settings.group || now.channel != w.settings.channel) && now.group > 0) {
        change(AlertKind::groupChannelChanged, groupChannelText(w.settings.group, w.settings.channel).toStdString(),
               groupChannelText(now.group, now.channel).toStdString());
    }
    // The new settings become the baseline for the next comparison.
    w.settings = now;
}

void AlertMonitor::_record(AlertEntry entry, bool listed)
{
    if (_eventLog && !_eventLog->append(entry.record)) {
        // A failed write is logged only when its message differs from the previous failure, so a
        // persistent failure is not logged on every event.
        if (_eventLog->lastError() != _lastLogError) {
            log().w(QStringLiteral("event log: ") + _eventLog->lastError());
        }
        _lastLogError = _eventLog->lastError();
    }
    // Emitted whether or not the log write succeeded and whether or not the entry is listed.
    Q_EMIT recorded(entry.record);
    if (listed) {
        _alerts.add(std::move(entry));
    }
}

void AlertMonitor::_onDeadline()
{
    const qint64 now = _now();
    for (auto &[address, w] : _watched) {
        const std::shared_ptr<ChannelState> state = w.state.lock();
        // Channels not polled now are skipped, matching _arm, so their durations wait for the next
        // poll.
        if (!state || state->isDisposed() || !state->isPolling()) {
            continue;
        }
        _apply(address, w, *state, w.rules.advance(now));
    }
    _arm();
}

void AlertMonitor::_arm()
{
    std::optional<qint64> next;
    for (const auto &[address, w] : _watched) {
        // A channel that is not polled now has nothing running out: its durations wait for its
        // next poll (otherwise a deadline already past would fire the timer again at once).
        const std::shared_ptr<ChannelState> state = w.state.lock();
        if (!state || state->isDisposed() || !state->isPolling()) {
            continue;
        }
        if (const std::optional<qint64> d = w.rules.nextDeadline()) {
            // Keeps the earliest deadline over all polled channels.
            next = next ? std::min(*next, *d) : *d;
        }
    }
    if (!next) {
        _timer->stop();
        return;
    }
    // Clamped to 0..24 h, so a deadline already past fires at once and the int conversion cannot
    // overflow.
    _timer->start(int(std::clamp<qint64>(*next - _now(), 0, 24 * 3600 * 1000)));
}

} // namespace airdeck
