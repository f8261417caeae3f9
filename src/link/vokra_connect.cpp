/*
 * Runs each transaction through fixed steps: _newCommand numbers it, the bus lock (and, for level
 * polls, the poll lane first) serialises it, _start writes it through innerSend, onReceivedData
 * feeds reply bytes to it, its ReplyCompleter waits with the reply clock's limit, _settle records
 * the outcome and _end releases the receive path. send() runs these steps in a coroutine (_run).
 * exchange() and poll() build an Exchange that starts at once when the locks are free and is
 * itself awaited; otherwise it queues a _run or _runPoll coroutine. _currentCommand is the state
 * the writing side and the receive path share.
 */
#include "link/vokra_connect.h"

#include "platform/async_task.h"
#include "platform/log.h"

#include <chrono>
#include <limits>
#include <utility>

namespace airdeck {

namespace {
const Logger &log()
{
    static const Logger logger = Log::getLogger(QStringLiteral("airdeck.link"));
    return logger;
}
// Monotonic nanoseconds, so askedAtNs and writtenAtNs can be subtracted even if the wall clock
// changes.
qint64 steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

VokraConnect::VokraConnect() : _replyClock(std::make_unique<ReplyClock>()) {}

QCoro::Task<std::shared_ptr<VokraCommand>> VokraConnect::send(QString request, int timeoutMs, int delayMs,
                                                              BusPriority priority)
{
    return _run(_newCommand(std::move(request), timeoutMs), delayMs, priority);
}

VokraConnect::Exchange VokraConnect::exchange(QString request, int timeoutMs, BusPriority priority)
{
    return Exchange(shared_from_this(), _newCommand(std::move(request), timeoutMs), priority, false);
}

VokraConnect::Exchange VokraConnect::poll(QString request, int timeoutMs)
{
    return Exchange(shared_from_this(), _newCommand(std::move(request), timeoutMs), BusPriority::background, true);
}

// Numbering happens here, before any wait for the bus, so sequence numbers follow call order
// rather than the order transactions run.
std::shared_ptr<VokraCommand> VokraConnect::_newCommand(QString request, int timeoutMs)
{
    auto command = std::make_shared<VokraCommand>(std::move(request), timeoutMs);
    command->seqId = _sequence;
    command->askedAtNs = steadyNs();
    ++_sequence;
    // Wraps before reaching the maximum: after max-1 is handed out the next number is 0, so max
    // itself is never used.
    if (_sequence == std::numeric_limits<qint64>::max()) {
        _sequence = 0;
    }
    return command;
}

bool VokraConnect::_start(const std::shared_ptr<VokraCommand> &command)
{
    // Set before the write, so that bytes arriving as soon as the request goes out are routed to
    // this command.
    _currentCommand = command;
    // The reply waiter exists before the bytes go out, so no chunk can slip past it.
    if (command->timeoutMs > 0) {
        command->_completer = std::make_shared<ReplyCompleter>(_replyClock.get());
    }
    // A failed write ends the transaction here with status still unknown.
    if (!innerSend(*command)) {
        _end(command);
        return false;
    }
    command->writtenAtNs = steadyNs();
    ++_counters.written;
    _counters.bytesOut += command->request.size();
    // Nothing to wait for: the transaction counts as a success once written.
    if (command->timeoutMs <= 0) {
        command->status = VokraCmdStatus::success;
    }
    return true;
}

void VokraConnect::_settle(VokraCommand &command, bool replied)
{
    if (replied) {
        command.status = VokraCmdStatus::success;
        ++_counters.replies;
        return;
    }
    // The reply logged here is what handleRecvData kept: the newest unmatched line and any line
    // still arriving.
    log().w(QStringLiteral("[%1:send] no complete reply from %2 within %3 ms (received: %4)")
                .arg(command.seqId)
                .arg(command._address)
                .arg(command.timeoutMs)
                .arg(VokraCommand::toHexString(command.reply.toLatin1())));
    command.status = VokraCmdStatus::timeout;
}

void VokraConnect::_end(const std::shared_ptr<VokraCommand> &command)
{
    // Only clears its own command: onReceivedData may already have cleared it on completion.
    if (_currentCommand == command) {
        _currentCommand.reset();
    }
}

QCoro::Task<std::shared_ptr<VokraCommand>> VokraConnect::_runPoll(std::shared_ptr<VokraCommand> command)
{
    auto self = shared_from_this();
    // The lane guard lives until _run has finished, reply wait included, so the next poll waits in
    // the lane rather than on the bus.
    AsyncMutex::Guard lane = co_await _pollLane.lock();
    co_return co_await _run(std::move(command), 0, BusPriority::background);
}

QCoro::Task<std::shared_ptr<VokraCommand>> VokraConnect::_run(std::shared_ptr<VokraCommand> command, int delayMs,
                                                              BusPriority priority)
{
    auto self = shared_from_this(); // the connection outlives every transaction in flight
    // The guard is held to the coroutine's end, so the delay below still keeps the bus.
    AsyncMutex::Guard guard = co_await _lock.lock(priority);
    if (!_start(command)) {
        co_return command;
    }
    if (command->timeoutMs > 0) {
        // Only commands with a positive limit have a completer.
        _settle(*command, co_await command->_completer->wait(command->timeoutMs));
    }
    if (delayMs > 0) {
        log().d(QStringLiteral("[send] delayed %1 ms...").arg(delayMs));
        co_await sleepMs(delayMs);
    }
    _end(command);
    co_return command;
}

VokraConnect::Exchange::Exchange(std::shared_ptr<VokraConnect> connect, std::shared_ptr<VokraCommand> command,
                                 BusPriority priority, bool throughPollLane)
    : _connect(std::move(connect)), _command(std::move(command))
{
    if (throughPollLane) {
        _laneGuard = _connect->_pollLane.tryLock();
    }
    // A poll tries the bus only when it got the lane; either failure releases the lane so the
    // queued coroutine takes both in turn.
    if (!throughPollLane || _laneGuard.ownsLock()) {
        _guard = _connect->_lock.tryLock();
    }
    if (!_guard.ownsLock()) {
        // The lane or the bus is taken: the transaction waits its turn in a coroutine of its own.
        _laneGuard.release();
        if (throughPollLane) {
            _queued.emplace(_connect->_runPoll(_command));
        } else {
            _queued.emplace(_connect->_run(_command, 0, priority));
        }
        return;
    }
    _open = true;
    // If _start failed it has already ended the transaction; _end in close() then does nothing.
    _waiting = _connect->_start(_command) && _command->timeoutMs > 0;
}

VokraConnect::Exchange::Exchange(Exchange &&other) noexcept
    : _connect(std::move(other._connect)), _command(std::move(other._command)), _guard(std::move(other._guard)),
      _laneGuard(std::move(other._laneGuard)), _open(std::exchange(other._open, false)),
      _waiting(std::exchange(other._waiting, false)), _queued(std::move(other._queued))
{
    // A moved-from optional stays engaged; resetting it keeps the source from awaiting or
    // reporting the moved task.
    other._queued.reset();
}

VokraConnect::Exchange &VokraConnect::Exchange::operator=(Exchange &&other) noexcept
{
    if (this != &other) {
        // Ends this Exchange's own started transaction and frees its locks before taking the
        // other's.
        close();
        _connect = std::move(other._connect);
        _command = std::move(other._command);
        _guard = std::move(other._guard);
        _laneGuard = std::move(other._laneGuard);
        _open = std::exchange(other._open, false);
        _waiting = std::exchange(other._waiting, false);
        _queued = std::move(other._queued);
        other._queued.reset();
    }
    return *this;
}

VokraConnect::Exchange::~Exchange()
{
    close();
}

void VokraConnect::Exchange::close()
{
    if (std::exchange(_open, false)) {
        _connect->_end(_command);
    }
    _guard.release();
    _laneGuard.release();
}

bool VokraConnect::Exchange::await_ready() const noexcept
{
    if (_queued) {
        return _queued->isReady();
    }
    // Ready when no reply is awaited or the reply has already arrived.
    return !_waiting || _command->_completer->isCompleted();
}

bool VokraConnect::Exchange::await_suspend(std::coroutine_handle<> waiter)
{
    if (_queued) {
        _queued->operator co_await().await_suspend(waiter); // resumed when that transaction has ended
        return true;
    }
    // Already completed or timed out: resume without suspending.
    ReplyCompleter::Awaiter reply = _command->_completer->wait(_command->timeoutMs);
    if (reply.await_ready()) {
        return false;
    }
    reply.await_suspend(waiter);
    return true;
}

std::shared_ptr<VokraCommand> VokraConnect::Exchange::await_resume()
{
    if (_queued) {
        return _command; // the transaction that waited its turn has run to its end
    }
    if (_waiting) {
        // Not completed at resume means the limit passed.
        _connect->_settle(*_command, _command->_completer->isCompleted());
    }
    close();
    return _command;
}

void VokraConnect::onReceivedData(QByteArrayView bytes)
{
    if (bytes.isEmpty()) {
        return;
    }
    if (log().enabled()) {
        log().d(QStringLiteral("[received] %1 bytes : %2").arg(bytes.size()).arg(VokraCommand::toHexString(bytes)));
    }
    _counters.bytesIn += bytes.size();
    if (!_currentCommand) {
        return; // late replies and unsolicited bytes
    }
    std::shared_ptr<VokraCommand> command = _currentCommand;
    if (command->handleRecvData(bytes)) {
        // Cleared before complete() so no later chunk feeds a finished command; the waiter resumes
        // outside this call.
        _currentCommand.reset();
        if (command->_completer) {
            command->_completer->complete();
        }
    }
}

} // namespace airdeck
