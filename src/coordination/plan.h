#pragma once

// Frequency plans: from measured levels, pick frequencies that are quiet, inside the chosen
// ranges, outside the excluded ones, on the 25 kHz raster and compatible with the frequencies in
// use and with each other (docs/coordination.md, "Plans").

#include "coordination/frequency.h"
#include "coordination/guard_rules.h"
#include "coordination/scan.h"

#include <QtGlobal>

#include <map>
#include <optional>
#include <vector>

namespace airdeck {

// Levels on the raster: raster frequency (kHz) → dBµV. A raster point missing from the map was
// never measured.
using RasterLevels = std::map<qint64, double>;

// Adds the points of a scan: each point counts for its nearest raster point, and a raster point
// keeps the highest level any scan measured there (quiet means quiet in every scan).
void addToRaster(RasterLevels &levels, const std::vector<ScanPoint> &points);

// The noise floor of the measured levels inside the ranges: their lower quartile (the level that a
// quarter of them lie at or below). Nothing when no level was measured there.
std::optional<double> noiseFloorDbuv(const RasterLevels &levels, const std::vector<FrequencyRange> &ranges);

struct PlanRequest {
    int count = 0;                        // how many frequencies to find
    std::vector<FrequencyRange> ranges;   // inside one of these
    std::vector<FrequencyRange> excluded; // outside all of these (ranges, TV channels)
    std::vector<qint64> inUseKhz;         // compatible with these
    double thresholdDbuv = 0;             // measured at or below this
    GuardRules rules;
};

struct PlannedFrequency {
    qint64 frequencyKhz = 0;
    double levelDbuv = 0;
};

struct PlanResult {
    std::vector<PlannedFrequency> frequencies; // ascending
    int requested = 0;
    // How the raster points inside the ranges were sorted out (each count is a part of the one
    // before it), for the user who gets fewer than asked for.
    int rasterPoints = 0;        // on the raster inside the ranges
    int measured = 0;            // measured by a scan
    int quiet = 0;               // at or below the threshold
    int outsideExcluded = 0;     // outside the excluded ranges: the candidates
    int compatibleWithInUse = 0; // compatible with the frequencies in use, each alone
    int passes = 0;              // search passes run

    bool complete() const { return int(frequencies.size()) >= requested; }
};

// The search: the candidates are tried quietest first (equal levels by frequency), each joining
// the plan when it is compatible with the frequencies in use and those chosen before it. When that
// finds fewer than asked for, more passes try other orders (by frequency upwards and downwards,
// then the quiet order shuffled more and more, with a fixed seed so that a plan can be repeated)
// and the largest plan found is returned; the first pass that finds enough ends the search.
PlanResult planFrequencies(const RasterLevels &levels, const PlanRequest &request);

} // namespace airdeck
