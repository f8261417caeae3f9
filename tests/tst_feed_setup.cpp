// Setting the status feed up: its tokens (made, kept owner-only, refused when they may have been
// seen, compared without an early exit) and the addresses it listens on.

#include "feed/feed_settings.h"
#include "feed/feed_token.h"
#include "support/test_files.h"

#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace airdeck;

class TestFeedSetup : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The token must have at least 43 characters, and its file must have exactly the 0600
    // permission bits. Loading again returns the stored token instead of making a new one. A
    // different file gets a different token.
    void createdOwnerOnlyAndKept()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("feed.token"));
        QString error;
        const auto first = FeedToken::loadOrCreate(path, &error);
        QVERIFY2(first, qPrintable(error));
        QVERIFY(first->size() >= 43);
        // Only the permission bits (mask 0777) are compared, not the file type bits.
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 0777), 0600);
        const auto again = FeedToken::loadOrCreate(path, &error);
        QCOMPARE(again, first);
        // Another file, another token.
        QVERIFY(FeedToken::loadOrCreate(dir.filePath(QStringLiteral("other.token")), &error) != first);
    }

    // Group- or world-readable permissions are refused even when the content looks valid. Content
    // that is too short, contains a space, or is empty is refused as holding no token.
    void refused_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("reason");
        QTest::newRow("readable by others") << QByteArray("abcdefghijklmnopqrstuvwxyz\n") << 0644 << "read by others";
        QTest::newRow("readable by the group")
            << QByteArray("abcdefghijklmnopqrstuvwxyz\n") << 0640 << "read by others";
        QTest::newRow("too short") << QByteArray("abc\n") << 0600 << "holds no token";
        QTest::newRow("not a token") << QByteArray("abcdefghij klmnopqrstuvwxyz\n") << 0600 << "holds no token";
        QTest::newRow("empty") << QByteArray() << 0600 << "holds no token";
    }
    void refused()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, mode);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("feed.token"));
        writeFile(path, content);
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
        QString error;
        QVERIFY(!FeedToken::loadOrCreate(path, &error));
        QVERIFY2(error.contains(reason), qPrintable(error));
        // The error must not echo the file's content. An empty trimmed content is exempt, since
        // every string contains the empty string.
        QVERIFY(!error.contains(QString::fromLatin1(content.trimmed())) || content.trimmed().isEmpty());
    }

    // Differences at the first or last byte, a different length, and both tokens empty all compare
    // unequal, so an empty expected token never matches.
    void equals_data()
    {
        QTest::addColumn<QByteArray>("presented");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<bool>("equal");
        QTest::newRow("same") << QByteArray("abcdef") << QByteArray("abcdef") << true;
        QTest::newRow("last byte") << QByteArray("abcdeg") << QByteArray("abcdef") << false;
        QTest::newRow("first byte") << QByteArray("bbcdef") << QByteArray("abcdef") << false;
        QTest::newRow("shorter") << QByteArray("abc") << QByteArray("abcdef") << false;
        QTest::newRow("longer") << QByteArray("abcdefabcdef") << QByteArray("abcdef") << false;
        QTest::newRow("empty presented") << QByteArray() << QByteArray("abcdef") << false;
        QTest::newRow("both empty") << QByteArray() << QByteArray() << false;
    }
    void equals()
    {
        QFETCH(QByteArray, presented);
        QFETCH(QByteArray, expected);
        QFETCH(bool, equal);
        QCOMPARE(FeedToken::equals(presented, expected), equal);
    }

    void listen_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("address"); // "" = refused
        QTest::addColumn<int>("port");
        QTest::newRow("loopback") << "127.0.0.1:8740"
                                  << "127.0.0.1" << 8740;
        QTest::newRow("port alone stays on loopback") << "9000"
                                                      << "127.0.0.1" << 9000;
        QTest::newRow("localhost") << "localhost:1234"
                                   << "127.0.0.1" << 1234;
        QTest::newRow("every interface, asked for") << "0.0.0.0:8740"
                                                    << "0.0.0.0" << 8740;
        QTest::newRow("IPv6 loopback") << "[::1]:8740"
                                       << "::1" << 8740;
        QTest::newRow("system's choice") << "127.0.0.1:0"
                                         << "127.0.0.1" << 0;
        QTest::newRow("host name") << "desk.local:8740"
                                   << "" << 0;
        QTest::newRow("no port") << "127.0.0.1:"
                                 << "" << 0;
        QTest::newRow("port too large") << "127.0.0.1:65536"
                                        << "" << 0;
        QTest::newRow("not a number") << "127.0.0.1:http"
                                      << "" << 0;
        QTest::newRow("empty address") << ":8740"
                                       << "" << 0;
    }
    void listen()
    {
        QFETCH(QString, text);
        QFETCH(QString, address);
        QFETCH(int, port);
        QString error;
        const auto parsed = parseFeedListen(text, &error);
        if (address.isEmpty()) {
            QVERIFY(!parsed);
            // Every refusal reports the same "is not ADDRESS:PORT" phrase.
            QVERIFY(error.contains(QStringLiteral("is not ADDRESS:PORT")));
            return;
        }
        QVERIFY2(parsed, qPrintable(error));
        // Compared as QHostAddress values rather than as text.
        QCOMPARE(parsed->address, QHostAddress(address));
        QCOMPARE(int(parsed->port), port);
    }
};

QTEST_GUILESS_MAIN(TestFeedSetup)

#include "tst_feed_setup.moc"
