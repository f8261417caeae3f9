#pragma once

// The status feed: a WebSocket server that shows control surfaces every channel's name, tuning,
// levels, battery and mute live, and lets them mute or rename a channel when control is allowed.
// It reads the channel states the screens use and starts no polling of its own; the program hands
// it the channels to serve (setChannels) and whatever it reads through the constructor.
//
// Anyone who can reach the port is a stranger until proven otherwise: a client presents a token
// at the handshake (header "Authorization: Bearer TOKEN", or "?token=TOKEN" for browsers); without
// the right one the connection is closed before any status is sent. Commands need the second
// (control) token and a server started with control allowed. Every client is bounded: message
// size, messages per second, an idle limit, the output queued for it (levels coalesce to the
// newest per channel; past the byte limit the client is dropped), and the number of clients.

#include "feed/feed_json.h"
#include "platform/log.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <deque>
#include <map>
#include <memory>

class QTimer;
class QWebSocket;
class QWebSocketServer;

namespace airdeck {

class ChannelState;
class ObservableInt;

struct FeedLimits {
    int maxClients = 32;
    int maxMessageBytes = 4096;       // a longer text is answered with an error
    int maxFrameBytes = 65536;        // a longer frame or message ends the connection (close code 1009)
    int messagesPerSecond = 20;       // per client, with a burst of as many
    int levelsIntervalMs = 100;       // at most one levels update per channel per client in this time
    int idleTimeoutMs = 60000;        // nothing heard (a pong counts) for this long: disconnected
    int pingIntervalMs = 15000;       // the server pings every client this often
    int holdOutputBytes = 64 * 1024;  // while more waits in the socket, output is held (levels coalesce)
    int maxQueuedBytes = 1024 * 1024; // more held for one client than this: the client is dropped
    int handshakeTimeoutMs = 5000;
};

struct FeedConfig {
    QHostAddress address = QHostAddress(QHostAddress::LocalHost);
    quint16 port = 0;
    QByteArray statusToken;     // required
    QByteArray controlToken;    // empty: control is not allowed
    QStringList allowedOrigins; // empty: any origin (the token decides)
    FeedLimits limits;
};

// A channel to serve: its bus address and its state (held weakly; the registry owns it).
struct FeedChannel {
    int address = 0;
    std::weak_ptr<ChannelState> state;
};

class StatusFeedServer : public QObject {
    Q_OBJECT
public:
    static constexpr quint16 kDefaultPort = 8740;

    // busyAddress: the application's busy address (an exclusive operation runs while it is not 0);
    // commands are refused then, as the screens disable their controls. May be null.
    StatusFeedServer(FeedConfig config, const ObservableInt *busyAddress, QObject *parent = nullptr);
    ~StatusFeedServer() override;

    // Starts listening; false with errorString() when the address cannot be used (port in use).
    bool listen();
    void close();
    bool isListening() const;
    QString errorString() const { return _error; }
    QHostAddress serverAddress() const;
    quint16 serverPort() const;
    bool controlAllowed() const { return !_config.controlToken.isEmpty(); }

    // The channels served, in the order given; every client gets a new snapshot.
    void setChannels(const QList<FeedChannel> &channels);

    // The link to the receivers is gone (the adapter was pulled): every client is told once, with
    // the port's name, until the next setChannels.
    void reportLinkLost(const QString &portName);

    // Authenticated clients connected now.
    int clientCount() const { return int(_clients.size()); }
    // Bytes waiting to be sent to the clients (held by the feed and in their sockets), the largest
    // of any client: what a client that stops reading costs.
    qint64 largestQueuedBytes() const;

Q_SIGNALS:
    void clientCountChanged(int count);

private:
    struct Client {
        QWebSocket *socket = nullptr;
        bool control = false;
        std::deque<QByteArray> queue; // messages held while the socket has much unsent
        qint64 queuedBytes = 0;
        quint64 dirty = 0;              // channels whose levels changed since last sent (bit address - 1)
        qint64 lastLevelsMs = -1000000; // when the last levels message went out
        double tokens = 0;              // rate limit bucket
        qint64 lastRefillMs = 0;
        qint64 lastRateErrorMs = -1000000;
        qint64 lastHeardMs = 0;
        qint64 lastPingMs = 0;
        bool closing = false;
    };
    struct Served {
        int address = 0;
        std::weak_ptr<ChannelState> state;
        FeedRecord last;
        QMetaObject::Connection connection;
    };

    void _onNewConnection();
    void _admit(QWebSocket *socket);
    void _refuse(QWebSocket *socket, const QString &reason, const QString &logged);
    void _onText(QWebSocket *socket, const QString &text);
    void _onBinary(QWebSocket *socket);
    void _handle(Client &client, const QByteArray &text);
    void _handleMute(Client &client, const FeedRequest &request);
    void _handleName(Client &client, const FeedRequest &request);
    std::shared_ptr<ChannelState> _commandTarget(Client &client, const FeedRequest &request, int address);
    void _drop(QWebSocket *socket, const QString &why);
    void _removeClient(QWebSocket *socket);

    void _enqueue(Client &client, const QByteArray &message);
    void _flush(Client &client);
    void _tick();
    void _housekeeping();
    QByteArray _snapshot(const Client &client) const;
    void _onStateChanged(int address);
    void _broadcast(const QByteArray &message);
    QByteArray _event(const QString &event, const QString &address, QJsonObject extra = {}) const;
    Served *_served(int address);
    // Why a command on the channel must wait ("" when it may run now).
    QString _blocked(const ChannelState &state) const;
    static QString _presentedToken(const QWebSocket &socket);

    FeedConfig _config;
    const ObservableInt *_busyAddress;
    QWebSocketServer *_server;
    QTimer *_tickTimer;
    QTimer *_housekeepingTimer;
    QElapsedTimer _clock;
    QString _error;
    std::map<QWebSocket *, Client> _clients;
    std::vector<Served> _channels;
    QHash<int, QByteArray> _levelsText; // the newest levels object of each channel, encoded once
    bool _linkLostSent = false;

    // Writes a name through the channel state and answers the client that asked.
    static QCoro::Task<void> _writeName(QPointer<StatusFeedServer> self, QPointer<QWebSocket> socket,
                                        std::shared_ptr<ChannelState> state, int address, QString name, QJsonValue id);

    static const Logger &log()
    {
        static const Logger l = Log::getLogger(QStringLiteral("airdeck.feed"));
        return l;
    }
};

} // namespace airdeck
