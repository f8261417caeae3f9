#include "link/vokra_command.h"

#include "platform/log.h"

#include <array>

namespace airdeck {

namespace {
const Logger &log()
{
    static const Logger logger = Log::getLogger(QStringLiteral("airdeck.link"));
    return logger;
}
} // namespace

QString statusText(VokraCmdStatus status)
{
    switch (status) {
    case VokraCmdStatus::unknown:
        return QStringLiteral("unknown");
    case VokraCmdStatus::success:
        return QStringLiteral("success");
    case VokraCmdStatus::timeout:
        return QStringLiteral("timeout");
    }
    return QStringLiteral("unknown");
}

namespace {
// Characters 1-2 of a request. The addresses of the bus ("00" to "99") are shared texts: a level
// poll, the most frequent request, then costs no allocation for them.
QString addressOf(const QString &request)
{
    const QStringView address = QStringView(request).mid(1, 2);
    const auto decimal = [](QChar c) { return c.unicode() >= u'0' && c.unicode() <= u'9'; };
    if (address.size() == 2 && decimal(address[0]) && decimal(address[1])) {
        static const std::array<QString, 100> shared = [] {
            std::array<QString, 100> texts;
            for (int i = 0; i < 100; ++i) {
                texts[size_t(i)] = QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0'));
            }
            return texts;
        }();
        return shared[size_t((address[0].unicode() - '0') * 10 + (address[1].unicode() - '0'))];
    }
    return address.toString();
}
} // namespace

VokraCommand::VokraCommand(QString requestLine, int timeout) : request(std::move(requestLine)), timeoutMs(timeout)
{
    _address = addressOf(request);
    // at(), not [], on the shared text: the non-const operator would copy it.
    isBroadcast = _address.size() == 2 && _address.at(0) == u'0' && _address.at(1) == u'0';
}

bool VokraCommand::handleRecvData(QByteArrayView bytes)
{
    // One character per byte.
    if (isBroadcast) {
        reply += QString::fromLatin1(bytes);
        if (log().enabled()) {
            log().d(QStringLiteral("[%1:received] handleRecvData Broadcast always OK.").arg(seqId));
        }
        return true;
    }

    // Each carriage return ends a line that starts at the last "$" before it (noise before the
    // "$" goes). The newest complete line of the awaited address is the reply. Lines of other
    // addresses are skipped, and a line still arriving after the last carriage return is kept for
    // the next chunk: a stray line must not take away the reply that follows it.
    if (_received.isEmpty()) {
        _received = QString::fromLatin1(bytes); // the usual case: a reply in one chunk, one allocation
    } else {
        _received.append(QLatin1String(bytes.data(), bytes.size()));
    }
    qsizetype lineStart = -1;                 // the last "$" since the last carriage return
    qsizetype matchStart = -1, matchEnd = -1; // the newest complete line of the awaited address
    qsizetype lastStart = -1, lastEnd = -1;   // the newest complete line of any address
    qsizetype lastEnding = -1;
    for (qsizetype i = 0; i < _received.size(); ++i) {
        const QChar c = _received.at(i);
        if (c == QLatin1Char(kStarting)) {
            lineStart = i;
        } else if (c == QLatin1Char(kEnding)) {
            if (lineStart >= 0) {
                lastStart = lineStart;
                lastEnd = i;
                if (i - lineStart >= 3 && QStringView(_received).mid(lineStart + 1, 2) == _address) {
                    matchStart = lineStart;
                    matchEnd = i;
                }
            }
            lineStart = -1;
            lastEnding = i;
        }
    }
    if (matchStart < 0 && _received.size() > kMaxReplyLine) {
        // Never more than one line and the line still arriving are kept. A line that has run past
        // any reply without its carriage return is dropped, and collecting starts afresh.
        const qsizetype tail = _received.size() - (lastEnding + 1);
        QString kept = lastStart >= 0 ? _received.mid(lastStart, lastEnd - lastStart + 1) : QString();
        if (tail > kMaxReplyLine) {
            log().w(QStringLiteral("[%1:received] %2 bytes without a carriage return dropped").arg(seqId).arg(tail));
        } else {
            kept += QStringView(_received).mid(lastEnding + 1);
        }
        if (lastStart >= 0) {
            lastEnd = lastEnd - lastStart;
            lastEnding = lastEnd;
            lastStart = 0;
        } else {
            lastEnding = -1;
        }
        _received = std::move(kept);
    }
    if (matchStart >= 0) {
        if (matchStart == 0 && matchEnd == _received.size() - 1) {
            // The usual case, the reply line alone: its text is taken over without a copy.
            _received.chop(1);
            reply = std::move(_received);
        } else {
            reply = _received.mid(matchStart, matchEnd - matchStart);
        }
        _received.clear();
        return true;
    }
    if (lastStart >= 0) {
        // Older lines and noise go. The reply shows the newest unmatched line (what a time-out
        // logs) and the line still arriving.
        _received = _received.mid(lastStart);
        reply = _received.left(lastEnd - lastStart) + _received.mid(lastEnding - lastStart + 1);
    } else {
        reply = _received;
    }
    return false;
}

QString VokraCommand::toHexString(QByteArrayView bytes)
{
    if (bytes.isEmpty()) {
        return QString();
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    QString out(bytes.size() * 3 - 1, QLatin1Char(' '));
    QChar *p = out.data();
    for (qsizetype i = 0; i < bytes.size(); ++i, p += 3) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        p[0] = QLatin1Char(kDigits[b >> 4]);
        p[1] = QLatin1Char(kDigits[b & 0x0F]);
    }
    return out;
}

} // namespace airdeck
