#pragma once

#include "sim/sim_bus.h"
#include "sim/sim_receiver_channel.h"
#include "sim/sim_rf_environment.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace airdeck {

// A simulated installation described in a JSON file: the receivers on the bus (family, the
// addresses of their channels, names, tuning, ranges, calibration, squelch, flags), the RF
// environment they share, and the faults of the bus.
//
// {
//   "name": "…", "description": "…", "seed": 7, "qavSyncMs": 6000,
//   "environment": {
//     "noiseFloorDbuv": 8, "fluctuationDb": 0.7,
//     "tvCarriers":  [{"label": "…", "centerMHz": 546, "widthMHz": 8, "levelDbuv": 28}],
//     "microphones": [{"name": "…", "channel": 5 | "frequencyMHz": 502.35, "levelDbuv": 44,
//                      "battery": 0.8, "audio": 0.6, "schedule": {"periodMs": …, "onMs": …, "phaseMs": …}}],
//     "rogues":      [{"name": "…", "frequencyMHz": 523.45, "levelDbuv": 36, "widthKHz": 50, "schedule": {…}}]
//   },
//   "receivers": [{
//     "family": "QAV-7", "label": "…", "modelCode": "702", "firmware": "1.05",
//     "range": {"startMHz": 470, "endMHz": 606},
//     "channelsPerGroup": [12, 12, …] | "presets": [[470.5, 481.25, …], …],
//     "presetGroups": {"3": [472.375, 483.675, …]},
//     "calibration": {"vtaMin": 20, "vtbMin": 18, "vtaMax": 220, "vtbMax": 218},
//     "maxSquelch": 5, "maxEq": 15, "antennaBOffsetDb": -1.5, "qavSyncMs": 6000,
//     "channels": [{"address": 5, "name": "GTR", "group": 1, "channel": 3 | "frequencyMHz": 512.125,
//                   "squelch": 2, "eq": 8, "mute": false, "encryption": false, "locked": false,
//                   "antenna": "A" | "B" | "diversity", "calibration": {…}, "qavSyncMs": 6000}]
//   }],
//   "faults": {"replyDelayMs": 0, "chunkCount": 1, "chunkGapMs": 0, "noiseBefore": "",
//              "strayAddress": 0, "malformed": false, "silent": false, "silentAddresses": []}
// }
//
// "presetGroups" replaces single groups of the plan (a group coordinated for the installation).
// A microphone given by "channel" sits on that channel's starting frequency. Unknown keys and
// values a receiver cannot have are refused with a message that names where they are.
struct SimScenario {
    QString name;
    QString description;
    SimRfEnvironment environment;
    QList<SimChannelConfig> channels; // ascending by address
    SimFaults faults;

    // Reads a scenario from a file or a resource path (":/…"). On failure returns nothing and,
    // when asked, a message that names the file and the problem.
    static std::optional<SimScenario> load(const QString &path, QString *errorMessage = nullptr);
    static std::optional<SimScenario> fromJson(const QByteArray &json, QString *errorMessage = nullptr,
                                               const QString &source = QStringLiteral("scenario"));

    // The demo installation compiled into the program.
    static QString demoPath();

    // Puts the scenario's channels on the bus, replacing every responder there, and sets the
    // bus faults. Returns the RF environment the channels share.
    std::shared_ptr<SimRfEnvironment> install(SimBus *bus) const;

    const SimChannelConfig *channel(int address) const;
};

} // namespace airdeck
