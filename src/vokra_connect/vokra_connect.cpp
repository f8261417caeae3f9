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
    auto self = shared_from_this(); // the connection outlives every transaction in flight
    auto command = std::make_shared<VokraCommand>(std::move(request), timeoutMs);

    // Numbers follow the order of the calls, before the wait for the lock.
    command->seqId = _sequence;
    ++_sequence;
    if (_sequence == std::numeric_limits<qint64>::max()) {
        _sequence = 0;
    }

    AsyncMutex::Guard guard = co_await _lock.lock();
    _currentCommand = command;

    // The reply waiter exists before the bytes go out, so no chunk can slip past it.
    if (timeoutMs > 0) {
        command->_completer = std::make_shared<ReplyCompleter>(_replyClock.get());
    }
    const bool written = innerSend(*command);
    if (!written) {
        if (_currentCommand == command) {
            _currentCommand.reset();
        }
        co_return command;
    }

    if (timeoutMs <= 0) {
        command->status = VokraCmdStatus::success;
    } else {
        const bool replied = co_await command->_completer->wait(timeoutMs);
        if (replied) {
            command->status = VokraCmdStatus::success;
        } else {
            log().w(QStringLiteral("[%1:send] no complete reply from %2 within %3 ms (received: %4)")
                        .arg(command->seqId)
                        .arg(command->_address)
                        .arg(timeoutMs)
                        .arg(VokraCommand::toHexString(command->reply.toLatin1())));
            command->status = VokraCmdStatus::timeout;
        }
    }

    if (delayMs > 0) {
        log().d(QStringLiteral("[send] delayed %1 ms...").arg(delayMs));
        co_await sleepMs(delayMs);
    }

    if (_currentCommand == command) {
        _currentCommand.reset();
    }
    co_return command;
}

void VokraConnect::onReceivedData(QByteArrayView bytes)
{
    if (bytes.isEmpty()) {
        return;
    }
    if (log().enabled()) {
        log().d(QStringLiteral("[received] %1 bytes : %2").arg(bytes.size()).arg(VokraCommand::toHexString(bytes)));
    }
    if (!_currentCommand) {
        return; // late replies and unsolicited bytes
    }
    std::shared_ptr<VokraCommand> command = _currentCommand;
    if (command->handleRecvData(bytes)) {
        _currentCommand.reset();
        if (command->_completer) {
            command->_completer->complete();
        }
    }
}
