/*
 * Simulates one receiver channel answering the ASCII command protocol described in its header.
 * Free helpers format fixed-width hex fields, parse strict hex and decimal fields, and convert MHz
 * to and from 25 kHz units. SimChannelConfig supplies family defaults, a generated preset plan and
 * validation. SimReceiverChannel holds live settings and a stored copy. respond() passes each line
 * to _query or _write, whose reply builders read the settings, the config and a shared
 * SimRfEnvironment. Other commands get answers only after #A1 turns remote control on, and %O
 * opens a time window in which every line is ignored.
 */
#include "sim/sim_receiver_channel.h"

#include "protocol/receiver_texts.h"

#include <algorithm>
#include <cmath>

namespace airdeck {

namespace {

QByteArray hex2(int value)
{
    // Values are clamped to the field before formatting: 10 gives "a", then "A", then "0A"; 300
    // gives "FF" and -1 gives "00".
    return QByteArray::number(std::clamp(value, 0, 255), 16).toUpper().rightJustified(2, '0');
}

QByteArray hex4(int value)
{
    // Same clamping for four digits, so 1000 units becomes "3E8" and then "03E8".
    return QByteArray::number(std::clamp(value, 0, 0xFFFF), 16).toUpper().rightJustified(4, '0');
}

char hexDigit(int value)
{
    // The index is clamped, so 16 or more gives 'F' and a negative value gives '0'.
    return "0123456789ABCDEF"[std::clamp(value, 0, 15)];
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

bool isDecimalDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A number from only hex digits (1..maxDigits of them), or none.
std::optional<int> parseHex(const QByteArray &text, int maxDigits)
{
    // The digit check rejects signs, blanks and "0x" prefixes that toInt alone would accept.
    // maxDigits bounds the value: five hex digits are at most 0xFFFFF, well within int.
    if (text.isEmpty() || text.size() > maxDigits || !std::all_of(text.begin(), text.end(), isHexDigit)) {
        return std::nullopt;
    }
    return text.toInt(nullptr, 16);
}

std::optional<int> parseDecimal(const QByteArray &text, int maxDigits)
{
    // Same strictness for decimal fields: "+5", " 5" and "" are all refused.
    if (text.isEmpty() || text.size() > maxDigits || !std::all_of(text.begin(), text.end(), isDecimalDigit)) {
        return std::nullopt;
    }
    return text.toInt();
}

// What a receiver display can show: printable ASCII, but never the reply start "$".
bool isShowable(const QString &text)
{
    return std::all_of(text.begin(), text.end(),
                       [](QChar c) { return c.unicode() >= 0x20 && c.unicode() <= 0x7E && c != u'$'; });
}

// The raw ADC reading of an RF level on a calibrated path: the span min..max covers 6..40 dBµV.
int rawFromDbuv(double dbuv, int min, int max)
{
    // A flat or reversed span has no slope, so the minimum reading stands in for every level.
    if (max <= min) {
        return min;
    }
    // With min 20 and max 220, 23 dBµV gives 20 + 17/34 × 200 = 120. Levels below 6 or above 40
    // dBµV extrapolate past min and max and are caught only by the 0..255 clamp.
    const double raw = min + (dbuv - 6.0) / 34.0 * (max - min);
    return std::clamp(static_cast<int>(std::lround(raw)), 0, 255);
}

// 18800 units; validate() requires startUnits to be at least this.
constexpr int kMinUnits = 470000 / 25; // 470 MHz
// 38080 units; validate() requires endUnits() to be at most this.
constexpr int kMaxUnits = 952000 / 25; // 952 MHz

} // namespace

QString simFamilyName(SimFamily family)
{
    switch (family) {
    case SimFamily::qav7:
        return QStringLiteral("QAV-7");
    case SimFamily::qav8:
        return QStringLiteral("QAV-8");
    case SimFamily::qav5:
        return QStringLiteral("QAV-5");
    }
    // Reached only for a value outside the three enumerators.
    return {};
}

std::optional<SimFamily> simFamilyFromName(const QString &name)
{
    for (SimFamily f : {SimFamily::qav7, SimFamily::qav8, SimFamily::qav5}) {
        // The comparison ignores case, so "qav-8" finds SimFamily::qav8.
        if (name.compare(simFamilyName(f), Qt::CaseInsensitive) == 0) {
            return f;
        }
    }
    return std::nullopt;
}

char simFamilyDigit(SimFamily family)
{
    switch (family) {
    case SimFamily::qav7:
        return '7';
    case SimFamily::qav8:
        return '8';
    case SimFamily::qav5:
        return '5';
    }
    return '0';
}

int simUnitsFromMHz(double mhz)
{
    // The kHz value is divided by 25 and truncated, so 470.0 MHz gives 18800 and a frequency
    // between grid steps falls to the step below it.
    return static_cast<int>(ReceiverTexts::toKHz(mhz) / 25);
}

double simMHzFromUnits(int units)
{
    // Multiplying in integers before the floating division keeps exact values, e.g. 18800 gives
    // 470.0.
    return units * 25 / 1000.0;
}

bool simIsOnGrid(double mhz)
{
    const double khz = mhz * 1000.0;
    const long rounded = std::lround(khz);
    // The 1e-6 kHz tolerance absorbs binary rounding (470.025 × 1000 is not exactly 470025); the
    // kHz value must then be a multiple of 25, so 470.010 fails.
    return std::fabs(khz - rounded) < 1e-6 && rounded % 25 == 0;
}

// ---------------------------------------------------------------------------------------------
// Configuration

QList<int> SimChannelConfig::defaultChannelCounts(SimFamily family)
{
    switch (family) {
    case SimFamily::qav8:
        return {24, 24, 24, 24, 20, 20, 20, 20, 16, 16, 16, 16, 12, 12, 12, 12};
    case SimFamily::qav7:
        return {12, 12, 12, 12, 16, 16, 16, 16, 10, 10, 10, 10, 8, 8, 8, 8};
    case SimFamily::qav5:
        return {16, 12, 12, 10, 10, 8, 8, 6};
    }
    return {};
}

SimChannelConfig SimChannelConfig::defaults(SimFamily family, int address)
{
    SimChannelConfig c;
    c.family = family;
    c.address = address;
    // The first character is the family digit, e.g. "801" for a QAV-8.
    c.modelCode = QByteArray(1, simFamilyDigit(family)) + "01";
    switch (family) {
    case SimFamily::qav8:
        c.firmware = "112";
        c.startUnits = simUnitsFromMHz(470.0);
        // For the QAV-8 this is 25520 − 18800 = 6720 steps, so endUnits() lands on 638 MHz.
        c.maxUserChannel = simUnitsFromMHz(638.0) - c.startUnits;
        c.vtaMin = 26, c.vtbMin = 16, c.vtaMax = 200, c.vtbMax = 180;
        break;
    case SimFamily::qav7:
        c.firmware = "105";
        c.startUnits = simUnitsFromMHz(470.0);
        c.maxUserChannel = simUnitsFromMHz(606.0) - c.startUnits;
        c.vtaMin = 20, c.vtbMin = 18, c.vtaMax = 220, c.vtbMax = 218;
        break;
    case SimFamily::qav5:
        c.firmware = "203";
        c.startUnits = simUnitsFromMHz(518.0);
        c.maxUserChannel = simUnitsFromMHz(590.0) - c.startUnits;
        c.vtaMin = 24, c.vtbMin = 22, c.vtaMax = 210, c.vtbMax = 208;
        break;
    }
    // With generated presets, group 1 channel 1 always exists. value(0).value(0) yields 0 only if
    // the plan were empty.
    c.presets = generatePresets(c.startUnits, c.maxUserChannel, defaultChannelCounts(family));
    c.initial.group = 1;
    c.initial.channel = 1;
    c.initial.frequencyUnits = c.presets.value(0).value(0);
    return c;
}

QList<QList<int>> SimChannelConfig::generatePresets(int startUnits, int maxUserChannel, const QList<int> &channelCounts)
{
    // Channels spread evenly over the range, each group shifted a little and the channels of a
    // group nudged off the even grid, as real intermodulation-free plans are.
    const int margin = std::min(20, maxUserChannel / 10);
    // At least 1, so the spacing division below never divides by zero.
    const int usable = std::max(1, maxUserChannel - 2 * margin);
    const int end = startUnits + maxUserChannel;
    QList<QList<int>> plan;
    for (int g = 0; g < channelCounts.size(); ++g) {
        const int n = std::max(1, channelCounts[g]);
        const int spacing = std::max(1, usable / n);
        // Each group starts at a different offset within one spacing. With QAV-8 defaults, group 1
        // has 24 channels, spacing 6680 / 24 = 278 and base 0. Group 2 has 20 channels, spacing
        // 334 and base 37.
        const int base = (g * 37) % spacing;
        // The nudge never exceeds a quarter of the spacing, so neighbouring channels keep their
        // order.
        const int nudgeMax = std::min(4, spacing / 4);
        QList<int> group;
        // This loop counts channelCounts[g] itself rather than n, so a count of 0 or less yields
        // an empty group, which validate() rejects.
        for (int ch = 0; ch < channelCounts[g]; ++ch) {
            // For group 1 (g = 0) with nudgeMax 4, channel index 1 gives 7 % 5 = 2. Its frequency
            // is 18800 + 20 + 0 + 278 + 2 = 19100 units.
            const int nudge = nudgeMax > 0 ? (ch * 7 + g * 3) % (nudgeMax + 1) : 0;
            group << std::clamp(startUnits + margin + base + ch * spacing + nudge, startUnits, end);
        }
        plan << group;
    }
    return plan;
}

int SimChannelConfig::presetUnits(int group, int channel) const
{
    // Group and channel are 1-based. 0 marks "no such preset", which no valid plan can contain
    // because validate() keeps presets at or above 18800 units.
    if (group < 1 || group > presets.size() || channel < 1 || channel > presets[group - 1].size()) {
        return 0;
    }
    return presets[group - 1][channel - 1];
}

QString SimChannelConfig::validate() const
{
    // Checks run in order and the first failure is the only message returned.
    if (address < 1 || address > 64) {
        return QStringLiteral("address %1 is not a bus address (1..64)").arg(address);
    }
    if (modelCode.size() != 3 || !isShowable(QString::fromLatin1(modelCode))) {
        return QStringLiteral("model code \"%1\" must be 3 printable characters").arg(QString::fromLatin1(modelCode));
    }
    // Firmware is stored as three digits without the point; the message describes how it is shown.
    if (firmware.size() != 3 || !std::all_of(firmware.begin(), firmware.end(), isDecimalDigit)) {
        return QStringLiteral("firmware \"%1\" must be a digit, a point and two digits (such as 1.05)")
            .arg(QString::fromLatin1(firmware));
    }
    if (maxUserChannel < 1 || startUnits < kMinUnits || endUnits() > kMaxUnits) {
        return QStringLiteral("range %1 to %2 MHz must lie within 470 to 952 MHz and not be empty")
            .arg(ReceiverTexts::mhzText(simMHzFromUnits(startUnits)))
            .arg(ReceiverTexts::mhzText(simMHzFromUnits(endUnits())));
    }
    const bool qav5 = family == SimFamily::qav5;
    // The QAV-5 allows 11 groups of 16 channels; the other families allow 30 of 60.
    const int maxGroups = qav5 ? 11 : 30;
    const int maxChannels = qav5 ? 16 : 60;
    if (presets.isEmpty() || presets.size() > maxGroups) {
        return QStringLiteral("a %1 has 1 to %2 groups, not %3")
            .arg(simFamilyName(family))
            .arg(maxGroups)
            .arg(presets.size());
    }
    for (int g = 0; g < presets.size(); ++g) {
        if (presets[g].isEmpty() || presets[g].size() > maxChannels) {
            return QStringLiteral("group %1 of a %2 has 1 to %3 channels, not %4")
                .arg(g + 1)
                .arg(simFamilyName(family))
                .arg(maxChannels)
                .arg(presets[g].size());
        }
        for (int c = 0; c < presets[g].size(); ++c) {
            if (!isInRange(presets[g][c])) {
                return QStringLiteral("preset %1:%2 at %3 MHz lies outside the range")
                    .arg(g + 1)
                    .arg(c + 1)
                    .arg(ReceiverTexts::mhzText(simMHzFromUnits(presets[g][c])));
            }
        }
    }
    for (int v : {vtaMin, vtbMin, vtaMax, vtbMax}) {
        if (v < 0 || v > 255) {
            return QStringLiteral("calibration value %1 is outside 0..255").arg(v);
        }
    }
    if (maxSquelch < 1 || maxSquelch > 99) {
        return QStringLiteral("maximum squelch %1 is outside 1..99").arg(maxSquelch);
    }
    if (maxEq < 0 || maxEq > 29) {
        return QStringLiteral("maximum EQ %1 is outside 0..29").arg(maxEq);
    }
    if (qavSyncMs < 0) {
        return QStringLiteral("sync time %1 ms is negative").arg(qavSyncMs);
    }
    const SimChannelSettings &s = initial;
    if (s.name.size() > 6 || !isShowable(s.name)) {
        return QStringLiteral("name \"%1\" must be at most 6 printable characters without \"$\"").arg(s.name);
    }
    // The group and channel must exist even on a user frequency, because they are kept as the last
    // selected preset.
    if (presetUnits(s.group, s.channel) == 0) {
        return QStringLiteral("group %1 channel %2 does not exist").arg(s.group).arg(s.channel);
    }
    if (s.userDefinedFrequency && !isInRange(s.frequencyUnits)) {
        return QStringLiteral("frequency %1 MHz lies outside the range %2 to %3 MHz")
            .arg(ReceiverTexts::mhzText(simMHzFromUnits(s.frequencyUnits)))
            .arg(ReceiverTexts::mhzText(simMHzFromUnits(startUnits)))
            .arg(ReceiverTexts::mhzText(simMHzFromUnits(endUnits())));
    }
    if (s.squelch < 0 || s.squelch > maxSquelch) {
        return QStringLiteral("squelch %1 is outside 0..%2").arg(s.squelch).arg(maxSquelch);
    }
    if (s.eq < 0 || s.eq > maxEq) {
        return QStringLiteral("EQ %1 is outside 0..%2").arg(s.eq).arg(maxEq);
    }
    if (s.antenna < 0 || s.antenna > 2) {
        return QStringLiteral("antenna %1 is not 0 (A), 1 (B) or 2 (diversity)").arg(s.antenna);
    }
    // Other families must leave encryption and locked false.
    if (family != SimFamily::qav8 && (s.encryption || s.locked)) {
        return QStringLiteral("only a QAV-8 has encryption and a lock");
    }
    return {};
}

// ---------------------------------------------------------------------------------------------
// The channel

SimReceiverChannel::SimReceiverChannel(SimChannelConfig config, std::shared_ptr<SimRfEnvironment> environment)
    : _config(std::move(config)), _environment(std::move(environment))
{
    // After this, _environment is never null, which respond() and levelReply() rely on when they
    // dereference it.
    if (!_environment) {
        _environment = std::make_shared<SimRfEnvironment>();
    }
    _settings = _config.initial;
    // Unless the frequency is user-defined, the preset's frequency replaces
    // initial.frequencyUnits. If that preset does not exist, the given frequency stays.
    if (!_settings.userDefinedFrequency) {
        const int preset = _config.presetUnits(_settings.group, _settings.channel);
        if (preset > 0) {
            _settings.frequencyUnits = preset;
        }
    }
    // Until a #N arrives, powerCycle() returns to these starting settings.
    _stored = _settings;
}

bool SimReceiverChannel::isSyncing() const
{
    // No timer clears _syncing; the window ends when the environment's clock passes _syncUntilMs.
    return _syncing && _environment->nowMs() < _syncUntilMs;
}

void SimReceiverChannel::powerCycle()
{
    _settings = _stored;
    _remoteControl = false;
    _syncing = false;
}

std::optional<QByteArray> SimReceiverChannel::respond(const QByteArray &line)
{
    // Lines arriving during a sync are dropped, not queued.
    if (isSyncing()) {
        return std::nullopt;
    }
    // The first line after the window clears the flag and is then processed normally.
    _syncing = false;
    // The shortest line holds a kind, two address characters and a letter. Only "00" is
    // interpreted here; other address characters are not compared with the configured address.
    if (line.size() < 4) {
        return std::nullopt;
    }
    const char kind = line[0];
    const bool broadcast = line.mid(1, 2) == "00";
    const char letter = line[3];
    const QByteArray payload = line.mid(4);

    // This is handled before the remote-control and broadcast checks, so it can switch remote
    // control on, even as a broadcast. The reply echoes "1" or "0".
    if (kind == '#' && letter == 'A') {
        if (payload == "1") {
            _remoteControl = true;
        } else if (payload == "0") {
            _remoteControl = false;
        } else {
            return std::nullopt;
        }
        return payload;
    }
    // Once past #A, a broadcast or any command while remote control is off returns nothing.
    if (broadcast || !_remoteControl) {
        return std::nullopt;
    }
    if (kind == '%') {
        return _query(letter);
    }
    if (kind == '#') {
        return _write(letter, payload);
    }
    return std::nullopt;
}

std::optional<QByteArray> SimReceiverChannel::_query(char letter)
{
    switch (letter) {
    case 'A':
        return _modelReply();
    case 'B':
        return _statusReply();
    case 'C':
        return _nameReply();
    case 'D':
        return _groupChannelReply();
    case 'E':
        return hex4(_settings.frequencyUnits);
    case 'F':
        return _squelchReply();
    case 'G':
        if (_config.family != SimFamily::qav8) {
            return std::nullopt;
        }
        return _eqReply();
    case 'H':
        return _maxGroupReply();
    case 'I':
        return hex4(_config.startUnits);
    case 'J':
        return hex4(_config.maxUserChannel);
    case 'N':
        return levelReply();
    case 'O':
        // Transmitter sync: the receiver talks to the transmitter, not to the bus, for a while.
        _syncing = _config.qavSyncMs > 0;
        _syncUntilMs = _environment->nowMs() + _config.qavSyncMs;
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

std::optional<QByteArray> SimReceiverChannel::_write(char letter, const QByteArray &payload)
{
    const bool qav8 = _config.family == SimFamily::qav8;
    switch (letter) {
    case 'B':
        if (payload != "0" && payload != "1") {
            return std::nullopt;
        }
        _settings.mute = payload == "1";
        return _statusReply();
    case 'C': {
        const QString name = QString::fromLatin1(payload);
        // The checks run before trimming. "  AB  " is accepted and stored as "AB", and six blanks
        // are stored as an empty name.
        if (name.isEmpty() || name.size() > 6 || !isShowable(name)) {
            return std::nullopt;
        }
        _settings.name = name.trimmed();
        return _nameReply();
    }
    case 'D':
        return _selectPreset(payload);
    case 'E':
        return _tune(payload);
    case 'F': {
        const auto value = parseDecimal(payload, 2);
        // At most two decimal digits, and never above the maximum squelch, in either direction.
        if (!value || *value > _config.maxSquelch) {
            return std::nullopt;
        }
        // The stored squelch is always on the console scale. With maxSquelch 5, a QAV-7 wire value
        // 1 is stored as 4.
        _settings.squelch = qav8 ? *value : _config.maxSquelch - *value;
        return _squelchReply();
    }
    case 'G': {
        const auto value = parseDecimal(payload, 2);
        if (!qav8 || !value || *value > _config.maxEq) {
            return std::nullopt;
        }
        _settings.eq = *value;
        return _eqReply();
    }
    case 'N':
        if (!payload.isEmpty()) {
            return std::nullopt;
        }
        // Only #N and the constructor update the stored copy; setSettings() changes the live
        // settings alone.
        _stored = _settings;
        return QByteArray("OK");
    case 'Q':
        if (!qav8 || (payload != "0" && payload != "1")) {
            return std::nullopt;
        }
        _settings.encryption = payload == "1";
        return _statusReply();
    case 'R': {
        const auto value = parseDecimal(payload, 1);
        if (!qav8 || !value || *value > 2) {
            return std::nullopt;
        }
        _settings.antenna = *value;
        // The reply echoes the digit as received, e.g. "2".
        return payload;
    }
    default:
        return std::nullopt;
    }
}

std::optional<QByteArray> SimReceiverChannel::_selectPreset(const QByteArray &payload)
{
    std::optional<int> group;
    std::optional<int> channel;
    if (_config.family == SimFamily::qav5) {
        // Decimal group without padding, then the channel as one hex digit ("0" = 16).
        if (payload.size() < 2 || payload.size() > 3) {
            return std::nullopt;
        }
        group = parseDecimal(payload.left(payload.size() - 1), 2);
        channel = parseHex(payload.right(1), 1);
        if (channel && *channel == 0) {
            channel = 16;
        }
    } else {
        // For example "0105" is group 1 channel 5 and "0A0C" is group 10 channel 12.
        if (payload.size() != 4) {
            return std::nullopt;
        }
        group = parseHex(payload.left(2), 2);
        channel = parseHex(payload.mid(2), 2);
    }
    if (!group || !channel) {
        return std::nullopt;
    }
    // presetUnits() also rejects a group or channel of 0 or beyond the plan.
    const int units = _config.presetUnits(*group, *channel);
    if (units == 0) {
        return std::nullopt;
    }
    _settings.group = *group;
    _settings.channel = *channel;
    _settings.frequencyUnits = units;
    // Selecting a preset always leaves user-frequency mode.
    _settings.userDefinedFrequency = false;
    return hex4(units);
}

std::optional<QByteArray> SimReceiverChannel::_tune(const QByteArray &payload)
{
    // Up to five hex digits within the user range. Group and channel stay as the last preset.
    const auto units = parseHex(payload, 5);
    if (!units || !_config.isInRange(*units)) {
        return std::nullopt;
    }
    _settings.frequencyUnits = *units;
    _settings.userDefinedFrequency = true;
    // The reply is a fresh level reading taken on the new frequency.
    return levelReply();
}

QByteArray SimReceiverChannel::_modelReply() const
{
    // With QAV-8 defaults this gives "801" + "1A" + "10" + "C8" + "B4".
    return _config.modelCode + hex2(_config.vtaMin) + hex2(_config.vtbMin) + hex2(_config.vtaMax) +
           hex2(_config.vtbMax);
}

QByteArray SimReceiverChannel::_statusReply() const
{
    // A QAV-8 on a preset, unmuted and unencrypted gives 0x40 | 0x20 = 0x60, so the reply is
    // "112`".
    int bits = 0x40; // keeps the character printable
    if (_settings.userDefinedFrequency) {
        bits |= 0x01;
    }
    if (_settings.mute) {
        bits |= 0x02;
    }
    if (_config.family == SimFamily::qav8) {
        if (_settings.locked) {
            bits |= 0x08;
        }
        if (!_settings.encryption) {
            bits |= 0x20;
        }
    }
    return _config.firmware + char(bits);
}

QByteArray SimReceiverChannel::_nameReply() const
{
    // Longer names are cut to six characters, shorter ones padded with blanks.
    return _settings.name.leftJustified(6, u' ', true).toLatin1();
}

QByteArray SimReceiverChannel::_groupChannelReply() const
{
    if (_config.family == SimFamily::qav5) {
        // Channel 1..15 as "1".."?", 16 as "@".
        return QByteArray(1, hexDigit(_settings.group)) + char(0x30 + std::clamp(_settings.channel, 1, 16));
    }
    return hex2(_settings.group) + hex2(_settings.channel);
}

int SimReceiverChannel::_squelchDeviceValue() const
{
    // Converts the console-scale squelch back to the wire direction, mirroring the conversion in
    // _write.
    return _config.family == SimFamily::qav8 ? _settings.squelch : _config.maxSquelch - _settings.squelch;
}

double SimReceiverChannel::_squelchThresholdDbuv() const
{
    // Console squelch 0 maps to 6 dBµV and the maximum to 40. Squelch 2 of 5 gives 6 + 13.6 = 19.6
    // dBµV.
    return 6.0 + 34.0 * _settings.squelch / std::max(1, _config.maxSquelch);
}

QByteArray SimReceiverChannel::_squelchReply() const
{
    // The threshold is always expressed through antenna A's calibration.
    const int ad = rawFromDbuv(_squelchThresholdDbuv(), _config.vtaMin, _config.vtaMax);
    return hex2(_config.maxSquelch) + hex2(_squelchDeviceValue()) + hex2(ad);
}

QByteArray SimReceiverChannel::_eqReply() const
{
    return hex2(_config.maxEq) + hex2(_settings.eq);
}

QByteArray SimReceiverChannel::_maxGroupReply() const
{
    const int groups = static_cast<int>(_config.presets.size());
    if (_config.family == SimFamily::qav5) {
        // The group count also passes through hexDigit, so more than 15 groups reads as 'F'.
        QByteArray reply(1, hexDigit(groups));
        for (const QList<int> &group : _config.presets) {
            const int n = static_cast<int>(group.size());
            // Sixteen or more channels are reported as digit 0.
            reply += hexDigit(n >= 16 ? 0 : n);
        }
        return reply;
    }
    // value() gives an empty list for a group outside the plan, so its channel count reads as 0.
    const int current = static_cast<int>(_config.presets.value(_settings.group - 1).size());
    return hex2(groups) + hex2(current);
}

QByteArray SimReceiverChannel::levelReply()
{
    SimRfEnvironment &env = *_environment;
    const double f = frequencyMHz();
    const double steady = env.steadyLevelDbuv(f);
    // Each antenna draws its own jitter, and B also carries the configured offset.
    const double levelA = steady + env.jitter(env.fluctuationDb);
    const double levelB = steady + _config.antennaBOffsetDb + env.jitter(env.fluctuationDb);
    const bool qav8 = _config.family == SimFamily::qav8;

    // Diversity, and every non-QAV-8 family, takes the stronger antenna; QAV-8 antenna 0 or 1
    // forces one of them.
    double received = std::max(levelA, levelB);
    if (qav8 && _settings.antenna == 0) {
        received = levelA;
    } else if (qav8 && _settings.antenna == 1) {
        received = levelB;
    }
    // The transmitter on this frequency is heard (audio, battery data) only above the squelch.
    const SimMicrophone *mic = received >= _squelchThresholdDbuv() ? env.microphoneOn(f) : nullptr;
    const double audio = mic ? std::clamp(mic->audio + env.jitter(0.15), 0.0, 1.0) : 0.0;

    if (qav8) {
        const int rf = rawFromDbuv(received, _config.vtaMin, _config.vtaMax);
        int phase = 18;
        if (_settings.antenna == 1) {
            phase = 0;
        } else if (_settings.antenna == 2) {
            // Equal levels give 9, and each dB that A is stronger adds 2. A lead of 1.5 dB gives
            // 12. The clamp to 1..17 keeps diversity readings off the pure A (18) and B (0)
            // values.
            phase = std::clamp(9 + static_cast<int>(std::lround((levelA - levelB) * 2.0)), 1, 17);
        }
        const int af = mic ? static_cast<int>(std::lround(audio * 6.0)) : 0;
        // Bars are ceil(battery × 5); the small epsilon keeps a value that should be exactly 0.6
        // at 3 bars. 0.61 gives 4.
        const int battery = mic ? std::clamp(static_cast<int>(std::ceil(mic->battery * 5.0 - 1e-9)), 0, 5) : 0;
        return hex2(af) + hex2(rf) + hex2(phase) + hex2(battery);
    }
    const int rfA = rawFromDbuv(levelA, _config.vtaMin, _config.vtaMax);
    const int rfB = rawFromDbuv(levelB, _config.vtbMin, _config.vtbMax);
    // Audio raw: below 99 is silence; 99..169 follows the speaking level.
    const int af = mic ? 99 + static_cast<int>(std::lround(audio * 70.0))
                       : 40 + static_cast<int>(std::lround(std::fabs(env.jitter(8.0))));
    // Battery raw: higher is weaker; 10 is a full battery, 40 an empty one, 63 no transmitter.
    const int battery =
        mic ? 10 + static_cast<int>(std::lround((1.0 - std::clamp(mic->battery, 0.0, 1.0)) * 30.0)) : 63;
    return hex2(af) + hex2(rfA) + hex2(rfB) + hex2(battery);
}

} // namespace airdeck
