#pragma once

#include "vokra_connect/async_mutex.h"
#include "vokra_connect/vokra_command.h"

#include <QCoroTask>

#include <memory>

// The transaction layer shared by every connection class: numbers each request, serialises
// whole transactions with one FIFO lock, writes through the connection class (innerSend),
// collects the reply bytes and decides when the addressed channel's reply is complete.
//
// Connections are always owned by std::shared_ptr; a running send() keeps its connection alive.
class VokraConnect : public std::enable_shared_from_this<VokraConnect> {
public:
    VokraConnect();
    virtual ~VokraConnect() = default;
    VokraConnect(const VokraConnect &) = delete;
    VokraConnect &operator=(const VokraConnect &) = delete;

    // One transaction. Always completes with the command; the caller inspects status and reply.
    // timeoutMs <= 0: do not wait for a reply. delayMs: a pause kept after the transaction while
    // still holding the bus.
    QCoro::Task<std::shared_ptr<VokraCommand>> send(QString request, int timeoutMs = -1, int delayMs = 0);

    // Receive path: called on the event loop for every chunk the transport delivers.
    void onReceivedData(QByteArrayView bytes);

    // Writes the command's request (one non-blocking write, so no suspension). False when the port
    // is not open.
    virtual bool innerSend(const VokraCommand &command) = 0;

    // Test and diagnostics access.
    qint64 nextSequence() const { return _sequence; }
    void setNextSequenceForTest(qint64 value) { _sequence = value; }
    bool isBusy() const { return _currentCommand != nullptr; }
    const AsyncMutex &lockForTest() const { return _lock; }

protected:
    AsyncMutex _lock;
    std::unique_ptr<ReplyClock> _replyClock; // the limit of the reply wait in progress
    qint64 _sequence = 0;
    std::shared_ptr<VokraCommand> _currentCommand;
};
