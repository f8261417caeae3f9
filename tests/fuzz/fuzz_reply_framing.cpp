// The framing of replies on any bytes, in any chunks: the first input byte picks the awaited
// address (0: a broadcast), the second the chunk sizes. A completed reply is one line of the
// awaited address, from "$" up to its carriage return; a complete line of that address in the
// bytes is never missed.

#include "link/vokra_command.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>

using namespace airdeck;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2) {
        return 0;
    }
    const int address = data[0] % 65;
    const std::size_t chunkSeed = data[1];
    const QByteArray bytes(reinterpret_cast<const char *>(data + 2), qsizetype(size - 2));
    const QString addressText = QStringLiteral("%1").arg(address, 2, 10, QLatin1Char('0'));
    VokraCommand command(QStringLiteral("%") + addressText + QStringLiteral("A\r"), 80);

    qsizetype at = 0;
    qsizetype chunk = 0;
    bool complete = false;
    for (int i = 0; at < bytes.size(); ++i) {
        chunk = qsizetype(1 + ((chunkSeed >> (i % 8)) ^ std::size_t(i)) % 7);
        const QByteArray part = bytes.mid(at, chunk);
        at += part.size();
        if (command.handleRecvData(part)) {
            complete = true;
            break;
        }
    }
    const QByteArray seen = bytes.left(at);
    if (command.isBroadcast) {
        if (complete != !seen.isEmpty()) {
            std::abort(); // the first chunk ends a broadcast
        }
        return 0;
    }
    const QByteArray line = QByteArray("$") + addressText.toLatin1();
    if (complete) {
        const QByteArray reply = command.reply.toLatin1();
        if (!reply.startsWith(line) || reply.indexOf('$', 1) >= 0 || reply.contains('\r') ||
            !seen.contains(reply + '\r')) {
            std::abort(); // not one line of the awaited address
        }
        return 0;
    }
    // Not complete: no line of the awaited address may be in what was fed.
    for (qsizetype start = seen.indexOf(line); start >= 0; start = seen.indexOf(line, start + 1)) {
        const qsizetype end = seen.indexOf('\r', start);
        if (end > start && seen.indexOf('$', start + 1) > end) {
            std::abort(); // a complete reply line was missed
        }
        if (end > start && seen.indexOf('$', start + 1) < 0) {
            std::abort();
        }
    }
    return 0;
}
