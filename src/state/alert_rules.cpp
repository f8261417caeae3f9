/*
 * Turns one channel's timed level samples into a time-ordered list of raised and cleared alerts,
 * and parses the alert limits from the settings JSON. feed() takes each sample: it first calls
 * advance() to raise durations that ran out since the previous sample, then updates the offline,
 * dropout, clipping and battery state. Dropout and clipping go through Timed records: _hold()
 * starts or resets the timer, and _runOut() raises it once the limit is exceeded. nextDeadline()
 * reports when advance() would next raise something, so a caller can schedule its next call. All
 * time comes from the caller, with _lastMs keeping it from going backwards.
 */
#include "state/alert_rules.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace airdeck {

namespace {

struct KindName {
    AlertKind kind;
    const char *name;
};

// One table serves both lookup directions. A kind missing from it gets an empty name, and a name
// missing from it gets no kind.
constexpr KindName kKindNames[] = {
    {AlertKind::battery, "battery"},
    {AlertKind::dropout, "dropout"},
    {AlertKind::clipping, "clipping"},
    {AlertKind::offline, "offline"},
    {AlertKind::muteChanged, "mute"},
    {AlertKind::frequencyChanged, "frequency"},
    {AlertKind::groupChannelChanged, "groupChannel"},
};

} // namespace

QString alertKindName(AlertKind kind)
{
    for (const KindName &k : kKindNames) {
        if (k.kind == kind) {
            return QString::fromLatin1(k.name);
        }
    }
    return {};
}

std::optional<AlertKind> alertKindFromName(const QString &name)
{
    for (const KindName &k : kKindNames) {
        // The match is exact and case-sensitive, so "Battery" gives no kind.
        if (name == QLatin1String(k.name)) {
            return k.kind;
        }
    }
    return std::nullopt;
}

bool isConditionKind(AlertKind kind)
{
    // The other kinds are one-off changes, and isActive() reports them as never active.
    return kind == AlertKind::battery || kind == AlertKind::dropout || kind == AlertKind::clipping ||
           kind == AlertKind::offline;
}

AlertThresholds alertThresholdsFrom(const nlohmann::ordered_json &value, QStringList *problems)
{
    AlertThresholds t;
    // Null (no "Alerts" object) gives the defaults without a problem. Any other non-object is
    // reported.
    if (value.is_null()) {
        return t;
    }
    auto problem = [problems](const QString &text) {
        if (problems) {
            problems->append(text);
        }
    };
    if (!value.is_object()) {
        problem(QStringLiteral("Alerts: not an object; the defaults apply"));
        return t;
    }
    // Leaves the field untouched when the key is absent or the value is rejected. A rejected
    // value's message quotes the field's current value as the default.
    auto read = [&](const char *key, qint64 low, qint64 high, auto &field) {
        auto it = value.find(key);
        if (it == value.end()) {
            return;
        }
        // A non-integer such as 500.0, or a value outside [low, high], is rejected. For example,
        // "dropoutMs": 700000 is reported and dropoutMs stays 500.
        if (!it->is_number_integer() || it->get<qint64>() < low || it->get<qint64>() > high) {
            problem(QStringLiteral("Alerts.%1: an integer from %2 to %3 is expected; the default %4 applies")
                        .arg(QLatin1String(key))
                        .arg(low)
                        .arg(high)
                        .arg(qint64(field)));
            return;
        }
        // The range check has already passed, so the cast to the field's own type (int or qint64)
        // sees only values within the range.
        field = static_cast<std::remove_reference_t<decltype(field)>>(it->get<qint64>());
    };
    read("batteryBars", 0, 5, t.batteryBars);
    read("dropoutMs", 0, 600000, t.dropoutMs);
    read("clippingMs", 0, 600000, t.clippingMs);
    // afFullScale is not read from the file and keeps its default.
    return t;
}

AlertRules::Timed *AlertRules::_dropout(AlertAntenna antenna)
{
    switch (antenna) {
    case AlertAntenna::a:
        return &_dropoutA;
    case AlertAntenna::b:
        return &_dropoutB;
    case AlertAntenna::none:
        break;
    }
    // AlertAntenna::none selects the single-path timer.
    return &_dropoutOne;
}

const AlertRules::Timed *AlertRules::_dropout(AlertAntenna antenna) const
{
    return const_cast<AlertRules *>(this)->_dropout(antenna);
}

bool AlertRules::isActive(AlertKind kind, AlertAntenna antenna) const
{
    switch (kind) {
    case AlertKind::battery:
        return _battery;
    case AlertKind::dropout:
        // For a diversity receiver, asking without an antenna means "either antenna is in
        // dropout".
        if (antenna == AlertAntenna::none && _diversity) {
            return _dropoutA.active || _dropoutB.active;
        }
        return _dropout(antenna)->active;
    case AlertKind::clipping:
        return _clipping.active;
    case AlertKind::offline:
        return _offline;
    default:
        return false;
    }
}

void AlertRules::_runOut(Timed &timed, AlertKind kind, AlertAntenna antenna, qint64 limitMs, qint64 nowMs,
                         std::vector<AlertTransition> &out) const
{
    // "Longer than the limit": raised at the first millisecond past it.
    if (!timed.active && timed.since && nowMs - *timed.since > limitMs) {
        // The raise is stamped with the moment the limit was passed, not with nowMs. For example,
        // with since 1000 and limit 500, a call at 1501 or later raises at 1501, and a call at
        // 1500 raises nothing. The same time is reported by nextDeadline().
        timed.active = true;
        out.push_back({kind, antenna, true, *timed.since + limitMs + 1, timed.value});
    }
}

void AlertRules::_hold(Timed &timed, bool holds, double value, AlertKind kind, AlertAntenna antenna, qint64 limitMs,
                       qint64 timeMs, std::vector<AlertTransition> &out) const
{
    if (!holds) {
        if (timed.active) {
            // A clear carries the current reading, which ended the condition.
            out.push_back({kind, antenna, false, timeMs, value});
        }
        timed = {};
        return;
    }
    if (!timed.since) {
        // since keeps the first time the condition held, so repeated samples do not restart the
        // timer.
        timed.since = timeMs;
    }
    if (!timed.active) {
        // Until the raise, value follows the latest reading, so the raise reports the last reading
        // before it.
        timed.value = value;
    }
    _runOut(timed, kind, antenna, limitMs, timeMs, out);
}

void AlertRules::_clearAll(qint64 timeMs, std::vector<AlertTransition> &out)
{
    auto clear = [&](Timed &timed, AlertKind kind, AlertAntenna antenna) {
        if (timed.active) {
            // These clears carry no value, because the channel went offline and there is no
            // reading.
            out.push_back({kind, antenna, false, timeMs, std::nullopt});
        }
        timed = {};
    };
    clear(_dropoutOne, AlertKind::dropout, AlertAntenna::none);
    clear(_dropoutA, AlertKind::dropout, AlertAntenna::a);
    clear(_dropoutB, AlertKind::dropout, AlertAntenna::b);
    clear(_clipping, AlertKind::clipping, AlertAntenna::none);
    if (_battery) {
        out.push_back({AlertKind::battery, AlertAntenna::none, false, timeMs, std::nullopt});
        _battery = false;
    }
    // Dropouts are not judged again until the transmitter is heard once more after the channel
    // returns.
    _seen = false;
}

std::vector<AlertTransition> AlertRules::advance(qint64 nowMs)
{
    std::vector<AlertTransition> out;
    // Before the first sample there are no readings to hold. While offline, every timer was
    // cleared.
    if (!_started || _offline) {
        return out;
    }
    // Time never runs backwards: an earlier nowMs is treated as the last time seen.
    nowMs = std::max(nowMs, _lastMs);
    // Raised in the order they ran out.
    struct Pending {
        Timed *timed;
        AlertKind kind;
        AlertAntenna antenna;
        qint64 limit;
    };
    std::vector<Pending> pending = {{&_dropoutOne, AlertKind::dropout, AlertAntenna::none, _t.dropoutMs},
                                    {&_dropoutA, AlertKind::dropout, AlertAntenna::a, _t.dropoutMs},
                                    {&_dropoutB, AlertKind::dropout, AlertAntenna::b, _t.dropoutMs},
                                    {&_clipping, AlertKind::clipping, AlertAntenna::none, _t.clippingMs}};
    for (Pending &p : pending) {
        _runOut(*p.timed, p.kind, p.antenna, p.limit, nowMs, out);
    }
    // Orders the raises by the time they ran out. For example, clipping due at 1201 comes before
    // antenna A due at 1501. Equal times keep the table order.
    std::stable_sort(out.begin(), out.end(),
                     [](const AlertTransition &x, const AlertTransition &y) { return x.timeMs < y.timeMs; });
    _lastMs = nowMs;
    return out;
}

std::optional<qint64> AlertRules::nextDeadline() const
{
    if (!_started || _offline) {
        return std::nullopt;
    }
    std::optional<qint64> next;
    auto consider = [&next](const Timed &timed, qint64 limit) {
        // Timers already raised, and conditions not holding, have no deadline.
        if (!timed.active && timed.since) {
            const qint64 at = *timed.since + limit + 1;
            next = next ? std::min(*next, at) : at;
        }
    };
    consider(_dropoutOne, _t.dropoutMs);
    consider(_dropoutA, _t.dropoutMs);
    consider(_dropoutB, _t.dropoutMs);
    consider(_clipping, _t.clippingMs);
    return next;
}

std::vector<AlertTransition> AlertRules::feed(const LevelSample &sample)
{
    // The first sample is taken at its own time. Later ones are clamped to the last time seen.
    const qint64 t = _started ? std::max(sample.timeMs, _lastMs) : sample.timeMs;
    // What ran out while the previous readings held.
    std::vector<AlertTransition> out = advance(t);
    _started = true;
    _lastMs = t;

    if (sample.offline) {
        if (!_offline) {
            // Every running condition is cleared at the offline time, before the offline raise, so
            // the list stays in time order.
            _clearAll(t, out);
            _offline = true;
            out.push_back({AlertKind::offline, AlertAntenna::none, true, t, std::nullopt});
        }
        // Repeated offline samples add nothing, and advance() stays silent while offline.
        return out;
    }
    if (_offline) {
        _offline = false;
        // Coming back online only clears the offline alert. _seen is false again, so dropouts wait
        // until the transmitter is heard.
        out.push_back({AlertKind::offline, AlertAntenna::none, false, t, std::nullopt});
    }

    if (sample.diversity != _diversity) {
        // The model became known (or changed): the antennas are counted apart from now on.
        auto clear = [&](Timed &timed, AlertAntenna antenna) {
            if (timed.active) {
                out.push_back({AlertKind::dropout, antenna, false, t, std::nullopt});
            }
            timed = {};
        };
        // All three dropout timers are reset, because readings from the old counting mode do not
        // carry over.
        clear(_dropoutOne, AlertAntenna::none);
        clear(_dropoutA, AlertAntenna::a);
        clear(_dropoutB, AlertAntenna::b);
        _diversity = sample.diversity;
    }

    const double sq = sample.squelchDbuv;
    const double strongest = std::max(sample.dBuVA, sample.dBuVB);
    // The transmitter counts as heard when either antenna reaches the squelch level. For example,
    // with squelch 6, A 4 and B 8 it is heard, while on a diversity receiver antenna A's dropout
    // timer still runs.
    const bool heard = strongest >= sq;
    if (heard) {
        _seen = true;
    }

    if (_seen) {
        if (_diversity) {
            _hold(_dropoutA, sample.dBuVA < sq, sample.dBuVA, AlertKind::dropout, AlertAntenna::a, _t.dropoutMs, t,
                  out);
            _hold(_dropoutB, sample.dBuVB < sq, sample.dBuVB, AlertKind::dropout, AlertAntenna::b, _t.dropoutMs, t,
                  out);
        } else {
            _hold(_dropoutOne, !heard, strongest, AlertKind::dropout, AlertAntenna::none, _t.dropoutMs, t, out);
        }
    }

    // Clipping is judged whether or not the transmitter is heard. With the default afFullScale 6,
    // only a 6-bar reading (or higher) counts.
    _hold(_clipping, sample.afLevel >= _t.afFullScale, sample.afLevel, AlertKind::clipping, AlertAntenna::none,
          _t.clippingMs, t, out);

    // The battery is read only while the transmitter is heard: without one the receiver
    // reports an empty battery.
    if (heard) {
        // The battery has no duration: it is raised or cleared on the first sample that crosses
        // the threshold. For example, with batteryBars 1, 1 bar raises the alert and 2 bars clears
        // it.
        const bool low = sample.batteryLevel <= _t.batteryBars;
        if (low != _battery) {
            _battery = low;
            out.push_back({AlertKind::battery, AlertAntenna::none, low, t, double(sample.batteryLevel)});
        }
    }
    return out;
}

} // namespace airdeck
