/*
 * Turns measured levels into a frequency plan. addToRaster folds scan points into a map that keeps
 * the highest level per raster point, and noiseFloorDbuv takes the lower quartile of the levels
 * inside the ranges. planFrequencies narrows the measured raster points down to candidates,
 * recording each step's count in the result. It then runs greedy passes over copies of one
 * CompatibleSet built from the in-use frequencies, so no pass sees another's choices.
 */
#include "coordination/plan.h"

#include "coordination/intermodulation.h"

#include <algorithm>
#include <random>

namespace airdeck {

namespace {

// Search passes after the first when it falls short: two by frequency, then shuffled ones.
constexpr int kShuffledPasses = 30;

struct Candidate {
    qint64 khz = 0;
    double level = 0;
};

// Starts from a copy of the base, so each pass holds only the in-use frequencies at first. A
// candidate refused early is never retried, which is why the order of candidates decides how many
// fit.
std::vector<Candidate> greedyPass(const CompatibleSet &base, const std::vector<Candidate> &order, int count)
{
    CompatibleSet set = base;
    std::vector<Candidate> chosen;
    for (const Candidate &c : order) {
        if (int(chosen.size()) >= count) {
            break;
        }
        if (set.accepts(c.khz)) {
            set.add(c.khz);
            chosen.push_back(c);
        }
    }
    return chosen;
}

} // namespace

void addToRaster(RasterLevels &levels, const std::vector<ScanPoint> &points)
{
    for (const ScanPoint &p : points) {
        const qint64 raster = nearestRasterKhz(p.frequencyKhz);
        // The first point on a raster point inserts its level; later points there can only raise
        // it.
        auto [it, inserted] = levels.try_emplace(raster, p.levelDbuv);
        if (!inserted) {
            it->second = std::max(it->second, p.levelDbuv);
        }
    }
}

std::optional<double> noiseFloorDbuv(const RasterLevels &levels, const std::vector<FrequencyRange> &ranges)
{
    std::vector<double> inside;
    for (const auto &[khz, level] : levels) {
        if (anyContains(ranges, khz)) {
            inside.push_back(level);
        }
    }
    if (inside.empty()) {
        return std::nullopt;
    }
    // Nine levels give (9 - 1) / 4 = 2, the third lowest; a single level gives index 0.
    // nth_element puts that element in its sorted place without sorting the rest.
    const size_t quartile = (inside.size() - 1) / 4;
    std::nth_element(inside.begin(), inside.begin() + qsizetype(quartile), inside.end());
    return inside[quartile];
}

PlanResult planFrequencies(const RasterLevels &levels, const PlanRequest &request)
{
    PlanResult result;
    result.requested = request.count;

    // The ranges merged where they overlap, and the raster points inside them.
    std::vector<FrequencyRange> ranges = request.ranges;
    // With the ranges sorted by start, one sweep merges them: 470000–480000 and 475000–490000
    // become 470000–490000, and touching ranges merge too.
    std::sort(ranges.begin(), ranges.end(),
              [](const FrequencyRange &a, const FrequencyRange &b) { return a.fromKhz < b.fromKhz; });
    std::vector<FrequencyRange> merged;
    for (const FrequencyRange &r : ranges) {
        if (!merged.empty() && r.fromKhz <= merged.back().toKhz) {
            merged.back().toKhz = std::max(merged.back().toKhz, r.toKhz);
        } else {
            merged.push_back(r);
        }
    }
    for (const FrequencyRange &r : merged) {
        // Rounds the start up and the end down to the raster. With 25 kHz, 470010–470060 gives
        // 470025 and 470050, so 2 points. Counting over the merged ranges keeps overlaps from
        // being counted twice.
        const qint64 first = (r.fromKhz + kRasterKhz - 1) / kRasterKhz * kRasterKhz;
        const qint64 last = r.toKhz / kRasterKhz * kRasterKhz;
        if (first <= last) {
            result.rasterPoints += int((last - first) / kRasterKhz + 1);
        }
    }

    const CompatibleSet base(request.rules, request.inUseKhz);
    std::vector<Candidate> candidates;
    for (const auto &[khz, level] : levels) {
        if (khz % kRasterKhz != 0 || !anyContains(merged, khz)) {
            continue; // raster points never measured are not free: they are not in the map
        }
        ++result.measured;
        // Written as a negation so that a NaN level, for which every comparison is false, is never
        // quiet.
        if (!(level <= request.thresholdDbuv)) {
            continue;
        }
        ++result.quiet;
        if (anyContains(request.excluded, khz)) {
            continue;
        }
        ++result.outsideExcluded;
        // Checks each candidate only against the in-use frequencies; whether candidates fit each
        // other is left to the passes.
        if (!base.accepts(khz)) {
            continue; // no plan can hold it
        }
        ++result.compatibleWithInUse;
        candidates.push_back({khz, level});
    }
    // Returns the counts with no frequencies and zero passes.
    if (request.count <= 0 || candidates.empty()) {
        return result;
    }

    auto quietFirst = [](const Candidate &a, const Candidate &b) {
        return a.level != b.level ? a.level < b.level : a.khz < b.khz;
    };
    std::vector<Candidate> order = candidates;
    std::sort(order.begin(), order.end(), quietFirst);
    std::vector<Candidate> best = greedyPass(base, order, request.count);
    result.passes = 1;

    // A fixed seed makes the shuffled passes, and so the plan, repeat for the same input.
    std::mt19937 random(20240501u);
    // At most 2 + kShuffledPasses = 32 more passes; the loop stops as soon as one reaches the
    // count.
    for (int pass = 0; int(best.size()) < request.count && pass < 2 + kShuffledPasses; ++pass) {
        if (pass == 0) {
            std::sort(order.begin(), order.end(), [](const Candidate &a, const Candidate &b) { return a.khz < b.khz; });
        } else if (pass == 1) {
            std::reverse(order.begin(), order.end());
        } else {
            // The quiet order with a random allowance of up to 1, 2, 4, ... 64 dB on each level.
            const double spread = double(1 << std::min(6, (pass - 2) / 4));
            std::uniform_real_distribution<double> jitter(0.0, spread);
            std::vector<std::pair<double, Candidate>> keyed;
            keyed.reserve(candidates.size());
            for (const Candidate &c : candidates) {
                // Fresh jitter on the original candidate levels each pass; order has the same size
                // as candidates, so it is overwritten in place.
                keyed.emplace_back(c.level + jitter(random), c);
            }
            std::sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) {
                return a.first != b.first ? a.first < b.first : a.second.khz < b.second.khz;
            });
            for (size_t i = 0; i < keyed.size(); ++i) {
                order[i] = keyed[i].second;
            }
        }
        std::vector<Candidate> found = greedyPass(base, order, request.count);
        ++result.passes;
        // Only a strictly larger plan replaces the best, so among plans of equal size the earliest
        // pass wins.
        if (found.size() > best.size()) {
            best = std::move(found);
        }
    }

    std::sort(best.begin(), best.end(), [](const Candidate &a, const Candidate &b) { return a.khz < b.khz; });
    for (const Candidate &c : best) {
        result.frequencies.push_back({c.khz, c.level});
    }
    return result;
}

} // namespace airdeck
