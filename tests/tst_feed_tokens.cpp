// The status feed's tokens: made, kept owner-only, refused when they may have been seen, and
// compared without an early exit.

#include "feed/feed_token.h"
#include "support/test_files.h"

#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace airdeck;

class TestFeedTokens : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The first call finds no file, so it must make and store a token; the second must read that
    // stored token back rather than make a new one.
    void createdOwnerOnlyAndKept()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("feed.token"));
        QString error;
        const auto first = FeedToken::loadOrCreate(path, &error);
        QVERIFY2(first, qPrintable(error));
        // Only a lower bound on the token's length is checked here.
        QVERIFY(first->size() >= 43);
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        // The mask keeps the nine permission bits, so any group or other bit, even a read bit
        // alone, fails the compare with 0600.
        QCOMPARE(int(st.st_mode & 0777), 0600);
        const auto again = FeedToken::loadOrCreate(path, &error);
        QCOMPARE(again, first);
        // Another file, another token.
        QVERIFY(FeedToken::loadOrCreate(dir.filePath(QStringLiteral("other.token")), &error) != first);
    }

    // Each row writes its content, then sets its mode. The 0644 and 0640 rows expect the same
    // reason, so a group read bit is refused just like a world read bit. The rows at 0600 are
    // refused for their content: three letters, a space in the middle, or no bytes at all.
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
        // The mode is set after writing, so the row's mode holds exactly, whatever the process
        // umask is.
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
        QString error;
        QVERIFY(!FeedToken::loadOrCreate(path, &error));
        QVERIFY2(error.contains(reason), qPrintable(error));
        // The message must not quote the file's trimmed content. The empty row is exempt, because
        // every string contains the empty string.
        QVERIFY(!error.contains(QString::fromLatin1(content.trimmed())) || content.trimmed().isEmpty());
    }

    // The first-byte and last-byte rows show that a mismatch anywhere gives false. Length
    // mismatches in either direction give false. Two empty values never count as equal.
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
};

QTEST_GUILESS_MAIN(TestFeedTokens)

#include "tst_feed_tokens.moc"
