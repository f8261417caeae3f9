/*
 * Runs request and reply transactions over one bus, one at a time. send() makes a numbered command
 * and runs _run, which takes _lock, calls _start (records _currentCommand, creates the reply
 * completer, writes via innerSend), waits for the reply, pauses if asked and then calls _end.
 * exchange() returns an awaitable that, when the lock is free, starts the transaction directly
 * without a coroutine of its own; otherwise it queues through _run. onReceivedData passes each
 * chunk to _currentCommand and signals its completer once the framing reports a whole reply.
 */
#include "vokra_connect/vokra_connect.h"

#include "utils/async_task.h"
#include "utils/xo_log.h"

#include <limits>

namespace {
const XoLogger &log()
{
    static const XoLogger logger = XoLog::getLogger(QStringLiteral("airdeck.link"));
    return logger;
}
} // namespace

VokraConnect::VokraConnect() : _replyClock(std::make_unique<ReplyClock>()) {}

QCoro::Task<std::shared_ptr<VokraCommand>> VokraConnect::send(QString request, int timeoutMs, int delayMs)
{
    return _run(_newCommand(std::move(request), timeoutMs), delayMs);
}

VokraConnect::Exchange VokraConnect::exchange(QString request, int timeoutMs)
{
    return Exchange(shared_from_this(), _newCommand(std::move(request), timeoutMs));
}

std::shared_ptr<VokraCommand> VokraConnect::_newCommand(QString request, int timeoutMs)
{
    auto command = std::make_shared<VokraCommand>(std::move(request), timeoutMs);
    // The number is taken before the increment; reaching max wraps the counter to 0, so max itself
    // is never handed out.
    command->seqId = _sequence;
    ++_sequence;
    if (_sequence == std::numeric_limits<qint64>::max()) {
        _sequence = 0;
    }
    return command;
}

bool VokraConnect::_start(const std::shared_ptr<VokraCommand> &command)
{
    // Set before innerSend so that bytes arriving right after the write reach this command.
    _currentCommand = command;
    // The reply waiter exists before the bytes go out, so no chunk can slip past it.
    if (command->timeoutMs > 0) {
        command->_completer = std::make_shared<ReplyCompleter>(_replyClock.get());
    }
    // A failed write clears the current command, and status is left as it was; the caller sees no
    // success.
    if (!innerSend(*command)) {
        _end(command);
        return false;
    }
    // With no reply awaited, success means only that the write went out.
    if (command->timeoutMs <= 0) {
        command->status = VokraCmdStatus::success;
    }
    return true;
}

void VokraConnect::_settle(VokraCommand &command, bool replied)
{
    if (replied) {
        command.status = VokraCmdStatus::success;
        return;
    }
    log().w(QStringLiteral("[%1:send] no complete reply from %2 within %3 ms (received: %4)")
                .arg(command.seqId)
                .arg(command._address)
                .arg(command.timeoutMs)
                .arg(VokraCommand::toHexString(command.reply.toLatin1())));
    command.status = VokraCmdStatus::timeout;
}

void VokraConnect::_end(const std::shared_ptr<VokraCommand> &command)
{
    // Compared first because onReceivedData may already have cleared it, or another transaction
    // may hold it.
    if (_currentCommand == command) {
        _currentCommand.reset();
    }
}

QCoro::Task<std::shared_ptr<VokraCommand>> VokraConnect::_run(std::shared_ptr<VokraCommand> command, int delayMs)
{
    auto self = shared_from_this(); // the connection outlives every transaction in flight
    // The guard lives until the coroutine returns, so the reply wait and the delay both happen
    // while holding the bus.
    AsyncMutex::Guard guard = co_await _lock.lock();
    if (!_start(command)) {
        co_return command;
    }
    if (command->timeoutMs > 0) {
        // The completer exists here because _start creates one whenever timeoutMs > 0.
        _settle(*command, co_await command->_completer->wait(command->timeoutMs));
    }
    if (delayMs > 0) {
        log().d(QStringLiteral("[send] delayed %1 ms...").arg(delayMs));
        co_await sleepMs(delayMs);
    }
    _end(command);
    co_return command;
}

bool VokraConnect::Exchange::await_suspend(std::coroutine_handle<> waiter)
{
    VokraConnect &connect = *_connect;
    // Does not wait: either takes the lock now or returns an empty guard.
    _guard = connect._lock.tryLock();
    if (!_guard.ownsLock()) {
        // The bus is taken: the transaction waits its turn in a coroutine of its own, which
        // resumes the waiter when it has ended.
        _queued.emplace(connect._run(_command, 0));
        // Hands the waiter to the queued task's awaiter, so the waiter resumes only after _run has
        // settled and ended the command.
        _queued->operator co_await().await_suspend(waiter);
        return true;
    }
    // Returning false resumes the waiter at once, and await_resume then ends the command and
    // releases the guard.
    if (!connect._start(_command) || _command->timeoutMs <= 0) {
        return false; // over at once
    }
    ReplyCompleter::Awaiter reply = _command->_completer->wait(_command->timeoutMs);
    _waited = true;
    // The reply may already be complete, in which case there is nothing to suspend on.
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
    if (_waited) {
        // The same outcome rule as _run: completed means success, anything else is logged as a
        // timeout.
        _connect->_settle(*_command, _command->_completer->isCompleted());
    }
    _connect->_end(_command);
    _guard.release();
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
    // No transaction in progress: the chunk is logged but otherwise discarded.
    if (!_currentCommand) {
        return; // late replies and unsolicited bytes
    }
    // A local copy keeps the command alive after _currentCommand is reset.
    std::shared_ptr<VokraCommand> command = _currentCommand;
    if (command->handleRecvData(bytes)) {
        // Cleared before complete() so that later bytes are ignored and the next transaction can
        // start cleanly.
        _currentCommand.reset();
        if (command->_completer) {
            command->_completer->complete();
        }
    }
}
