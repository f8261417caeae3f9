// The alert evaluation of 64 channels, each polled at 10 samples a second (more than one bus can
// carry: the polls of 64 channels queue, so this is the worst case), over 10 minutes of show
// replayed as fast as it runs: per sample the rules of its channel (battery, dropout per antenna,
// clipping, offline) and the earliest deadline over all 64 channels (what the monitor arms its one
// timer with), and the alerts raised going into the list. The levels wander, transmitters drop out
// now and then, batteries run down and a receiver goes offline, so every rule is exercised.
//
// Prints one JSON object:
//   samples       the samples evaluated (64 × 10 Hz × 600 s = 384,000)
//   show_s        the show time they cover (600)
//   cpu_s         the CPU time of the evaluation (best of three)
//   core_percent  cpu_s over show_s, in percent of one core
//   alerts        the alerts raised

#include "bench_support.h"

#include "state/alert_monitor.h"
#include "state/alert_rules.h"

#include <QCoreApplication>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

using namespace airdeck;

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    constexpr int kChannels = 64;
    constexpr int kHz = 10;
    constexpr int kSeconds = 600;
    constexpr qint64 kSamples = qint64(kChannels) * kHz * kSeconds;

    // The samples first, so that only the evaluation is timed.
    std::vector<LevelSample> samples;
    samples.reserve(size_t(kSamples));
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> jitter(-2.0, 2.0);
    for (qint64 i = 0; i < kSamples; ++i) {
        const int channel = int(i % kChannels);
        const qint64 t = (i / kChannels) * (1000 / kHz) + channel;
        LevelSample s;
        s.timeMs = t;
        s.squelchDbuv = 19.6;
        s.diversity = channel % 2 == 0;
        // A dropout of 0.3 to 1.2 s every 40 s or so, staggered over the channels.
        const qint64 phase = (t + channel * 977) % 40000;
        const bool out = phase < 300 + (channel % 10) * 100;
        s.dBuVA = (out ? 10.0 : 34.0) + jitter(rng);
        s.dBuVB = (out ? 9.0 : 32.0) + jitter(rng);
        s.afLevel = ((t / 700 + channel) % 9 == 0) ? 6 : 3 + int((t / 300 + channel) % 3);
        s.batteryLevel = std::max(0, 5 - int(t / (120000 + channel * 1000)));
        s.offline = channel == 13 && t > 200000 && t < 260000;
        samples.push_back(s);
    }

    double best = 1e9;
    long long alerts = 0;
    for (int run = 0; run < 3; ++run) {
        std::vector<AlertRules> rules(kChannels);
        AlertList list;
        long long raised = 0;
        const double cpu0 = bench::processCpuSeconds();
        for (const LevelSample &s : samples) {
            const int channel = int(s.timeMs % (1000 / kHz)) % kChannels;
            for (const AlertTransition &x : rules[size_t(channel)].feed(s)) {
                if (x.raised) {
                    AlertEntry e;
                    e.kind = x.kind;
                    e.antenna = x.antenna;
                    e.active = true;
                    e.record.address = channel + 1;
                    e.record.kind = alertKindName(x.kind);
                    e.record.value = x.value;
                    list.add(std::move(e));
                    ++raised;
                } else {
                    list.endCondition(channel + 1, x.kind, x.antenna);
                }
            }
            std::optional<qint64> next;
            for (const AlertRules &r : rules) {
                if (const std::optional<qint64> d = r.nextDeadline()) {
                    next = next ? std::min(*next, *d) : *d;
                }
            }
            if (next && *next < 0) {
                return 1; // keeps the loop from being optimised away
            }
        }
        best = std::min(best, bench::processCpuSeconds() - cpu0);
        alerts = raised;
    }
    std::printf("{\"samples\": %lld, \"show_s\": %d, \"cpu_s\": %.4f, \"core_percent\": %.4f, \"alerts\": %lld}\n",
                static_cast<long long>(kSamples), kSeconds, best, best / kSeconds * 100.0, alerts);
    return 0;
}
