#pragma once

// The result of a free-channel analysis: one measured entry per channel of the analysed group,
// and the report that holds them together with what identifies the analysing receiver (model,
// tuning range, group and its channel count), which the report upload matches other receivers
// against.

#include "vokra_connect/vokra_channel.h"

#include <QList>

#include <memory>

// The stages of an analysis and of the upload of its result.
enum class FreeChannelAnalysisState { none, analysing, analyzed, uploading, uploaded };

// "none", "analysing", ... (logs and the command-line tool).
QString freeChannelAnalysisStateName(FreeChannelAnalysisState state);

// The strength recorded for a channel whose measurement failed.
inline constexpr double kAnalysisFailedStrength = 99999;

// One measured channel of the analysed group. Entries are shared: the upload writes the
// receiver it handed a channel to into the report's own entry.
struct AnalyzedChannelInfo {
    int channel = 0;         // 1 .. maxChannel
    double frequency = 0;    // MHz, as the receiver reported it when the channel was selected
    double strength = 0;     // dBµV; kAnalysisFailedStrength = the measurement failed
    int assignedAddress = 0; // receiver the channel was uploaded to; 0 = none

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

    // Entries free at a threshold, in channel order.
    AnalyzedChannelList freeChannels(double thresholdDbuv) const;
    // The same, sorted by strength (weakest first; equal strengths by channel).
    AnalyzedChannelList freeChannelsByLevel(double thresholdDbuv) const;
    int countFree(double thresholdDbuv) const;

private:
    AnalysisReport(int address, int group, int maxChannel);
    void _initWithVokraChannel(const VokraChannel &channel);
};
