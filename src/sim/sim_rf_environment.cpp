/*
 * Computes the simulated RF level at a frequency by adding, as linear power, the noise floor and
 * the share of each TV carrier, each active microphone and each active rogue. Each source has its
 * own falloff function, which returns nothing once the source is out of reach. The intermittent
 * sources follow schedules checked against one clock: either the steady clock or a clock a test
 * installs with setClock. Readings add triangular jitter from a seeded Mersenne Twister, so
 * reseeding with the same seed and repeating the same calls repeats the readings.
 */
#include "sim/sim_rf_environment.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>

namespace airdeck {

namespace {

// Power sum of levels in dB.
void addPower(double &sumLinear, double levelDb)
{
    // Adds the level as linear power; steadyLevelDbuv takes 10·log10 of the total. Example: two 20
    // dB sources give 100 + 100 = 200, about 23 dB.
    sumLinear += std::pow(10.0, levelDb / 10.0);
}

// A digital TV block: flat top with a slight ripple, steep shoulders.
std::optional<double> tvLevel(const SimTvCarrier &tv, double f)
{
    const double half = tv.widthMHz / 2.0;
    const double d = std::fabs(f - tv.centerMHz);
    // For the default 8 MHz block, half is 4 and the flat part reaches 3.75 MHz from centre. The
    // shoulder then falls 35 dB over the next 0.75 MHz and ends at 4.5 MHz. The max keeps blocks
    // narrower than 0.5 MHz all shoulder.
    const double flatEdge = std::max(0.0, half - 0.25);
    if (d <= flatEdge) {
        // The ripple depends only on frequency, so it stays the same between readings and adds at
        // most ±1.2 dB.
        return tv.levelDbuv + 0.8 * std::sin(f * 37.0) + 0.4 * std::sin(f * 113.0);
    }
    const double outside = d - flatEdge;
    if (outside > 0.75) {
        return std::nullopt;
    }
    return tv.levelDbuv - outside / 0.75 * 35.0;
}

// A narrow FM carrier: about 12 dB down one 25 kHz step away.
std::optional<double> microphoneLevel(const SimMicrophone &mic, double f)
{
    const double dKHz = std::fabs(f - mic.frequencyMHz) * 1000.0;
    if (dKHz > 150.0) {
        return std::nullopt;
    }
    const double steps = dKHz / 25.0;
    // The drop is quadratic in 25 kHz steps: one step is 12 dB down and two steps are 48 dB down.
    // At the 150 kHz cutoff (six steps) the drop is 432 dB.
    return mic.levelDbuv - 12.0 * steps * steps;
}

std::optional<double> rogueLevel(const SimRogue &rogue, double f)
{
    const double dKHz = std::fabs(f - rogue.frequencyMHz) * 1000.0;
    const double half = rogue.widthKHz / 2.0;
    if (dKHz <= half) {
        return rogue.levelDbuv;
    }
    // The level falls 0.4 dB per kHz beyond the half width, so the source vanishes 100 kHz past
    // its edge.
    const double fall = 0.4 * (dKHz - half);
    if (fall > 40.0) {
        return std::nullopt;
    }
    return rogue.levelDbuv - fall;
}

qint64 steadyClockMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

bool SimSchedule::isActiveAt(qint64 nowMs) const
{
    if (periodMs <= 0) {
        return true;
    }
    // Example: period 1000, on 300, phase 200 and now 900 give 1100 % 1000 = 100, which is active.
    // A negative now + phase leaves a negative remainder, which the next step wraps.
    qint64 t = (nowMs + phaseMs) % periodMs;
    if (t < 0) {
        t += periodMs;
    }
    return t < onMs;
}

SimRfEnvironment::SimRfEnvironment(quint32 seed) : _seed(seed), _rng(seed) {}

double SimRfEnvironment::steadyLevelDbuv(double frequencyMHz) const
{
    const qint64 now = nowMs();
    double sum = 0;
    addPower(sum, noiseFloorDbuv);
    for (const SimTvCarrier &tv : tvCarriers) {
        if (const auto l = tvLevel(tv, frequencyMHz)) {
            addPower(sum, *l);
        }
    }
    for (const SimMicrophone &mic : microphones) {
        if (mic.schedule.isActiveAt(now)) {
            if (const auto l = microphoneLevel(mic, frequencyMHz)) {
                addPower(sum, *l);
            }
        }
    }
    for (const SimRogue &rogue : rogues) {
        if (rogue.schedule.isActiveAt(now)) {
            if (const auto l = rogueLevel(rogue, frequencyMHz)) {
                addPower(sum, *l);
            }
        }
    }
    // The noise floor always adds positive power, so the logarithm never sees zero.
    return 10.0 * std::log10(sum);
}

double SimRfEnvironment::readLevelDbuv(double frequencyMHz)
{
    const double steady = steadyLevelDbuv(frequencyMHz);
    return steady + jitter(fluctuationDb);
}

const SimMicrophone *SimRfEnvironment::microphoneOn(double frequencyMHz) const
{
    const qint64 now = nowMs();
    const SimMicrophone *best = nullptr;
    for (const SimMicrophone &mic : microphones) {
        // 0.0125 MHz is 12.5 kHz, half a grid step. With equal levels, the strict comparison below
        // keeps the microphone listed first.
        if (!mic.schedule.isActiveAt(now) || std::fabs(mic.frequencyMHz - frequencyMHz) >= 0.0125) {
            continue;
        }
        if (!best || mic.levelDbuv > best->levelDbuv) {
            best = &mic;
        }
    }
    return best;
}

double SimRfEnvironment::jitter(double amplitude)
{
    if (amplitude <= 0) {
        return 0;
    }
    // The mean of two uniform values: triangular around 0, the same on every standard library.
    const double u1 = static_cast<double>(_rng()) / static_cast<double>(std::mt19937::max());
    const double u2 = static_cast<double>(_rng()) / static_cast<double>(std::mt19937::max());
    // Each u lies in 0..1, so the sum minus 1 lies in -1..1 before scaling.
    return (u1 + u2 - 1.0) * amplitude;
}

void SimRfEnvironment::reseed(quint32 seed)
{
    _seed = seed;
    // Restarts the sequence, so the readings that follow repeat those after any earlier reseed to
    // the same value.
    _rng.seed(seed);
}

qint64 SimRfEnvironment::nowMs() const
{
    // Without an installed clock, the steady clock is used.
    return _clock ? _clock() : steadyClockMs();
}

void SimRfEnvironment::setClock(std::function<qint64()> clock)
{
    _clock = std::move(clock);
}

} // namespace airdeck
