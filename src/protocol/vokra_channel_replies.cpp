/*
 * Decodes receiver reply lines into plain value structs for the channel driver, reading each field
 * by character position. Every multi-character field goes through hexField, which refuses short
 * replies, non-hex characters and values above INT_MAX, so a decoder yields nullopt as soon as one
 * field it needs fails. Decoders that depend on the receiver family take the model, because the
 * QAV-5 short forms and the level layouts differ by family.
 */
#include "protocol/vokra_channel_replies.h"

#include <QList>

#include <climits>

namespace airdeck {

namespace replies {

namespace {

// One hex digit in either case, or -1 so that callers can refuse the whole field.
int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') {
        return u - u'0';
    }
    if (u >= u'a' && u <= u'f') {
        return u - u'a' + 10;
    }
    if (u >= u'A' && u <= u'F') {
        return u - u'A' + 10;
    }
    return -1;
}

bool isDecimalDigit(QChar c)
{
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

} // namespace

// Accumulates most significant digit first: "A3" at 3..5 gives 10 * 16 + 3 = 163.
std::optional<int> hexField(QStringView reply, int start, int end)
{
    if (start < 0 || end <= start || end > reply.size()) {
        return std::nullopt;
    }
    // The 64-bit accumulator holds at most INT_MAX before each step, so value * 16 + 15 cannot
    // wrap before the check below.
    qint64 value = 0;
    for (int i = start; i < end; ++i) {
        const int digit = hexValue(reply.at(i));
        if (digit < 0) {
            return std::nullopt;
        }
        value = value * 16 + digit;
        if (value > INT_MAX) {
            return std::nullopt;
        }
    }
    return static_cast<int>(value);
}

std::optional<Model> decodeModel(QStringView reply)
{
    // These four reads succeed only if the reply has at least 14 characters, which also makes
    // reply.at(3) below valid.
    const auto vtaMin = hexField(reply, 6, 8);
    const auto vtbMin = hexField(reply, 8, 10);
    const auto vtaMax = hexField(reply, 10, 12);
    const auto vtbMax = hexField(reply, 12, 14);
    if (!vtaMin || !vtbMin || !vtaMax || !vtbMax) {
        return std::nullopt;
    }
    Model m;
    m.code = reply.mid(3, 3).toString();
    // A known-length code with an unknown first character still decodes and leaves model empty,
    // unlike a short or non-hex reply.
    switch (reply.at(3).unicode()) {
    case u'8':
        m.model = VokraModel::qav8;
        break;
    case u'7':
        m.model = VokraModel::qav7;
        break;
    case u'5':
        m.model = VokraModel::qav5;
        break;
    default:
        break;
    }
    m.vtaMin = *vtaMin;
    m.vtbMin = *vtbMin;
    m.vtaMax = *vtaMax;
    m.vtbMax = *vtbMax;
    return m;
}

std::optional<Status> decodeStatus(QStringView reply)
{
    if (reply.size() < 7 || !isDecimalDigit(reply.at(3)) || !isDecimalDigit(reply.at(4)) ||
        !isDecimalDigit(reply.at(5))) {
        return std::nullopt;
    }
    Status s;
    // The digits "105" become "1.05".
    s.firmwareVer = reply.mid(3, 1).toString() + QLatin1Char('.') + reply.mid(4, 2).toString();
    // The status character's code as 8 bits (replies carry one byte per character).
    s.bits = reply.at(6).unicode() & 0xFFu;
    s.isMute = (s.bits & 0x02u) != 0;
    s.isUserDefinedFrequency = (s.bits & 0x01u) != 0;
    // Inverted sense: for example, a status character of 0x22 sets mute and reads as encryption
    // off.
    s.isEncryption = (s.bits & 0x20u) == 0;
    s.isLocked = (s.bits & 0x08u) != 0;
    return s;
}

std::optional<QString> decodeName(QStringView reply)
{
    if (reply.size() < 9) {
        return std::nullopt;
    }
    return reply.mid(3, 6).trimmed().toString();
}

std::optional<GroupChannel> decodeGroupChannel(QStringView reply, VokraModel model)
{
    GroupChannel gc;
    // The long form is taken whenever seven characters are present, whatever the model.
    if (reply.size() >= 7) {
        gc.group = hexField(reply, 3, 5);
        gc.channel = hexField(reply, 5, 7);
        if (!gc.group || !gc.channel) {
            return std::nullopt;
        }
        return gc;
    }
    // The short form of the QAV-5: one group digit and one channel character.
    if (model != VokraModel::qav5 || reply.size() < 5) {
        return std::nullopt;
    }
    const std::optional<int> g = hexField(reply, 3, 4);
    if (!g) {
        return std::nullopt;
    }
    gc.shortForm = true;
    // Group digits 12 to 15 leave group empty while shortForm is still set, so the caller sees a
    // reply with no group rather than a refused reply.
    if (*g == 0) {
        gc.group = 1;
    } else if (*g <= 11) {
        gc.group = *g;
    }
    const char16_t c = reply.at(4).unicode();
    if (c == u'@') {
        gc.channel = 16;
    } else if (c >= 0x31 && c <= 0x3F) {
        gc.channel = c - 0x30;
    }
    return gc;
}

std::optional<int> decodeUnits(QStringView reply)
{
    return hexField(reply, 3, 7);
}

std::optional<Squelch> decodeSquelch(QStringView reply)
{
    const auto top = hexField(reply, 3, 5);
    const auto raw = hexField(reply, 5, 7);
    const auto ad = hexField(reply, 7, 9);
    if (!top || !raw || !ad) {
        return std::nullopt;
    }
    return Squelch{*top, *raw, *ad};
}

std::optional<Eq> decodeEq(QStringView reply)
{
    const auto top = hexField(reply, 3, 5);
    const auto eq = hexField(reply, 5, 7);
    if (!top || !eq) {
        return std::nullopt;
    }
    return Eq{*top, *eq};
}

std::optional<MaxGroup> decodeMaxGroup(QStringView reply, VokraModel model)
{
    MaxGroup m;
    if (model != VokraModel::qav5) {
        const auto groups = hexField(reply, 3, 5);
        if (!groups) {
            return std::nullopt;
        }
        m.maxGroup = *groups;
        return m;
    }
    const auto groups = hexField(reply, 3, 4);
    if (!groups) {
        return std::nullopt;
    }
    m.maxGroup = *groups;
    // One hex digit per group follows the count: "3" then "8A0" gives 3 groups with 8, 10 and 16
    // channels.
    for (int i = 0; i < m.maxGroup; ++i) {
        const auto n = hexField(reply, 4 + i, 5 + i);
        if (!n) {
            return std::nullopt;
        }
        m.channelsPerGroup << (*n == 0 ? 16 : *n);
    }
    return m;
}

std::optional<int> decodeCurrentGroupChannels(QStringView reply)
{
    return hexField(reply, 5, 7);
}

std::optional<Levels> decodeLevels(QStringView reply, VokraModel model)
{
    Levels l;
    const auto af = hexField(reply, 3, 5);
    if (!af) {
        return std::nullopt;
    }
    l.afRaw = *af;
    // With the model unknown, characters 5-6 are skipped unchecked and the battery is read from
    // 7-8.
    if (model == VokraModel::unknown) {
        const auto battery = hexField(reply, 7, 9);
        if (!battery) {
            return std::nullopt;
        }
        l.batteryRaw = *battery;
        return l;
    }
    const auto first = hexField(reply, 5, 7);
    const auto second = hexField(reply, 7, 9);
    const auto battery = hexField(reply, 9, 11);
    if (!first || !second || !battery) {
        return std::nullopt;
    }
    l.rfA = *first;
    // The QAV-8 reports one RF value, which is copied to rfB so that callers can treat both
    // antennas alike.
    if (model == VokraModel::qav8) {
        l.phase = *second;
        l.rfB = *first;
    } else {
        l.rfB = *second;
    }
    l.batteryRaw = *battery;
    return l;
}

} // namespace replies

} // namespace airdeck
