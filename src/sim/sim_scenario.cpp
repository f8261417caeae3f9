/*
 * Reads a JSON scenario into a SimScenario: the receivers and their channels, the RF environment
 * and the bus faults. Any unknown key, wrong type or out-of-range value is refused with a message
 * that names its JSON path. The helpers throw ScenarioError carrying that path, and fromJson
 * catches it, prefixes the source and logs it, so callers see only an empty optional and the
 * message. Receivers are read before the environment because a microphone may name a channel by
 * bus address and takes that channel's initial frequency. install then replaces every responder on
 * a bus with one receiver channel per configured channel, all sharing one fresh copy of the
 * environment.
 */
#include "sim/sim_scenario.h"

#include "platform/log.h"
#include "protocol/receiver_texts.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSet>

#include <cmath>

namespace airdeck {

namespace {

const Logger &log()
{
    // Function-local static, so the logger is created on first use and shared afterwards.
    static const Logger l = Log::getLogger(QStringLiteral("airdeck.sim"));
    return l;
}

// Thrown inside the reader only; fromJson turns it into a message.
struct ScenarioError {
    QString message;
};

[[noreturn]] void fail(const QString &path, const QString &what)
{
    // The root has an empty path, so root errors carry only the message. Nested errors read like
    // "receivers[0].channels[2]: …".
    throw ScenarioError{path.isEmpty() ? what : path + QStringLiteral(": ") + what};
}

QString join(const QString &path, const QString &key)
{
    // join("", "seed") gives "seed"; join("environment", "rogues") gives "environment.rogues".
    return path.isEmpty() ? key : path + u'.' + key;
}

QString indexed(const QString &path, qsizetype i)
{
    // indexed("receivers", 1) gives "receivers[1]".
    return path + u'[' + QString::number(i) + u']';
}

// Refuses keys that the reader does not know (a typo would otherwise be ignored silently).
void checkKeys(const QJsonObject &obj, const QString &path, const QStringList &known)
{
    // Stops at the first unknown key in the object's iteration order; the message lists every
    // allowed key.
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        if (!known.contains(it.key())) {
            fail(path,
                 QStringLiteral("unknown key \"%1\" (known: %2)").arg(it.key(), known.join(QStringLiteral(", "))));
        }
    }
}

QJsonObject objectAt(const QJsonValue &v, const QString &path)
{
    if (!v.isObject()) {
        fail(path, QStringLiteral("must be an object"));
    }
    return v.toObject();
}

QJsonArray arrayAt(const QJsonValue &v, const QString &path)
{
    if (!v.isArray()) {
        fail(path, QStringLiteral("must be a list"));
    }
    return v.toArray();
}

double numberAt(const QJsonValue &v, const QString &path)
{
    // Strings, booleans, null, objects and arrays are refused, as is any non-finite value.
    if (!v.isDouble() || !std::isfinite(v.toDouble())) {
        fail(path, QStringLiteral("must be a number"));
    }
    return v.toDouble();
}

int integerAt(const QJsonValue &v, const QString &path)
{
    const double d = numberAt(v, path);
    // 2.5 is refused and 3.0 gives 3; the 1e9 bound keeps the cast inside the int range.
    if (d != std::floor(d) || std::fabs(d) > 1e9) {
        fail(path, QStringLiteral("must be a whole number"));
    }
    return static_cast<int>(d);
}

double number(const QJsonObject &obj, const QString &key, const QString &path, double fallback)
{
    // Only an absent key takes the fallback; a present value of the wrong type fails rather than
    // falling back.
    return obj.contains(key) ? numberAt(obj.value(key), join(path, key)) : fallback;
}

double requiredNumber(const QJsonObject &obj, const QString &key, const QString &path)
{
    if (!obj.contains(key)) {
        fail(path, QStringLiteral("\"%1\" is missing").arg(key));
    }
    return numberAt(obj.value(key), join(path, key));
}

int integer(const QJsonObject &obj, const QString &key, const QString &path, int fallback)
{
    return obj.contains(key) ? integerAt(obj.value(key), join(path, key)) : fallback;
}

bool boolean(const QJsonObject &obj, const QString &key, const QString &path, bool fallback)
{
    // Only JSON true and false are accepted; 0 or 1 are refused.
    if (!obj.contains(key)) {
        return fallback;
    }
    const QJsonValue v = obj.value(key);
    if (!v.isBool()) {
        fail(join(path, key), QStringLiteral("must be true or false"));
    }
    return v.toBool();
}

QString text(const QJsonObject &obj, const QString &key, const QString &path, const QString &fallback)
{
    if (!obj.contains(key)) {
        return fallback;
    }
    const QJsonValue v = obj.value(key);
    if (!v.isString()) {
        fail(join(path, key), QStringLiteral("must be a text"));
    }
    return v.toString();
}

double fraction(const QJsonObject &obj, const QString &key, const QString &path, double fallback)
{
    // The fallback passes through the same 0..1 check as a given value.
    const double v = number(obj, key, path, fallback);
    if (v < 0 || v > 1) {
        fail(join(path, key), QStringLiteral("%1 is outside 0..1").arg(v));
    }
    return v;
}

double gridFrequency(const QJsonValue &v, const QString &path)
{
    const double mhz = numberAt(v, path);
    // The frequency must lie within 470..952 MHz and on the 25 kHz grid. The grid message prints
    // four decimals, so the offset from the grid shows.
    if (mhz < 470.0 || mhz > 952.0) {
        fail(path, QStringLiteral("%1 MHz is outside 470 to 952 MHz").arg(ReceiverTexts::mhzText(mhz)));
    }
    if (!simIsOnGrid(mhz)) {
        fail(path, QStringLiteral("%1 MHz is not on the 25 kHz grid").arg(mhz, 0, 'f', 4));
    }
    return mhz;
}

SimSchedule readSchedule(const QJsonObject &obj, const QString &path)
{
    SimSchedule s;
    // A missing schedule leaves period 0, which isActiveAt treats as always on.
    if (!obj.contains(QStringLiteral("schedule"))) {
        return s;
    }
    const QString p = join(path, QStringLiteral("schedule"));
    const QJsonObject o = objectAt(obj.value(QStringLiteral("schedule")), p);
    checkKeys(o, p, {QStringLiteral("periodMs"), QStringLiteral("onMs"), QStringLiteral("phaseMs")});
    s.periodMs = integer(o, QStringLiteral("periodMs"), p, 0);
    s.onMs = integer(o, QStringLiteral("onMs"), p, 0);
    s.phaseMs = integer(o, QStringLiteral("phaseMs"), p, 0);
    // With period 0, onMs is ignored and only has to be non-negative. phaseMs may be negative,
    // because isActiveAt wraps negative remainders.
    if (s.periodMs < 0 || s.onMs < 0 || (s.periodMs > 0 && s.onMs > s.periodMs)) {
        fail(p, QStringLiteral("needs 0 <= onMs <= periodMs"));
    }
    return s;
}

void readCalibration(const QJsonObject &obj, const QString &path, SimChannelConfig &c)
{
    // Absent values keep what the config already holds, so a channel's calibration overrides its
    // receiver's, which overrides the family defaults.
    if (!obj.contains(QStringLiteral("calibration"))) {
        return;
    }
    const QString p = join(path, QStringLiteral("calibration"));
    const QJsonObject o = objectAt(obj.value(QStringLiteral("calibration")), p);
    checkKeys(o, p,
              {QStringLiteral("vtaMin"), QStringLiteral("vtbMin"), QStringLiteral("vtaMax"), QStringLiteral("vtbMax")});
    c.vtaMin = integer(o, QStringLiteral("vtaMin"), p, c.vtaMin);
    c.vtbMin = integer(o, QStringLiteral("vtbMin"), p, c.vtbMin);
    c.vtaMax = integer(o, QStringLiteral("vtaMax"), p, c.vtaMax);
    c.vtbMax = integer(o, QStringLiteral("vtbMax"), p, c.vtbMax);
}

int readAntenna(const QJsonObject &obj, const QString &path, int fallback)
{
    if (!obj.contains(QStringLiteral("antenna"))) {
        return fallback;
    }
    // The match ignores case, so "A", "b" and "Diversity" all work; anything else, including an
    // empty text, falls through to the failure.
    const QString a = text(obj, QStringLiteral("antenna"), path, QString()).toLower();
    if (a == u"a") {
        return 0;
    }
    if (a == u"b") {
        return 1;
    }
    if (a == u"diversity") {
        return 2;
    }
    // fail never returns, so no value is returned after it.
    fail(join(path, QStringLiteral("antenna")), QStringLiteral("must be \"A\", \"B\" or \"diversity\""));
}

// The receiver unit's common settings, the base of each of its channels.
SimChannelConfig readReceiverBase(const QJsonObject &r, const QString &path, SimFamily family, int channelCount,
                                  int scenarioSyncMs)
{
    SimChannelConfig base = SimChannelConfig::defaults(family, 1);
    // The model code is the family digit followed by the channel count as two digits, clamped to
    // 1..99. With four channels it ends in "04".
    base.modelCode = QByteArray(1, simFamilyDigit(family)) +
                     QByteArray::number(std::clamp(channelCount, 1, 99)).rightJustified(2, '0');
    // A given modelCode replaces the derived one entirely.
    base.modelCode = text(r, QStringLiteral("modelCode"), path, QString::fromLatin1(base.modelCode)).toLatin1();
    const QString fw = text(r, QStringLiteral("firmware"), path, QString());
    if (!fw.isEmpty()) {
        // "1.05" → "105"
        const QStringList parts = fw.split(u'.');
        // Accepts exactly one digit, a dot and two digits: "1.05" passes, while "1.5" and "10.05"
        // are refused.
        if (parts.size() != 2 || parts[0].size() != 1 || parts[1].size() != 2) {
            fail(join(path, QStringLiteral("firmware")), QStringLiteral("\"%1\" must look like 1.05").arg(fw));
        }
        base.firmware = (parts[0] + parts[1]).toLatin1();
    }
    if (r.contains(QStringLiteral("range"))) {
        const QString p = join(path, QStringLiteral("range"));
        const QJsonObject o = objectAt(r.value(QStringLiteral("range")), p);
        checkKeys(o, p, {QStringLiteral("startMHz"), QStringLiteral("endMHz")});
        // requiredNumber yields a plain double, which is wrapped again so gridFrequency can check
        // band and grid under the full key path.
        const double start = gridFrequency(QJsonValue(requiredNumber(o, QStringLiteral("startMHz"), p)),
                                           join(p, QStringLiteral("startMHz")));
        const double end = gridFrequency(QJsonValue(requiredNumber(o, QStringLiteral("endMHz"), p)),
                                         join(p, QStringLiteral("endMHz")));
        if (end <= start) {
            fail(p, QStringLiteral("the end %1 MHz must lie above the start %2 MHz")
                        .arg(ReceiverTexts::mhzText(end))
                        .arg(ReceiverTexts::mhzText(start)));
        }
        base.startUnits = simUnitsFromMHz(start);
        // The range is stored as a start in units plus the span up to the end in units.
        base.maxUserChannel = simUnitsFromMHz(end) - base.startUnits;
    }
    // The two ways to set the channel plan exclude each other.
    if (r.contains(QStringLiteral("presets")) && r.contains(QStringLiteral("channelsPerGroup"))) {
        fail(path, QStringLiteral("give either \"presets\" or \"channelsPerGroup\", not both"));
    }
    // Explicit presets are a list of groups, each a list of frequencies in MHz, checked on the
    // grid and converted to units.
    if (r.contains(QStringLiteral("presets"))) {
        const QString p = join(path, QStringLiteral("presets"));
        const QJsonArray groups = arrayAt(r.value(QStringLiteral("presets")), p);
        base.presets.clear();
        for (qsizetype g = 0; g < groups.size(); ++g) {
            const QString gp = indexed(p, g);
            const QJsonArray list = arrayAt(groups[g], gp);
            QList<int> group;
            for (qsizetype c = 0; c < list.size(); ++c) {
                group << simUnitsFromMHz(gridFrequency(list[c], indexed(gp, c)));
            }
            base.presets << group;
        }
    } else {
        // Without explicit presets, the plan is generated from the family's default counts per
        // group unless channelsPerGroup replaces them.
        QList<int> counts = SimChannelConfig::defaultChannelCounts(family);
        if (r.contains(QStringLiteral("channelsPerGroup"))) {
            const QString p = join(path, QStringLiteral("channelsPerGroup"));
            const QJsonArray list = arrayAt(r.value(QStringLiteral("channelsPerGroup")), p);
            counts.clear();
            for (qsizetype i = 0; i < list.size(); ++i) {
                const int n = integerAt(list[i], indexed(p, i));
                if (n < 1) {
                    fail(indexed(p, i), QStringLiteral("a group has at least one channel"));
                }
                counts << n;
            }
        }
        // Generation uses startUnits and maxUserChannel, so any given range must be read before
        // this step.
        base.presets = SimChannelConfig::generatePresets(base.startUnits, base.maxUserChannel, counts);
    }
    // Groups of the plan given one by one, over the generated (or given) plan: a coordinated group.
    if (r.contains(QStringLiteral("presetGroups"))) {
        const QString p = join(path, QStringLiteral("presetGroups"));
        const QJsonObject groups = objectAt(r.value(QStringLiteral("presetGroups")), p);
        for (auto it = groups.begin(); it != groups.end(); ++it) {
            const QString gp = join(p, it.key());
            bool ok = false;
            const int g = it.key().toInt(&ok);
            if (!ok || g < 1 || g > base.presets.size()) {
                fail(gp, QStringLiteral("not a group of the receiver (1..%1)").arg(base.presets.size()));
            }
            const QJsonArray list = arrayAt(it.value(), gp);
            if (list.isEmpty()) {
                fail(gp, QStringLiteral("a group has at least one channel"));
            }
            QList<int> group;
            for (qsizetype c = 0; c < list.size(); ++c) {
                group << simUnitsFromMHz(gridFrequency(list[c], indexed(gp, c)));
            }
            base.presets[g - 1] = group;
        }
    }
    readCalibration(r, path, base);
    base.maxSquelch = integer(r, QStringLiteral("maxSquelch"), path, base.maxSquelch);
    base.maxEq = integer(r, QStringLiteral("maxEq"), path, base.maxEq);
    base.antennaBOffsetDb = number(r, QStringLiteral("antennaBOffsetDb"), path, base.antennaBOffsetDb);
    // A receiver's qavSyncMs falls back to the scenario-wide value, and readChannel lets each
    // channel override it again.
    base.qavSyncMs = integer(r, QStringLiteral("qavSyncMs"), path, scenarioSyncMs);
    return base;
}

SimChannelConfig readChannel(const QJsonObject &ch, const QString &path, const SimChannelConfig &base)
{
    checkKeys(ch, path,
              {QStringLiteral("address"), QStringLiteral("name"), QStringLiteral("group"), QStringLiteral("channel"),
               QStringLiteral("frequencyMHz"), QStringLiteral("squelch"), QStringLiteral("eq"), QStringLiteral("mute"),
               QStringLiteral("encryption"), QStringLiteral("locked"), QStringLiteral("antenna"),
               QStringLiteral("calibration"), QStringLiteral("qavSyncMs")});
    // Each channel starts as a copy of its receiver's base and overrides only what it names.
    SimChannelConfig c = base;
    if (!ch.contains(QStringLiteral("address"))) {
        fail(path, QStringLiteral("\"address\" is missing"));
    }
    c.address = integer(ch, QStringLiteral("address"), path, 0);
    readCalibration(ch, path, c);
    c.qavSyncMs = integer(ch, QStringLiteral("qavSyncMs"), path, c.qavSyncMs);

    SimChannelSettings &s = c.initial;
    s.name = text(ch, QStringLiteral("name"), path, QString());
    // Without group and channel, a channel sits on group 1, channel 1 of the plan.
    s.group = integer(ch, QStringLiteral("group"), path, 1);
    s.channel = integer(ch, QStringLiteral("channel"), path, 1);
    if (ch.contains(QStringLiteral("frequencyMHz"))) {
        // A fixed frequency excludes a preset choice; without one, the frequency comes from the
        // preset plan at group and channel.
        if (ch.contains(QStringLiteral("group")) || ch.contains(QStringLiteral("channel"))) {
            fail(path, QStringLiteral("give either \"frequencyMHz\" or \"group\"/\"channel\", not both"));
        }
        s.userDefinedFrequency = true;
        s.frequencyUnits = simUnitsFromMHz(
            gridFrequency(ch.value(QStringLiteral("frequencyMHz")), join(path, QStringLiteral("frequencyMHz"))));
    } else {
        s.userDefinedFrequency = false;
        s.frequencyUnits = c.presetUnits(s.group, s.channel);
    }
    s.squelch = integer(ch, QStringLiteral("squelch"), path, 2);
    // The default EQ is 8, lowered to maxEq when the receiver allows less.
    s.eq = integer(ch, QStringLiteral("eq"), path, std::min(8, c.maxEq));
    s.mute = boolean(ch, QStringLiteral("mute"), path, false);
    s.encryption = boolean(ch, QStringLiteral("encryption"), path, false);
    s.locked = boolean(ch, QStringLiteral("locked"), path, false);
    // The fallback 2 is diversity in readAntenna's mapping.
    s.antenna = readAntenna(ch, path, 2);

    // validate returns an empty text when the channel is acceptable; any other text becomes the
    // error at the channel's path.
    const QString problem = c.validate();
    if (!problem.isEmpty()) {
        fail(path, problem);
    }
    return c;
}

void readReceivers(const QJsonObject &root, int scenarioSyncMs, SimScenario &scenario)
{
    const QString p = QStringLiteral("receivers");
    if (!root.contains(p)) {
        fail(QString(), QStringLiteral("\"receivers\" is missing"));
    }
    const QJsonArray receivers = arrayAt(root.value(p), p);
    // One set spans all receivers, so addresses must be unique across the whole bus, not only
    // within a receiver.
    QSet<int> used;
    for (qsizetype i = 0; i < receivers.size(); ++i) {
        const QString rp = indexed(p, i);
        const QJsonObject r = objectAt(receivers[i], rp);
        checkKeys(r, rp,
                  {QStringLiteral("family"), QStringLiteral("label"), QStringLiteral("modelCode"),
                   QStringLiteral("firmware"), QStringLiteral("range"), QStringLiteral("channelsPerGroup"),
                   QStringLiteral("presets"), QStringLiteral("presetGroups"), QStringLiteral("calibration"),
                   QStringLiteral("maxSquelch"), QStringLiteral("maxEq"), QStringLiteral("antennaBOffsetDb"),
                   QStringLiteral("qavSyncMs"), QStringLiteral("channels")});
        const QString familyName = text(r, QStringLiteral("family"), rp, QString());
        const std::optional<SimFamily> family = simFamilyFromName(familyName);
        if (!family) {
            fail(join(rp, QStringLiteral("family")),
                 QStringLiteral("\"%1\" is not a receiver family (QAV-5, QAV-7 or QAV-8)").arg(familyName));
        }
        const QString cp = join(rp, QStringLiteral("channels"));
        if (!r.contains(QStringLiteral("channels"))) {
            fail(rp, QStringLiteral("\"channels\" is missing"));
        }
        const QJsonArray channels = arrayAt(r.value(QStringLiteral("channels")), cp);
        // An empty channel list is refused; the channel count also feeds the derived model code.
        if (channels.isEmpty()) {
            fail(cp, QStringLiteral("a receiver has at least one channel"));
        }
        const SimChannelConfig base =
            readReceiverBase(r, rp, *family, static_cast<int>(channels.size()), scenarioSyncMs);
        for (qsizetype j = 0; j < channels.size(); ++j) {
            const QString chp = indexed(cp, j);
            SimChannelConfig c = readChannel(objectAt(channels[j], chp), chp, base);
            if (used.contains(c.address)) {
                fail(join(chp, QStringLiteral("address")), QStringLiteral("address %1 is used twice").arg(c.address));
            }
            used.insert(c.address);
            scenario.channels << c;
        }
    }
    // Sorting puts channel() and install in address order, whatever order the file uses.
    std::sort(scenario.channels.begin(), scenario.channels.end(),
              [](const SimChannelConfig &a, const SimChannelConfig &b) { return a.address < b.address; });
}

void readEnvironment(const QJsonObject &root, SimScenario &scenario)
{
    SimRfEnvironment &env = scenario.environment;
    const QString p = QStringLiteral("environment");
    // Without an environment section, the environment keeps its member defaults and the seed set
    // earlier.
    if (!root.contains(p)) {
        return;
    }
    const QJsonObject e = objectAt(root.value(p), p);
    checkKeys(e, p,
              {QStringLiteral("noiseFloorDbuv"), QStringLiteral("fluctuationDb"), QStringLiteral("tvCarriers"),
               QStringLiteral("microphones"), QStringLiteral("rogues")});
    env.noiseFloorDbuv = number(e, QStringLiteral("noiseFloorDbuv"), p, env.noiseFloorDbuv);
    env.fluctuationDb = number(e, QStringLiteral("fluctuationDb"), p, env.fluctuationDb);
    // A negative value is refused, although jitter would treat it like 0.
    if (env.fluctuationDb < 0) {
        fail(join(p, QStringLiteral("fluctuationDb")), QStringLiteral("must not be negative"));
    }

    if (e.contains(QStringLiteral("tvCarriers"))) {
        const QString tp = join(p, QStringLiteral("tvCarriers"));
        const QJsonArray list = arrayAt(e.value(QStringLiteral("tvCarriers")), tp);
        for (qsizetype i = 0; i < list.size(); ++i) {
            const QString ip = indexed(tp, i);
            const QJsonObject o = objectAt(list[i], ip);
            checkKeys(o, ip,
                      {QStringLiteral("label"), QStringLiteral("centerMHz"), QStringLiteral("widthMHz"),
                       QStringLiteral("levelDbuv")});
            SimTvCarrier tv;
            tv.label = text(o, QStringLiteral("label"), ip, QString());
            // TV carriers are not tied to the grid or the band; the centre and level are required,
            // and the width defaults to 8 MHz.
            tv.centerMHz = requiredNumber(o, QStringLiteral("centerMHz"), ip);
            tv.widthMHz = number(o, QStringLiteral("widthMHz"), ip, 8.0);
            tv.levelDbuv = requiredNumber(o, QStringLiteral("levelDbuv"), ip);
            if (tv.widthMHz <= 0) {
                fail(join(ip, QStringLiteral("widthMHz")), QStringLiteral("must be above 0"));
            }
            env.tvCarriers << tv;
        }
    }

    if (e.contains(QStringLiteral("microphones"))) {
        const QString mp = join(p, QStringLiteral("microphones"));
        const QJsonArray list = arrayAt(e.value(QStringLiteral("microphones")), mp);
        for (qsizetype i = 0; i < list.size(); ++i) {
            const QString ip = indexed(mp, i);
            const QJsonObject o = objectAt(list[i], ip);
            checkKeys(o, ip,
                      {QStringLiteral("name"), QStringLiteral("channel"), QStringLiteral("frequencyMHz"),
                       QStringLiteral("levelDbuv"), QStringLiteral("battery"), QStringLiteral("audio"),
                       QStringLiteral("schedule")});
            SimMicrophone mic;
            mic.name = text(o, QStringLiteral("name"), ip, QString());
            const bool byChannel = o.contains(QStringLiteral("channel"));
            // The comparison is true when both keys or neither key are present, so exactly one
            // must be given.
            if (byChannel == o.contains(QStringLiteral("frequencyMHz"))) {
                fail(ip, QStringLiteral("give exactly one of \"channel\" (a bus address) and \"frequencyMHz\""));
            }
            if (byChannel) {
                const int address = integer(o, QStringLiteral("channel"), ip, 0);
                // The lookup works only because readReceivers ran first. The microphone takes the
                // channel's initial frequency, so a receiver tuned there demodulates it.
                const SimChannelConfig *c = scenario.channel(address);
                if (!c) {
                    fail(join(ip, QStringLiteral("channel")),
                         QStringLiteral("no receiver channel at address %1").arg(address));
                }
                mic.frequencyMHz = simMHzFromUnits(c->initial.frequencyUnits);
            } else {
                mic.frequencyMHz =
                    gridFrequency(o.value(QStringLiteral("frequencyMHz")), join(ip, QStringLiteral("frequencyMHz")));
            }
            mic.levelDbuv = requiredNumber(o, QStringLiteral("levelDbuv"), ip);
            mic.battery = fraction(o, QStringLiteral("battery"), ip, 1.0);
            mic.audio = fraction(o, QStringLiteral("audio"), ip, 0.5);
            mic.schedule = readSchedule(o, ip);
            env.microphones << mic;
        }
    }

    if (e.contains(QStringLiteral("rogues"))) {
        const QString rp = join(p, QStringLiteral("rogues"));
        const QJsonArray list = arrayAt(e.value(QStringLiteral("rogues")), rp);
        for (qsizetype i = 0; i < list.size(); ++i) {
            const QString ip = indexed(rp, i);
            const QJsonObject o = objectAt(list[i], ip);
            checkKeys(o, ip,
                      {QStringLiteral("name"), QStringLiteral("frequencyMHz"), QStringLiteral("levelDbuv"),
                       QStringLiteral("widthKHz"), QStringLiteral("schedule")});
            SimRogue rogue;
            rogue.name = text(o, QStringLiteral("name"), ip, QString());
            // A rogue's frequency is not checked against the grid or band, so it may sit between
            // channels.
            rogue.frequencyMHz = requiredNumber(o, QStringLiteral("frequencyMHz"), ip);
            rogue.levelDbuv = requiredNumber(o, QStringLiteral("levelDbuv"), ip);
            rogue.widthKHz = number(o, QStringLiteral("widthKHz"), ip, 50.0);
            // A width of 0 is allowed: the source then has no flat top and falls off from its
            // centre.
            if (rogue.widthKHz < 0) {
                fail(join(ip, QStringLiteral("widthKHz")), QStringLiteral("must not be negative"));
            }
            rogue.schedule = readSchedule(o, ip);
            env.rogues << rogue;
        }
    }
}

void readFaults(const QJsonObject &root, SimFaults &faults)
{
    const QString p = QStringLiteral("faults");
    if (!root.contains(p)) {
        return;
    }
    const QJsonObject f = objectAt(root.value(p), p);
    checkKeys(f, p,
              {QStringLiteral("replyDelayMs"), QStringLiteral("chunkCount"), QStringLiteral("chunkGapMs"),
               QStringLiteral("noiseBefore"), QStringLiteral("strayAddress"), QStringLiteral("malformed"),
               QStringLiteral("silent"), QStringLiteral("silentAddresses")});
    // Every absent fault takes a neutral fallback: no delay, one chunk, no noise, no stray
    // address, no malformed or silent replies.
    faults.replyDelayMs = integer(f, QStringLiteral("replyDelayMs"), p, 0);
    faults.chunkCount = integer(f, QStringLiteral("chunkCount"), p, 1);
    faults.chunkGapMs = integer(f, QStringLiteral("chunkGapMs"), p, 0);
    faults.noiseBefore = text(f, QStringLiteral("noiseBefore"), p, QString()).toLatin1();
    faults.strayAddress = integer(f, QStringLiteral("strayAddress"), p, 0);
    faults.malformed = boolean(f, QStringLiteral("malformed"), p, false);
    faults.silent = boolean(f, QStringLiteral("silent"), p, false);
    if (faults.replyDelayMs < 0 || faults.chunkGapMs < 0 || faults.chunkCount < 1) {
        fail(p, QStringLiteral("delays must not be negative and chunkCount must be at least 1"));
    }
    // 0 stands for no stray address; any other value must be a bus address 1..64.
    if (faults.strayAddress < 0 || faults.strayAddress > 64) {
        fail(join(p, QStringLiteral("strayAddress")), QStringLiteral("must be 0 (none) or a bus address 1..64"));
    }
    if (faults.noiseBefore.contains('\r') || faults.noiseBefore.contains('$')) {
        fail(join(p, QStringLiteral("noiseBefore")), QStringLiteral("must not hold \"$\" or a carriage return"));
    }
    if (f.contains(QStringLiteral("silentAddresses"))) {
        const QString sp = join(p, QStringLiteral("silentAddresses"));
        const QJsonArray list = arrayAt(f.value(QStringLiteral("silentAddresses")), sp);
        for (qsizetype i = 0; i < list.size(); ++i) {
            // Duplicate addresses collapse in the set; the values are not range-checked.
            faults.silentAddresses.insert(integerAt(list[i], indexed(sp, i)));
        }
    }
}

QString positionOf(const QByteArray &json, int offset)
{
    const QByteArray before = json.left(offset);
    const int line = static_cast<int>(before.count('\n')) + 1;
    const int column = static_cast<int>(offset - before.lastIndexOf('\n'));
    return QStringLiteral("line %1, column %2").arg(line).arg(column);
}

} // namespace

std::optional<SimScenario> SimScenario::fromJson(const QByteArray &json, QString *errorMessage, const QString &source)
{
    // Prefixes the source, logs a warning and fills errorMessage only when the caller passed one.
    auto refuse = [&](const QString &message) -> std::optional<SimScenario> {
        const QString full = source + QStringLiteral(": ") + message;
        log().w(QStringLiteral("scenario refused: ") + full);
        if (errorMessage) {
            *errorMessage = full;
        }
        return std::nullopt;
    };

    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        // Syntax errors report a line and column computed from the parser's byte offset.
        return refuse(positionOf(json, parseError.offset) + QStringLiteral(": ") + parseError.errorString());
    }
    if (!doc.isObject()) {
        return refuse(QStringLiteral("the scenario must be a JSON object"));
    }
    // Only ScenarioError is caught here; every helper failure above arrives as one.
    try {
        const QJsonObject root = doc.object();
        checkKeys(root, QString(),
                  {QStringLiteral("name"), QStringLiteral("description"), QStringLiteral("seed"),
                   QStringLiteral("qavSyncMs"), QStringLiteral("environment"), QStringLiteral("receivers"),
                   QStringLiteral("faults")});
        SimScenario s;
        s.name = text(root, QStringLiteral("name"), QString(), QString());
        s.description = text(root, QStringLiteral("description"), QString(), QString());
        // The default seed is 1; a negative seed wraps to a large unsigned value when cast.
        const int seed = integer(root, QStringLiteral("seed"), QString(), 1);
        s.environment.reseed(static_cast<quint32>(seed));
        // The scenario-wide sync time defaults to 6000 ms and is handed to each receiver as its
        // fallback.
        const int syncMs = integer(root, QStringLiteral("qavSyncMs"), QString(), 6000);
        // The order is required: microphones given by channel look up channels that readReceivers
        // has already filled in.
        readReceivers(root, syncMs, s);
        readEnvironment(root, s);
        readFaults(root, s.faults);
        return s;
    } catch (const ScenarioError &e) {
        return refuse(e.message);
    }
}

std::optional<SimScenario> SimScenario::load(const QString &path, QString *errorMessage)
{
    QFile file(path);
    // An unreadable file is refused with the same logging and message handling as a malformed
    // document.
    if (!file.open(QIODevice::ReadOnly)) {
        const QString message = path + QStringLiteral(": cannot be read: ") + file.errorString();
        log().w(QStringLiteral("scenario refused: ") + message);
        if (errorMessage) {
            *errorMessage = message;
        }
        return std::nullopt;
    }
    // The file path becomes the source prefix of any error message.
    return fromJson(file.readAll(), errorMessage, path);
}

QString SimScenario::demoPath()
{
    // A Qt resource path, so the demo is read from the application's embedded resources.
    return QStringLiteral(":/sim/scenarios/demo.json");
}

const SimChannelConfig *SimScenario::channel(int address) const
{
    // Linear scan returning the first match; after fromJson, addresses are unique, so at most one
    // can match.
    for (const SimChannelConfig &c : channels) {
        if (c.address == address) {
            return &c;
        }
    }
    return nullptr;
}

std::shared_ptr<SimRfEnvironment> SimScenario::install(SimBus *bus) const
{
    // Each install builds a new copy of the scenario's environment, which all of its channels
    // share. The returned pointer lets a caller change that shared copy without touching the
    // scenario.
    auto env = std::make_shared<SimRfEnvironment>(environment);
    // Removes every existing responder first, so no channel of an earlier scenario stays on the
    // bus.
    for (int address : bus->addresses()) {
        bus->removeResponder(address);
    }
    for (const SimChannelConfig &c : channels) {
        bus->setResponder(c.address, std::make_shared<SimReceiverChannel>(c, env));
    }
    // The bus's fault settings are replaced as a whole, not merged.
    bus->faults() = faults;
    log().i(QStringLiteral("installed scenario \"%1\": %2 receiver channels").arg(name).arg(channels.size()));
    return env;
}

} // namespace airdeck
