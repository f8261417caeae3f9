#include "sim/sim_bus.h"

#include <QMetaObject>
#include <QTimer>

namespace airdeck {

SimBus::SimBus(QObject *parent) : QObject(parent) {}

SimBus::~SimBus() = default;

void SimBus::setResponder(int address, std::shared_ptr<SimResponder> responder)
{
    _responders[address] = std::move(responder);
}

void SimBus::removeResponder(int address)
{
    _responders.erase(address);
}

std::shared_ptr<SimResponder> SimBus::responder(int address) const
{
    auto it = _responders.find(address);
    return it == _responders.end() ? nullptr : it->second;
}

QList<int> SimBus::addresses() const
{
    QList<int> list;
    for (const auto &[address, r] : _responders) {
        list << address;
    }
    return list;
}

void SimBus::setKeepRequestLog(bool keep)
{
    _keepLog = keep;
    if (!keep) {
        _requestLog.clear();
    }
}

void SimBus::write(const QByteArray &bytes)
{
    if (_unplugged) {
        return;
    }
    _pending += bytes;
    qsizetype end;
    while ((end = _pending.indexOf('\r')) >= 0) {
        const QByteArray line = _pending.left(end);
        _pending.remove(0, end + 1);
        handleLine(line);
    }
    // A line that never ends must not grow without bound.
    if (_pending.size() > 4096) {
        _pending.clear();
    }
}

void SimBus::handleLine(const QByteArray &line)
{
    ++_requestCount;
    if (_keepLog) {
        _requestLog << line;
    }
    Q_EMIT requestReceived(line);
    if (line.size() < 4 || (line[0] != '%' && line[0] != '#')) {
        return;
    }
    bool ok = false;
    const int address = line.mid(1, 2).toInt(&ok);
    if (!ok || _faults.silent) {
        return;
    }

    int replyAddress = 0;
    std::optional<QByteArray> data;
    if (address == 0) {
        // Broadcast: every channel acts on it; the lowest address's answer is the one on the line.
        for (const auto &[a, r] : _responders) {
            std::optional<QByteArray> d = r->respond(line);
            if (d && !data && !_faults.silentAddresses.contains(a)) {
                data = d;
                replyAddress = a;
            }
        }
    } else {
        auto it = _responders.find(address);
        if (it == _responders.end() || _faults.silentAddresses.contains(address)) {
            return;
        }
        data = it->second->respond(line);
        replyAddress = address;
    }
    if (!data) {
        return;
    }

    QByteArray reply;
    reply += _faults.noiseBefore;
    if (_faults.strayAddress > 0) {
        reply += '$' + QByteArray::number(_faults.strayAddress).rightJustified(2, '0') + "7F7F\r";
    }
    QByteArray body = *data;
    if (_faults.malformed && !body.isEmpty()) {
        body.chop(1);
    }
    reply += '$' + QByteArray::number(replyAddress).rightJustified(2, '0') + body + '\r';

    const int chunks = std::max(1, std::min<int>(_faults.chunkCount, static_cast<int>(reply.size())));
    const qsizetype size = (reply.size() + chunks - 1) / chunks;
    int delay = _faults.replyDelayMs;
    for (qsizetype pos = 0; pos < reply.size(); pos += size) {
        deliver(reply.mid(pos, size), delay);
        delay += _faults.chunkGapMs;
    }
}

void SimBus::deliver(const QByteArray &bytes, int delayMs)
{
    // Always through the event loop, never inside the writer's call.
    QTimer::singleShot(delayMs, Qt::PreciseTimer, this, [this, bytes] {
        if (!_unplugged) {
            Q_EMIT output(bytes);
        }
    });
}

void SimBus::inject(const QByteArray &bytes, int delayMs)
{
    deliver(bytes, delayMs);
}

void SimBus::unplug()
{
    if (_unplugged) {
        return;
    }
    _unplugged = true;
    _pending.clear();
    Q_EMIT failed(QStringLiteral("Input/output error"));
}

void SimBus::plugIn()
{
    _unplugged = false;
}

} // namespace airdeck
