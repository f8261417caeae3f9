// An 8-hour RF recording of 8 channels (two antennas each, 10 samples a second per channel: more
// than the bus gives 8 channels, so the file is as large as it gets), reopened and drawn: the
// file opened, the min/max of every channel in each of 1,920 columns taken over the whole show,
// and the 16 series drawn as vertical strokes into a 1920 × 1080 picture with the markers.
//
// Prints one JSON object:
//   samples   the samples in the file (8 h × 3600 × 10 × 8 = 2,304,000)
//   bytes     the file's size
//   write_s   the time the recording took to write (appends through the writer's buffer)
//   open_draw_s  the best of three: open, envelopes, drawing
//   markers   the markers read back

#include "state/long_recording.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>

using namespace airdeck;

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    constexpr int kChannels = 8;
    constexpr qint64 kDurationMs = qint64(8) * 3600 * 1000;
    constexpr qint64 kStepMs = 100;
    constexpr int kColumns = 1920;
    constexpr int kHeight = 1080;

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("show.rfrec"));
    QList<RecordingChannel> channels;
    for (int c = 0; c < kChannels; ++c) {
        channels.append({c + 1, QStringLiteral("CH%1").arg(c + 1), 2});
    }
    QString error;
    QElapsedTimer writeClock;
    writeClock.start();
    auto writer = LongRecordingWriter::create(path, channels, QDateTime::currentDateTimeUtc(), &error);
    if (!writer) {
        std::fprintf(stderr, "bench_long_recording: %s\n", qPrintable(error));
        return 1;
    }
    for (qint64 t = 0; t < kDurationMs; t += kStepMs) {
        for (int c = 0; c < kChannels; ++c) {
            const double x = double(t) / 1000.0 + c * 13.0;
            writer->append(c, t + c, 25.0 + 10.0 * std::sin(x * 0.01), 23.0 + 9.0 * std::cos(x * 0.013));
        }
    }
    for (qint64 t = 0; t < kDurationMs; t += 10 * 60 * 1000) {
        writer->addMarker({t, QStringLiteral("cue %1").arg(t / 60000), QStringLiteral("user")});
    }
    if (!writer->close()) {
        std::fprintf(stderr, "bench_long_recording: %s\n", qPrintable(writer->lastError()));
        return 1;
    }
    const double writeS = double(writeClock.nsecsElapsed()) / 1e9;
    const qint64 samples = writer->sampleCount();
    writer.reset();

    double best = 1e9;
    qsizetype markers = 0;
    for (int run = 0; run < 3; ++run) {
        QElapsedTimer clock;
        clock.start();
        auto reader = LongRecordingReader::open(path, &error);
        if (!reader) {
            std::fprintf(stderr, "bench_long_recording: %s\n", qPrintable(error));
            return 1;
        }
        const auto spans = reader->envelopes(0, reader->durationMs() + 1, kColumns);
        QImage image(kColumns, kHeight, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter p(&image);
        const double laneHeight = double(kHeight) / kChannels;
        auto y = [&](int lane, double dBuV) { return lane * laneHeight + laneHeight * (1.0 - (dBuV - 0.0) / 45.0); };
        for (int c = 0; c < kChannels; ++c) {
            for (int col = 0; col < kColumns; ++col) {
                const RecordingSpan &s = spans[size_t(c)][size_t(col)];
                if (!std::isnan(s.minA)) {
                    p.setPen(QColor(0x1f, 0x77, 0xb4));
                    p.drawLine(QPointF(col, y(c, s.maxA)), QPointF(col, y(c, s.minA)));
                }
                if (!std::isnan(s.minB)) {
                    p.setPen(QColor(0xff, 0x7f, 0x0e));
                    p.drawLine(QPointF(col, y(c, s.maxB)), QPointF(col, y(c, s.minB)));
                }
            }
        }
        p.setPen(Qt::red);
        const double perPx = double(reader->durationMs() + 1) / kColumns;
        for (const RecordingMarker &m : reader->markers()) {
            p.drawLine(QPointF(m.timeMs / perPx, 0), QPointF(m.timeMs / perPx, kHeight));
        }
        p.end();
        best = std::min(best, double(clock.nsecsElapsed()) / 1e9);
        markers = reader->markers().size();
    }
    std::printf("{\"samples\": %lld, \"bytes\": %lld, \"write_s\": %.3f, \"open_draw_s\": %.3f, \"markers\": %lld}\n",
                static_cast<long long>(samples), static_cast<long long>(QFileInfo(path).size()), writeS, best,
                static_cast<long long>(markers));
    return 0;
}
