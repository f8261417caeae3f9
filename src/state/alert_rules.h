#pragma once

// The alert rules of one channel: fed with the channel's timed level samples, they raise and
// clear the conditions an operator must hear about during a show (a flat battery, a dropout,
// clipping, the channel going offline). Pure: no timers, no clock, no bus; the caller hands in
// the time of each sample and asks advance() to let time pass while nothing new arrives.

#include <nlohmann/json_fwd.hpp>

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>
#include <vector>

namespace airdeck {

// What an alert or an event of the event log is about.
enum class AlertKind {
    battery,            // transmitter battery at or below the threshold
    dropout,            // RF below the squelch threshold after the transmitter was seen
    clipping,           // audio at full scale
    offline,            // the channel stopped answering (cleared: back online)
    muteChanged,        // the channel's mute changed
    frequencyChanged,   // the channel's frequency changed
    groupChannelChanged // the channel's group/channel changed
};

// The stable name of a kind, as the event log and the command-line tool write it
// ("battery", "dropout", "clipping", "offline", "mute", "frequency", "groupChannel").
QString alertKindName(AlertKind kind);
std::optional<AlertKind> alertKindFromName(const QString &name);
// Whether the kind is a condition that comes and goes (battery, dropout, clipping, offline)
// rather than a one-off change.
bool isConditionKind(AlertKind kind);

// The limits of the rules; the settings file's "Alerts" object changes them.
struct AlertThresholds {
    int batteryBars = 1;      // battery alert at or below this many bars
    qint64 dropoutMs = 500;   // RF below the squelch threshold for longer than this
    qint64 clippingMs = 1000; // audio at full scale for longer than this
    int afFullScale = 6;      // the audio bar count that is full scale (the meters' top bar)
};

// The "Alerts" object of the settings file: {"batteryBars": 1, "dropoutMs": 500,
// "clippingMs": 1000}. A member of the wrong type or out of range is reported in *problems and
// left at its default; absent members keep their defaults; a value that is not an object gives
// the defaults (null silently).
AlertThresholds alertThresholdsFrom(const nlohmann::ordered_json &value, QStringList *problems);

// One level poll of a channel, with the time it was taken (milliseconds on a monotonic clock).
struct LevelSample {
    qint64 timeMs = 0;
    bool offline = false;
    double dBuVA = 0;
    double dBuVB = 0;
    double squelchDbuv = 6; // the squelch level as an RF threshold
    int afLevel = 0;        // audio bars
    int batteryLevel = 0;   // battery bars
    bool diversity = false; // two antennas measured apart (RF A and B are separate readings)
};

// Which antenna a dropout is on: a diversity receiver's antenna A or B, or the one RF path.
enum class AlertAntenna { none, a, b };

// A rule's condition began (raised) or ended (cleared) at a time.
struct AlertTransition {
    AlertKind kind = AlertKind::battery;
    AlertAntenna antenna = AlertAntenna::none;
    bool raised = true;
    qint64 timeMs = 0;
    // The reading that caused it: battery bars, the RF level in dBµV, audio bars; nothing for
    // offline.
    std::optional<double> value;

    bool operator==(const AlertTransition &) const = default;
};

class AlertRules {
public:
    explicit AlertRules(AlertThresholds thresholds = {}) : _t(thresholds) {}

    const AlertThresholds &thresholds() const { return _t; }
    void setThresholds(const AlertThresholds &thresholds) { _t = thresholds; }

    // Takes the next sample (samples come in time order; one older than the last is taken as
    // taken at the last time) and returns the conditions raised and cleared by it, in the order
    // they happened: a duration that ran out before this sample is raised at the time it ran out.
    std::vector<AlertTransition> feed(const LevelSample &sample);
    // Time passes without a new sample (the last readings still hold): raises what ran out by now.
    std::vector<AlertTransition> advance(qint64 nowMs);
    // When advance() would next raise something if no sample came before; nothing when no
    // duration is running.
    std::optional<qint64> nextDeadline() const;

    bool isActive(AlertKind kind, AlertAntenna antenna = AlertAntenna::none) const;
    // Whether the transmitter has been heard since the channel came (back) online.
    bool transmitterSeen() const { return _seen; }

private:
    // A condition that must hold for longer than a duration before it is raised.
    struct Timed {
        std::optional<qint64> since; // the condition holds since then
        bool active = false;
        double value = 0;
    };
    void _runOut(Timed &timed, AlertKind kind, AlertAntenna antenna, qint64 limitMs, qint64 nowMs,
                 std::vector<AlertTransition> &out) const;
    void _hold(Timed &timed, bool holds, double value, AlertKind kind, AlertAntenna antenna, qint64 limitMs,
               qint64 timeMs, std::vector<AlertTransition> &out) const;
    void _clearAll(qint64 timeMs, std::vector<AlertTransition> &out);
    Timed *_dropout(AlertAntenna antenna);
    const Timed *_dropout(AlertAntenna antenna) const;

    AlertThresholds _t;
    bool _started = false;
    qint64 _lastMs = 0;
    bool _offline = false;
    bool _seen = false;
    bool _diversity = false;
    bool _battery = false;
    Timed _dropoutOne;
    Timed _dropoutA;
    Timed _dropoutB;
    Timed _clipping;
};

} // namespace airdeck
