#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <random>

namespace airdeck {

// The radio surroundings that the simulated receivers of one bus share: a noise floor, TV
// carriers (wide flat blocks), wireless microphones (narrow peaks that the receiver on their
// frequency demodulates: audio and battery) and rogue transmitters (RF only). Every reading adds
// a little random fluctuation from a seeded generator, so a test that replays the same requests
// gets the same readings.
//
// Levels are in dBµV at the receiver's antenna input, frequencies in MHz.

// A source that comes and goes: active while (now + phase) modulo the period is below the on
// time. A period of 0 means always on.
struct SimSchedule {
    qint64 periodMs = 0;
    qint64 onMs = 0;
    qint64 phaseMs = 0;
    bool isActiveAt(qint64 nowMs) const;
};

struct SimTvCarrier {
    QString label;
    double centerMHz = 0;
    double widthMHz = 8.0;
    double levelDbuv = 0;
};

struct SimMicrophone {
    QString name;
    double frequencyMHz = 0;
    double levelDbuv = 0;
    double battery = 1.0; // 0..1, full = 1
    double audio = 0.5;   // 0..1, speaking level
    SimSchedule schedule;
};

struct SimRogue {
    QString name;
    double frequencyMHz = 0;
    double levelDbuv = 0;
    double widthKHz = 50.0;
    SimSchedule schedule;
};

class SimRfEnvironment {
public:
    explicit SimRfEnvironment(quint32 seed = 1);

    double noiseFloorDbuv = 8.0;
    double fluctuationDb = 0.7; // peak of the random variation of one reading
    QList<SimTvCarrier> tvCarriers;
    QList<SimMicrophone> microphones;
    QList<SimRogue> rogues;

    // The level at a frequency without the random fluctuation (sources active now).
    double steadyLevelDbuv(double frequencyMHz) const;

    // One reading at a frequency: the steady level plus a little fluctuation.
    double readLevelDbuv(double frequencyMHz);

    // The strongest microphone that is active now within half a 25 kHz step of the frequency
    // (the one a receiver tuned there demodulates), or none.
    const SimMicrophone *microphoneOn(double frequencyMHz) const;

    // A random value in [-amplitude, amplitude], more often near 0.
    double jitter(double amplitude);

    void reseed(quint32 seed);
    quint32 seed() const { return _seed; }

    // Milliseconds on a monotonic clock, replaceable by tests. The simulated receivers measure
    // their transmitter sync with it; intermittent sources follow it.
    qint64 nowMs() const;
    void setClock(std::function<qint64()> clock);

private:
    quint32 _seed;
    std::mt19937 _rng;
    std::function<qint64()> _clock;
};

} // namespace airdeck
