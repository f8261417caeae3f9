// The status feed against real WebSocket clients on 127.0.0.1 (port chosen by the system), with
// the simulated receivers behind the channel states.

#include "feed/feed_json.h"
#include "feed/status_feed_server.h"
#include "state_fixture.h"
#include "support/test_files.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QWebSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The two tokens are different strings, so a test can tell which one admitted a client from the
// snapshot's control flag. startFeed sets the control token only when it is asked to.
const QByteArray kStatusToken = "status-token-0123456789abcdef";
const QByteArray kControlToken = "control-token-0123456789abcdef";

// A WebSocket client that keeps every message it is sent.
class FeedClient : public QObject {
public:
    // This is how open hands over the token: as an Authorization Bearer header, as a token= query
    // parameter, or not at all.
    enum class Present { header, query, none };

    // The origin goes to the QWebSocket constructor. The default empty QString is what the origins
    // test relies on for a client that sends no Origin.
    explicit FeedClient(const QString &origin = QString()) : socket(origin)
    {
        // Each text is kept twice: raw in texts, so a test can prove that nothing at all arrived,
        // and parsed in messages. A text that is not a JSON object parses to an empty object, so
        // both lists grow together and keep the same indices.
        connect(&socket, &QWebSocket::textMessageReceived, this, [this](const QString &text) {
            texts << text;
            messages << QJsonDocument::fromJson(text.toUtf8()).object();
        });
        connect(&socket, &QWebSocket::connected, this, [this] { opened = true; });
        // The close code and reason are copied here, at disconnect, so tests can still compare
        // them after waitClosed returns.
        connect(&socket, &QWebSocket::disconnected, this, [this] {
            closed = true;
            closeCode = socket.closeCode();
            closeReason = socket.closeReason();
        });
    }

    // open does not wait. A caller expecting refusal follows it with waitClosed, and one expecting
    // admission follows it with waitFor.
    void open(quint16 port, const QByteArray &token, Present present = Present::header)
    {
        QUrl url(QStringLiteral("ws://127.0.0.1:%1/").arg(port));
        // Only the query form changes the URL. The header form adds the token to the request
        // instead, and none sends it nowhere.
        if (present == Present::query) {
            url.setQuery(QStringLiteral("token=") + QString::fromLatin1(token));
        }
        QNetworkRequest request(url);
        if (present == Present::header) {
            request.setRawHeader("Authorization", "Bearer " + token);
        }
        socket.open(request);
    }

    // Opens and waits for the snapshot; false when none came.
    bool connectTo(quint16 port, const QByteArray &token, Present present = Present::header)
    {
        open(port, token, present);
        // The search starts at index 0, so a snapshot already received counts. The result is false
        // when the socket closed first or 5 s passed.
        return waitFor(QStringLiteral("snapshot")).has_value();
    }

    void send(const QJsonObject &message)
    {
        socket.sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson()));
    }

    // This is a linear scan from index `from`. A message without a string "type" yields an empty
    // string, so it never matches a non-empty type.
    QList<QJsonObject> ofType(const QString &type, qsizetype from = 0) const
    {
        QList<QJsonObject> list;
        for (qsizetype i = from; i < messages.size(); ++i) {
            if (messages[i].value(QStringLiteral("type")).toString() == type) {
                list << messages[i];
            }
        }
        return list;
    }

    // The first message of a type from index `from` on, waiting for it up to the limit.
    std::optional<QJsonObject> waitFor(const QString &type, qsizetype from = 0, int limitMs = 5000)
    {
        QElapsedTimer t;
        t.start();
        // The list is checked before the closed flag, so a message that arrived just before the
        // close is still returned. processEvents runs for at most 10 ms per pass, which lets the
        // socket deliver new texts.
        while (t.elapsed() < limitMs) {
            const auto list = ofType(type, from);
            if (!list.isEmpty()) {
                return list.first();
            }
            if (closed) {
                return std::nullopt;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return std::nullopt;
    }

    // The first event of a kind, waiting for it up to the limit.
    std::optional<QJsonObject> waitForEvent(const QString &event, int limitMs = 5000)
    {
        QElapsedTimer t;
        t.start();
        // Unlike waitFor, every pass rescans all events from index 0, so an event received earlier
        // in the test matches at once.
        while (t.elapsed() < limitMs && !closed) {
            for (const QJsonObject &m : ofType(QStringLiteral("event"))) {
                if (m.value(QStringLiteral("event")).toString() == event) {
                    return m;
                }
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return std::nullopt;
    }

    // Sends a request and waits for its answer ("ok", "error" or "pong" with the same id).
    std::optional<QJsonObject> ask(QJsonObject message, int limitMs = 5000)
    {
        // Ids are numbered per client, so the first ask sends "r1" and the third "r3". An answer
        // therefore matches only the request that carried the same id.
        const QString id = QStringLiteral("r%1").arg(++_nextId);
        message[QStringLiteral("id")] = id;
        // The index is taken before sending, so the search skips everything that arrived earlier.
        // Those messages cannot carry this new id anyway.
        const qsizetype from = messages.size();
        send(message);
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < limitMs && !closed) {
            for (qsizetype i = from; i < messages.size(); ++i) {
                if (messages[i].value(QStringLiteral("id")).toString() == id) {
                    return messages[i];
                }
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return std::nullopt;
    }

    // This returns the flag itself, so a timeout without a close gives false.
    bool waitClosed(int limitMs = 5000)
    {
        QElapsedTimer t;
        t.start();
        while (!closed && t.elapsed() < limitMs) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return closed;
    }

    QWebSocket socket;
    QStringList texts;
    // Indices into this list are what waitFor's `from` refers to. badMessages takes its size
    // before sending so that only later replies are searched.
    QList<QJsonObject> messages;
    bool opened = false;
    bool closed = false;
    // This stays CloseCodeNormal until the disconnected handler overwrites it.
    QWebSocketProtocol::CloseCode closeCode = QWebSocketProtocol::CloseCodeNormal;
    QString closeReason;

private:
    // This counter feeds ask's request ids and is only incremented.
    int _nextId = 0;
};

// The key list becomes a set, so the comparison in snapshotFields ignores key order.
QSet<QString> keysOf(const QJsonObject &o)
{
    const QStringList keys = o.keys();
    return QSet<QString>(keys.begin(), keys.end());
}

// A client below WebSocket: a plain socket that does the handshake and then never reads again,
// with a small receive buffer, so that what the server sends piles up on the server's side.
class StalledClient {
public:
    // SO_RCVBUF is set to 4096 before connect, so the connection starts with the small buffer. The
    // server's writes then stall soon after this client stops reading.
    bool connectTo(quint16 port, const QByteArray &token)
    {
        _fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int small = 4096;
        ::setsockopt(_fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
            return false;
        }
        // This is a hand-written upgrade request with a fixed key and the token as a Bearer
        // header. Only the status line of the answer is checked later, not the accept value.
        const QByteArray request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                                   "Authorization: Bearer " +
                                   token + "\r\n\r\n";
        // A short write counts as a failure, just like an error return.
        if (::write(_fd, request.constData(), size_t(request.size())) != request.size()) {
            return false;
        }
        // Read the handshake's answer only, letting the server's event loop run meanwhile.
        QByteArray answer;
        QElapsedTimer t;
        t.start();
        // Bytes are read one at a time, stopping at the blank line that ends the headers. No byte
        // after the handshake is consumed, and nothing is read again afterwards. The loop gives up
        // after 5 s.
        while (!answer.contains("\r\n\r\n") && t.elapsed() < 5000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            // poll uses a zero timeout, so the loop never blocks and keeps alternating with
            // processEvents.
            pollfd p{_fd, POLLIN, 0};
            if (::poll(&p, 1, 0) > 0) {
                char c = 0;
                // A read that returns 0, meaning the server closed, or -1 ends the handshake with
                // false.
                if (::read(_fd, &c, 1) != 1) {
                    return false;
                }
                answer += c;
            }
        }
        // Only a 101 Switching Protocols status counts as admission. Any other status, or a
        // timeout with a partial answer, gives false.
        return answer.startsWith("HTTP/1.1 101");
    }
    ~StalledClient()
    {
        // _fd stays -1 when connectTo never ran.
        if (_fd >= 0) {
            ::close(_fd);
        }
    }

private:
    int _fd = -1;
};

} // namespace

// Each test slot runs against a fresh bench built by init and destroyed by cleanup.
class TestStatusFeed : public QObject {
    Q_OBJECT

private:
    // The bench is rebuilt before every test and reset after it, so no simulated receiver state
    // carries over between tests.
    std::unique_ptr<ReceiverBench> _bench;

    // With control false the control token is empty. A failed listen aborts the whole run through
    // qFatal. The feed receives a pointer to the bench's busyAddress, which
    // commandsRefusedWhileBusy sets. Channels are registered in the order 1 then 5, and the
    // snapshots list them in that order.
    std::unique_ptr<StatusFeedServer> startFeed(bool control = false, FeedLimits limits = {}, QStringList origins = {})
    {
        FeedConfig config;
        config.statusToken = kStatusToken;
        config.controlToken = control ? kControlToken : QByteArray();
        config.allowedOrigins = origins;
        config.limits = limits;
        auto feed = std::make_unique<StatusFeedServer>(config, &_bench->appContext->values().busyAddress);
        if (!feed->listen()) {
            qFatal("the feed cannot listen: %s", qPrintable(feed->errorString()));
        }
        QList<FeedChannel> channels;
        for (int address : {1, 5}) {
            channels << FeedChannel{address, _bench->notifier(address)};
        }
        feed->setChannels(channels);
        return feed;
    }

private Q_SLOTS:
    void init()
    {
        _bench = std::make_unique<ReceiverBench>();
        // muteRetryMs is shortened to 5 before the receivers are added and scanned.
        _bench->context().channelTiming().muteRetryMs = 5;
        _bench->add(SimFamily::qav7, 1, [](SimChannelConfig &c) { c.initial.name = QStringLiteral("VOX 1"); });
        _bench->add(SimFamily::qav8, 5, [](SimChannelConfig &c) { c.initial.name = QStringLiteral("GTR"); });
        // Both notifiers must exist, because startFeed and most tests dereference them without
        // checking.
        QVERIFY(_bench->scan());
        QVERIFY(_bench->notifier(1));
        QVERIFY(_bench->notifier(5));
    }
    void cleanup() { _bench.reset(); }

    void tokens_data()
    {
        // The Present value is stored as an int column and cast back in tokens().
        QTest::addColumn<QByteArray>("token");
        QTest::addColumn<int>("present");
        QTest::addColumn<bool>("admitted");
        QTest::addColumn<bool>("control");
        using P = FeedClient::Present;
        // Only an exact token is admitted. These rows refuse a missing token, an empty Bearer, one
        // changed last character, a 20-character prefix, and a token with one extra character.
        QTest::newRow("no token") << QByteArray() << int(P::none) << false << false;
        QTest::newRow("empty bearer") << QByteArray() << int(P::header) << false << false;
        QTest::newRow("wrong token") << QByteArray("status-token-0123456789abcdeX") << int(P::header) << false << false;
        QTest::newRow("prefix of the token") << kStatusToken.left(20) << int(P::header) << false << false;
        // The extra character goes through the query form, so the query path is checked for exact
        // length too.
        QTest::newRow("token and more") << kStatusToken + "0" << int(P::query) << false << false;
        QTest::newRow("status token, header") << kStatusToken << int(P::header) << true << false;
        QTest::newRow("status token, query") << kStatusToken << int(P::query) << true << false;
        // The control token is admitted only because tokens() starts the feed with control on, and
        // its snapshot reports control true.
        QTest::newRow("control token") << kControlToken << int(P::header) << true << true;
    }
    void tokens()
    {
        QFETCH(QByteArray, token);
        QFETCH(int, present);
        QFETCH(bool, admitted);
        QFETCH(bool, control);
        // Log output is enabled only for this test, so the captured events include everything the
        // feed logs during the handshake.
        LogCapture log;
        Log::setOutputEnabled(true);
        auto feed = startFeed(true);
        FeedClient client;
        client.open(feed->serverPort(), token, FeedClient::Present(present));
        if (admitted) {
            const auto snapshot = client.waitFor(QStringLiteral("snapshot"));
            QVERIFY(snapshot);
            QCOMPARE(snapshot->value(QStringLiteral("control")).toBool(), control);
            QCOMPARE(feed->clientCount(), 1);
        } else {
            // A refused client is closed with PolicyViolated, receives no text at all, and is
            // never counted as a client.
            QVERIFY(client.waitClosed());
            // Nothing at all was sent before the close: no snapshot, no levels, no error.
            QCOMPARE(client.texts, QStringList());
            QCOMPARE(client.closeCode, QWebSocketProtocol::CloseCodePolicyViolated);
            QCOMPARE(feed->clientCount(), 0);
        }
        // A token never reaches the log.
        for (const LogEvent &e : log.events) {
            // Only the first 12 characters of each token are searched, so even a partial token in
            // any log message fails the test, and that message is printed.
            QVERIFY2(!e.message.contains(QString::fromLatin1(kStatusToken.left(12))), qPrintable(e.message));
            QVERIFY2(!e.message.contains(QString::fromLatin1(kControlToken.left(12))), qPrintable(e.message));
        }
        Log::setOutputEnabled(false);
    }

    void snapshotFields()
    {
        auto feed = startFeed();
        // The Monitor tile's registration: name read, levels polled.
        auto vox = _bench->notifier(1);
        // The test waits until rfLevelA is above 0, so the snapshot carries a polled level for
        // channel 01.
        awaitTask(vox->startMonitoring(ChannelState::kMonitorChannelWidget));
        QTRY_VERIFY_WITH_TIMEOUT(vox->rfLevelA > 0, 5000);

        FeedClient client;
        QVERIFY(client.connectTo(feed->serverPort(), kStatusToken));
        // connectTo returned true only if a snapshot came, so first() has an element.
        const QJsonObject snapshot = client.ofType(QStringLiteral("snapshot")).first();
        const QJsonArray channels = snapshot.value(QStringLiteral("channels")).toArray();
        QCOMPARE(channels.size(), 2);
        // Both channels must carry exactly these 13 keys. Unknown values appear as null rather
        // than being left out.
        const QSet<QString> fields{"address", "name",  "model", "frequencyMHz", "groupChannel", "rfA",    "dBuVA",
                                   "rfB",     "dBuVB", "af",    "battery",      "mute",         "offline"};
        const QJsonObject a = channels[0].toObject();
        const QJsonObject b = channels[1].toObject();
        QCOMPARE(keysOf(a), fields);
        QCOMPARE(keysOf(b), fields);

        const SimReceiverChannel &rx1 = *_bench->receivers[1];
        // The address is a zero-padded two-digit string, so 1 becomes "01".
        QCOMPARE(a.value("address").toString(), QStringLiteral("01"));
        QCOMPARE(a.value("model").toString(), QStringLiteral("QAV-7"));
        QCOMPARE(a.value("name").toString(), QStringLiteral("VOX 1"));
        QCOMPARE(a.value("frequencyMHz").toDouble(), rx1.frequencyMHz());
        QCOMPARE(a.value("groupChannel").toString(), QStringLiteral("01-01"));
        QCOMPARE(a.value("rfA").toInt(), vox->rfLevelA);
        // dBuVA is rounded to two decimals, for example 23.456 × 100 = 2345.6, which rounds to
        // 2346 and becomes 23.46.
        QCOMPARE(a.value("dBuVA").toDouble(), std::round(vox->dBuVA * 100) / 100);
        // The QAV-7 channel has a numeric rfB, in contrast to the QAV-8's null below.
        QVERIFY(a.value("rfB").isDouble());
        QCOMPARE(a.value("mute").toBool(), false);
        QCOMPARE(a.value("offline").toBool(), false);

        // A QAV-8 has one antenna; its name has not been read by any screen yet.
        QCOMPARE(b.value("address").toString(), QStringLiteral("05"));
        QCOMPARE(b.value("model").toString(), QStringLiteral("QAV-8"));
        // The keys for the missing second antenna and the unread name are present but null.
        QVERIFY(b.value("rfB").isNull());
        QVERIFY(b.value("dBuVB").isNull());
        QVERIFY(b.value("name").isNull());
        QCOMPARE(b.value("frequencyMHz").toDouble(), _bench->receivers[5]->frequencyMHz());
    }

    void levelsAtMostTenPerSecondPerChannel()
    {
        auto feed = startFeed();
        FeedClient client;
        QVERIFY(client.connectTo(feed->serverPort(), kStatusToken));
        auto state = _bench->notifier(1);
        // The state changes every 2 ms, far faster than the feed may pass on.
        QElapsedTimer t;
        t.start();
        int value = 0;
        while (t.elapsed() < 1500) {
            // The value cycles 1…29, 0, and every step emits changed. That is roughly 750 changes
            // in 1.5 s.
            state->afLevel = ++value % 30;
            Q_EMIT state->changed();
            spinFor(2);
        }
        // The last value is recorded before the 300 ms spin, which gives a pending coalesced
        // update time to go out.
        const int last = state->afLevel;
        const qint64 elapsed = t.elapsed();
        spinFor(300);
        QList<int> seen;
        for (const QJsonObject &m : client.ofType(QStringLiteral("levels"))) {
            for (const QJsonValue &c : m.value(QStringLiteral("channels")).toArray()) {
                // Only channel 1 changes here, so every entry in every levels message must be
                // channel 01.
                QCOMPARE(c.toObject().value("address").toString(), QStringLiteral("01"));
                seen << c.toObject().value("af").toInt();
            }
        }
        // The lower bound of 5 shows updates do flow. The upper bound is one per 100 ms plus 2, so
        // about 1500 ms allows at most 17.
        QVERIFY2(seen.size() >= 5, qPrintable(QString::number(seen.size())));
        QVERIFY2(seen.size() <= elapsed / 100 + 2, qPrintable(QString::number(seen.size())));
        // Coalesced to the newest: the last update carries the last value.
        QCOMPARE(seen.last(), last);
    }

    void levelsFollowPolling()
    {
        auto feed = startFeed();
        FeedClient client;
        QVERIFY(client.connectTo(feed->serverPort(), kStatusToken));
        auto state = _bench->notifier(5);
        // The hook answers channel 5's level polls with a fixed QAV-8 reply whose af is 12, which
        // the checks below expect.
        _bench->hook(5, levelHook(5, [] { return levelReplyQav8(12, 40, 18, 3); }));
        awaitTask(state->startMonitoring(ChannelState::kMonitorChannelWidget));
        QTRY_VERIFY_WITH_TIMEOUT(!client.ofType(QStringLiteral("levels")).isEmpty(), 5000);
        // This takes the last entry of the last levels message, which is the newest state sent for
        // channel 05.
        const QJsonObject c = client.ofType(QStringLiteral("levels")).last()["channels"].toArray().last().toObject();
        QCOMPARE(c.value("address").toString(), QStringLiteral("05"));
        QCOMPARE(c.value("af").toInt(), state->afLevel);
        QCOMPARE(c.value("battery").toInt(), state->batteryLevel);
        QCOMPARE(c.value("af").toInt(), 12);

        // Three missed polls: the channel goes offline, and every client hears it.
        _bench->hook(5, levelHook(5, [] { return std::optional<QByteArray>(); }));
        const auto offline = client.waitForEvent(QStringLiteral("offline"), 10000);
        QVERIFY(offline);
        QCOMPARE(offline->value("address").toString(), QStringLiteral("05"));
        // Monitoring is stopped so polling does not run on into cleanup.
        state->stopMonitoring(ChannelState::kMonitorChannelWidget);
    }

    void commands_data()
    {
        QTest::addColumn<bool>("controlAllowed");
        QTest::addColumn<QByteArray>("token");
        // An empty expected value means the handshake itself must refuse the client.
        QTest::addColumn<QString>("expected"); // "ok" or the error code
        // The status token connects, but every command gets the "forbidden" error whether or not
        // control is enabled.
        QTest::newRow("control off, status token") << false << kStatusToken << "forbidden";
        // With control off, the control token is not accepted at all, and the client is closed
        // before any text.
        QTest::newRow("control off, control token refused at the door") << false << kControlToken << "";
        QTest::newRow("control on, status token") << true << kStatusToken << "forbidden";
        QTest::newRow("control on, control token") << true << kControlToken << "ok";
    }
    void commands()
    {
        QFETCH(bool, controlAllowed);
        QFETCH(QByteArray, token);
        QFETCH(QString, expected);
        auto feed = startFeed(controlAllowed);
        FeedClient client;
        // For the refused row, the test ends after proving nothing was sent.
        if (expected.isEmpty()) {
            client.open(feed->serverPort(), token);
            QVERIFY(client.waitClosed());
            QCOMPARE(client.texts, QStringList());
            return;
        }
        QVERIFY(client.connectTo(feed->serverPort(), token));
        auto state = _bench->notifier(5);
        // The bench's count for "#05B" is taken first, so the refused case can show no such
        // traffic reached receiver 5.
        const int mutesBefore = _bench->count("#05B");

        // Mute gives the address as the string "05" and name gives the number 5, so both forms are
        // exercised.
        const auto mute = client.ask({{"type", "mute"}, {"address", "05"}, {"on", true}});
        QVERIFY(mute);
        const auto name = client.ask({{"type", "name"}, {"address", 5}, {"name", "DRUMS"}});
        QVERIFY(name);
        if (expected == QStringLiteral("ok")) {
            QCOMPARE(mute->value("type").toString(), QStringLiteral("ok"));
            // The state is already muted when the "ok" arrives. The simulated receiver's setting
            // may lag, hence the retrying check.
            QVERIFY(state->isMute);
            QTRY_VERIFY_WITH_TIMEOUT(_bench->receivers[5]->settings().mute, 5000);
            QCOMPARE(name->value("type").toString(), QStringLiteral("ok"));
            QCOMPARE(_bench->receivers[5]->settings().name, QStringLiteral("DRUMS"));
            // The new name is in the receiver's stored settings as well as its current ones.
            QCOMPARE(_bench->receivers[5]->storedSettings().name, QStringLiteral("DRUMS"));
            // Every client hears about the changes.
            QTRY_VERIFY(!client.ofType(QStringLiteral("event")).isEmpty());
            QStringList events;
            for (const QJsonObject &e : client.ofType(QStringLiteral("event"))) {
                events << e.value("event").toString();
            }
            QVERIFY2(events.contains(QStringLiteral("mute")), qPrintable(events.join(',')));
            QVERIFY2(events.contains(QStringLiteral("name")), qPrintable(events.join(',')));
        } else {
            QCOMPARE(mute->value("type").toString(), QStringLiteral("error"));
            QCOMPARE(mute->value("error").toString(), expected);
            QCOMPARE(name->value("error").toString(), expected);
            QVERIFY(!state->isMute);
            // The 100 ms wait gives any stray command time to reach the bench before the count is
            // compared.
            spinFor(100);
            QCOMPARE(_bench->count("#05B"), mutesBefore);
            QCOMPARE(_bench->receivers[5]->settings().name, QStringLiteral("GTR"));
        }
        // The connection is kept.
        const auto pong = client.ask({{"type", "ping"}});
        QVERIFY(pong);
        QCOMPARE(pong->value("type").toString(), QStringLiteral("pong"));
    }

    void commandsRefusedWhileBusy()
    {
        auto feed = startFeed(true);
        FeedClient client;
        QVERIFY(client.connectTo(feed->serverPort(), kControlToken));
        // With busy address 1 set, a mute for channel 05 is refused as "busy", and channel 5's
        // state stays unmuted.
        _bench->appContext->values().busyAddress.setValue(1);
        const auto busy = client.ask({{"type", "mute"}, {"address", "05"}, {"on", true}});
        QVERIFY(busy);
        QCOMPARE(busy->value("error").toString(), QStringLiteral("busy"));
        QVERIFY(!_bench->notifier(5)->isMute);
        // Busy is cleared first, so the next refusal can only come from address 09, which is
        // neither registered channel 1 nor 5.
        _bench->appContext->values().busyAddress.setValue(0);
        const auto unknown = client.ask({{"type", "mute"}, {"address", "09"}, {"on", true}});
        QVERIFY(unknown);
        QCOMPARE(unknown->value("error").toString(), QStringLiteral("no-channel"));
    }

    void badMessages_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("error");
        // Each row must bring exactly the error code given here while the connection stays open.
        QTest::newRow("not JSON") << QByteArray("{\"type\": ") << "malformed";
        QTest::newRow("garbage bytes") << QByteArray("\x01\x02hello") << "malformed";
        QTest::newRow("an array") << QByteArray("[1,2]") << "malformed";
        QTest::newRow("no type") << QByteArray("{\"address\":\"05\"}") << "malformed";
        QTest::newRow("type not text") << QByteArray("{\"type\":5}") << "malformed";
        QTest::newRow("unknown type") << QByteArray("{\"type\":\"reboot\"}") << "unknown-type";
        // This is 2000 opening brackets, never closed.
        QTest::newRow("deep nesting") << QByteArray(2000, '[') << "malformed";
        // The row sends about 5 KB of padding. It is answered with "too-large" and the connection
        // is kept, unlike the frame limit in binaryAndOversizedFrames, which closes it.
        QTest::newRow("too large") << "{\"type\":\"ping\",\"pad\":\"" + QByteArray(5000, 'x') + "\"}"
                                   << "too-large";
        QTest::newRow("mute without on") << QByteArray("{\"type\":\"mute\",\"address\":\"05\"}") << "bad-request";
        // Address 65 and the non-integer 5.5 are both refused as "bad-request" rather than
        // "no-channel".
        QTest::newRow("mute of address 65")
            << QByteArray("{\"type\":\"mute\",\"address\":\"65\",\"on\":true}") << "bad-request";
        QTest::newRow("mute of address 5.5")
            << QByteArray("{\"type\":\"mute\",\"address\":5.5,\"on\":true}") << "bad-request";
        // An 8-character name is refused, while the 5-character "DRUMS" in commands is accepted.
        QTest::newRow("name too long") << QByteArray("{\"type\":\"name\",\"address\":\"05\",\"name\":\"LONGNAME\"}")
                                       << "bad-request";
        QTest::newRow("name with a CR") << QByteArray("{\"type\":\"name\",\"address\":\"05\",\"name\":\"A\\rB\"}")
                                        << "bad-request";
        QTest::newRow("name not ASCII") << QByteArray("{\"type\":\"name\",\"address\":\"05\",\"name\":\"Ä\"}")
                                        << "bad-request";
    }
    void badMessages()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, error);
        auto feed = startFeed(true);
        FeedClient client;
        QVERIFY(client.connectTo(feed->serverPort(), kControlToken));
        // The index is taken before sending, so only an error caused by this text can match.
        const qsizetype from = client.messages.size();
        // The text is sent raw, bypassing send(), so invalid JSON really reaches the server.
        client.socket.sendTextMessage(QString::fromUtf8(text));
        const auto answer = client.waitFor(QStringLiteral("error"), from);
        QVERIFY(answer);
        QCOMPARE(answer->value("error").toString(), error);
        // Kept, and still answering.
        const auto pong = client.ask({{"type", "ping"}});
        QVERIFY(pong);
        // After any bad message, receiver 5 still has its initial name and is unmuted.
        QCOMPARE(_bench->receivers[5]->settings().name, QStringLiteral("GTR"));
        QVERIFY(!_bench->receivers[5]->settings().mute);
    }

    void binaryAndOversizedFrames()
    {
        FeedLimits limits;
        // 16 × 1024 = 16384 bytes. The text below carries 16484 ASCII characters, which is also
        // 16484 UTF-8 bytes, and that is over the limit.
        limits.maxFrameBytes = 16 * 1024;
        auto feed = startFeed(false, limits);
        FeedClient client;
        QVERIFY(client.connectTo(feed->serverPort(), kStatusToken));
        // A binary frame is answered with "malformed", and the connection stays open.
        client.socket.sendBinaryMessage(QByteArray("\x00\x01", 2));
        const auto binary = client.waitFor(QStringLiteral("error"));
        QVERIFY(binary);
        QCOMPARE(binary->value("error").toString(), QStringLiteral("malformed"));
        // Beyond what a frame may carry: the connection ends, and the server goes on.
        client.socket.sendTextMessage(QString(limits.maxFrameBytes + 100, QLatin1Char('x')));
        QVERIFY(client.waitClosed());
        QCOMPARE(client.closeCode, QWebSocketProtocol::CloseCodeTooMuchData);
        // The count is retried, because the server drops its client only after noticing the close.
        QTRY_COMPARE(feed->clientCount(), 0);
        FeedClient next;
        QVERIFY(next.connectTo(feed->serverPort(), kStatusToken));
    }

    // With a limit of 10 messages per second, 100 pings sent at once must mostly be refused.
    void rateLimit()
    {
        FeedLimits limits;
        limits.messagesPerSecond = 10;
        auto feed = startFeed(false, limits);
        FeedClient client;
        QVERIFY(client.connectTo(feed->serverPort(), kStatusToken));
        for (int i = 0; i < 100; ++i) {
            client.send({{"type", "ping"}});
        }
        QVERIFY(client.waitFor(QStringLiteral("error")));
        spinFor(200);
        const auto pongs = client.ofType(QStringLiteral("pong"));
        const auto errors = client.ofType(QStringLiteral("error"));
        // At least 10 pongs come from the full bucket. Up to 13 allows for refill while the burst
        // and the 200 ms wait run.
        QVERIFY2(pongs.size() >= 10 && pongs.size() <= 13, qPrintable(QString::number(pongs.size())));
        // Only one "rate" error arrives for all the refused pings, and the client is not
        // disconnected.
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.first().value("error").toString(), QStringLiteral("rate"));
        QVERIFY(!client.closed);
        // A second later the bucket has filled again.
        spinFor(1100);
        // After 1100 ms a ping is answered again.
        QVERIFY(client.ask({{"type", "ping"}}));
    }

    void theThirtyThirdClientIsRefused()
    {
        auto feed = startFeed();
        std::vector<std::unique_ptr<FeedClient>> clients;
        // 32 clients are each connected and snapshot-confirmed before the extra one tries.
        for (int i = 0; i < 32; ++i) {
            clients.push_back(std::make_unique<FeedClient>());
            QVERIFY(clients.back()->connectTo(feed->serverPort(), kStatusToken));
        }
        QCOMPARE(feed->clientCount(), 32);
        FeedClient extra;
        extra.open(feed->serverPort(), kStatusToken);
        QVERIFY(extra.waitClosed());
        QCOMPARE(extra.texts, QStringList());
        // The 33rd is closed with the reason "too many clients", receives no text, and the count
        // stays at 32.
        QCOMPARE(extra.closeReason, QStringLiteral("too many clients"));
        QCOMPARE(feed->clientCount(), 32);
        // One leaves: the next one is let in.
        clients.front()->socket.close();
        QTRY_COMPARE(feed->clientCount(), 31);
        FeedClient later;
        QVERIFY(later.connectTo(feed->serverPort(), kStatusToken));
    }

    void origins()
    {
        auto feed = startFeed(false, {}, {QStringLiteral("http://desk.local")});
        FeedClient stranger(QStringLiteral("http://evil.example"));
        stranger.open(feed->serverPort(), kStatusToken);
        // A browser origin not on the list is closed before any text.
        QVERIFY(stranger.waitClosed());
        QCOMPARE(stranger.texts, QStringList());
        FeedClient desk(QStringLiteral("http://desk.local"));
        QVERIFY(desk.connectTo(feed->serverPort(), kStatusToken));
        // A client that sends no Origin header is admitted even though an allowed list is set.
        FeedClient tool; // no Origin: not a browser
        QVERIFY(tool.connectTo(feed->serverPort(), kStatusToken));
    }

    void aClientThatStopsReading()
    {
        FeedLimits limits;
        // Output is held back at 8 KiB, at most 64 KiB may be queued, and levels go out every 20
        // ms, so a stalled client hits the limits quickly.
        limits.holdOutputBytes = 8 * 1024;
        limits.maxQueuedBytes = 64 * 1024;
        limits.levelsIntervalMs = 20;
        auto feed = startFeed(false, limits);
        FeedClient reader;
        QVERIFY(reader.connectTo(feed->serverPort(), kStatusToken));
        StalledClient stalled;
        QVERIFY(stalled.connectTo(feed->serverPort(), kStatusToken));
        // The count is retried until the server has registered both the reader and the stalled
        // client.
        QTRY_COMPARE(feed->clientCount(), 2);
        auto state = _bench->notifier(1);

        // Levels alone: the stalled client's updates coalesce, its backlog stays bounded.
        qint64 largest = 0;
        // Each of the 400 level changes is followed by a 2 ms spin, and the largest queue the feed
        // reports is sampled each time.
        for (int i = 0; i < 400; ++i) {
            state->afLevel = i % 30;
            Q_EMIT state->changed();
            spinFor(2);
            largest = std::max(largest, feed->largestQueuedBytes());
        }
        QCOMPARE(feed->clientCount(), 2);
        QVERIFY2(largest <= limits.maxQueuedBytes, qPrintable(QString::number(largest)));
        // Events cannot be coalesced: past the byte limit the stalled client is dropped.
        int sent = 0;
        for (int i = 0; i < 400000 && feed->clientCount() == 2; ++i, ++sent) {
            // The name cycles through N0…N9999, so consecutive names always differ and each
            // changed emits a distinct event.
            state->name = QStringLiteral("N%1").arg(i % 10000);
            Q_EMIT state->changed();
            largest = std::max(largest, feed->largestQueuedBytes());
            // Events run only every 50 changes, so the event backlog grows faster than it can
            // drain.
            if (i % 50 == 0) {
                QCoreApplication::processEvents();
            }
        }
        qInfo() << "events until the stalled client was dropped:" << sent;
        QTRY_COMPARE(feed->clientCount(), 1);
        // The 1024 bytes of slack above maxQueuedBytes allow the queue to pass the limit by one
        // event before the drop.
        QVERIFY2(largest <= limits.maxQueuedBytes + 1024, qPrintable(QString::number(largest)));
        // The reader kept up and is still there.
        QVERIFY(!reader.closed);
        // The reader's ping is still answered after the stalled client is gone.
        QVERIFY(reader.ask({{"type", "ping"}}));
    }

    void idleClientsAreDisconnected()
    {
        FeedLimits limits;
        limits.idleTimeoutMs = 400;
        // Pings every 100 ms against a 400 ms idle limit mean a client that never answers is
        // dropped within about half a second.
        limits.pingIntervalMs = 100;
        auto feed = startFeed(false, limits);
        FeedClient live; // answers the server's pings by itself
        QVERIFY(live.connectTo(feed->serverPort(), kStatusToken));
        StalledClient silent;
        QVERIFY(silent.connectTo(feed->serverPort(), kStatusToken));
        QTRY_COMPARE(feed->clientCount(), 2);
        // The silent client never reads, so it never answers pings and is the one removed.
        QTRY_COMPARE_WITH_TIMEOUT(feed->clientCount(), 1, 5000);
        // 600 ms is longer than the idle limit, and the live client survives it because QWebSocket
        // answers pings on its own.
        spinFor(600);
        QVERIFY(!live.closed);
        QCOMPARE(feed->clientCount(), 1);
    }

    void portInUse()
    {
        auto feed = startFeed();
        FeedConfig config;
        config.statusToken = kStatusToken;
        config.port = feed->serverPort();
        // The second server gets the first one's port and a null busy address. Its listen must
        // fail with a non-empty error text.
        StatusFeedServer second(config, nullptr);
        QVERIFY(!second.listen());
        QVERIFY(!second.errorString().isEmpty());
    }

    void servedByTheCommandLineTool()
    {
        QTemporaryDir dir;
        const QString tokenFile = dir.filePath(QStringLiteral("feed.token"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // XDG data lookups are pointed into the temporary directory.
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
        QProcess serve;
        serve.setProcessEnvironment(env);
        // The tool's path comes from the AIRDECK_CLI_BIN environment variable. It serves channels
        // 01 and 5 in demo mode on a system-chosen port, writes its token to the file, and runs
        // for up to 60 seconds.
        serve.start(qEnvironmentVariable("AIRDECK_CLI_BIN"),
                    {QStringLiteral("--demo"), QStringLiteral("serve"), QStringLiteral("01"), QStringLiteral("5"),
                     QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--token-file"),
                     tokenFile, QStringLiteral("--seconds"), QStringLiteral("60")});
        QVERIFY(serve.waitForStarted(15000));
        QByteArray out;
        quint16 port = 0;
        QElapsedTimer t;
        t.start();
        const QRegularExpression listening(QStringLiteral("status feed on 127\\.0\\.0\\.1:(\\d+), serving 2 "));
        // Stdout is accumulated and re-matched each pass, because the listening line may arrive in
        // pieces. The loop stops when a port is found, after 30 s, or when the process stops
        // running.
        while (port == 0 && t.elapsed() < 30000 && serve.state() == QProcess::Running) {
            serve.waitForReadyRead(100);
            out += serve.readAllStandardOutput();
            const auto match = listening.match(QString::fromUtf8(out));
            if (match.hasMatch()) {
                port = quint16(match.captured(1).toUInt());
            }
        }
        QVERIFY2(port != 0, out.constData());
        const QByteArray token = readAll(tokenFile).trimmed();
        // The tool's token must be at least 43 bytes once surrounding whitespace is trimmed.
        QVERIFY(token.size() >= 43);

        FeedClient stranger;
        stranger.open(port, "not-the-token-at-all-0123456789");
        QVERIFY(stranger.waitClosed());
        QCOMPARE(stranger.texts, QStringList());

        FeedClient client;
        // The query form is used here, so the tool accepts the token in the URL as well.
        QVERIFY(client.connectTo(port, token, FeedClient::Present::query));
        const QJsonArray channels = client.ofType(QStringLiteral("snapshot")).first()["channels"].toArray();
        QCOMPARE(channels.size(), 2);
        QCOMPARE(channels[0].toObject().value("address").toString(), QStringLiteral("01"));
        QCOMPARE(channels[1].toObject().value("address").toString(), QStringLiteral("05"));
        QVERIFY(channels[0].toObject().value("name").isString());
        // serve polls the channels: levels come without any screen.
        QVERIFY(client.waitFor(QStringLiteral("levels"), 0, 10000));
        // serve was started without a control token option, so a mute is refused as "forbidden".
        const auto refused = client.ask({{"type", "mute"}, {"address", "01"}, {"on", true}});
        QVERIFY(refused);
        QCOMPARE(refused->value("error").toString(), QStringLiteral("forbidden"));

        // SIGTERM ends it like Ctrl+C: the clients are closed, remote control switched off.
        serve.terminate();
        QVERIFY(serve.waitForFinished(15000));
        QCOMPARE(serve.exitStatus(), QProcess::NormalExit);
        QCOMPARE(serve.exitCode(), 0);
        QVERIFY(client.waitClosed());
    }

    void newScanSendsANewSnapshot()
    {
        auto feed = startFeed();
        FeedClient client;
        QVERIFY(client.connectTo(feed->serverPort(), kStatusToken));
        // Replacing the channel list sends every connected client a second snapshot, here listing
        // only channel 05.
        feed->setChannels({FeedChannel{5, _bench->notifier(5)}});
        QTRY_COMPARE(client.ofType(QStringLiteral("snapshot")).size(), 2);
        const QJsonArray channels = client.ofType(QStringLiteral("snapshot")).last()["channels"].toArray();
        QCOMPARE(channels.size(), 1);
        QCOMPARE(channels[0].toObject().value("address").toString(), QStringLiteral("05"));
    }
};

// QTEST_GUILESS_MAIN creates a QCoreApplication and runs each private slot between init and
// cleanup. Every *_data slot supplies rows to its test.
QTEST_GUILESS_MAIN(TestStatusFeed)

#include "tst_status_feed.moc"
