#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

namespace airdeck {

// Receiver families, in this declaration order (the position is used for labels and by the
// level decoding).
enum class VokraModel { unknown, qav7, qav8, qav5 };

// The decoders of a channel's replies: plain functions of one reply line ("$" at 0, the address at
// 1-2, the data from 3, without the carriage return). Each reads its fields by position and checks
// every character it reads: it yields nothing when the reply is too short for them or a digit is
// not one of the field's base. Such a reply counts as no reply for the query that asked for it.
// The values are the receiver's; the rules that accept or refuse them are the channel's.
namespace replies {

// The characters start..end-1 as a hexadecimal number (either case); nothing when the reply does
// not reach end, start is negative, the field is empty or a character is not a hex digit.
std::optional<int> hexField(QStringView reply, int start, int end);

// Model (A): the model code at 3-5 (its first character names the family; nullopt model = a code
// of no known family) and the calibration points at 6-13.
struct Model {
    std::optional<VokraModel> model;
    QString code;
    int vtaMin = 0, vtbMin = 0, vtaMax = 0, vtbMax = 0;
};
std::optional<Model> decodeModel(QStringView reply);

// Firmware and status (B): the version's three decimal digits at 3-5 ("1.05"), the status bit
// field at 6 (the character's code as 8 bits).
struct Status {
    QString firmwareVer;
    unsigned bits = 0;
    bool isMute = false;
    bool isUserDefinedFrequency = false;
    bool isEncryption = false; // only meaningful on a QAV-8: bit 5 reads 1 while encryption is off
    bool isLocked = false;     // only meaningful on a QAV-8
};
std::optional<Status> decodeStatus(QStringView reply);

// Name (C): the six characters at 3-8, blanks around them removed.
std::optional<QString> decodeName(QStringView reply);

// Group and channel (D). The long form: two hex digits each at 3-4 and 5-6. The short form of the
// QAV-5 (five or six characters): a hex group digit at 3 (0 meaning group 1, above 11 no group)
// and a channel character at 4 ("1".."?" for 1..15, "@" for 16, anything else no channel).
struct GroupChannel {
    std::optional<int> group;
    std::optional<int> channel;
    bool shortForm = false;
};
std::optional<GroupChannel> decodeGroupChannel(QStringView reply, VokraModel model);

// A frequency or a count in 25 kHz units, four hex digits at 3-6 (E, I, J, and the reply of a
// group/channel write).
std::optional<int> decodeUnits(QStringView reply);

// Squelch (F): the top of the scale at 3-4, the device's value at 5-6, the threshold AD at 7-8.
struct Squelch {
    int maxSquelch = 0;
    int raw = 0;
    int ad = 0;
};
std::optional<Squelch> decodeSquelch(QStringView reply);

// EQ (G): the top of the scale at 3-4, the current EQ at 5-6.
struct Eq {
    int maxEq = 0;
    int eq = 0;
};
std::optional<Eq> decodeEq(QStringView reply);

// The number of groups (H): one hex digit at 3 on a QAV-5 followed by one digit per group (0
// meaning 16 channels), two at 3-4 on the other families.
struct MaxGroup {
    int maxGroup = 0;
    QList<int> channelsPerGroup; // QAV-5 only, one per group
};
std::optional<MaxGroup> decodeMaxGroup(QStringView reply, VokraModel model);
// The channel count of the group the receiver is set to (H of the other families): hex 5-6.
std::optional<int> decodeCurrentGroupChannels(QStringView reply);

// Levels (N, and the reply of a frequency write), two hex digits per field:
//   QAV-7, QAV-5: AF 3-4, RF A 5-6, RF B 7-8, battery 9-10
//   QAV-8:        AF 3-4, RF 5-6, phase 7-8, battery 9-10 (rfB = rfA)
//   unknown:      AF 3-4, battery 7-8
struct Levels {
    int afRaw = 0;
    int rfA = 0;
    int rfB = 0;
    int phase = 0;
    int batteryRaw = 0;
};
std::optional<Levels> decodeLevels(QStringView reply, VokraModel model);

} // namespace replies

} // namespace airdeck
