#pragma once

#include "protocol/vokra_channel.h"

#include <QString>
#include <QtGlobal>

#include <optional>

namespace airdeck {

// The value rules of the channel control dialog, as free functions: what its groups show and
// what a frequency entry commits.

// The dialog is 440 wide; 750 high for a QAV-8 (its extra row of EQ, antenna and encryption),
// 620 for every other model.
inline constexpr int kCtrlDialogWidth = 440;
int ctrlDialogHeight(VokraModel model);

// A value as two digits ("07"), or "--" when it is below `minimum` or marked unknown (a group or
// channel while the channel runs on a user-defined frequency).
QString ctrlTwoDigitText(int value, int minimum, bool unknown = false);

// The TV frame's text for the TV reference's channel: the number when at least 1, "--" when no
// TV channel covers the frequency (0), nothing while no country is chosen (negative: the frame
// shows the settings icon instead).
std::optional<QString> ctrlTvText(int tvChannel);

// The range line under the frequency: "470.000 ~ 607.975".
QString ctrlRangeText(double startMHz, double endMHz);

// What the frequency editor lets through while typing: one to three digits, an optional point,
// up to three decimals, at most 7 characters in all. The empty text is allowed while typing.
inline constexpr int kCtrlFrequencyMaxLength = 7;
QString ctrlFrequencyInputPattern();
bool ctrlFrequencyInputAllowed(const QString &text);

// The outcome of committing a frequency entry.
struct CtrlFrequencyCommit {
    enum class Kind {
        nothing,    // the entry is the current frequency: nothing is sent
        outOfRange, // empty, unreadable or outside the tuning range: warn and show the current one
        set,        // set the frequency to kHz (on the 25 kHz grid)
    };
    Kind kind = Kind::nothing;
    qint64 kHz = 0;       // the frequency to set (kind set)
    bool snapped = false; // the grid moved the entry: the editor shows the snapped value
    bool operator==(const CtrlFrequencyCommit &) const = default;
};

// The entry read in whole kHz (halves away from zero), compared with the current frequency, checked
// against the tuning range and laid on the 25 kHz grid (remainders 1..12 down, 13..24 up). A grid
// point beyond an end that is itself off the grid is replaced by the grid point inside the range.
CtrlFrequencyCommit ctrlCommitFrequency(const QString &text, double currentMHz, double startMHz, double endMHz);

// The name to rename the channel to when the name editor is left, or nothing when the text is
// the last known name. An empty text is a name like any other.
std::optional<QString> ctrlNameToCommit(const QString &editorText, const QString &lastKnownName);

} // namespace airdeck
