/*
 * Simulates the receiver side of a serial line. write frames the console's bytes into CR-ended
 * lines, and handleLine picks the responder from the two address digits and builds the framed
 * reply with the configured faults. Replies reach the console side through the output signal. With
 * wire time off they go out on event-loop single-shot timers. With it on, each byte gets a due
 * time on the bus's clock, waits in _timed, and is handed over by deliverDue when the precise
 * timer fires, or when a test with a manual clock calls it. unplug stops all of this until plugIn.
 */
#include "sim/sim_bus.h"

#include <QMetaObject>
#include <QTimer>

#include <chrono>
#include <thread>

namespace airdeck {

namespace {

qint64 steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

constexpr qint64 kMsNs = 1'000'000;
// Precise delivery sleeps through the last stretch before a byte's time; the event loop's timer
// (which may fire up to about a millisecond late) only brings it that close.
constexpr qint64 kPreciseStretchNs = 2 * kMsNs;

} // namespace

// The clock defaults to the steady clock in nanoseconds. One single-shot precise timer is reused
// for the next due byte each time.
SimBus::SimBus(QObject *parent) : QObject(parent), _clock(steadyNs), _wireTimer(new QTimer(this))
{
    _wireTimer->setSingleShot(true);
    _wireTimer->setTimerType(Qt::PreciseTimer);
    connect(_wireTimer, &QTimer::timeout, this, [this] { deliverDue(); });
}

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

void SimBus::setWireTime(SimWireTime wireTime)
{
    _wire = wireTime;
    // A negative turnaround becomes 0. The baud is kept as given; 0 or less turns wire time off.
    _wire.turnaroundUs = std::max(0, _wire.turnaroundUs);
}

void SimBus::setClock(Clock clock, bool manual)
{
    // A null clock falls back to the steady clock. Both free times are reset because times from
    // the old clock mean nothing on the new one. A manual clock also stops the timer, leaving
    // deliverDue to its owner.
    _clock = clock ? std::move(clock) : Clock(steadyNs);
    _manualClock = manual;
    _inFreeNs = 0;
    _outFreeNs = 0;
    if (manual) {
        _wireTimer->stop();
    }
}

void SimBus::setKeepWireLog(bool keep)
{
    _keepWireLog = keep;
    if (!keep) {
        _wireLog.clear();
    }
}

qint64 SimBus::now() const
{
    return _clock();
}

void SimBus::write(const QByteArray &bytes)
{
    if (_unplugged) {
        return;
    }
    if (_wire.isOn()) {
        // Each byte needs its time on the line, after the bytes before it.
        const qint64 at = now();
        // At 115200 baud a byte takes 86806 ns. A request "#01RS\r" written at T on an idle line
        // has its CR through at T + 6 × 86806 = T + 520836 ns. Bytes written while earlier ones
        // are still on the line start after them.
        const qint64 byteNs = _wire.byteNs();
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            _inFreeNs = std::max(at, _inFreeNs) + byteNs;
            if (_keepWireLog) {
                _wireLog << SimWireByte{false, bytes[i], _inFreeNs, at};
            }
            _pending += bytes[i];
            // Each line is answered as soon as its CR is framed. _lineEndNs is set first because
            // the reply's timing counts from it.
            if (bytes[i] == '\r') {
                _lineEndNs = _inFreeNs;
                const QByteArray line = _pending.chopped(1);
                _pending.clear();
                handleLine(line);
            }
        }
        // The same cap as without wire time: a line with no CR is dropped once it passes 4096
        // bytes.
        if (_pending.size() > 4096) {
            _pending.clear();
        }
        return;
    }
    // Without wire time the bytes are appended at once and every complete line is taken out in
    // order. "#01A\r#02B" answers "#01A" and keeps "#02B" for the next write.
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
    // Lines shorter than 4 bytes, or not starting with % or #, are counted, logged and signalled
    // but never answered. The address is the two characters after the sign: "#05RD" gives 5, while
    // "#5XRD" is not a number and gets no answer.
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
    // With strayAddress 9, "$097F7F\r" comes first. The reply's address is zero-padded, so address
    // 5 answers "$05" + data + CR.
    if (_faults.strayAddress > 0) {
        reply += '$' + QByteArray::number(_faults.strayAddress).rightJustified(2, '0') + "7F7F\r";
    }
    QByteArray body = *data;
    if (_faults.malformed && !body.isEmpty()) {
        body.chop(1);
    }
    reply += '$' + QByteArray::number(replyAddress).rightJustified(2, '0') + body + '\r';

    // The count is kept between 1 and the reply's length, and the piece size is rounded up. A
    // 10-byte reply in 3 chunks goes as 4, 4 and 2 bytes; a count of 20 gives ten 1-byte pieces.
    const int chunks = std::max(1, std::min<int>(_faults.chunkCount, static_cast<int>(reply.size())));
    const qsizetype size = (reply.size() + chunks - 1) / chunks;
    // Without wire time, piece k goes out after replyDelay + k × chunkGap ms. With it, the same
    // offset is added to the start time, and sendTimed keeps pieces from overlapping on the line.
    int delay = _faults.replyDelayMs;
    for (qsizetype pos = 0; pos < reply.size(); pos += size) {
        if (_wire.isOn()) {
            // The receiver starts after its turnaround (and the fault's delay); a chunk gap holds
            // the line silent between pieces.
            sendTimed(reply.mid(pos, size), _lineEndNs + qint64(_wire.turnaroundUs) * 1000 + qint64(delay) * kMsNs);
        } else {
            deliver(reply.mid(pos, size), delay);
        }
        delay += _faults.chunkGapMs;
    }
}

// Each byte is due one byte time after the later of startNs and the previous queued reply byte, so
// replies queued back to back follow one another on the line.
void SimBus::sendTimed(const QByteArray &bytes, qint64 startNs)
{
    const qint64 byteNs = _wire.byteNs();
    for (char byte : bytes) {
        _outFreeNs = std::max(startNs, _outFreeNs) + byteNs;
        _timed.push_back(TimedByte{_outFreeNs, byte});
    }
    armWireTimer();
}

void SimBus::armWireTimer()
{
    if (_manualClock || _timed.empty()) {
        return;
    }
    // Rounded up to whole milliseconds and never below 0. A byte due in 3.2 ms waits 4 ms. With
    // precise delivery it waits 1.2 ms rounded up to 2 ms, and deliverDue sleeps the rest.
    qint64 wait = _timed.front().dueNs - now();
    if (_precise) {
        wait -= kPreciseStretchNs;
    }
    // Never inside the writer's call: at least one turn of the event loop.
    _wireTimer->start(int(std::max<qint64>(0, (wait + kMsNs - 1) / kMsNs)));
}

int SimBus::deliverDue()
{
    int count = 0;
    while (!_timed.empty() && !_unplugged) {
        qint64 t = now();
        // Sleeps only when the next byte is at most 2 ms away. Bytes due later go back to the
        // timer through armWireTimer.
        if (_precise && !_manualClock && _timed.front().dueNs > t && _timed.front().dueNs - t <= kPreciseStretchNs) {
            std::this_thread::sleep_for(std::chrono::nanoseconds(_timed.front().dueNs - t));
            t = now();
        }
        if (_timed.front().dueNs > t) {
            break;
        }
        // Every byte whose time has come goes in one chunk, as a port hands over what it holds.
        QByteArray chunk;
        while (!_timed.empty() && _timed.front().dueNs <= t) {
            if (_keepWireLog) {
                _wireLog << SimWireByte{true, _timed.front().byte, _timed.front().dueNs, t};
            }
            chunk += _timed.front().byte;
            _timed.pop_front();
        }
        // Each chunk is one output emission. The loop goes on so that bytes due soon after can be
        // slept for and sent as further chunks.
        count += int(chunk.size());
        Q_EMIT output(chunk);
    }
    // Re-arms for what is left. Nothing happens when the queue is empty or the clock is manual.
    armWireTimer();
    return count;
}

void SimBus::deliver(const QByteArray &bytes, int delayMs)
{
    // Always through the event loop, never inside the writer's call.
    QTimer::singleShot(delayMs, Qt::PreciseTimer, this, [this, bytes] {
        // Checked when the timer fires, so replies scheduled before an unplug are dropped if it
        // comes first.
        if (!_unplugged) {
            Q_EMIT output(bytes);
        }
    });
}

void SimBus::inject(const QByteArray &bytes, int delayMs)
{
    deliver(bytes, delayMs);
}

// Runs only once until plugIn. It drops the partial line and every queued timed byte, so nothing
// of the interrupted exchange is delivered.
void SimBus::unplug()
{
    if (_unplugged) {
        return;
    }
    _unplugged = true;
    _pending.clear();
    _timed.clear();
    _wireTimer->stop();
    Q_EMIT failed(QStringLiteral("Input/output error"));
}

// Only clears the flag. Responders, faults, wire time and the free times stay as they were.
void SimBus::plugIn()
{
    _unplugged = false;
}

} // namespace airdeck
