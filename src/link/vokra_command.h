#pragma once

#include "link/reply_completer.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <memory>

namespace airdeck {

// Frame constants of the receivers' line protocol.
inline constexpr char kStarting = '$';  // first character of every reply
inline constexpr char kEnding = '\x0D'; // last character of every request and reply
// The longest reply line taken: a receiver's longest reply is a few dozen characters, so bytes
// that run on this long without a carriage return are noise (a wrong baud rate, a device that
// streams) and are dropped rather than collected without end.
inline constexpr qsizetype kMaxReplyLine = 4096;

enum class VokraCmdStatus { unknown, success, timeout };

QString statusText(VokraCmdStatus status);

// One transaction: a request line and its reply. Created by VokraConnect::send and handed to the
// caller, who owns it from then on.
class VokraCommand {
public:
    VokraCommand(QString request, int timeoutMs);

    VokraCmdStatus status = VokraCmdStatus::unknown;
    QString reply; // after a match: the reply line from "$" up to, not including, the CR
    qint64 seqId = 0;
    bool isBroadcast = false;
    QString request;
    int timeoutMs = -1; // 0 or less: do not wait for a reply
    QString _address;   // characters 1-2 of the request
    // Diagnostics (steady clock, ns): when the transaction was asked for, and when its request
    // went out on the port (0: never).
    qint64 askedAtNs = 0;
    qint64 writtenAtNs = 0;
    std::shared_ptr<ReplyCompleter> _completer;

    // Appends a received chunk; true when the awaited reply is complete.
    bool handleRecvData(QByteArrayView bytes);
    // What is still looked at for the reply: from the newest complete line on (its carriage
    // return kept, so that it never runs into the next one) and the line still arriving.
    QString _received;

    // Two lower-case hex digits per byte, joined by one blank ("24 30 31 41 0d").
    static QString toHexString(QByteArrayView bytes);
};

} // namespace airdeck
