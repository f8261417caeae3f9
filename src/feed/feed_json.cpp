/*
 * Turns channel state into the status feed's JSON objects and reads what clients send.
 * feedRecordOf gathers one channel's values from its ChannelState, falling back to the
 * VokraChannel the scan found for tuning and model. feedChannelObject and feedLevelsObject then
 * write that record, both through putLevels, and feedText makes the compact bytes.
 * feedParseRequest, feedAddressOf and feedNameProblem check a client's message and its fields
 * before anything acts on them.
 */
#include "feed/feed_json.h"

#include "protocol/receiver_texts.h"
#include "protocol/vokra_channel.h"
#include "state/channel_state.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>

namespace airdeck {

namespace {

// Non-finite values become JSON null; others are scaled, rounded (halves away from zero) and
// scaled back, e.g. 7.876 at scale 100 gives 787.6, then 788, then 7.88.
QJsonValue rounded(double value, double scale)
{
    return std::isfinite(value) ? QJsonValue(std::round(value * scale) / scale) : QJsonValue();
}

// Only these two models get rfB and dBuVB filled; every other model leaves both optionals empty,
// so they are written as null.
bool twoAntennas(VokraModel model)
{
    return model == VokraModel::qav7 || model == VokraModel::qav5;
}

// NaN never equals itself, so two records that both hold NaN would otherwise always count as
// changed.
bool sameDouble(double a, double b)
{
    return a == b || (std::isnan(a) && std::isnan(b));
}

// While offline every level becomes null, but mute and offline are always written, so a client
// still sees the state.
void putLevels(QJsonObject &o, const FeedRecord &r)
{
    const bool values = !r.offline;
    auto number = [values](const QJsonValue &v) { return values ? v : QJsonValue(); };
    o[QStringLiteral("rfA")] = number(r.rfA);
    o[QStringLiteral("dBuVA")] = number(rounded(r.dBuVA, 100));
    o[QStringLiteral("rfB")] = number(r.rfB ? QJsonValue(*r.rfB) : QJsonValue());
    o[QStringLiteral("dBuVB")] = number(r.dBuVB ? rounded(*r.dBuVB, 100) : QJsonValue());
    o[QStringLiteral("af")] = number(r.af);
    o[QStringLiteral("battery")] = number(r.battery);
    o[QStringLiteral("mute")] = r.mute;
    o[QStringLiteral("offline")] = r.offline;
}

} // namespace

// Only the values putLevels writes are compared; address, name, model, frequency, groupChannel and
// live are not, so a change there alone reports the same levels.
bool FeedRecord::sameLevels(const FeedRecord &o) const
{
    auto sameOptional = [](const std::optional<double> &a, const std::optional<double> &b) {
        return a.has_value() == b.has_value() && (!a || sameDouble(*a, *b));
    };
    return af == o.af && battery == o.battery && rfA == o.rfA && sameDouble(dBuVA, o.dBuVA) && rfB == o.rfB &&
           sameOptional(dBuVB, o.dBuVB) && mute == o.mute && offline == o.offline;
}

FeedRecord feedRecordOf(int address, const ChannelState &s)
{
    FeedRecord r;
    r.address = ReceiverTexts::addressText(address);
    // The channel may be gone; every use below copes with a null pointer.
    const std::shared_ptr<VokraChannel> channel = s.weakVokraChannel.lock();
    VokraModel model = s.model;
    // The state's model wins; the channel's is used only while the state's is unknown.
    if (model == VokraModel::unknown && channel) {
        model = channel->model;
    }
    r.model = modelLabel(model);
    // An empty name counts only when the state says it is known; otherwise the optional stays
    // empty and the feed shows null.
    if (s.isNameKnown() || !s.name.isEmpty()) {
        r.name = s.name;
    }
    // The state's tuning once it has one (initForScanList or an init routine copied it),
    // else the channel's as the scan read it.
    const bool stateTuned = s.frequency > 0 || !channel;
    // stateTuned is one switch for all four values, so frequency, user flag, group and channel
    // always come from the same source and are never mixed.
    const double frequency = stateTuned ? s.frequency : channel->frequency;
    const bool user = stateTuned ? s.isUserDefinedFrequency : channel->isUserDefinedFrequency;
    const int group = stateTuned ? s.group : channel->group;
    const int ch = stateTuned ? s.channel : channel->channel;
    r.frequencyMHz = frequency;
    // A user frequency, or a zero group or channel, leaves groupChannel empty; group 3 channel 1
    // gives the header's "03-01".
    if (!user && group > 0 && ch > 0) {
        r.groupChannel = QStringLiteral("%1-%2").arg(ReceiverTexts::addressText(group), ReceiverTexts::addressText(ch));
    }
    r.af = s.afLevel;
    r.battery = s.batteryLevel;
    r.rfA = s.rfLevelA;
    r.dBuVA = s.dBuVA;
    if (twoAntennas(model)) {
        r.rfB = s.rfLevelB;
        r.dBuVB = s.dBuVB;
    }
    r.mute = s.isMute;
    r.offline = s.isOffline;
    r.live = s.isLinkLive();
    return r;
}

QJsonObject feedChannelObject(const FeedRecord &r)
{
    QJsonObject o;
    o[QStringLiteral("address")] = r.address;
    o[QStringLiteral("name")] = r.name ? QJsonValue(*r.name) : QJsonValue();
    o[QStringLiteral("model")] = r.model;
    // A frequency of 0 or less is null; otherwise it is rounded to the kHz, e.g. 470.1254 gives
    // 470125.4, then 470125, then 470.125.
    o[QStringLiteral("frequencyMHz")] = r.frequencyMHz > 0 ? rounded(r.frequencyMHz, 1000) : QJsonValue();
    o[QStringLiteral("groupChannel")] = r.groupChannel ? QJsonValue(*r.groupChannel) : QJsonValue();
    putLevels(o, r);
    return o;
}

QJsonObject feedLevelsObject(const FeedRecord &r)
{
    QJsonObject o;
    o[QStringLiteral("address")] = r.address;
    putLevels(o, r);
    return o;
}

QByteArray feedText(const QJsonObject &message)
{
    return QJsonDocument(message).toJson(QJsonDocument::Compact);
}

QByteArray feedError(const QString &code, const QString &message, const QJsonValue &id)
{
    QJsonObject o{{QStringLiteral("type"), QStringLiteral("error")},
                  {QStringLiteral("error"), code},
                  {QStringLiteral("message"), message}};
    // Only an undefined id is left out; any other value, null included, is written as "id".
    if (!id.isUndefined()) {
        o[QStringLiteral("id")] = id;
    }
    return feedText(o);
}

std::variant<FeedRequest, FeedParseError> feedParseRequest(const QByteArray &text)
{
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &parseError);
    // No id is known yet here, so the error carries none.
    if (parseError.error != QJsonParseError::NoError) {
        return FeedParseError{
            QStringLiteral("malformed"),
            QStringLiteral("not JSON: %1 at offset %2").arg(parseError.errorString()).arg(parseError.offset),
            {}};
    }
    if (!doc.isObject()) {
        return FeedParseError{QStringLiteral("malformed"), QStringLiteral("a message is a JSON object"), {}};
    }
    FeedRequest request;
    request.body = doc.object();
    const QJsonValue id = request.body.value(QStringLiteral("id"));
    // Only a string or number id is kept, and a string is cut to 64 characters so the echo stays
    // short.
    if (id.isString() || id.isDouble()) {
        request.id = id.isString() ? QJsonValue(id.toString().left(64)) : id;
    }
    const QJsonValue type = request.body.value(QStringLiteral("type"));
    if (!type.isString()) {
        // The id is already read, so even this error can be matched by the client.
        return FeedParseError{QStringLiteral("malformed"), QStringLiteral("a message needs a string \"type\""),
                              request.id};
    }
    request.type = type.toString();
    return request;
}

int feedAddressOf(const QJsonValue &value)
{
    int n = 0;
    if (value.isString()) {
        const QString text = value.toString();
        // Strings must be one or two ASCII digits, so "+5", " 5" and "5.0" give 0; "07" gives 7
        // and "00" falls to the range check below.
        if (text.size() < 1 || text.size() > 2) {
            return 0;
        }
        for (const QChar c : text) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
                return 0;
            }
        }
        n = text.toInt();
    } else if (value.isDouble()) {
        const double d = value.toDouble();
        // A number must be whole and in 1..64, so 3.5 or 65 gives 0; any other JSON type leaves n
        // at 0.
        if (d != std::floor(d) || d < 1 || d > 64) {
            return 0;
        }
        n = int(d);
    }
    return n >= 1 && n <= 64 ? n : 0;
}

QString feedNameProblem(const QString &name)
{
    // Length counts UTF-16 units; each must lie in 0x20..0x7E, so a tab or "é" is refused. An
    // empty result means the name may be written.
    if (name.isEmpty() || name.size() > 6) {
        return QStringLiteral("a name has 1 to 6 characters");
    }
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7E) {
            return QStringLiteral("a name has printable ASCII characters only");
        }
    }
    return {};
}

} // namespace airdeck
