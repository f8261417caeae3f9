// The console's status feed: switched on by the settings file, serving the channels of the scan
// through the screens' channel states, and saying in the main window where it listens or why it
// cannot, without stopping the console.

#include "feed/status_feed_server.h"
#include "platform/data_folder.h"
#include "platform/settings_store.h"
#include "state/app_values.h"
#include "support/screen_fixture.h"
#include "support/test_files.h"
#include "views/shell/main_window.h"
#include "views/shell/status_feed_switch.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QNetworkRequest>
#include <QStatusBar>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QtTest>

namespace {

// Connects with a token and keeps what it is sent.
struct Listener {
    // The socket whose signals fill `messages` and `closed`. The lambdas below capture `this`, so
    // a Listener must stay where it was built for as long as the socket can emit.
    QWebSocket socket;
    // Each text frame parsed as a JSON object, in arrival order. Text that is not a JSON object is
    // stored as an empty object, so it matches no type.
    QList<QJsonObject> messages;
    // Set once the socket emits `disconnected`, and never cleared.
    bool closed = false;

    Listener(quint16 port, const QByteArray &token)
    {
        // Both connections are made before `open`, so no frame sent right after the handshake is
        // missed.
        QObject::connect(&socket, &QWebSocket::textMessageReceived,
                         [this](const QString &text) { messages << QJsonDocument::fromJson(text.toUtf8()).object(); });
        QObject::connect(&socket, &QWebSocket::disconnected, [this] { closed = true; });
        // Always the loopback address on the given port, at path "/".
        QNetworkRequest request(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port)));
        // The token goes in an HTTP bearer header on the handshake request; for a token "abc" the
        // header value is "Bearer abc".
        request.setRawHeader("Authorization", "Bearer " + token);
        socket.open(request);
    }
    // Keeps the messages whose "type" field equals `type`, in arrival order. A message without
    // "type" reads as an empty string and matches only an empty `type`.
    QList<QJsonObject> ofType(const QString &type) const
    {
        QList<QJsonObject> list;
        for (const QJsonObject &m : messages) {
            if (m.value(QStringLiteral("type")).toString() == type) {
                list << m;
            }
        }
        return list;
    }
    // The "event" names of the event messages, in order and with duplicates kept, so a test can
    // count how often one arrived.
    QStringList events() const
    {
        QStringList list;
        for (const QJsonObject &m : ofType(QStringLiteral("event"))) {
            list << m.value(QStringLiteral("event")).toString();
        }
        return list;
    }
};

// The "address" of each entry in the snapshot's "channels" array. A snapshot without "channels"
// gives an empty list.
QStringList addressesOf(const QJsonObject &snapshot)
{
    QStringList list;
    for (const QJsonValue &c : snapshot.value(QStringLiteral("channels")).toArray()) {
        list << c.toObject().value(QStringLiteral("address")).toString();
    }
    return list;
}

} // namespace

class TestStatusFeedConsole : public QObject {
    Q_OBJECT

private:
    // One temporary folder for the whole test object; it holds the data folder and the token file
    // for every test.
    QTemporaryDir _dir;
    // Rebuilt in `init` for each test and replaced in `switchedBySettingsFile`, so it is held by
    // pointer.
    std::unique_ptr<ScreenFixture> _fixture;

    // Port 0 lets the system pick a free port, so the test reads the real one back from the
    // server. The token file sits in the temporary folder, away from the data folder.
    FeedSettings settings() const
    {
        FeedSettings s;
        s.enabled = true;
        s.listen = QStringLiteral("127.0.0.1:0");
        s.tokenFile = _dir.filePath(QStringLiteral("feed.token"));
        return s;
    }

private Q_SLOTS:
    void init()
    {
        // The override is set before the fixture is made, so the fixture's context uses the
        // temporary data folder.
        DataFolder::setOverride(_dir.filePath(QStringLiteral("data")));
        _fixture = std::make_unique<ScreenFixture>();
        // Two simulated devices of different families; the scan later reports them as channels
        // "02" and "07".
        _fixture->add(SimFamily::qav7, 2);
        _fixture->add(SimFamily::qav8, 7);
    }
    void cleanup()
    {
        // The fixture is dropped before the override is cleared, the reverse of `init`.
        _fixture.reset();
        DataFolder::setOverride({});
    }

    void servesTheScanAndSaysWhere()
    {
        MainWindow window(_fixture->context());
        StatusFeedSwitch feed(_fixture->context(), &window);
        feed.start(settings());
        QVERIFY(feed.server());
        // Because the listen address ends in ":0", only the server knows which port it took.
        const quint16 port = feed.server()->serverPort();
        const QString where = QStringLiteral("127.0.0.1:%1").arg(port);
        auto *label = window.findChild<QLabel *>(QStringLiteral("statusFeedLabel"));
        QVERIFY(label);
        // The label is found by object name in the main window, so the feed places it there when
        // it starts listening.
        QCOMPARE(label->text(), QStringLiteral("Status feed on %1").arg(where));
        QVERIFY(!label->accessibleName().isEmpty());

        // The token is read from the file named in the settings. `trimmed` drops any line end
        // after it, which would otherwise become part of the header.
        const QByteArray token = readAll(settings().tokenFile).trimmed();
        Listener client(port, token);
        // The first snapshot comes before any scan, so it lists no channels.
        QTRY_COMPARE(client.ofType(QStringLiteral("snapshot")).size(), 1);
        QCOMPARE(addressesOf(client.ofType(QStringLiteral("snapshot")).first()), QStringList());
        // Once the client is connected, the label appends the count of clients to the listening
        // address.
        QTRY_COMPARE(label->text(), QStringLiteral("Status feed on %1 · 1 client(s)").arg(where));

        // A scan: the clients get the channels it found.
        QVERIFY(_fixture->scan());
        // Only the last snapshot is compared, since more than one may arrive while the scan runs.
        QTRY_VERIFY(!client.ofType(QStringLiteral("snapshot")).isEmpty() &&
                    addressesOf(client.ofType(QStringLiteral("snapshot")).last()) ==
                        QStringList({QStringLiteral("02"), QStringLiteral("07")}));

        // Scanning again is no news beyond the new snapshot: no channel went offline, no link was lost.
        const int snapshots = int(client.ofType(QStringLiteral("snapshot")).size());
        // The count was taken before this scan, so the check below needs at least one snapshot
        // sent after it.
        QVERIFY(_fixture->scan());
        QTRY_VERIFY(client.ofType(QStringLiteral("snapshot")).size() > snapshots);
        QTRY_COMPARE(addressesOf(client.ofType(QStringLiteral("snapshot")).last()),
                     QStringList({QStringLiteral("02"), QStringLiteral("07")}));
        // The events are joined into the failure message so an unexpected one is named.
        QVERIFY2(client.events().isEmpty(), qPrintable(client.events().join(QLatin1Char(','))));

        // The adapter pulled: the clients hear it.
        _fixture->bus->unplug();
        // The channel state of address 2. After the unplug, monitoring it should end in a single
        // "linkLost" event.
        auto state = _fixture->notifier(2);
        QVERIFY(state);
        awaitTask(state->startMonitoring(ChannelState::kMonitorChannelWidget));
        QTRY_VERIFY_WITH_TIMEOUT(client.events().contains(QStringLiteral("linkLost")), 5000);
        // Exactly one event, although the state keeps monitoring after the link goes.
        QCOMPARE(client.events().count(QStringLiteral("linkLost")), 1);
    }

    void portTakenLeavesTheConsoleRunning()
    {
        // Holding a loopback port makes the feed's listen on that same port fail.
        QTcpServer taken;
        QVERIFY(taken.listen(QHostAddress::LocalHost, 0));
        FeedSettings s = settings();
        s.listen = QStringLiteral("127.0.0.1:%1").arg(taken.serverPort());
        MainWindow window(_fixture->context());
        StatusFeedSwitch feed(_fixture->context(), &window);
        feed.start(s);
        // No server exists, but the call to `start` returns normally.
        QVERIFY(!feed.server());
        // Only the prefix is fixed; the text in parentheses is the reason the listen failed.
        QVERIFY2(feed.statusText().startsWith(
                     QStringLiteral("Status feed off: cannot listen on 127.0.0.1:%1 (").arg(taken.serverPort())),
                 qPrintable(feed.statusText()));
        QCOMPARE(window.findChild<QLabel *>(QStringLiteral("statusFeedLabel"))->text(), feed.statusText());
        // A scan still succeeds after the failure, so the console keeps working without the feed.
        QVERIFY(_fixture->scan());
    }

    // Each row gives the settings file text, whether a server ends up listening, and whether the
    // window gets a status bar. "a bad address" shows the status bar without listening, since the
    // failure is reported there. A string "yes" for enabled counts as off.
    void switchedBySettingsFile_data()
    {
        QTest::addColumn<QByteArray>("settingsFile");
        QTest::addColumn<bool>("listening");
        QTest::addColumn<bool>("statusBar");
        QTest::newRow("no StatusFeed") << QByteArray("{}") << false << false;
        QTest::newRow("switched off") << QByteArray(R"({"StatusFeed": {"enabled": false}})") << false << false;
        QTest::newRow("switched on") << QByteArray(R"({"StatusFeed": {"enabled": true, "listen": "127.0.0.1:0"}})")
                                     << true << true;
        QTest::newRow("a bad address") << QByteArray(R"({"StatusFeed": {"enabled": true, "listen": "there:1"}})")
                                       << false << true;
        QTest::newRow("enabled is not a switch")
            << QByteArray(R"({"StatusFeed": {"enabled": "yes"}})") << false << false;
    }
    void switchedBySettingsFile()
    {
        QFETCH(QByteArray, settingsFile);
        QFETCH(bool, listening);
        QFETCH(bool, statusBar);
        // A context of its own, made after the settings file is in place.
        _fixture.reset();
        const QString folder = _dir.filePath(QStringLiteral("data"));
        QDir().mkpath(folder);
        writeFile(DataFolder::join(folder, QString::fromLatin1(SettingsStore::kFileName)), settingsFile);
        _fixture = std::make_unique<ScreenFixture>();
        MainWindow window(_fixture->context());
        StatusFeedSwitch feed(_fixture->context(), &window);
        feed.startFromSettings();
        // `QTRY_COMPARE` passes at once when the pointer is already null. The short wait gives a
        // late start time to show up, so rows that expect no server are checked after it.
        QTest::qWait(50);
        QTRY_COMPARE(feed.server() != nullptr, listening);
        QCOMPARE(window.findChild<QStatusBar *>() != nullptr, statusBar);
        if (listening) {
            // The token was made in the data folder, readable by its owner only.
            const QString tokenFile = DataFolder::join(folder, QStringLiteral("status-feed.token"));
            QVERIFY(QFileInfo::exists(tokenFile));
            // The group and other read bits must both be clear.
            QCOMPARE(QFileInfo(tokenFile).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
        }
    }
};

QTEST_MAIN(TestStatusFeedConsole)
#include "tst_status_feed_console.moc"
