// Long RF recordings: several channels written for a long time with the memory bounded, reopened
// and read by time range and as the min/max columns a chart draws, markers the user names and the
// alerts as markers, a recording cut short by a killed program, and files that are not recordings.

#include "state/event_log.h"
#include "state/long_recording.h"
#include "support/test_files.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace airdeck;

namespace {

// Two channels, each given as an address, a name and a count. Channel index 1, with a count of 1,
// stores one level per sample, and its b reads back as NaN.
const QList<RecordingChannel> kChannels{{5, QStringLiteral("GTR"), 2}, {9, QStringLiteral("Vox 1"), 1}};
// Start of every recording here. Sample and marker times are milliseconds after it, so an alert at
// kStart plus 301000 ms becomes the marker at 301000.
const QDateTime kStart = QDateTime::fromString(QStringLiteral("2026-05-01T18:00:00.000Z"), Qt::ISODateWithMs);

} // namespace

class TestLongRecording : public QObject {
    Q_OBJECT

private:
    QTemporaryDir _dir;
    QString path(const char *name = "show.rfrec") const { return _dir.filePath(QString::fromLatin1(name)); }

private Q_SLOTS:
    void writtenAndReadBack()
    {
        QString error;
        auto w = LongRecordingWriter::create(path(), kChannels, kStart, &error);
        QVERIFY2(w, qPrintable(error));
        // Two channels polled in turn, 100 ms apart each, for 10 minutes.
        for (qint64 t = 0; t < 600000; t += 100) {
            // Channel 0 cycles through 20 + (t % 1000) / 100, that is 20 to 29 in steps of 1.
            // Channel 1 is 30 for the first five minutes, then 12.25. 6000 rounds of two appends
            // make 12000 samples.
            QVERIFY(w->append(0, t, 20.0 + double(t % 1000) / 100.0, 18.5));
            QVERIFY(w->append(1, t + 50, t < 300000 ? 30.0 : 12.25));
        }
        QVERIFY(w->addMarker({120000, QStringLiteral("Act 2"), QStringLiteral("user")}));
        EventRecord alert;
        alert.time = kStart.addMSecs(301000);
        alert.address = 9;
        alert.channel = QStringLiteral("Vox 1");
        alert.kind = QStringLiteral("dropout");
        alert.oldValue = false;
        alert.newValue = true;
        QVERIFY(w->addEventMarker(alert));
        QVERIFY(w->addMarker({30000, QStringLiteral("Sound check over"), QStringLiteral("user")}));
        QVERIFY(w->close());
        QCOMPARE(w->sampleCount(), qint64(12000));

        auto r = LongRecordingReader::open(path(), &error);
        QVERIFY2(r, qPrintable(error));
        QCOMPARE(r->channels(), kChannels);
        QCOMPARE(r->startUtc(), kStart);
        QCOMPARE(r->sampleCount(), qsizetype(12000));
        // 599950 is the last time written, 599900 + 50, minus the first time, 0.
        QCOMPARE(r->durationMs(), qint64(599950));
        // Markers read back in time order whatever order they were added in. The alert marker is
        // named from its channel and kind.
        QCOMPARE(r->markers(),
                 (QList<RecordingMarker>{{30000, QStringLiteral("Sound check over"), QStringLiteral("user")},
                                         {120000, QStringLiteral("Act 2"), QStringLiteral("user")},
                                         {301000, QStringLiteral("Vox 1 dropout"), QStringLiteral("alert")}}));

        // A zoomed-in range: [1000, 1300) holds three samples of each channel.
        const std::vector<RecordingSample> a = r->samples(0, 1000, 1300);
        QCOMPARE(a.size(), size_t(3));
        // At 1100 ms the level is 20 + 100 / 100 = 21.
        QCOMPARE(a[1].timeMs, qint64(1100));
        QCOMPARE(a[1].a, 21.0);
        QCOMPARE(a[1].b, 18.5);
        const std::vector<RecordingSample> b = r->samples(1, 1000, 1300);
        QCOMPARE(b.size(), size_t(3));
        QCOMPARE(b[0].timeMs, qint64(1050));
        QVERIFY(std::isnan(b[0].b)); // one antenna
        // A channel index past the channel list gives no samples.
        QVERIFY(r->samples(2, 0, 1000).empty());

        // The whole show in two columns: the level of 9 fell halfway.
        const auto spans = r->envelopes(0, 600000, 2);
        QCOMPARE(spans.size(), size_t(2));
        QCOMPARE(spans[0][0].minA, 20.0);
        QCOMPARE(spans[0][0].maxA, 29.0);
        QCOMPARE(spans[0][1].minB, 18.5);
        QCOMPARE(spans[1][0].minA, 30.0);
        QCOMPARE(spans[1][0].maxA, 30.0);
        QCOMPARE(spans[1][1].minA, 12.25);
        QVERIFY(std::isnan(spans[1][1].minB));
        // Columns past the end are empty.
        const auto beyond = r->envelopes(590000, 610000, 2);
        QVERIFY(!std::isnan(beyond[0][0].minA));
        QVERIFY(std::isnan(beyond[0][1].minA));
    }

    // 200000 samples are written with no flush or close. Before close, the data after the header
    // must hold at least all records less one buffer; after close it must hold exactly 200000
    // fixed-size records.
    void memoryStaysBoundedWhileRecording()
    {
        QString error;
        auto w = LongRecordingWriter::create(path("long.rfrec"), kChannels, kStart, &error);
        QVERIFY2(w, qPrintable(error));
        const qint64 headerBytes = QFileInfo(path("long.rfrec")).size();
        for (int i = 0; i < 200000; ++i) {
            QVERIFY(w->append(i % 2, i * 50, 25.0, 24.0));
        }
        // Without a flush, all but the last buffer's worth is on disk already.
        const qint64 onDisk = QFileInfo(path("long.rfrec")).size() - headerBytes;
        QVERIFY2(onDisk >= 200000 * LongRecordingWriter::kRecordBytes - LongRecordingWriter::kBufferBytes,
                 qPrintable(QString::number(onDisk)));
        QVERIFY(w->close());
        QCOMPARE(QFileInfo(path("long.rfrec")).size() - headerBytes,
                 qint64(200000) * LongRecordingWriter::kRecordBytes);
    }

    void killedWhileRecording()
    {
        QString error;
        {
            // The writer goes out of scope without close being called.
            auto w = LongRecordingWriter::create(path("cut.rfrec"), kChannels, kStart, &error);
            QVERIFY(w);
            for (int i = 0; i < 100; ++i) {
                w->append(0, i * 100, 30.0, 29.0);
            }
            w->addMarker({500, QStringLiteral("kept"), QStringLiteral("user")});
        }
        // The program died in the middle of a record and of a marker line.
        QVERIFY(QFile::resize(path("cut.rfrec"), QFileInfo(path("cut.rfrec")).size() - 5));
        QFile markers(path("cut.rfrec") + QStringLiteral(".markers"));
        QVERIFY(markers.open(QIODevice::Append));
        markers.write("{\"timeMs\":900,\"na");
        markers.close();

        auto r = LongRecordingReader::open(path("cut.rfrec"), &error);
        QVERIFY2(r, qPrintable(error));
        QCOMPARE(r->sampleCount(), qsizetype(99));
        QCOMPARE(r->durationMs(), qint64(9800));
        QCOMPARE(r->markers().size(), 1);
        QCOMPARE(r->markers().first().name, QStringLiteral("kept"));

        // Recording again under the same name starts afresh, markers included.
        auto again = LongRecordingWriter::create(path("cut.rfrec"), kChannels, kStart, &error);
        QVERIFY(again && again->close());
        r = LongRecordingReader::open(path("cut.rfrec"), &error);
        QCOMPARE(r->sampleCount(), qsizetype(0));
        QVERIFY(r->markers().isEmpty());
        QCOMPARE(r->durationMs(), qint64(0));
    }

    // A time earlier than the latest one written is stored as that latest time, so 900 and -5 both
    // become 1000. An unknown channel index is refused and not counted, which leaves three
    // samples.
    void timeNeverGoesBack()
    {
        QString error;
        auto w = LongRecordingWriter::create(path("order.rfrec"), kChannels, kStart, &error);
        QVERIFY(w);
        w->append(0, 1000, 10);
        w->append(1, 900, 11); // a poll that finished late
        w->append(0, -5, 12);
        QVERIFY(!w->append(2, 1200, 13)); // no such channel
        w->close();
        auto r = LongRecordingReader::open(path("order.rfrec"), &error);
        QCOMPARE(r->sampleCount(), qsizetype(3));
        QCOMPARE(r->samples(1, 0, 2000).front().timeMs, qint64(1000));
        QCOMPARE(r->samples(0, 0, 2000).back().timeMs, qint64(1000));
    }

    // The error names the reason and the path. A file with no header line, or no bytes at all, is
    // not an RF recording. A header with no line end is cut short. A header that is not JSON,
    // lists no channel or gives a channel no address is malformed.
    void notARecording_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("reason");
        QTest::newRow("a CSV export") << QByteArray("time_s,dbuv\n0.000,20.00\n") << "not an RF recording";
        QTest::newRow("header cut") << QByteArray("AIRDECK-RFREC 1\n{\"startUtcMs\":1") << "cut short";
        QTest::newRow("header not JSON") << QByteArray("AIRDECK-RFREC 1\nhello\n") << "malformed";
        QTest::newRow("no channels") << QByteArray("AIRDECK-RFREC 1\n{\"startUtcMs\":1,\"channels\":[]}\n")
                                     << "malformed";
        QTest::newRow("channel without address")
            << QByteArray("AIRDECK-RFREC 1\n{\"startUtcMs\":1,\"channels\":[{\"name\":\"x\"}]}\n") << "malformed";
        QTest::newRow("empty") << QByteArray() << "not an RF recording";
    }
    void notARecording()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        writeFile(path("bad.rfrec"), content);
        QString error;
        QVERIFY(!LongRecordingReader::open(path("bad.rfrec"), &error));
        QVERIFY2(error.contains(reason) && error.contains(path("bad.rfrec")), qPrintable(error));
    }

    // A missing path, a folder read as a recording, a folder used as a write target and an empty
    // channel list are each refused with an error.
    void refusedPlaces()
    {
        QString error;
        QVERIFY(!LongRecordingReader::open(path("missing.rfrec"), &error));
        QVERIFY2(error.contains(QStringLiteral("no such file")), qPrintable(error));
        QVERIFY(!LongRecordingReader::open(_dir.path(), &error));
        QVERIFY2(error.contains(QStringLiteral("not a regular file")), qPrintable(error));
        QVERIFY(!LongRecordingWriter::create(_dir.path(), kChannels, kStart, &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(!LongRecordingWriter::create(path("none.rfrec"), {}, kStart, &error));
    }
};

QTEST_GUILESS_MAIN(TestLongRecording)
#include "tst_long_recording.moc"
