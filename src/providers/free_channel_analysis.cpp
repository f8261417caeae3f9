// The free-channel analysis of one group of a receiver and the upload of its free channels to
// the other receivers of the same kind.

#include "providers/free_channel_analysis.h"

#include "coordination/guard_settings.h"
#include "coordination/intermodulation.h"
#include "providers/freq_spectrum_notifier.h"
#include "providers/vokra_providers.h"
#include "utils/async_task.h"
#include "utils/vokra_helper.h"
#include "utils/xo_shared_preferences.h"
#include "vokra_connect/vokra_wireless_system.h"

#include <algorithm>

namespace {

constexpr int kSettleMs = 50;   // before the second group/channel write of a measurement
constexpr int kAntennaMs = 100; // after switching the antenna of a QAV-8

} // namespace

// A value outside the listed cases falls through to an empty string.
QString freeChannelAnalysisStateName(FreeChannelAnalysisState state)
{
    switch (state) {
    case FreeChannelAnalysisState::none:
        return QStringLiteral("none");
    case FreeChannelAnalysisState::analysing:
        return QStringLiteral("analysing");
    case FreeChannelAnalysisState::analyzed:
        return QStringLiteral("analyzed");
    case FreeChannelAnalysisState::uploading:
        return QStringLiteral("uploading");
    case FreeChannelAnalysisState::uploaded:
        return QStringLiteral("uploaded");
    }
    return QString();
}

// ---------------------------------------------------------------------------------------------
// The report

AnalysisReport::AnalysisReport(int address_, int group_, int maxChannel_)
    : address(address_), group(group_), maxChannel(maxChannel_)
{}

std::shared_ptr<AnalysisReport> AnalysisReport::newReport(int address, int group, int maxChannel,
                                                          const VokraChannel &channel)
{
    // The report copies the channel's model and frequency range at creation; later reads on the
    // channel do not alter it.
    std::shared_ptr<AnalysisReport> report(new AnalysisReport(address, group, maxChannel));
    report->_initWithVokraChannel(channel);
    return report;
}

void AnalysisReport::_initWithVokraChannel(const VokraChannel &channel)
{
    model = channel.model;
    startFrequency = channel.startFrequency;
    endFrequency = channel.endFrequency;
}

AnalyzedChannelList AnalysisReport::freeChannels(double thresholdDbuv) const
{
    AnalyzedChannelList list;
    // Keeps the order of analyzedChannels, which is the order in which channels were measured.
    for (const auto &info : analyzedChannels) {
        if (info->isFreeAt(thresholdDbuv)) {
            list.append(info);
        }
    }
    return list;
}

AnalyzedChannelList AnalysisReport::freeChannelsByLevel(double thresholdDbuv) const
{
    AnalyzedChannelList list = freeChannels(thresholdDbuv);
    // Quietest first, with ties broken by channel number; for example, CH 7 and CH 3 both at 20.0
    // come out CH 3, CH 7.
    std::stable_sort(list.begin(), list.end(), [](const auto &a, const auto &b) {
        if (a->strength != b->strength) {
            return a->strength < b->strength;
        }
        return a->channel < b->channel;
    });
    return list;
}

AnalyzedChannelList AnalysisReport::compatibleFreeChannels(double thresholdDbuv) const
{
    AnalyzedChannelList list;
    for (const auto &info : analyzedChannels) {
        // Relies on the compatible flags set by the last markIntermodCompatibility run.
        if (info->isFreeAt(thresholdDbuv) && info->compatible) {
            list.append(info);
        }
    }
    return list;
}

void AnalysisReport::recheckCompatibility(double thresholdDbuv)
{
    if (guardRules) {
        // Local copies are passed because markIntermodCompatibility assigns both values back into
        // this report; passing the members themselves would alias its arguments with what it
        // writes. Without stored rules nothing changes.
        const airdeck::GuardRules rules = *guardRules;
        const std::vector<qint64> inUse = inUseKhz;
        markIntermodCompatibility(*this, thresholdDbuv, inUse, rules);
    }
}

void markIntermodCompatibility(AnalysisReport &report, double thresholdDbuv, const std::vector<qint64> &inUseKhz,
                               const airdeck::GuardRules &rules)
{
    report.inUseKhz = inUseKhz;
    report.guardRules = rules;
    // Every flag is reset first, so a channel rejected at an earlier threshold can pass now.
    for (const auto &info : report.analyzedChannels) {
        info->compatible = true;
        info->incompatibility.clear();
    }
    airdeck::CompatibleSet set(rules, inUseKhz);
    // Greedy by level: channels are offered quietest first, and each accepted one joins the set
    // and constrains all later ones, so a louder channel loses to a quieter one it conflicts with.
    // Channels not free at the threshold keep compatible true; the free test excludes them
    // elsewhere.
    for (const auto &info : report.freeChannelsByLevel(thresholdDbuv)) {
        const qint64 khz = VokraHelper::toKHz(info->frequency);
        const std::optional<airdeck::Conflict> conflict = set.conflictFor(khz);
        if (!conflict) {
            set.add(khz);
            continue;
        }
        // The conflict text receives the set's members plus the rejected frequency.
        std::vector<qint64> frequencies = set.members();
        frequencies.push_back(khz);
        info->compatible = false;
        info->incompatibility = airdeck::conflictText(*conflict, frequencies);
    }
}

int AnalysisReport::countFree(double thresholdDbuv) const
{
    return int(std::count_if(analyzedChannels.begin(), analyzedChannels.end(),
                             [thresholdDbuv](const auto &info) { return info->isFreeAt(thresholdDbuv); }));
}

// ---------------------------------------------------------------------------------------------
// The analysis

QCoro::Task<void> FreqSpectrumNotifier::setAnalysisGroup(int group)
{
    // Holding shared_from_this keeps the notifier alive across the awaits; the other coroutines
    // here do the same.
    auto self = shared_from_this();
    log().i(QStringLiteral("%1 > setAnalysisGroup %2").arg(address).arg(group));
    analysisGroup = group;
    _notify();
    co_await _updateChannelsWithCurrentAddress(group);
}

QCoro::Task<void> FreqSpectrumNotifier::_updateChannelsWithCurrentAddress(int group)
{
    auto self = shared_from_this();
    std::shared_ptr<VokraChannel> ch = VokraWirelessSystem::getChannel(address);
    if (ch) {
        // With backup and restore: the receiver's tuning is put back after the count was read.
        const int count = co_await ch->getMaxChannel(group, true);
        // maxChannel changes only when a channel exists at the address; otherwise the old count
        // stays while the report is still cleared.
        maxChannel = count;
    }
    // A report of another group must not outlive the change, known channel or not.
    clearAnalysisReport();
}

void FreqSpectrumNotifier::clearAnalysisReport()
{
    // Setting the state to none also ends a running analysis loop, whose condition requires
    // analysing.
    analysisReport.reset();
    freeChannelCount = 0;
    analyzedCount = 0;
    uploadProgress = 0;
    analysisState = FreeChannelAnalysisState::none;
    _notify();
}

void FreqSpectrumNotifier::updateFoundChannelWhenSqChanged_dBuV(double thresholdDbuv)
{
    if (!analysisReport) {
        return;
    }
    // Recounted over all analysed channels at the new threshold.
    freeChannelCount = analysisReport->countFree(thresholdDbuv);
    // Other channels are free now: which of them fit together changes with them.
    analysisReport->recheckCompatibility(thresholdDbuv);
    _notify();
}

QCoro::Task<bool> FreqSpectrumNotifier::analyzeFreeChannels(std::shared_ptr<VokraChannelNotifier> n,
                                                            XoIntProvider &busyAddress)
{
    auto self = shared_from_this();
    std::shared_ptr<VokraChannel> ch = VokraWirelessSystem::getChannel(address);
    // Refuses before touching any state when either the channel state or the found channel is
    // missing.
    if (!n || !ch) {
        log().w(QStringLiteral("%1 analyzeFreeChannels - %2")
                    .arg(address)
                    .arg(!n ? QStringLiteral("no channel state") : QStringLiteral("no channel at this address")));
        co_return false;
    }
    // The global value may be replaced (tests) while the analysis runs.
    const QPointer<XoIntProvider> busy(&busyAddress);

    uploadProgress = 0;
    freeChannelCount = 0;
    analyzedCount = 0;
    // busyAddress holds this address while the analysis runs and returns to 0 at the end; the
    // QPointer lets that reset be skipped if the provider was destroyed.
    busy->setValue(address);
    analysisState = FreeChannelAnalysisState::analysing;
    _notify();

    // The frequencies in use on the bus, before the analysis retunes this receiver: every
    // channel found (this one on the frequency it had), and those in use elsewhere.
    std::vector<qint64> inUse = otherInUseKhz;
    for (const std::shared_ptr<VokraChannel> &found : VokraWirelessSystem::getFoundChannelList()) {
        if (found->frequency > 0) {
            inUse.push_back(VokraHelper::toKHz(found->frequency));
        }
    }
    // Sorted and deduplicated; for example, [520000, 518000, 520000] becomes [518000, 520000].
    std::sort(inUse.begin(), inUse.end());
    inUse.erase(std::unique(inUse.begin(), inUse.end()), inUse.end());

    // Read before the report is created, because newReport copies the channel's start and end
    // frequency.
    co_await ch->guaranteedGetFrequencyRange();
    const int group = analysisGroup;
    const int count = maxChannel;
    std::shared_ptr<AnalysisReport> report = AnalysisReport::newReport(address, group, count, *ch);
    // Published at once, so observers can follow the channels as they are measured.
    analysisReport = report;

    // The rules of the receiver's family from the settings.
    std::optional<airdeck::GuardRules> rules;
    if (intermodCheck) {
        QStringList problems;
        const airdeck::GuardTable table = co_await airdeck::readGuardTable(XoSharedPreferences::shared(), &problems);
        for (const QString &problem : problems) {
            log().w(QStringLiteral("guard table in the settings: ") + problem);
        }
        rules = table.rulesFor(modelLabel(report->model));
    }

    const int sqLevel = n->sqLevel;
    // Example: SQ 5 gives 6 + 6.8 × 5 = 40 dBuV; a channel counts as free when its level is below
    // that.
    const double threshold = 6 + 6.8 * sqLevel;
    // The state's model comes from its init routine; without it, the channel's own.
    const VokraModel model = n->model != VokraModel::unknown ? n->model : ch->model;
    log().i(QStringLiteral("%1 analyzeFreeChannels group %2, %3 channels, SQ %4 = %5 dBuV")
                .arg(address)
                .arg(group)
                .arg(count)
                .arg(sqLevel)
                .arg(threshold, 0, 'f', 1));

    // The loop ends early when stopUploadReport or clearAnalysisReport moves the state away from
    // analysing; channels measured so far stay in the report.
    for (int i = 1; i <= count && analysisState == FreeChannelAnalysisState::analysing; ++i) {
        const bool selected = co_await n->setGroupAndChannel(group, i);
        Q_UNUSED(selected); // the measurement selects the channel once more and decides
        double strength = kAnalysisFailedStrength;
        // The QAV-8 routine measures each antenna in turn; every other model takes both RF levels
        // from one ADC read.
        if (model == VokraModel::qav8) {
            strength = co_await _analyzeForModel8(n, ch, group, i);
        } else {
            strength = co_await _analyzeForModel7(n, ch, group, i);
        }
        auto info = std::make_shared<AnalyzedChannelInfo>();
        info->channel = i;
        // Taken after the measurement tuned the receiver, so the frequency belongs to channel i.
        info->frequency = ch->frequency;
        info->strength = strength;
        info->assignedAddress = 0;
        report->analyzedChannels.append(info);

        const QString where =
            QStringLiteral("%1:%2 %3 MHz").arg(group).arg(i).arg(VokraHelper::mhzText(info->frequency));
        if (info->isFailed()) {
            log().w(where + QStringLiteral(", read ADC failed!"));
        } else if (strength < threshold) {
            log().i(where + QStringLiteral(", Strength = %1 ✅").arg(strength, 0, 'f', 2));
            // Counters move only while this report is still the published one; the entry itself is
            // added to this report either way.
            if (analysisReport == report) {
                ++freeChannelCount;
            }
        } else {
            log().i(where + QStringLiteral(", Strength = %1 ❌").arg(strength, 0, 'f', 2));
        }
        if (analysisReport == report) {
            ++analyzedCount;
        }
        _notify();
    }

    // The check runs once after the sweep, against the in-use list gathered before retuning; a
    // sweep stopped part-way is checked over the channels it measured.
    if (rules) {
        markIntermodCompatibility(*report, threshold, inUse, *rules);
        for (const auto &info : report->analyzedChannels) {
            if (!info->compatible) {
                log().i(QStringLiteral("%1:%2 %3 MHz left out: %4")
                            .arg(group)
                            .arg(info->channel)
                            .arg(VokraHelper::mhzText(info->frequency), info->incompatibility));
            }
        }
    }

    if (busy) {
        busy->setValue(0);
    }
    // Set to analyzed even when the sweep ended early.
    analysisState = FreeChannelAnalysisState::analyzed;
    n->setAntenna(VokraAntenna::phase);
    _notify();
    co_return true;
}

QCoro::Task<double> FreqSpectrumNotifier::_analyzeForModel7(std::shared_ptr<VokraChannelNotifier> n,
                                                            std::shared_ptr<VokraChannel> ch, int group,
                                                            int channelNumber)
{
    auto self = shared_from_this();
    // Waits, then selects the channel a second time after the caller's selection; the measurement
    // is taken only if this selection succeeded.
    co_await sleepMs(kSettleMs);
    const bool selected = co_await n->setGroupAndChannel(group, channelNumber);
    if (!selected) {
        co_return kAnalysisFailedStrength;
    }
    const bool read = co_await ch->readAdcValue();
    if (!read) {
        co_return kAnalysisFailedStrength;
    }
    // The louder of the two RF levels is the strength, so a channel is free only if both are below
    // the threshold.
    co_return std::max(ch->rfDbuvA, ch->rfDbuvB);
}

QCoro::Task<double> FreqSpectrumNotifier::_analyzeForModel8(std::shared_ptr<VokraChannelNotifier> n,
                                                            std::shared_ptr<VokraChannel> ch, int group,
                                                            int channelNumber)
{
    auto self = shared_from_this();
    co_await sleepMs(kSettleMs);
    const bool selected = co_await n->setGroupAndChannel(group, channelNumber);
    if (!selected) {
        co_return kAnalysisFailedStrength;
    }
    // One RF path: measure once on each antenna.
    n->setAntenna(VokraAntenna::a);
    co_await sleepMs(kAntennaMs);
    const bool readA = co_await ch->readAdcValue();
    const double levelA = ch->rfDbuvA;
    n->setAntenna(VokraAntenna::b);
    co_await sleepMs(kAntennaMs);
    const bool readB = co_await ch->readAdcValue();
    const double levelB = ch->rfDbuvB;
    // Both reads happen before the failure test, so the antenna is left on B here; the caller
    // switches it to phase after the sweep.
    if (!readA || !readB) {
        co_return kAnalysisFailedStrength;
    }
    co_return std::max(levelA, levelB);
}

// ---------------------------------------------------------------------------------------------
// The upload

QCoro::Task<void> FreqSpectrumNotifier::uploadReport(AnalyzedChannelList channels, int sqLevel)
{
    auto self = shared_from_this();
    // The local pointer keeps the report alive even if it is cleared during the upload.
    std::shared_ptr<AnalysisReport> report = analysisReport;
    if (!report) {
        log().w(QStringLiteral("%1 uploadReport - no analysis report").arg(address));
        co_return;
    }
    // A running analysis or upload blocks a new upload; the analyzed and uploaded states allow one
    // again.
    if (analysisState == FreeChannelAnalysisState::analysing || analysisState == FreeChannelAnalysisState::uploading) {
        log().w(QStringLiteral("%1 uploadReport - refused while %2")
                    .arg(address)
                    .arg(freeChannelAnalysisStateName(analysisState)));
        co_return;
    }
    // All assignments are wiped first, both in the report and in the given list, so only this
    // upload's assignments remain.
    for (const auto &info : report->analyzedChannels) {
        info->assignedAddress = 0;
    }
    for (const auto &info : channels) {
        info->assignedAddress = 0;
    }
    // Channels that failed the intermodulation check are never handed out.
    AnalyzedChannelList compatible;
    for (const auto &info : channels) {
        if (info->compatible) {
            compatible.append(info);
        } else {
            log().i(QStringLiteral("%1 uploadReport - CH %2 left out: %3")
                        .arg(address)
                        .arg(info->channel)
                        .arg(info->incompatibility));
        }
    }
    channels = compatible;
    uploadSkippedReceivers.clear();
    log().i(QStringLiteral("%1 uploadReport: %2 channels, SQ %3").arg(address).arg(channels.size()).arg(sqLevel));
    analysisState = FreeChannelAnalysisState::uploading;
    uploadProgress = 0;
    _notify();

    const qint64 start = VokraHelper::toKHz(report->startFrequency);
    const qint64 end = VokraHelper::toKHz(report->endFrequency);
    log().i(QStringLiteral("report model : ") + modelLabel(report->model));
    log().i(QStringLiteral("report Group:%1 maxChannel : %2").arg(report->group).arg(report->maxChannel));
    log().i(QStringLiteral("report Frequency start ~ end : %1 ~ %2").arg(start).arg(end));

    // Every found receiver is considered in found order, the analysed receiver included. Each one
    // that passes the model, range and channel-count checks takes the next channel of the given
    // list.
    const QList<std::shared_ptr<VokraChannel>> receivers = VokraWirelessSystem::getFoundChannelList();
    const int total = int(receivers.size());
    int next = 0;
    for (int j = 0; j < total && analysisState == FreeChannelAnalysisState::uploading; ++j) {
        if (j > 0) {
            // Progress is j/total before receiver j; with 4 receivers that is 0, 0.25, 0.5 and
            // 0.75, then 1 at the end.
            uploadProgress = double(j) / double(total);
            _notify();
        }
        const std::shared_ptr<VokraChannel> &r = receivers[j];
        const QString rAddress = r->address;
        const int rIntAddress = r->intAddress();
        if (r->model != report->model) {
            const QString why = QStringLiteral(" model is different. ") + modelLabel(r->model);
            log().i(rAddress + why);
            uploadSkippedReceivers.append({rIntAddress, why.trimmed()});
            continue;
        }
        // Each receiver's range is read again before comparing, at kHz resolution.
        co_await r->guaranteedGetFrequencyRange();
        const qint64 rStart = VokraHelper::toKHz(r->startFrequency);
        const qint64 rEnd = VokraHelper::toKHz(r->endFrequency);
        if (rStart != start || rEnd != end) {
            const QString why = QStringLiteral(" start~end frequency is different. %1 ~ %2").arg(rStart).arg(rEnd);
            log().i(rAddress + why);
            uploadSkippedReceivers.append({rIntAddress, why.trimmed()});
            continue;
        }
        const bool counted = co_await r->readMaxChannelWithGroup(report->group, false);
        Q_UNUSED(counted);
        // maxChannels is indexed from 0 for group 1; a missing entry reads as 0.
        const int channelCount = r->maxChannels.value(report->group - 1, 0);
        if (channelCount != report->maxChannel) {
            const QString why =
                QStringLiteral(" Gr:%1 Max Channel is different. %2").arg(report->group).arg(channelCount);
            log().i(rAddress + why);
            uploadSkippedReceivers.append({rIntAddress, why.trimmed()});
            continue;
        }
        // When the channels run out, the loop ends, and only this receiver is recorded as skipped;
        // later receivers are not listed.
        if (next >= channels.size()) {
            log().i(QStringLiteral("%1 uploadReport - no channel left for %2").arg(address).arg(rAddress));
            uploadSkippedReceivers.append({rIntAddress, QStringLiteral("no channel left")});
            break;
        }
        const std::shared_ptr<AnalyzedChannelInfo> c = channels[next];
        log().i(rAddress + QStringLiteral(" assing to CH %1").arg(c->channel));
        // Checked again because the reads above awaited. A stop in between skips the write, but
        // the channel is still recorded as assigned below before the loop ends.
        if (analysisState == FreeChannelAnalysisState::uploading) {
            auto holder = VokraProviders::getChannelProvider(rIntAddress);
            // A receiver without channel state is not written to, yet still counts as assigned.
            std::shared_ptr<VokraChannelNotifier> target = holder ? holder->read() : nullptr;
            if (target) {
                // The squelch level is written first, then the group and channel.
                co_await target->setSqLevel(sqLevel, true);
                const bool written = co_await target->setGroupAndChannel(report->group, c->channel);
                Q_UNUSED(written); // recorded as assigned either way
            }
        }
        c->assignedAddress = rIntAddress;
        ++next;
    }

    uploadProgress = 1;
    // Set to uploaded even after a stop, which had moved the state to analyzed.
    analysisState = FreeChannelAnalysisState::uploaded;
    _notify();
    log().i(QStringLiteral("%1 uploadReport finished: %2 of %3 channels assigned")
                .arg(address)
                .arg(next)
                .arg(channels.size()));
}

void FreqSpectrumNotifier::stopUploadReport()
{
    log().i(QStringLiteral("%1 > stopUploadReport").arg(address));
    // An analysis falls back to none and an upload to analyzed; the running coroutine sees the
    // change at its next loop check, after the current channel or receiver. In any other state
    // nothing changes.
    if (analysisState == FreeChannelAnalysisState::analysing) {
        analysisState = FreeChannelAnalysisState::none;
    } else if (analysisState == FreeChannelAnalysisState::uploading) {
        analysisState = FreeChannelAnalysisState::analyzed;
    }
}
