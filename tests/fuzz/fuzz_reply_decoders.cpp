// The reply decoders on any bytes: the first input byte picks the receiver family, the rest is the
// reply line. A decoder never reads outside the reply (the sanitizer build checks), and what it
// yields is what the positions hold: a number it decoded is the hexadecimal digits at its field,
// and a reply too short for its fields is never read. The channel's own handling of each reply
// runs too.

#include "protocol/vokra_channel.h"
#include "protocol/vokra_channel_replies.h"

#include <QByteArray>
#include <QString>

#include <cctype>
#include <cstdint>
#include <cstdlib>

using namespace airdeck;

namespace {

// The reference reading of a field: hex digits only, every one present.
std::optional<int> reference(const QByteArray &reply, int start, int end)
{
    if (end > reply.size()) {
        return std::nullopt;
    }
    const QByteArray field = reply.mid(start, end - start);
    for (char c : field) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return std::nullopt;
        }
    }
    bool ok = false;
    const int value = field.toInt(&ok, 16);
    return ok ? std::optional<int>(value) : std::nullopt;
}

void check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

void sameAsReference(const std::optional<int> &got, const QByteArray &reply, int start, int end)
{
    check(got == reference(reply, start, end));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1) {
        return 0;
    }
    const auto model = static_cast<VokraModel>(data[0] % 4);
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const QString reply = QString::fromLatin1(bytes);
    using namespace replies;

    sameAsReference(decodeUnits(reply), bytes, 3, 7);
    sameAsReference(decodeCurrentGroupChannels(reply), bytes, 5, 7);
    if (const auto m = decodeModel(reply)) {
        check(bytes.size() >= 14 && m->vtbMax == reference(bytes, 12, 14));
    }
    if (const auto s = decodeStatus(reply)) {
        check(bytes.size() >= 7 && s->bits == static_cast<unsigned char>(bytes[6]));
    }
    if (const auto n = decodeName(reply)) {
        check(bytes.size() >= 9 && n->size() <= 6);
    }
    if (const auto gc = decodeGroupChannel(reply, model)) {
        check(bytes.size() >= 5);
        check(gc->shortForm ? model == VokraModel::qav5 && bytes.size() < 7
                            : gc->group == reference(bytes, 3, 5) && gc->channel == reference(bytes, 5, 7));
    }
    if (const auto s = decodeSquelch(reply)) {
        check(s->ad == reference(bytes, 7, 9));
    }
    if (const auto e = decodeEq(reply)) {
        check(e->eq == reference(bytes, 5, 7));
    }
    if (const auto m = decodeMaxGroup(reply, model)) {
        check(model == VokraModel::qav5 ? m->channelsPerGroup.size() == m->maxGroup
                                        : m->maxGroup == reference(bytes, 3, 5));
    }
    if (const auto l = decodeLevels(reply, model)) {
        check(l->afRaw == reference(bytes, 3, 5));
        check(model == VokraModel::unknown ? l->batteryRaw == reference(bytes, 7, 9)
                                           : l->batteryRaw == reference(bytes, 9, 11));
    }

    // The channel's handling: decode, check and store, whatever the reply.
    auto channel = std::make_shared<VokraChannel>(QStringLiteral("01"), std::weak_ptr<VokraConnect>());
    channel->model = model;
    channel->_parseModelReply(reply);
    channel->model = model;
    channel->_parseFirmwareReply(reply);
    channel->_parseNameReply(reply);
    channel->_parseGroupAndChannelReply(reply);
    channel->_parseFrequencyReply(reply);
    channel->_parseSquelchReply(reply);
    channel->_parseEqReply(reply);
    channel->_parseStartFrequencyReply(reply);
    channel->_parseMaxUserChannelReply(reply);
    channel->_parseMaxGroupReply(reply);
    channel->_parseAdcValue(reply);
    check(channel->maxGroup <= 30 && channel->group <= 30 && channel->channel <= 60);
    return 0;
}
