#pragma once

// The messages of the status feed: what one channel looks like to a control surface, as the
// command-line tool's `info --json` and `levels --json` name the same values, and the parsing of
// what a client sends.

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>
#include <variant>

namespace airdeck {

class ChannelState;

// One channel as the feed shows it.
struct FeedRecord {
    QString address;                     // two digits
    std::optional<QString> name;         // not known until a screen (or `serve`) has read it
    QString model;                       // "QAV-7", "QAV-8", "QAV-5", "Unknown"
    double frequencyMHz = 0;             // 0: not known
    std::optional<QString> groupChannel; // "03-01"; none for a user frequency
    int af = 0;
    int battery = 0;
    int rfA = 0;
    double dBuVA = 0;
    std::optional<int> rfB;      // two-antenna receivers (QAV-7, QAV-5)
    std::optional<double> dBuVB; // two-antenna receivers
    bool mute = false;
    bool offline = false;
    bool live = true; // the link to the channel is up (false after the adapter was pulled)

    bool sameLevels(const FeedRecord &other) const;
};

// What the channel state shows now; values it has not read yet come from the channel as the scan
// found it.
FeedRecord feedRecordOf(int address, const ChannelState &state);

// The channel's full object (snapshot): address, name, model, frequencyMHz, groupChannel, rfA,
// dBuVA, rfB, dBuVB, af, battery, mute, offline. Level values are null while offline, and the
// second antenna's where there is none; dBµV rounded to 0.01, MHz to the kHz.
QJsonObject feedChannelObject(const FeedRecord &record);
// The live part (levels updates): address, rfA, dBuVA, rfB, dBuVB, af, battery, mute, offline.
QJsonObject feedLevelsObject(const FeedRecord &record);

// One compact JSON text.
QByteArray feedText(const QJsonObject &message);
// {"type": "error", "error": code, "message": text} (with the request's "id" when it had one).
QByteArray feedError(const QString &code, const QString &message, const QJsonValue &id = QJsonValue());

// A client's message, parsed: an object with a string "type". Nothing, with an error code and
// text, when the text is not that.
struct FeedRequest {
    QString type;
    QJsonObject body;
    QJsonValue id; // the client's "id", echoed in the answer (a string or a number), else undefined
};
struct FeedParseError {
    QString code;
    QString message;
    QJsonValue id;
};
std::variant<FeedRequest, FeedParseError> feedParseRequest(const QByteArray &text);

// A bus address of a request: "1".."64" or "01".."64", or the number 1..64; 0 when it is not one.
int feedAddressOf(const QJsonValue &value);

// Why a name cannot be written to a receiver ("" when it can): 1 to 6 characters of printable
// ASCII, as the receivers store them.
QString feedNameProblem(const QString &name);

} // namespace airdeck
