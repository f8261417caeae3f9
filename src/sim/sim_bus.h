#pragma once

#include <QByteArray>
#include <QObject>
#include <QSet>
#include <QString>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QTimer;

namespace airdeck {

// The simulated receiver bus: the far side of a serial line with receiver channels on it.
// Requests are framed by carriage return; each line goes to the responder at its address
// ("00" = all). Replies are framed as "$" + address + data + CR and delivered through the event
// loop, with the faults a real bus shows injectable: reply delay, replies split into chunks,
// noise before replies, stray lines from other addresses, malformed replies, silence, unplug.

// One channel on the bus. Families of receivers implement it.
class SimResponder {
public:
    virtual ~SimResponder() = default;
    // A request line (without its CR) addressed to this responder or broadcast to all.
    // Returns the reply data that follows "$" + address (without CR), or nothing to stay silent.
    virtual std::optional<QByteArray> respond(const QByteArray &line) = 0;
};

// A responder made of a function, for tests.
class SimFunctionResponder : public SimResponder {
public:
    using Fn = std::function<std::optional<QByteArray>(const QByteArray &line)>;
    explicit SimFunctionResponder(Fn fn) : _fn(std::move(fn)) {}
    std::optional<QByteArray> respond(const QByteArray &line) override { return _fn(line); }

private:
    Fn _fn;
};

struct SimFaults {
    int replyDelayMs = 0;      // time before a reply starts
    int chunkCount = 1;        // a reply is delivered in this many chunks
    int chunkGapMs = 0;        // time between those chunks
    QByteArray noiseBefore;    // bytes sent before every reply
    int strayAddress = 0;      // > 0: a complete line from this address precedes every reply
    bool malformed = false;    // replies lose their last data character and end early
    bool silent = false;       // nobody answers
    QSet<int> silentAddresses; // these addresses do not answer
};

// The line's own time: at `baud` (8N1, ten bits a byte) every byte takes 10 / baud seconds in
// each direction, and a receiver starts its reply `turnaroundUs` after the last byte of the
// request has reached it. baud 0: no wire time (replies come at once, as the suites want).
struct SimWireTime {
    int baud = 0;
    int turnaroundUs = 1000;
    bool isOn() const { return baud > 0; }
    qint64 byteNs() const { return baud > 0 ? (10LL * 1'000'000'000LL + baud / 2) / baud : 0; }
};

// One byte on the simulated wire, as the bus timed it (nanoseconds of the bus's clock):
// `dueNs` when its last bit is on the far side, `atNs` when the bus handled it (a request byte:
// when it was written; a reply byte: when it was handed to the console side).
struct SimWireByte {
    bool toConsole = false;
    char byte = 0;
    qint64 dueNs = 0;
    qint64 atNs = 0;
};

class SimBus : public QObject {
    Q_OBJECT
public:
    explicit SimBus(QObject *parent = nullptr);
    ~SimBus() override;

    // Places a responder at an address 1..64 (replacing one there).
    void setResponder(int address, std::shared_ptr<SimResponder> responder);
    void removeResponder(int address);
    std::shared_ptr<SimResponder> responder(int address) const;
    QList<int> addresses() const;

    SimFaults &faults() { return _faults; }

    // Wire time (off by default). With it on, every reply byte reaches the console side at its
    // time on the line, after the request's own bytes and the receiver's turnaround.
    void setWireTime(SimWireTime wireTime);
    SimWireTime wireTime() const { return _wire; }
    // The clock of the wire time, in nanoseconds (default: the steady clock). A manual clock arms
    // no timers: the owner moves its time and calls deliverDue() (tests).
    using Clock = std::function<qint64()>;
    void setClock(Clock clock, bool manual);
    // Hands over every reply byte whose time has come. Returns how many.
    int deliverDue();
    // Precise delivery (the simulator process): the last stretch before a byte's time is slept
    // rather than left to the event loop's millisecond timers, so bytes go out within
    // microseconds of their time. It blocks the event loop for that stretch: not for a bus inside
    // a console.
    void setPreciseDelivery(bool precise) { _precise = precise; }
    // The timing of every byte, kept when asked for (tests of the wire time).
    void setKeepWireLog(bool keep);
    QList<SimWireByte> wireLog() const { return _wireLog; }

    // Bytes written by the console side. Framed into lines; each complete line is answered.
    void write(const QByteArray &bytes);

    // Sends raw bytes to the console side (unsolicited data, tests).
    void inject(const QByteArray &bytes, int delayMs = 0);

    // The adapter is pulled: open links report an error and writes fail.
    void unplug();
    void plugIn();
    bool isUnplugged() const { return _unplugged; }

    // Counters for tests and benchmarks. The log of request lines is kept only when asked for (a
    // test that checks what was sent): a bus that serves for hours, such as the demo port, must not
    // grow with every poll.
    int requestCount() const { return _requestCount; }
    QList<QByteArray> requestLog() const { return _requestLog; }
    void clearRequestLog() { _requestLog.clear(); }
    void setKeepRequestLog(bool keep);
    bool keepsRequestLog() const { return _keepLog; }

Q_SIGNALS:
    // Bytes travelling to the console side.
    void output(const QByteArray &bytes);
    // The line failed (unplug).
    void failed(const QString &message);
    // A request line was received (without its CR).
    void requestReceived(const QByteArray &line);

private:
    void handleLine(const QByteArray &line);
    void deliver(const QByteArray &bytes, int delayMs);
    void sendTimed(const QByteArray &bytes, qint64 startNs);
    void armWireTimer();
    qint64 now() const;

    std::map<int, std::shared_ptr<SimResponder>> _responders;
    SimFaults _faults;
    QByteArray _pending;
    bool _unplugged = false;
    int _requestCount = 0;
    bool _keepLog = false;
    QList<QByteArray> _requestLog;

    SimWireTime _wire;
    Clock _clock;
    bool _manualClock = false;
    bool _precise = false;
    qint64 _inFreeNs = 0;  // when the last request byte is through
    qint64 _outFreeNs = 0; // when the last reply byte queued is through
    qint64 _lineEndNs = 0; // when the CR of the line being answered arrived
    struct TimedByte {
        qint64 dueNs;
        char byte;
    };
    std::deque<TimedByte> _timed;
    QTimer *_wireTimer = nullptr;
    bool _keepWireLog = false;
    QList<SimWireByte> _wireLog;
};

} // namespace airdeck
