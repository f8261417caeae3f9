/*
 * Parses a receiver's reply stream for one request: the constructor takes the two-character
 * address from the request line, handleRecvData gathers chunks until a whole line from that
 * address has arrived, and statusText and toHexString format status and bytes for logging.
 */
#include "vokra_connect/vokra_command.h"

#include "utils/xo_log.h"

namespace {
const XoLogger &log()
{
    static const XoLogger logger = XoLog::getLogger(QStringLiteral("airdeck.link"));
    return logger;
}
} // namespace

// Any value outside the listed cases also gives "unknown".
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

VokraCommand::VokraCommand(QString requestLine, int timeout) : request(std::move(requestLine)), timeoutMs(timeout)
{
    // The two characters after the first one, so a request line such as "%05A\r" gives "05".
    _address = request.mid(1, 2);
    isBroadcast = _address == QLatin1String("00");
}

bool VokraCommand::handleRecvData(const QByteArray &bytes)
{
    // One character per byte.
    reply += QString::fromLatin1(bytes);

    if (isBroadcast) {
        if (log().enabled()) {
            log().d(QStringLiteral("[%1:received] handleRecvData Broadcast always OK.").arg(seqId));
        }
        return true;
    }

    const qsizetype s = reply.indexOf(QLatin1Char(kStarting));
    const qsizetype e = reply.lastIndexOf(QLatin1Char(kEnding));
    // No start mark yet, no end mark yet, or the last end mark comes before the first start: the
    // line is incomplete, so reply keeps growing with later chunks.
    if (s < 0 || e < 0 || e <= s) {
        return false;
    }
    // Drops anything before the first start mark, plus the end mark and everything after it.
    reply = reply.mid(s, e - s);

    // If several start marks came before the end mark, keep only the last one, because that is the
    // line the end mark closes.
    const qsizetype lastStart = reply.lastIndexOf(QLatin1Char(kStarting));
    if (lastStart > 0) {
        reply = reply.mid(lastStart);
    }

    // At least 3 characters are needed so mid(1, 2) holds a full address; a line from any other
    // address gives false.
    return reply.size() >= 3 && reply.mid(1, 2) == _address;
}

QString VokraCommand::toHexString(const QByteArray &bytes)
{
    if (bytes.isEmpty()) {
        return QString();
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    // n bytes need n*3-1 characters, e.g. 2 bytes give "ab cd" (5). The separating spaces are
    // filled in up front, and the empty case returned first keeps the size from reaching -1.
    QString out(bytes.size() * 3 - 1, QLatin1Char(' '));
    QChar *p = out.data();
    for (qsizetype i = 0; i < bytes.size(); ++i, p += 3) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        // High nibble first, then low, so 0x3F gives "3f".
        p[0] = QLatin1Char(kDigits[b >> 4]);
        p[1] = QLatin1Char(kDigits[b & 0x0F]);
    }
    return out;
}
