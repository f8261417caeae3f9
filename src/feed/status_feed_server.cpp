/*
 * Serves live channel status to authenticated WebSocket clients, and accepts mute and rename
 * commands from clients that hold the control token. New sockets go from _onNewConnection to
 * _admit, which checks the origin, the token and the client count, then files a Client under the
 * socket and queues a snapshot. Channel changes reach _onStateChanged, which compares the stored
 * FeedRecord with the new one and broadcasts events at once. Level changes instead become
 * per-client dirty bits, which _tick sends as one batch at most once per levelsIntervalMs. Replies
 * and events pass through _enqueue and _flush, which hold output while the socket is full and drop
 * a client that falls too far behind; clients leave the map only through queued calls to
 * _removeClient.
 */
#include "feed/status_feed_server.h"

#include "feed/feed_token.h"
#include "platform/async_task.h"
#include "protocol/receiver_texts.h"
#include "state/change_origin.h"
#include "state/channel_state.h"
#include "state/observable_value.h"

#include <QDateTime>
#include <QJsonArray>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

#include <algorithm>

namespace airdeck {

namespace {

// The key that every outgoing object uses for its message kind.
const QString kType = QStringLiteral("type");

// Builds the success reply to a command: type "ok" and the request name. The client's id is echoed
// only when the request carried one, so a client that sends no ids gets no id field.
QJsonObject answer(const QString &request, const QJsonValue &id)
{
    QJsonObject o{{kType, QStringLiteral("ok")}, {QStringLiteral("request"), request}};
    if (!id.isUndefined()) {
        o[QStringLiteral("id")] = id;
    }
    return o;
}

// The peer as "host:port", used only in log lines.
QString peerText(const QWebSocket &socket)
{
    return socket.peerAddress().toString() + QLatin1Char(':') + QString::number(socket.peerPort());
}

} // namespace

// Both timers start idle: _admit starts housekeeping and _onStateChanged starts the tick.
// _removeClient stops both when the last client leaves.
StatusFeedServer::StatusFeedServer(FeedConfig config, const ObservableInt *busyAddress, QObject *parent)
    : QObject(parent), _config(std::move(config)), _busyAddress(busyAddress),
      _server(new QWebSocketServer(QStringLiteral("airdeck"), QWebSocketServer::NonSecureMode, this)),
      _tickTimer(new QTimer(this)), _housekeepingTimer(new QTimer(this))
{
    // The single time base for every per-client millisecond stamp: heard, ping, refill, levels and
    // rate errors.
    _clock.start();
    _server->setHandshakeTimeout(_config.limits.handshakeTimeoutMs);
    // At most maxClients + 8 accepted connections wait here before _onNewConnection takes them;
    // the real client limit is applied later, in _admit.
    _server->setMaxPendingConnections(_config.limits.maxClients + 8);
    connect(_server, &QWebSocketServer::newConnection, this, &StatusFeedServer::_onNewConnection);
    // Levels are sent from a tick four times as fast as their interval, so that an update waits at
    // most a quarter of the interval beyond it.
    _tickTimer->setTimerType(Qt::PreciseTimer);
    // The default 100 ms interval gives a 25 ms tick. The 5 ms floor matters below 20 ms: an
    // interval of 12 gives 12 / 4 = 3, which is raised to 5.
    _tickTimer->setInterval(std::max(5, _config.limits.levelsIntervalMs / 4));
    connect(_tickTimer, &QTimer::timeout, this, &StatusFeedServer::_tick);
    // The default idle limit of 60000 gives 15000, which is clamped to 1000. A silent client is
    // therefore dropped at most about a second past its limit, and held output is retried that
    // often.
    _housekeepingTimer->setInterval(std::clamp(_config.limits.idleTimeoutMs / 4, 50, 1000));
    connect(_housekeepingTimer, &QTimer::timeout, this, &StatusFeedServer::_housekeeping);
}

// Channel connections are cut first, so that no state change calls into a server being destroyed.
// Each socket is unhooked from this before abort, so its disconnected signal queues no
// _removeClient; the socket is then deleted directly.
StatusFeedServer::~StatusFeedServer()
{
    for (Served &s : _channels) {
        disconnect(s.connection);
    }
    for (auto &[socket, client] : _clients) {
        socket->disconnect(this);
        socket->abort();
        delete socket;
    }
    _clients.clear();
}

bool StatusFeedServer::listen()
{
    // An empty status token stops the start before any port is opened; errorString() says why.
    if (_config.statusToken.isEmpty()) {
        _error = QStringLiteral("no token");
        return false;
    }
    // On a bind failure, the server's own error text (such as port in use) becomes errorString().
    if (!_server->listen(_config.address, _config.port)) {
        _error = _server->errorString();
        return false;
    }
    _error.clear();
    log().i(QStringLiteral("status feed on %1:%2%3")
                .arg(serverAddress().toString())
                .arg(serverPort())
                .arg(controlAllowed() ? QStringLiteral(", control allowed") : QString()));
    return true;
}

// Stops accepting connections but leaves the current clients in the map. Each one is marked
// closing, so broadcasts, snapshots and levels skip it. Each gets a going-away close and leaves
// through its disconnected signal.
void StatusFeedServer::close()
{
    _server->close();
    for (auto &[socket, client] : _clients) {
        if (!client.closing) {
            client.closing = true;
            socket->close(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("the feed was switched off"));
        }
    }
}

bool StatusFeedServer::isListening() const
{
    return _server->isListening();
}

QHostAddress StatusFeedServer::serverAddress() const
{
    return _server->serverAddress();
}

quint16 StatusFeedServer::serverPort() const
{
    return _server->serverPort();
}

// For each client, the bytes held by the feed plus those still unsent in its socket; the largest
// sum is returned. Clients at 10 KB + 5 KB and at 0 + 40 KB give 40 KB.
qint64 StatusFeedServer::largestQueuedBytes() const
{
    qint64 largest = 0;
    for (const auto &[socket, client] : _clients) {
        largest = std::max(largest, client.queuedBytes + socket->bytesToWrite());
    }
    return largest;
}

// Old connections are cut first, so a state that is no longer served can no longer reach
// _onStateChanged. Clearing _linkLostSent lets a later loss be reported again.
void StatusFeedServer::setChannels(const QList<FeedChannel> &channels)
{
    for (Served &s : _channels) {
        disconnect(s.connection);
    }
    _channels.clear();
    _levelsText.clear();
    _linkLostSent = false;
    for (const FeedChannel &c : channels) {
        const std::shared_ptr<ChannelState> state = c.state.lock();
        // Skips a state that is already released, and any address outside 1..64, the range that
        // the 64 bits of Client::dirty can mark.
        if (!state || c.address < 1 || c.address > 64) {
            continue;
        }
        Served s;
        s.address = c.address;
        s.state = state;
        // s.last is the baseline that _onStateChanged compares against; starting it from the
        // current state turns only later changes into events.
        s.last = feedRecordOf(c.address, *state);
        const int address = c.address;
        // The lambda captures the address, not the Served, because push_back may move the entry;
        // each signal looks the entry up again through _served.
        s.connection =
            connect(state.get(), &ChannelState::changed, this, [this, address] { _onStateChanged(address); });
        // Each channel's levels are encoded once here and again only when they change, so a tick
        // only joins stored texts.
        _levelsText.insert(address, feedText(feedLevelsObject(s.last)));
        _channels.push_back(std::move(s));
    }
    for (auto &[socket, client] : _clients) {
        if (client.closing) {
            continue;
        }
        // A snapshot carries the current levels, so pending level marks are cleared instead of
        // being sent again.
        client.dirty = 0;
        _enqueue(client, _snapshot(client));
        _flush(client);
    }
}

void StatusFeedServer::reportLinkLost(const QString &portName)
{
    // The event goes out only once until the next setChannels resets the flag.
    if (_linkLostSent) {
        return;
    }
    _linkLostSent = true;
    QJsonObject extra{{QStringLiteral("message"), QStringLiteral("the link to the receivers was lost")}};
    if (!portName.isEmpty()) {
        extra[QStringLiteral("port")] = portName;
    }
    _broadcast(_event(QStringLiteral("linkLost"), {}, extra));
}

StatusFeedServer::Served *StatusFeedServer::_served(int address)
{
    // A linear search over at most 64 entries, in the order that setChannels gave.
    for (Served &s : _channels) {
        if (s.address == address) {
            return &s;
        }
    }
    return nullptr;
}

// The snapshot reads each state afresh rather than s.last; states already released are left out.
// The control flag tells the client whether commands would be accepted from it.
QByteArray StatusFeedServer::_snapshot(const Client &client) const
{
    QJsonArray list;
    for (const Served &s : _channels) {
        if (const std::shared_ptr<ChannelState> state = s.state.lock()) {
            list.append(feedChannelObject(feedRecordOf(s.address, *state)));
        }
    }
    return feedText({{kType, QStringLiteral("snapshot")},
                     {QStringLiteral("control"), client.control},
                     {QStringLiteral("channels"), list}});
}

// The type, event, address and time keys overwrite any keys of the same name in extra. The address
// is left out when empty, as in linkLost; the time is UTC in ISO form with milliseconds.
QByteArray StatusFeedServer::_event(const QString &event, const QString &address, QJsonObject extra) const
{
    extra[kType] = QStringLiteral("event");
    extra[QStringLiteral("event")] = event;
    if (!address.isEmpty()) {
        extra[QStringLiteral("address")] = address;
    }
    extra[QStringLiteral("time")] = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    return feedText(extra);
}

void StatusFeedServer::_onStateChanged(int address)
{
    Served *s = _served(address);
    const std::shared_ptr<ChannelState> state = s ? s->state.lock() : nullptr;
    // A disposed state (a new scan began) goes offline and loses its link as it ends: that is
    // no news for the clients, who get the new scan's snapshot.
    if (!state || state->isDisposed()) {
        return;
    }
    // The old record is swapped for the new one before any broadcast, so each change is announced
    // once.
    const FeedRecord now = feedRecordOf(address, *state);
    const FeedRecord was = s->last;
    s->last = now;
    // With no clients, only the record and the stored levels text are kept current, so that a
    // later client's first levels batch is not stale; no events are built.
    if (_clients.empty()) {
        _levelsText.insert(address, feedText(feedLevelsObject(now)));
        return;
    }
    // A channel that cannot be reached any more (its link failed, or a new scan closed the port)
    // tells nothing new channel by channel: the link-lost event or the next snapshot says it.
    const bool news = now.live;
    if (news && now.offline != was.offline) {
        _broadcast(_event(now.offline ? QStringLiteral("offline") : QStringLiteral("online"), now.address));
    }
    if (news && now.mute != was.mute) {
        _broadcast(_event(QStringLiteral("mute"), now.address, {{QStringLiteral("on"), now.mute}}));
    }
    // A name that turns absent is not announced; only a present, changed name is.
    if (news && now.name != was.name && now.name) {
        _broadcast(_event(QStringLiteral("name"), now.address, {{QStringLiteral("name"), *now.name}}));
    }
    if (news && (now.frequencyMHz != was.frequencyMHz || now.groupChannel != was.groupChannel)) {
        // The tuning values are taken from feedChannelObject, so the event encodes them exactly as
        // a snapshot does.
        const QJsonObject o = feedChannelObject(now);
        _broadcast(_event(QStringLiteral("tuning"), now.address,
                          {{QStringLiteral("frequencyMHz"), o.value(QStringLiteral("frequencyMHz"))},
                           {QStringLiteral("groupChannel"), o.value(QStringLiteral("groupChannel"))}}));
    }
    if (!now.sameLevels(was)) {
        _levelsText.insert(address, feedText(feedLevelsObject(now)));
        for (auto &[socket, client] : _clients) {
            // The levels of address n set bit n - 1 in every client's mask, so address 1 is bit 0
            // and address 64 is bit 63; repeated changes before a tick set the same bit.
            client.dirty |= quint64(1) << (address - 1);
        }
        // The tick starts lazily; _tick stops it again once no client has marks.
        if (!_tickTimer->isActive()) {
            _tickTimer->start();
        }
    }
}

void StatusFeedServer::_broadcast(const QByteArray &message)
{
    for (auto &[socket, client] : _clients) {
        if (!client.closing) {
            _enqueue(client, message);
            _flush(client);
        }
    }
}

// queuedBytes stays equal to the sum of the queued message sizes; _flush subtracts each message as
// it sends it.
void StatusFeedServer::_enqueue(Client &client, const QByteArray &message)
{
    client.queue.push_back(message);
    client.queuedBytes += message.size();
}

// Moves messages to the socket while it has less than holdOutputBytes unsent; the last one sent
// may overshoot. With the defaults, a client that stops reading holds 64 KiB in the socket, then
// its queue grows until held plus unsent passes 1 MiB.
void StatusFeedServer::_flush(Client &client)
{
    if (client.closing) {
        return;
    }
    while (!client.queue.empty() && client.socket->bytesToWrite() < _config.limits.holdOutputBytes) {
        // The message is moved out before the pop, so its size is still known for the byte count.
        const QByteArray message = std::move(client.queue.front());
        client.queue.pop_front();
        client.queuedBytes -= message.size();
        client.socket->sendTextMessage(QString::fromUtf8(message));
    }
    // Checked after draining, so only what could not be sent counts against the limit.
    if (client.queuedBytes + client.socket->bytesToWrite() > _config.limits.maxQueuedBytes) {
        _drop(client.socket, QStringLiteral("the client does not read what it is sent"));
    }
}

void StatusFeedServer::_tick()
{
    const qint64 now = _clock.elapsed();
    const int interval = _config.limits.levelsIntervalMs;
    bool pending = false;
    for (auto &[socket, client] : _clients) {
        if (client.closing) {
            continue;
        }
        // Flushing first lets a client that has just caught up receive levels on this very tick.
        _flush(client);
        // The flush may have dropped the client and set closing.
        if (client.closing || client.dirty == 0) {
            continue;
        }
        // Held and rate-waiting clients keep the timer running, so their marks are sent once they
        // are allowed.
        pending = true;
        // A client with output still waiting gets nothing new: its changed channels stay marked
        // and it is sent their newest levels once it has caught up.
        if (!client.queue.empty() || socket->bytesToWrite() >= _config.limits.holdOutputBytes) {
            continue;
        }
        // One message per interval carries every channel that changed meanwhile, so no channel
        // is updated more often than once an interval, and a client costs one write per interval.
        if (now - client.lastLevelsMs < interval) {
            continue;
        }
        QByteArray batch;
        // Batches are built in ascending address order, whatever order setChannels gave.
        for (int address = 1; address <= 64; ++address) {
            if ((client.dirty & (quint64(1) << (address - 1))) == 0) {
                continue;
            }
            // An address with no stored text adds nothing, yet its mark is cleared with the rest.
            const QByteArray text = _levelsText.value(address);
            if (!text.isEmpty()) {
                // A comma goes before every entry but the first.
                batch += batch.isEmpty() ? QByteArray() : QByteArray(",");
                batch += text;
            }
        }
        // Marks and the stamp are reset even when the batch is empty, so the next batch waits a
        // full interval.
        client.dirty = 0;
        client.lastLevelsMs = now;
        if (!batch.isEmpty()) {
            // Levels skip the queue, but only when the queue is empty and the socket is under the
            // hold limit, so they never overtake held messages.
            const QByteArray message = QByteArrayLiteral("{\"type\":\"levels\",\"channels\":[") + batch + "]}";
            socket->sendTextMessage(QString::fromUtf8(message));
        }
    }
    if (!pending) {
        _tickTimer->stop();
    }
}

void StatusFeedServer::_housekeeping()
{
    // Any text, binary message or pong counts as hearing from a client.
    const qint64 now = _clock.elapsed();
    for (auto &[socket, client] : _clients) {
        if (client.closing) {
            continue;
        }
        if (now - client.lastHeardMs > _config.limits.idleTimeoutMs) {
            // _drop only marks and aborts; the erase is queued, so this loop's iterator stays
            // valid.
            _drop(socket,
                  QStringLiteral("nothing heard from the client for %1 s").arg(_config.limits.idleTimeoutMs / 1000.0));
            continue;
        }
        // A ping goes out each pingIntervalMs; the pong handler from _admit refreshes lastHeardMs.
        if (now - client.lastPingMs >= _config.limits.pingIntervalMs) {
            client.lastPingMs = now;
            socket->ping();
        }
        // Drains held output even when no bytesWritten signal has come.
        _flush(client);
    }
}

void StatusFeedServer::_onNewConnection()
{
    while (_server->hasPendingConnections()) {
        QWebSocket *socket = _server->nextPendingConnection();
        if (!socket) {
            break;
        }
        // Parenting to the server means a socket still alive is deleted with it.
        socket->setParent(this);
        _admit(socket);
    }
}

// The Authorization header is tried first, with a case-insensitive "Bearer " prefix and at least
// one more byte. "bearer abc" gives "abc"; a bare "Bearer" trims to 6 bytes, so the query item
// "token" is used instead.
QString StatusFeedServer::_presentedToken(const QWebSocket &socket)
{
    const QByteArray authorization = socket.request().rawHeader("Authorization").trimmed();
    if (authorization.size() > 7 && authorization.left(7).toLower() == "bearer ") {
        return QString::fromLatin1(authorization.mid(7).trimmed());
    }
    return QUrlQuery(socket.requestUrl()).queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
}

void StatusFeedServer::_refuse(QWebSocket *socket, const QString &reason, const QString &logged)
{
    // The log keeps the detail (such as wrong token), while the peer hears only the short reason
    // in the close frame.
    log().i(QStringLiteral("refused a client from %1: %2").arg(peerText(*socket), logged));
    // A refused socket never enters _clients, so it does not count toward the limit, and it
    // deletes itself once the disconnect completes.
    connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    socket->close(QWebSocketProtocol::CloseCodePolicyViolated, reason);
    // A peer that does not answer the close is cut off.
    QTimer::singleShot(1000, socket, [socket] { socket->abort(); });
}

void StatusFeedServer::_admit(QWebSocket *socket)
{
    // Frames or messages past maxFrameBytes end the connection in the socket itself, before
    // _onText sees them.
    socket->setMaxAllowedIncomingFrameSize(quint64(_config.limits.maxFrameBytes));
    socket->setMaxAllowedIncomingMessageSize(quint64(_config.limits.maxFrameBytes));
    const QString origin = socket->origin();
    // Origins are checked only when a list is configured and the client sent one; a request
    // without an Origin header passes, and the token then decides.
    if (!_config.allowedOrigins.isEmpty() && !origin.isEmpty() && !_config.allowedOrigins.contains(origin)) {
        _refuse(socket, QStringLiteral("origin not allowed"), QStringLiteral("origin %1 is not allowed").arg(origin));
        return;
    }
    const QByteArray presented = _presentedToken(*socket).toLatin1();
    // The control token is compared only when control is allowed. A match on it gives control,
    // even if the status token would also match.
    const bool asControl = controlAllowed() && FeedToken::equals(presented, _config.controlToken);
    const bool asStatus = FeedToken::equals(presented, _config.statusToken);
    if (!asControl && !asStatus) {
        _refuse(socket, QStringLiteral("unauthorized"),
                presented.isEmpty() ? QStringLiteral("no token") : QStringLiteral("wrong token"));
        return;
    }
    if (int(_clients.size()) >= _config.limits.maxClients) {
        _refuse(socket, QStringLiteral("too many clients"),
                QStringLiteral("already %1 clients").arg(_config.limits.maxClients));
        return;
    }
    const qint64 now = _clock.elapsed();
    // operator[] creates a default Client, whose closing, dirty and queue start empty.
    Client &client = _clients[socket];
    client.socket = socket;
    client.control = asControl;
    // A full bucket allows a burst of messagesPerSecond messages at once.
    client.tokens = _config.limits.messagesPerSecond;
    client.lastRefillMs = now;
    client.lastHeardMs = now;
    client.lastPingMs = now;
    connect(socket, &QWebSocket::textMessageReceived, this,
            [this, socket](const QString &text) { _onText(socket, text); });
    connect(socket, &QWebSocket::binaryMessageReceived, this, [this, socket] { _onBinary(socket); });
    // Each handler looks the socket up again, because the client may already have been removed.
    connect(socket, &QWebSocket::pong, this, [this, socket] {
        const auto it = _clients.find(socket);
        if (it != _clients.end()) {
            it->second.lastHeardMs = _clock.elapsed();
        }
    });
    // Draining on bytesWritten refills the socket as soon as it empties, between housekeeping
    // runs.
    connect(socket, &QWebSocket::bytesWritten, this, [this, socket] {
        const auto it = _clients.find(socket);
        if (it != _clients.end() && !it->second.queue.empty()) {
            _flush(it->second);
        }
    });
    connect(socket, &QWebSocket::disconnected, this, [this, socket] {
        // Removed from the event loop: the socket may be in one of our loops over the clients.
        QMetaObject::invokeMethod(
            this, [this, socket] { _removeClient(socket); }, Qt::QueuedConnection);
    });
    log().i(QStringLiteral("client from %1 connected%2")
                .arg(peerText(*socket), asControl ? QStringLiteral(" (control)") : QString()));
    // The snapshot is always the first message an admitted client receives.
    _enqueue(client, _snapshot(client));
    _flush(client);
    if (!_housekeepingTimer->isActive()) {
        _housekeepingTimer->start();
    }
    Q_EMIT clientCountChanged(clientCount());
}

void StatusFeedServer::_drop(QWebSocket *socket, const QString &why)
{
    // The closing check makes a repeated drop of the same client do nothing.
    const auto it = _clients.find(socket);
    if (it == _clients.end() || it->second.closing) {
        return;
    }
    Client &client = it->second;
    log().i(QStringLiteral("dropped the client from %1: %2").arg(peerText(*socket), why));
    client.closing = true;
    // Held output and level marks are discarded, so later flushes and ticks find nothing for this
    // client.
    client.queue.clear();
    client.queuedBytes = 0;
    client.dirty = 0;
    // What is still unsent may never be read: the connection is cut, not closed politely.
    socket->abort();
    // The removal is queued because callers such as _tick, _housekeeping and _broadcast (through
    // _flush) are still iterating _clients.
    QMetaObject::invokeMethod(
        this, [this, socket] { _removeClient(socket); }, Qt::QueuedConnection);
}

// This may run twice for one socket, once queued by _drop and once by disconnected; the second
// call finds nothing.
void StatusFeedServer::_removeClient(QWebSocket *socket)
{
    const auto it = _clients.find(socket);
    if (it == _clients.end()) {
        return;
    }
    _clients.erase(it);
    // Unhooking stops further signals from this socket reaching handlers that would look it up
    // again.
    socket->disconnect(this);
    socket->deleteLater();
    if (_clients.empty()) {
        _housekeepingTimer->stop();
        _tickTimer->stop();
    }
    Q_EMIT clientCountChanged(clientCount());
}

void StatusFeedServer::_onBinary(QWebSocket *socket)
{
    // A binary message counts as hearing from the client and is answered with an error, without
    // spending a rate token.
    const auto it = _clients.find(socket);
    if (it == _clients.end() || it->second.closing) {
        return;
    }
    it->second.lastHeardMs = _clock.elapsed();
    _enqueue(it->second, feedError(QStringLiteral("malformed"), QStringLiteral("messages are JSON text")));
    _flush(it->second);
}

void StatusFeedServer::_onText(QWebSocket *socket, const QString &text)
{
    const auto it = _clients.find(socket);
    if (it == _clients.end() || it->second.closing) {
        return;
    }
    Client &client = it->second;
    const qint64 now = _clock.elapsed();
    client.lastHeardMs = now;
    // Rate: a bucket of messagesPerSecond tokens, refilled at that rate. A message beyond it is
    // dropped; the client hears why at most once a second.
    const double rate = _config.limits.messagesPerSecond;
    // The refill is proportional to elapsed time and capped at the rate. With rate 20, 150 ms
    // since the last refill and 0.5 tokens: 0.5 + 150 × 20 / 1000 = 3.5.
    client.tokens = std::min(rate, client.tokens + double(now - client.lastRefillMs) * rate / 1000.0);
    client.lastRefillMs = now;
    // Below one whole token the message is discarded; the rate error is queued at most once a
    // second.
    if (client.tokens < 1.0) {
        if (now - client.lastRateErrorMs >= 1000) {
            client.lastRateErrorMs = now;
            _enqueue(client, feedError(QStringLiteral("rate"),
                                       QStringLiteral("more than %1 messages a second; messages are dropped")
                                           .arg(_config.limits.messagesPerSecond)));
            _flush(client);
        }
        return;
    }
    // The token is spent before the size check, so oversized messages also count against the rate.
    client.tokens -= 1.0;
    const QByteArray bytes = text.toUtf8();
    // The size is measured in UTF-8 bytes, after conversion, not in UTF-16 characters.
    if (bytes.size() > _config.limits.maxMessageBytes) {
        _enqueue(client,
                 feedError(QStringLiteral("too-large"),
                           QStringLiteral("a message has at most %1 bytes").arg(_config.limits.maxMessageBytes)));
        _flush(client);
        return;
    }
    _handle(client, bytes);
}

void StatusFeedServer::_handle(Client &client, const QByteArray &text)
{
    // A parse failure is answered with its code and message, and its id when one could be read.
    const auto parsed = feedParseRequest(text);
    if (const auto *error = std::get_if<FeedParseError>(&parsed)) {
        _enqueue(client, feedError(error->code, error->message, error->id));
        _flush(client);
        return;
    }
    const FeedRequest &request = std::get<FeedRequest>(parsed);
    // The reply to a ping echoes the id only when one was given.
    if (request.type == QStringLiteral("ping")) {
        QJsonObject pong{{kType, QStringLiteral("pong")}};
        if (!request.id.isUndefined()) {
            pong[QStringLiteral("id")] = request.id;
        }
        _enqueue(client, feedText(pong));
    } else if (request.type == QStringLiteral("snapshot")) {
        _enqueue(client, _snapshot(client));
    } else if (request.type == QStringLiteral("mute") || request.type == QStringLiteral("name")) {
        // A client without control is refused here, and the text says whether a control token
        // exists at all.
        if (!client.control) {
            _enqueue(client, feedError(QStringLiteral("forbidden"),
                                       controlAllowed() ? QStringLiteral("commands need the control token")
                                                        : QStringLiteral("this feed does not accept commands"),
                                       request.id));
        } else if (request.type == QStringLiteral("mute")) {
            _handleMute(client, request);
        } else {
            _handleName(client, request);
        }
    } else {
        _enqueue(client, feedError(QStringLiteral("unknown-type"),
                                   QStringLiteral("unknown message type; the feed knows ping, snapshot, mute, name"),
                                   request.id));
    }
    // Every branch queues at most one reply and flushes once here; a name write that starts
    // answers later, from _writeName.
    _flush(client);
}

QString StatusFeedServer::_blocked(const ChannelState &state) const
{
    // The checks run in order, and the first that applies gives the reason: unreachable link,
    // offline, then the channel's or the application's busy state.
    if (!state.isLinkLive()) {
        return QStringLiteral("the channel cannot be reached");
    }
    if (state.isOffline) {
        return QStringLiteral("the channel is offline");
    }
    // A null _busyAddress is skipped; only a value above 0 blocks commands.
    if (state.isBusy || (_busyAddress && _busyAddress->value() > 0)) {
        return QStringLiteral("a transmitter sync, location blink or analysis is running");
    }
    return {};
}

// The served channel a command acts on, or null after answering the client why it cannot now.
std::shared_ptr<ChannelState> StatusFeedServer::_commandTarget(Client &client, const FeedRequest &request, int address)
{
    Served *s = _served(address);
    const std::shared_ptr<ChannelState> state = s ? s->state.lock() : nullptr;
    // An address that is not served, or whose state is already released, is refused with
    // no-channel.
    if (!state) {
        _enqueue(client, feedError(QStringLiteral("no-channel"),
                                   QStringLiteral("no channel %1 is served").arg(ReceiverTexts::addressText(address)),
                                   request.id));
        return nullptr;
    }
    if (const QString why = _blocked(*state); !why.isEmpty()) {
        _enqueue(client, feedError(QStringLiteral("busy"), why, request.id));
        return nullptr;
    }
    return state;
}

void StatusFeedServer::_handleMute(Client &client, const FeedRequest &request)
{
    // An address that feedAddressOf maps to 0 is treated as missing or invalid.
    const int address = feedAddressOf(request.body.value(QStringLiteral("address")));
    const QJsonValue on = request.body.value(QStringLiteral("on"));
    if (address == 0 || !on.isBool()) {
        _enqueue(client,
                 feedError(QStringLiteral("bad-request"),
                           QStringLiteral("mute needs \"address\" (01..64) and \"on\" (true or false)"), request.id));
        return;
    }
    const std::shared_ptr<ChannelState> state = _commandTarget(client, request, address);
    if (!state) {
        return;
    }
    // The Monitor card's Mute: shown at once, written in the bus's order, read back afterwards.
    if (state->isMute != on.toBool()) {
        ChangeOrigin by(QStringLiteral("status feed"));
        state->toggleMute();
    }
    // The reply states the requested value, which after the toggle is also the state's.
    QJsonObject ok = answer(QStringLiteral("mute"), request.id);
    ok[QStringLiteral("address")] = ReceiverTexts::addressText(address);
    ok[QStringLiteral("on")] = on.toBool();
    _enqueue(client, feedText(ok));
}

void StatusFeedServer::_handleName(Client &client, const FeedRequest &request)
{
    // A name is checked three ways before any write: its shape, then feedNameProblem, then the
    // target's availability.
    const int address = feedAddressOf(request.body.value(QStringLiteral("address")));
    const QJsonValue name = request.body.value(QStringLiteral("name"));
    if (address == 0 || !name.isString()) {
        _enqueue(client, feedError(QStringLiteral("bad-request"),
                                   QStringLiteral("name needs \"address\" (01..64) and \"name\" (text)"), request.id));
        return;
    }
    if (const QString problem = feedNameProblem(name.toString()); !problem.isEmpty()) {
        _enqueue(client, feedError(QStringLiteral("bad-request"), problem, request.id));
        return;
    }
    const std::shared_ptr<ChannelState> state = _commandTarget(client, request, address);
    if (!state) {
        return;
    }
    // The socket is passed, not the Client reference, because the client may be erased while the
    // write is awaited.
    launchDetached(_writeName(this, client.socket, state, address, name.toString(), request.id), "feed name write");
}

QCoro::Task<void> StatusFeedServer::_writeName(QPointer<StatusFeedServer> self, QPointer<QWebSocket> socket,
                                               std::shared_ptr<ChannelState> state, int address, QString name,
                                               QJsonValue id)
{
    const bool written = co_await state->rename(name);
    // Both pointers become null if their objects are destroyed during the await, so each is
    // checked before use.
    if (!self) {
        co_return;
    }
    // rename() stores the name without a notification: tell every client.
    self->_onStateChanged(address);
    // Other clients have already been told by now, even when the one that asked has left.
    if (!socket) {
        co_return;
    }
    // The client is looked up again, because the map may have changed during the await.
    const auto it = self->_clients.find(socket.data());
    if (it == self->_clients.end() || it->second.closing) {
        co_return;
    }
    if (written) {
        QJsonObject ok = answer(QStringLiteral("name"), id);
        ok[QStringLiteral("address")] = ReceiverTexts::addressText(address);
        ok[QStringLiteral("name")] = name;
        self->_enqueue(it->second, feedText(ok));
    } else {
        self->_enqueue(it->second,
                       feedError(QStringLiteral("failed"), QStringLiteral("the receiver did not take the name"), id));
    }
    self->_flush(it->second);
}

} // namespace airdeck
