#pragma once

// The result of a free-channel analysis: one measured entry per channel of the analysed group,
// and the report that holds them together with what identifies the analysing receiver (model,
// tuning range, group and its channel count), which the report upload matches other receivers
// against.

#include "coordination/guard_rules.h"
#include "protocol/vokra_channel.h"

#include <QList>
#include <QPair>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace airdeck {

// The stages of an analysis and of the upload of its result.
enum class FreeChannelAnalysisState { none, analysing, analyzed, uploading, uploaded };

// "none", "analysing", ... (logs and the command-line tool).
QString freeChannelAnalysisStateName(FreeChannelAnalysisState state);

// The strength recorded for a channel whose measurement failed.
inline constexpr double kAnalysisFailedStrength = 99999;

// What an upload did with one receiver (and so with the channel it was to get): nothing yet,
// written and read back as planned, written but not read back so (or refused), or passed over
// (locked, stopped, its group has another channel count, no channel left).
enum class UploadOutcome { none, written, failed, skipped };

// "none", "written", "failed", "skipped" (files, logs).
QString uploadOutcomeName(UploadOutcome outcome);

// One measured channel of the analysed group. Entries are shared: the upload writes the
// receiver it handed a channel to into the report's own entry.
struct AnalyzedChannelInfo {
    int channel = 0;                                   // 1 .. maxChannel
    double frequency = 0;                              // MHz, as the receiver reported it when the channel was selected
    double strength = 0;                               // dBµV; kAnalysisFailedStrength = the measurement failed
    int assignedAddress = 0;                           // receiver the channel was uploaded to; 0 = none
    UploadOutcome uploadOutcome = UploadOutcome::none; // of the write to assignedAddress
    // The intermodulation check of a free channel (see markIntermodCompatibility): false when it
    // breaks the spacing or a guard against the frequencies in use or a quieter free channel, with
    // the reason. Always true for channels that are not free, and when no check was made.
    bool compatible = true;
    QString incompatibility;

    // The measurement failed (no level, or no frequency reported for the channel).
    bool isFailed() const { return strength >= kAnalysisFailedStrength || frequency <= 0; }
    // Free at a squelch threshold in dBµV: measured strictly below it.
    bool isFreeAt(double thresholdDbuv) const { return !isFailed() && strength < thresholdDbuv; }
};

using AnalyzedChannelList = QList<std::shared_ptr<AnalyzedChannelInfo>>;

class AnalysisReport {
public:
    // A report of the analysing receiver channel at an address for a group of maxChannel
    // channels; model and tuning range are taken from the channel.
    static std::shared_ptr<AnalysisReport> newReport(int address, int group, int maxChannel,
                                                     const VokraChannel &channel);

    int address = 0;
    int group = 0;
    int maxChannel = 0;
    VokraModel model = VokraModel::unknown;
    double startFrequency = 0; // MHz
    double endFrequency = 0;   // MHz
    AnalyzedChannelList analyzedChannels;

    // What the intermodulation check of the free channels used, kept for a recount at another
    // threshold: the frequencies in use (kHz) and the guard rules; no rules = not checked.
    std::vector<qint64> inUseKhz;
    std::optional<airdeck::GuardRules> guardRules;

    // Checks the free channels again at a threshold with the rules and frequencies kept (nothing
    // without rules).
    void recheckCompatibility(double thresholdDbuv);

    // Entries free at a threshold, in channel order.
    AnalyzedChannelList freeChannels(double thresholdDbuv) const;
    // The same, sorted by strength (weakest first; equal strengths by channel).
    AnalyzedChannelList freeChannelsByLevel(double thresholdDbuv) const;
    int countFree(double thresholdDbuv) const;

    // The free entries that also passed the intermodulation check.
    AnalyzedChannelList compatibleFreeChannels(double thresholdDbuv) const;

private:
    AnalysisReport(int address, int group, int maxChannel);
    void _initWithVokraChannel(const VokraChannel &channel);
};

// The intermodulation check of an analysis: marks every channel free at the threshold compatible
// or not. The free channels are taken quietest first (equal levels by channel number); each is
// compatible when it keeps the spacing and the guards (docs/coordination.md) to the frequencies in
// use and to the free channels found compatible before it, so of two free channels that clash the
// quieter one stays. The others get the reason. The report keeps the frequencies and the rules.
void markIntermodCompatibility(AnalysisReport &report, double thresholdDbuv, const std::vector<qint64> &inUseKhz,
                               const airdeck::GuardRules &rules);

// ---- The upload plan --------------------------------------------------------------------------

// One receiver that an upload would write: where it is now, the channel it gets, whether it is
// written (ticked; a receiver reporting its panel locked is never written), and afterwards what
// became of it.
struct UploadPlanRow {
    int address = 0;
    QString name;
    VokraModel model = VokraModel::unknown;
    // Where it is tuned now.
    bool userFrequency = false;
    int group = 0;
    int channel = 0;
    double frequency = 0; // MHz
    bool locked = false;
    // Its channel count of the group was not known without switching it there: checked (and the
    // receiver put back when it differs) right before it is written.
    bool countUnchecked = false;
    bool ticked = true;
    std::shared_ptr<AnalyzedChannelInfo> assignment; // the channel it gets; none = none left
    UploadOutcome outcome = UploadOutcome::none;
    QString note; // why it failed or was passed over; what it read back

    // It would be written: ticked, not locked, with a channel to give it.
    bool willWrite() const { return ticked && !locked && assignment != nullptr; }
};

// What an upload will do: the channels to hand out in their order, the receivers of the same
// kind as the analysing one (model, tuning range, channel count of the group) in the order
// found, the analysing one among them, and those passed over with the reason.
struct UploadPlan {
    int group = 0;
    int maxChannel = 0;
    int sqLevel = 0;
    AnalyzedChannelList channels;
    std::vector<UploadPlanRow> rows;       // a plain vector: the upload writes into its rows as it goes
    QList<QPair<int, QString>> passedOver; // address, reason

    // Hands the channels, in order, to the ticked rows that are not locked, in order.
    void assign();
    // Ticks or unticks a row (a locked row stays unticked) and hands the channels out again.
    void setTicked(int row, bool ticked);
    int writeCount() const;
};

} // namespace airdeck
