// Frequency coordination.
//
// BM_Plan32With16InUse: a plan of 32 frequencies over 470-608 MHz from one 25 kHz scan (5,521
// points: a noise floor of about 8 dBuV, three TV channels and a few carriers), with 16
// frequencies in use (coordinated among themselves, as a running show is), the default guards and
// the threshold of the noise floor plus 10 dB, as `airdeck-cli plan` makes it. The band holds
// fewer than 48 compatible frequencies under these guards, so the search runs all its passes: the
// time of a plan that falls short, the longest kind.
//
// BM_FullCheck64: the conflicts of 64 transmitters over 470-608 MHz (every pair, 4,032
// two-transmitter and 124,992 three-transmitter third-order products), as `airdeck-cli intermod`
// finds them.

#include "coordination/intermodulation.h"
#include "coordination/plan.h"

#include <benchmark/benchmark.h>

#include <random>

using namespace airdeck;

namespace {

RasterLevels scanOf470To608()
{
    std::mt19937 random(2024);
    std::normal_distribution<double> noise(8.0, 0.6);
    RasterLevels levels;
    for (qint64 f = 470000; f <= 608000; f += kRasterKhz) {
        double level = noise(random);
        for (qint64 tv : {482000, 546000, 578000}) {
            if (f >= tv - 4000 && f <= tv + 4000) {
                level = 26.0 + noise(random) - 8.0;
            }
        }
        for (qint64 carrier : {503200, 523450, 591700}) {
            if (std::abs(f - carrier) <= 100) {
                level = 35.0;
            }
        }
        levels[f] = level;
    }
    return levels;
}

std::vector<qint64> coordinatedSet(int count, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<qint64> raster(0, (608000 - 470000) / kRasterKhz);
    CompatibleSet set(GuardRules{});
    while (int(set.members().size()) < count) {
        const qint64 f = 470000 + raster(random) * kRasterKhz;
        if (set.accepts(f)) {
            set.add(f);
        }
    }
    return set.members();
}

void BM_Plan32With16InUse(benchmark::State &state)
{
    const RasterLevels levels = scanOf470To608();
    PlanRequest request;
    request.count = 32;
    request.ranges = {{470000, 608000}};
    request.inUseKhz = coordinatedSet(16, 7);
    request.thresholdDbuv = noiseFloorDbuv(levels, request.ranges).value_or(0) + 10;
    PlanResult result;
    for (auto _ : state) {
        result = planFrequencies(levels, request);
        benchmark::DoNotOptimize(result.frequencies.data());
    }
    state.counters["found"] = double(result.frequencies.size());
    state.counters["passes"] = result.passes;
    state.counters["candidates"] = result.compatibleWithInUse;
}
BENCHMARK(BM_Plan32With16InUse)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_FullCheck64(benchmark::State &state)
{
    std::mt19937 random(64);
    std::uniform_int_distribution<qint64> raster(0, (608000 - 470000) / kRasterKhz);
    std::vector<qint64> set;
    for (int i = 0; i < 64; ++i) {
        set.push_back(470000 + raster(random) * kRasterKhz);
    }
    size_t conflicts = 0;
    for (auto _ : state) {
        conflicts = findConflicts(set, GuardRules{}).size();
        benchmark::DoNotOptimize(conflicts);
    }
    state.counters["conflicts"] = double(conflicts);
    state.counters["products"] = double(intermodProducts(set, false).size());
}
BENCHMARK(BM_FullCheck64)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

} // namespace

BENCHMARK_MAIN();
