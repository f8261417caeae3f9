// The free-channel analysis of one group of a receiver and the upload of its free channels to
// the other receivers of the same kind.

#include "state/free_channel_analysis.h"

#include "coordination/guard_settings.h"
#include "coordination/intermodulation.h"
#include "platform/async_task.h"
#include "platform/settings_store.h"
#include "protocol/receiver_texts.h"
#include "protocol/vokra_wireless_system.h"
#include "state/spectrum_state.h"
#include "state/state_registry.h"

#include <algorithm>
#include <optional>

namespace airdeck {

namespace {

constexpr int kSettleMs = 50;   // before the second group/channel write of a measurement
constexpr int kAntennaMs = 100; // after switching the antenna of a QAV-8

} // namespace

// Lowercase state names for the log; a value outside the enum gives empty text.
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

QString uploadOutcomeName(UploadOutcome outcome)
{
    switch (outcome) {
    case UploadOutcome::none:
        return QStringLiteral("none");
    case UploadOutcome::written:
        return QStringLiteral("written");
    case UploadOutcome::failed:
        return QStringLiteral("failed");
    case UploadOutcome::skipped:
        return QStringLiteral("skipped");
    }
    return QString();
}

// ---------------------------------------------------------------------------------------------
// The upload plan

void UploadPlan::assign()
{
    // Hands out channels in order to the ticked rows, top to bottom. With three ticked rows and
    // two channels, the first two rows get channels 0 and 1 and the third gets none. Locked rows
    // are unticked first, so they never take a channel and the next ticked row gets it.
    int next = 0;
    for (UploadPlanRow &row : rows) {
        if (row.locked) {
            row.ticked = false;
        }
        row.assignment = (row.ticked && next < channels.size()) ? channels[next++] : nullptr;
    }
}

// Out-of-range rows are ignored, and a locked row cannot be ticked. Reassigning after every change
// keeps the channels packed: unticking the first of two ticked rows moves its channel to the
// second.
void UploadPlan::setTicked(int row, bool ticked)
{
    if (row < 0 || row >= int(rows.size())) {
        return;
    }
    rows[size_t(row)].ticked = ticked && !rows[size_t(row)].locked;
    assign();
}

int UploadPlan::writeCount() const
{
    // Counts the rows whose willWrite holds, as set by the last assign.
    return int(std::count_if(rows.begin(), rows.end(), [](const UploadPlanRow &r) { return r.willWrite(); }));
}

// ---------------------------------------------------------------------------------------------
// The report

AnalysisReport::AnalysisReport(int address_, int group_, int maxChannel_)
    : address(address_), group(group_), maxChannel(maxChannel_)
{}

// The model and frequency range are copied from the channel now. The report keeps the range it was
// measured on, and uploads compare other receivers against these copies.
std::shared_ptr<AnalysisReport> AnalysisReport::newReport(int address, int group, int maxChannel,
                                                          const VokraChannel &channel)
{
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
    for (const auto &info : analyzedChannels) {
        if (info->isFreeAt(thresholdDbuv)) {
            list.append(info);
        }
    }
    return list;
}

// Free channels, quietest first, with ties broken by channel number. Levels 12, 8 and 8 on
// channels 1, 2 and 3 give the order 2, 3, 1.
AnalyzedChannelList AnalysisReport::freeChannelsByLevel(double thresholdDbuv) const
{
    AnalyzedChannelList list = freeChannels(thresholdDbuv);
    std::stable_sort(list.begin(), list.end(), [](const auto &a, const auto &b) {
        if (a->strength != b->strength) {
            return a->strength < b->strength;
        }
        return a->channel < b->channel;
    });
    return list;
}

// A channel must be free at this threshold and not marked by the last intermodulation pass.
AnalyzedChannelList AnalysisReport::compatibleFreeChannels(double thresholdDbuv) const
{
    AnalyzedChannelList list;
    for (const auto &info : analyzedChannels) {
        if (info->isFreeAt(thresholdDbuv) && info->compatible) {
            list.append(info);
        }
    }
    return list;
}

void AnalysisReport::recheckCompatibility(double thresholdDbuv)
{
    // Copies are passed because markIntermodCompatibility stores its arguments into these same
    // members. A report without stored rules is left as it is.
    if (guardRules) {
        const airdeck::GuardRules rules = *guardRules;
        const std::vector<qint64> inUse = inUseKhz;
        markIntermodCompatibility(*this, thresholdDbuv, inUse, rules);
    }
}

void markIntermodCompatibility(AnalysisReport &report, double thresholdDbuv, const std::vector<qint64> &inUseKhz,
                               const airdeck::GuardRules &rules)
{
    // The inputs are stored so that recheckCompatibility can rerun this pass at a new threshold.
    // All marks are reset first, so a channel that is no longer free loses its old verdict.
    report.inUseKhz = inUseKhz;
    report.guardRules = rules;
    for (const auto &info : report.analyzedChannels) {
        info->compatible = true;
        info->incompatibility.clear();
    }
    airdeck::CompatibleSet set(rules, inUseKhz);
    // Greedy pass, quietest free channel first: a channel that conflicts with nothing accepted so
    // far joins the set. A conflicting one is marked incompatible and stays out of the set, so it
    // never blocks later channels. A quieter channel therefore wins over a louder one it clashes
    // with.
    for (const auto &info : report.freeChannelsByLevel(thresholdDbuv)) {
        const qint64 khz = ReceiverTexts::toKHz(info->frequency);
        const std::optional<airdeck::Conflict> conflict = set.conflictFor(khz);
        if (!conflict) {
            set.add(khz);
            continue;
        }
        // The conflict text gets every accepted frequency plus the rejected one, all in kHz.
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

QCoro::Task<void> SpectrumState::setAnalysisGroup(int group)
{
    // self keeps this state alive across the awaits; every coroutine here takes it first for the
    // same reason.
    auto self = shared_from_this();
    log().i(QStringLiteral("%1 > setAnalysisGroup %2").arg(address).arg(group));
    analysisGroup = group;
    _notify();
    co_await _updateChannelsWithCurrentAddress(group);
}

QCoro::Task<void> SpectrumState::_updateChannelsWithCurrentAddress(int group)
{
    auto self = shared_from_this();
    // maxChannel changes only when this address has a channel, but the report is cleared either
    // way.
    std::shared_ptr<VokraChannel> ch = _registry.wireless().getChannel(address);
    if (ch) {
        // With backup and restore: the receiver's tuning is put back after the count was read.
        const int count = co_await ch->getMaxChannel(group, true);
        maxChannel = count;
    }
    // A report of another group must not outlive the change, known channel or not.
    clearAnalysisReport();
}

void SpectrumState::clearAnalysisReport()
{
    // Drops the report and the last plan and zeroes every counter and the progress in one step,
    // with a single notification.
    analysisReport.reset();
    lastUpload.reset();
    freeChannelCount = 0;
    analyzedCount = 0;
    uploadProgress = 0;
    analysisState = FreeChannelAnalysisState::none;
    _notify();
}

void SpectrumState::updateFoundChannelWhenSqChanged_dBuV(double thresholdDbuv)
{
    if (!analysisReport) {
        return;
    }
    // Recounted from the stored strengths; nothing is measured again.
    freeChannelCount = analysisReport->countFree(thresholdDbuv);
    // Other channels are free now: which of them fit together changes with them.
    analysisReport->recheckCompatibility(thresholdDbuv);
    _notify();
}

QCoro::Task<bool> SpectrumState::analyzeFreeChannels(std::shared_ptr<ChannelState> n, ObservableInt &busyAddress,
                                                     AfterMeasuring after)
{
    auto self = shared_from_this();
    std::shared_ptr<VokraChannel> ch = _registry.wireless().getChannel(address);
    if (!n || !ch) {
        log().w(QStringLiteral("%1 analyzeFreeChannels - %2")
                    .arg(address)
                    .arg(!n ? QStringLiteral("no channel state") : QStringLiteral("no channel at this address")));
        co_return false;
    }
    // The global value may be replaced (tests) while the analysis runs.
    const QPointer<ObservableInt> busy(&busyAddress);

    uploadProgress = 0;
    freeChannelCount = 0;
    analyzedCount = 0;
    lastUpload.reset();
    // busyAddress names this receiver while the analysis runs, and both exits after this point set
    // it back to 0.
    busy->setValue(address);
    analysisState = FreeChannelAnalysisState::analysing;
    // The measuring loop below stops as soon as endedByLinkLoss becomes true.
    endedByLinkLoss = false;
    _notify();

    // The frequencies in use on the bus, before the analysis retunes this receiver: every
    // channel found (this one on the frequency it had), and those in use elsewhere.
    std::vector<qint64> inUse = otherInUseKhz;
    for (const std::shared_ptr<VokraChannel> &found : _registry.wireless().getFoundChannelList()) {
        if (found->frequency > 0) {
            inUse.push_back(ReceiverTexts::toKHz(found->frequency));
        }
    }
    // Sorted and deduplicated, so a frequency that is both found here and in otherInUseKhz counts
    // once.
    std::sort(inUse.begin(), inUse.end());
    inUse.erase(std::unique(inUse.begin(), inUse.end()), inUse.end());
    // Where the receiver is now, to go back there at the end.
    std::optional<ReceiverTuning> before;
    if (after == AfterMeasuring::restoreTuning) {
        // The antenna to go back to is the state's own, taken before the first await, and it
        // overrides the one in the tuning read. When no tuning is known, nothing is restored.
        const VokraAntenna antennaBefore = n->antenna;
        ReceiverTuning read = co_await readReceiverTuning(ch);
        if (read.known) {
            read.antenna = antennaBefore;
            before = read;
        }
    }

    // The frequency range must be known before newReport copies it from the channel.
    co_await ch->guaranteedGetFrequencyRange();
    // Group and count are fixed for this pass; later changes to analysisGroup or maxChannel do not
    // alter the loop.
    const int group = analysisGroup;
    const int count = maxChannel;
    std::shared_ptr<AnalysisReport> report = AnalysisReport::newReport(address, group, count, *ch);
    // Published at once, so screens see channels as they arrive. If another report replaces it
    // meanwhile, the counters below stop counting into the new one.
    analysisReport = report;

    // The rules of the receiver's family from the settings.
    std::optional<airdeck::GuardRules> rules;
    // Rules are read only with intermodCheck on. Without them, markIntermodCompatibility is
    // skipped.
    if (intermodCheck) {
        QStringList problems;
        const airdeck::GuardTable table = co_await airdeck::readGuardTable(_registry.settings(), &problems);
        for (const QString &problem : problems) {
            log().w(QStringLiteral("guard table in the settings: ") + problem);
        }
        rules = table.rulesFor(modelLabel(report->model));
    }

    const int sqLevel = n->sqLevel;
    // Squelch level to a dBµV threshold at 6 plus 6.8 per step: SQ 5 gives 40.0. A channel is free
    // when its strength is below this value.
    const double threshold = 6 + 6.8 * sqLevel;
    // The state's model comes from its init routine; without it, the channel's own.
    const VokraModel model = n->model != VokraModel::unknown ? n->model : ch->model;
    log().i(QStringLiteral("%1 analyzeFreeChannels group %2, %3 channels, SQ %4 = %5 dBuV")
                .arg(address)
                .arg(group)
                .arg(count)
                .arg(sqLevel)
                .arg(threshold, 0, 'f', 1));

    // Channels are numbered 1 to count. A stop (state no longer analysing) or a lost link ends the
    // loop early, and the channels measured so far stay in the report.
    for (int i = 1; i <= count && analysisState == FreeChannelAnalysisState::analysing && !endedByLinkLoss; ++i) {
        const bool selected = co_await n->setGroupAndChannel(group, i);
        Q_UNUSED(selected); // the measurement selects the channel once more and decides
        double strength = kAnalysisFailedStrength;
        if (model == VokraModel::qav8) {
            strength = co_await _analyzeForModel8(n, ch, group, i);
        } else {
            strength = co_await _analyzeForModel7(n, ch, group, i);
        }
        auto info = std::make_shared<AnalyzedChannelInfo>();
        info->channel = i;
        // The frequency the channel reports after the measurement selected it, that is, what this
        // group and channel tune to.
        info->frequency = ch->frequency;
        info->strength = strength;
        info->assignedAddress = 0;
        report->analyzedChannels.append(info);

        const QString where =
            QStringLiteral("%1:%2 %3 MHz").arg(group).arg(i).arg(ReceiverTexts::mhzText(info->frequency));
        // A failed reading counts as analysed but never as free.
        if (info->isFailed()) {
            log().w(where + QStringLiteral(", read ADC failed!"));
        } else if (strength < threshold) {
            log().i(where + QStringLiteral(", Strength = %1 ✅").arg(strength, 0, 'f', 2));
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

    if (endedByLinkLoss) {
        // Half a group measured over a link that went away is no result to upload: the channels
        // measured so far stay in the report, the analysis ends without one.
        log().w(QStringLiteral("%1 analyzeFreeChannels - the link was lost after %2 of %3 channels")
                    .arg(address)
                    .arg(report->analyzedChannels.size())
                    .arg(count));
        if (busy) {
            busy->setValue(0);
        }
        analysisState = FreeChannelAnalysisState::none;
        _notify();
        co_return false;
    }

    // Marking waits until the whole group is measured, since the greedy pass needs all levels to
    // go quietest first.
    if (rules) {
        markIntermodCompatibility(*report, threshold, inUse, *rules);
        for (const auto &info : report->analyzedChannels) {
            if (!info->compatible) {
                log().i(QStringLiteral("%1:%2 %3 MHz left out: %4")
                            .arg(group)
                            .arg(info->channel)
                            .arg(ReceiverTexts::mhzText(info->frequency), info->incompatibility));
            }
        }
    }

    if (before) {
        // Back where it was, antenna included, before the screens let the user at it again.
        co_await _restoreTuning(n, *before, true);
    } else {
        // Without a saved tuning, only the antenna goes back to phase; group and channel stay on
        // the last one measured.
        n->setAntenna(VokraAntenna::phase);
    }
    if (busy) {
        busy->setValue(0);
    }
    analysisState = FreeChannelAnalysisState::analyzed;
    _notify();
    co_return true;
}

// Waits kSettleMs, selects the channel a second time and reads both RF levels in one step. The
// louder of A and B is the channel's level, so a signal on either antenna makes it busy. Any
// failed step gives kAnalysisFailedStrength.
QCoro::Task<double> SpectrumState::_analyzeForModel7(std::shared_ptr<ChannelState> n, std::shared_ptr<VokraChannel> ch,
                                                     int group, int channelNumber)
{
    auto self = shared_from_this();
    co_await sleepMs(kSettleMs);
    const bool selected = co_await n->setGroupAndChannel(group, channelNumber);
    if (!selected) {
        co_return kAnalysisFailedStrength;
    }
    const bool read = co_await ch->readAdcValue(LevelRead::step);
    if (!read) {
        co_return kAnalysisFailedStrength;
    }
    co_return std::max(ch->rfDbuvA, ch->rfDbuvB);
}

// One antenna at a time: each is switched in, given kAntennaMs to settle, then read, and both
// reads must succeed. rfDbuvA is taken after antenna a and rfDbuvB after antenna b, and the louder
// one is returned.
QCoro::Task<double> SpectrumState::_analyzeForModel8(std::shared_ptr<ChannelState> n, std::shared_ptr<VokraChannel> ch,
                                                     int group, int channelNumber)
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
    const bool readA = co_await ch->readAdcValue(LevelRead::step);
    const double levelA = ch->rfDbuvA;
    n->setAntenna(VokraAntenna::b);
    co_await sleepMs(kAntennaMs);
    const bool readB = co_await ch->readAdcValue(LevelRead::step);
    const double levelB = ch->rfDbuvB;
    if (!readA || !readB) {
        co_return kAnalysisFailedStrength;
    }
    co_return std::max(levelA, levelB);
}

// ---------------------------------------------------------------------------------------------
// The upload

QCoro::Task<void> SpectrumState::uploadReport(AnalyzedChannelList channels, int sqLevel)
{
    // One-pass upload: found receivers are walked in list order. Each one that matches the
    // report's model, frequency range and group channel count gets the next compatible channel,
    // written at once. It refuses to start while analysing or uploading.
    auto self = shared_from_this();
    std::shared_ptr<AnalysisReport> report = analysisReport;
    if (!report) {
        log().w(QStringLiteral("%1 uploadReport - no analysis report").arg(address));
        co_return;
    }
    if (analysisState == FreeChannelAnalysisState::analysing || analysisState == FreeChannelAnalysisState::uploading) {
        log().w(QStringLiteral("%1 uploadReport - refused while %2")
                    .arg(address)
                    .arg(freeChannelAnalysisStateName(analysisState)));
        co_return;
    }
    // Assignments are cleared both in the report and in the given list, so this run starts with
    // none assigned.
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

    const qint64 start = ReceiverTexts::toKHz(report->startFrequency);
    const qint64 end = ReceiverTexts::toKHz(report->endFrequency);
    log().i(QStringLiteral("report model : ") + modelLabel(report->model));
    log().i(QStringLiteral("report Group:%1 maxChannel : %2").arg(report->group).arg(report->maxChannel));
    log().i(QStringLiteral("report Frequency start ~ end : %1 ~ %2").arg(start).arg(end));

    const QList<std::shared_ptr<VokraChannel>> receivers = _registry.wireless().getFoundChannelList();
    const int total = int(receivers.size());
    int next = 0;
    endedByLinkLoss = false;
    // uploadProgress is the share of receivers visited: with 4 receivers it steps 0.25, 0.5 and
    // 0.75, then ends at 1 after the loop.
    for (int j = 0; j < total && analysisState == FreeChannelAnalysisState::uploading && !endedByLinkLoss; ++j) {
        if (j > 0) {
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
        co_await r->guaranteedGetFrequencyRange();
        const qint64 rStart = ReceiverTexts::toKHz(r->startFrequency);
        const qint64 rEnd = ReceiverTexts::toKHz(r->endFrequency);
        if (rStart != start || rEnd != end) {
            const QString why = QStringLiteral(" start~end frequency is different. %1 ~ %2").arg(rStart).arg(rEnd);
            log().i(rAddress + why);
            uploadSkippedReceivers.append({rIntAddress, why.trimmed()});
            continue;
        }
        // The count is read without switching groups and then taken from maxChannels at group
        // minus one, which gives 0 when no count was read.
        const bool counted = co_await r->readMaxChannelWithGroup(report->group, false);
        Q_UNUSED(counted);
        const int channelCount = r->maxChannels.value(report->group - 1, 0);
        if (channelCount != report->maxChannel) {
            const QString why =
                QStringLiteral(" Gr:%1 Max Channel is different. %2").arg(report->group).arg(channelCount);
            log().i(rAddress + why);
            uploadSkippedReceivers.append({rIntAddress, why.trimmed()});
            continue;
        }
        // Receivers outnumber channels: this one is listed as skipped and the loop stops, so later
        // receivers are neither written nor listed.
        if (next >= channels.size()) {
            log().i(QStringLiteral("%1 uploadReport - no channel left for %2").arg(address).arg(rAddress));
            uploadSkippedReceivers.append({rIntAddress, QStringLiteral("no channel left")});
            break;
        }
        const std::shared_ptr<AnalyzedChannelInfo> c = channels[next];
        log().i(rAddress + QStringLiteral(" assing to CH %1").arg(c->channel));
        // Checked again after the awaits above, since a stop may have come meanwhile. A receiver
        // without a channel state is not written, yet its channel is still recorded as assigned
        // below.
        if (analysisState == FreeChannelAnalysisState::uploading) {
            auto holder = _registry.channelHolder(rIntAddress);
            std::shared_ptr<ChannelState> target = holder ? holder->read() : nullptr;
            if (target) {
                co_await target->setSqLevel(sqLevel, true);
                const bool written = co_await target->setGroupAndChannel(report->group, c->channel);
                Q_UNUSED(written); // recorded as assigned either way
            }
        }
        c->assignedAddress = rIntAddress;
        ++next;
    }

    uploadProgress = 1;
    analysisState = FreeChannelAnalysisState::uploaded;
    _notify();
    log().i(QStringLiteral("%1 uploadReport finished: %2 of %3 channels assigned")
                .arg(address)
                .arg(next)
                .arg(channels.size()));
}

void SpectrumState::stopUploadReport()
{
    // Only changes the state; the running analysis or upload loop sees the change at its next
    // check and ends.
    log().i(QStringLiteral("%1 > stopUploadReport").arg(address));
    if (analysisState == FreeChannelAnalysisState::analysing) {
        analysisState = FreeChannelAnalysisState::none;
    } else if (analysisState == FreeChannelAnalysisState::uploading) {
        analysisState = FreeChannelAnalysisState::analyzed;
    }
}

// ---------------------------------------------------------------------------------------------
// The upload in two steps: the plan, then the writes

QCoro::Task<std::shared_ptr<UploadPlan>> SpectrumState::planUpload(AnalyzedChannelList channels, int sqLevel)
{
    // Builds a plan without writing anything. Receivers of another model or range, or whose known
    // count for the group differs, go to passedOver with a reason. Every other receiver becomes a
    // row, ticked unless locked, and assign then hands out the compatible channels.
    auto self = shared_from_this();
    std::shared_ptr<AnalysisReport> report = analysisReport;
    if (!report) {
        log().w(QStringLiteral("%1 planUpload - no analysis report").arg(address));
        co_return std::shared_ptr<UploadPlan>();
    }
    auto plan = std::make_shared<UploadPlan>();
    plan->group = report->group;
    plan->maxChannel = report->maxChannel;
    plan->sqLevel = sqLevel;
    // Channels that failed the intermodulation check are never handed out.
    for (const auto &info : channels) {
        if (info->compatible) {
            plan->channels.append(info);
        } else {
            log().i(QStringLiteral("%1 planUpload - CH %2 left out: %3")
                        .arg(address)
                        .arg(info->channel)
                        .arg(info->incompatibility));
        }
    }
    const qint64 start = ReceiverTexts::toKHz(report->startFrequency);
    const qint64 end = ReceiverTexts::toKHz(report->endFrequency);
    const QList<std::shared_ptr<VokraChannel>> receivers = _registry.wireless().getFoundChannelList();
    for (const std::shared_ptr<VokraChannel> &r : receivers) {
        const int rAddress = r->intAddress();
        if (r->model != report->model) {
            plan->passedOver.append({rAddress, QStringLiteral("model %1").arg(modelLabel(r->model))});
            continue;
        }
        co_await r->guaranteedGetFrequencyRange();
        const qint64 rStart = ReceiverTexts::toKHz(r->startFrequency);
        const qint64 rEnd = ReceiverTexts::toKHz(r->endFrequency);
        if (rStart != start || rEnd != end) {
            plan->passedOver.append({rAddress, QStringLiteral("range %1 ~ %2 MHz")
                                                   .arg(ReceiverTexts::mhzText(r->startFrequency),
                                                        ReceiverTexts::mhzText(r->endFrequency))});
            continue;
        }
        // Where it is now, whether its panel is locked, and its name: reads only.
        const ReceiverTuning now = co_await readReceiverTuning(r);
        if (r->name.isEmpty()) {
            const bool named = co_await r->readName();
            Q_UNUSED(named); // a receiver without a readable name is listed without one
        }
        // A count of 0 means not known yet. It is read only when the receiver already sits on the
        // report's group and not on a user frequency, so planning never retunes a receiver.
        // Otherwise the row is marked countUnchecked and _writePlanRow checks the count before
        // writing.
        int count = r->maxChannels.value(report->group - 1, 0);
        if (count == 0 && now.known && !now.userFrequency && now.group == report->group) {
            // On that group already: its count is read without switching.
            const bool read = co_await r->readMaxChannelWithGroup(report->group, false);
            Q_UNUSED(read);
            count = r->maxChannels.value(report->group - 1, 0);
        }
        // A count of 0 passes here, so a receiver whose count is still unknown is planned, not
        // passed over.
        if (count > 0 && count != report->maxChannel) {
            plan->passedOver.append(
                {rAddress, QStringLiteral("group %1 has %2 channels").arg(report->group).arg(count)});
            continue;
        }
        UploadPlanRow row;
        row.address = rAddress;
        row.name = r->name;
        row.model = r->model;
        row.userFrequency = r->isUserDefinedFrequency;
        row.group = r->group;
        row.channel = r->channel;
        row.frequency = r->frequency;
        row.locked = r->isLocked;
        row.countUnchecked = count == 0;
        row.ticked = !row.locked;
        if (row.locked) {
            row.note = QStringLiteral("locked");
        }
        plan->rows.push_back(row);
    }
    plan->assign();
    log().i(QStringLiteral("%1 planUpload: %2 receivers fit, %3 to write, %4 passed over")
                .arg(address)
                .arg(plan->rows.size())
                .arg(plan->writeCount())
                .arg(plan->passedOver.size()));
    co_return plan;
}

QCoro::Task<void> SpectrumState::uploadPlan(std::shared_ptr<UploadPlan> plan)
{
    // Carries out a plan row by row: each row that will write goes through _writePlanRow, and
    // every other row is marked skipped with a note. The plan becomes lastUpload before any write,
    // so screens can show the outcomes as they arrive.
    auto self = shared_from_this();
    std::shared_ptr<AnalysisReport> report = analysisReport;
    if (!report || !plan) {
        log().w(QStringLiteral("%1 uploadPlan - no analysis report").arg(address));
        co_return;
    }
    if (isMeasuringLocked()) {
        log().w(QStringLiteral("%1 uploadPlan - refused while %2")
                    .arg(address)
                    .arg(freeChannelAnalysisStateName(analysisState)));
        co_return;
    }
    // A new upload starts from nothing assigned.
    for (const auto &info : report->analyzedChannels) {
        info->assignedAddress = 0;
        info->uploadOutcome = UploadOutcome::none;
    }
    for (UploadPlanRow &row : plan->rows) {
        row.outcome = UploadOutcome::none;
        // A locked row keeps its note; the others are cleared so that notes from an earlier run do
        // not linger.
        if (!row.locked) {
            row.note.clear();
        }
    }
    lastUpload = plan;
    // Progress counts only rows that reach a write attempt: with 3 such rows it reads 1/3, 2/3,
    // then 1. Rows skipped for a stop or a lost link do not advance it, and the end sets 1.
    const int total = plan->writeCount();
    log().i(QStringLiteral("%1 uploadPlan: %2 receivers, group %3, SQ %4")
                .arg(address)
                .arg(total)
                .arg(plan->group)
                .arg(plan->sqLevel));
    analysisState = FreeChannelAnalysisState::uploading;
    endedByLinkLoss = false;
    uploadProgress = 0;
    _notify();

    int done = 0;
    for (UploadPlanRow &row : plan->rows) {
        if (!row.willWrite()) {
            row.outcome = UploadOutcome::skipped;
            if (row.note.isEmpty()) {
                // The note is chosen by cause: locked first, then a ticked row that got no
                // channel, and otherwise an unticked row.
                row.note = row.locked ? QStringLiteral("locked")
                                      : (row.ticked ? QStringLiteral("no channel left") : QStringLiteral("not ticked"));
            }
            continue;
        }
        // After a stop or a lost link, every remaining row that would write is marked skipped with
        // its cause, so each row still ends with an outcome.
        if (analysisState != FreeChannelAnalysisState::uploading) {
            row.outcome = UploadOutcome::skipped;
            row.note = QStringLiteral("stopped");
            continue;
        }
        if (endedByLinkLoss) {
            row.outcome = UploadOutcome::skipped;
            row.note = QStringLiteral("link lost");
            continue;
        }
        const std::shared_ptr<AnalyzedChannelInfo> c = row.assignment;
        std::shared_ptr<VokraChannel> r = _registry.wireless().getChannel(row.address);
        if (!r || !isLinkAlive(*r)) {
            row.outcome = UploadOutcome::failed;
            row.note = QStringLiteral("not reachable");
        } else {
            co_await _writePlanRow(r, *plan, row);
        }
        // Only a written or failed row is recorded on its channel; a row skipped inside
        // _writePlanRow leaves the channel unassigned.
        if (row.outcome == UploadOutcome::written || row.outcome == UploadOutcome::failed) {
            c->assignedAddress = row.address;
            c->uploadOutcome = row.outcome;
        }
        ++done;
        uploadProgress = total > 0 ? double(done) / double(total) : 1.0;
        _notify();
    }
    uploadProgress = 1;
    analysisState = FreeChannelAnalysisState::uploaded;
    _notify();
    log().i(QStringLiteral("%1 uploadPlan finished").arg(address));
}

// Writes one row and sets its outcome and note. It rereads the lock, confirms an unchecked channel
// count, then writes squelch and then group and channel, through the channel state when there is
// one or straight to the receiver otherwise. Group, frequency and squelch are then read back, and
// the row counts as written only when all of them match, the measured frequency included.
QCoro::Task<void> SpectrumState::_writePlanRow(std::shared_ptr<VokraChannel> r, const UploadPlan &plan,
                                               UploadPlanRow &row)
{
    auto self = shared_from_this();
    const std::shared_ptr<AnalyzedChannelInfo> c = row.assignment;
    // The lock as the receiver reports it now: a panel locked since the plan is not written.
    const bool flags = co_await r->readFirmwareVersion();
    // A failed read keeps the lock as planned; only a successful read that reports the panel
    // locked stops the write.
    if (flags && r->isLocked) {
        row.locked = true;
        row.outcome = UploadOutcome::skipped;
        row.note = QStringLiteral("locked");
        co_return;
    }
    if (row.countUnchecked) {
        // Its channel count of the group, read by switching there and back.
        const int count = co_await r->getMaxChannel(plan.group, true);
        if (count != plan.maxChannel) {
            row.outcome = UploadOutcome::skipped;
            // A count of 0 or less is reported as unknown and also skips the row.
            row.note = count > 0 ? QStringLiteral("group %1 has %2 channels").arg(plan.group).arg(count)
                                 : QStringLiteral("channel count of group %1 unknown").arg(plan.group);
            co_return;
        }
    }
    log().i(QStringLiteral("%1 assign to CH %2").arg(r->address).arg(c->channel));
    auto holder = _registry.channelHolder(row.address);
    std::shared_ptr<ChannelState> target = holder ? holder->read() : nullptr;
    bool written = false;
    if (target) {
        // A channel state that is busy is not written; the row fails at once instead of waiting.
        if (target->isBusy) {
            row.outcome = UploadOutcome::failed;
            row.note = QStringLiteral("busy");
            co_return;
        }
        // Squelch is written before group and channel. Its own result is not checked; the
        // read-back below decides.
        co_await target->setSqLevel(plan.sqLevel, true);
        written = co_await target->setGroupAndChannel(plan.group, c->channel);
    } else {
        const bool squelch = co_await r->writeSquelch(plan.sqLevel);
        Q_UNUSED(squelch); // the read-back decides
        written = co_await r->writeGroupAndChannel(plan.group, c->channel);
    }
    // What the receiver says now.
    const bool groupRead = co_await r->readGroupAndChannel();
    const bool frequencyRead = co_await r->readFrequency();
    const bool squelchRead = co_await r->readSquelch();
    const QString readBack = QStringLiteral("%1-%2, %3 MHz, SQ %4")
                                 .arg(ReceiverTexts::addressText(r->group), ReceiverTexts::addressText(r->channel),
                                      ReceiverTexts::mhzText(r->frequency))
                                 .arg(r->squelch);
    // Checks run in order: a failed write gives "no answer" and a failed read gives "no
    // read-back". Next comes any mismatch in group, channel or squelch, then a frequency mismatch
    // in whole kHz. A write to channel 4 that reads back channel 3 fails with the read-back text
    // as its note.
    if (!written || !groupRead || !frequencyRead || !squelchRead) {
        row.outcome = UploadOutcome::failed;
        row.note = written ? QStringLiteral("no read-back") : QStringLiteral("no answer");
    } else if (r->group != plan.group || r->channel != c->channel || r->squelch != plan.sqLevel) {
        row.outcome = UploadOutcome::failed;
        row.note = QStringLiteral("reads back ") + readBack;
    } else if (ReceiverTexts::toKHz(r->frequency) != ReceiverTexts::toKHz(c->frequency)) {
        // Another preset on that channel: not the frequency that was measured free.
        row.outcome = UploadOutcome::failed;
        row.note = QStringLiteral("on %1 MHz, not the analysed %2 MHz")
                       .arg(ReceiverTexts::mhzText(r->frequency), ReceiverTexts::mhzText(c->frequency));
    } else {
        row.outcome = UploadOutcome::written;
        row.note = readBack;
    }
    log().i(QStringLiteral("%1 upload %2: %3").arg(r->address, uploadOutcomeName(row.outcome), row.note));
}

} // namespace airdeck
