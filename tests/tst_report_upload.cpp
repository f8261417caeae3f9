// The report upload: which found receivers fit the report (model, range, channel count), who gets
// which channel in which order, what is written to them, and stopping; the plan the console
// shows first (read, never written), the writes of a confirmed plan with their outcomes, and the
// report's files.

#include "protocol/receiver_texts.h"
#include "state/analysis_files.h"
#include "state/spectrum_state.h"
#include "state_fixture.h"
#include "support/test_files.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

using namespace airdeck;

namespace {

void otherRange(SimChannelConfig &c)
{
    c.startUnits = simUnitsFromMHz(518.0);
    c.maxUserChannel = simUnitsFromMHz(654.0) - c.startUnits;
    c.presets = SimChannelConfig::generatePresets(c.startUnits, c.maxUserChannel,
                                                  SimChannelConfig::defaultChannelCounts(c.family));
    c.initial.frequencyUnits = c.presetUnits(1, 1);
}

// Group 3 with 10 channels instead of 12 (same model and range).
void otherChannelCount(SimChannelConfig &c)
{
    QList<int> counts = SimChannelConfig::defaultChannelCounts(c.family);
    counts[2] = 10;
    c.presets = SimChannelConfig::generatePresets(c.startUnits, c.maxUserChannel, counts);
    c.initial.frequencyUnits = c.presetUnits(1, 1);
}

// A bus of receivers found by a scan, and the spectrum state of address 01 holding a report of
// group 3 (12 channels) as an analysis of the QAV-7 at 01 leaves it.
class UploadRig {
public:
    explicit UploadRig(const std::function<void(ReceiverBench &)> &addReceivers)
    {
        addReceivers(bench);
        scanned = bench.scan();
        spectrum = bench.registry().spectrumHolder(1)->read();
        awaitTask(spectrum->initWithAddress(1));
        std::shared_ptr<VokraChannel> ch = bench.wireless().getChannel(1);
        if (!ch) {
            return;
        }
        awaitTask(ch->guaranteedGetFrequencyRange());
        const int count = int(bench.receivers[1]->config().presets.value(2).size()); // group 3
        spectrum->analysisReport = AnalysisReport::newReport(1, 3, count, *ch);
        for (int i = 1; i <= count; ++i) {
            auto info = std::make_shared<AnalyzedChannelInfo>();
            info->channel = i;
            info->frequency = simMHzFromUnits(bench.receivers[1]->config().presetUnits(3, i));
            info->strength = 10 + i;
            spectrum->analysisReport->analyzedChannels << info;
        }
        spectrum->analysisState = FreeChannelAnalysisState::analyzed;
        spinFor(150);
        bench.bus->clearRequestLog();
    }

    // Entries of the report by channel number.
    AnalyzedChannelList channels(const QList<int> &numbers) const
    {
        AnalyzedChannelList list;
        for (int n : numbers) {
            list << spectrum->analysisReport->analyzedChannels[n - 1];
        }
        return list;
    }

    QList<int> assigned() const
    {
        QList<int> list;
        for (const auto &info : spectrum->analysisReport->analyzedChannels) {
            list << info->assignedAddress;
        }
        return list;
    }

    QPair<int, int> tuning(int address) const
    {
        const SimChannelSettings &s = bench.receivers.at(address)->settings();
        return {s.group, s.channel};
    }

    void upload(const AnalyzedChannelList &list, int sqLevel)
    {
        awaitTask(spectrum->uploadReport(list, sqLevel), 60000);
    }

    ReceiverBench bench;
    bool scanned = false;
    std::shared_ptr<SpectrumState> spectrum;
};

void standardBus(ReceiverBench &bench)
{
    bench.add(SimFamily::qav7, 1);             // the analysing receiver
    bench.add(SimFamily::qav8, 2);             // another model
    bench.add(SimFamily::qav7, 3, otherRange); // another range
    bench.add(SimFamily::qav7, 4);
    bench.add(SimFamily::qav7, 5);
}

} // namespace

class TestReportUpload : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void fittingReceiversGetChannelsInFoundOrder();
    void fewerChannelsThanReceiversEndsTheWalk();
    void receiverWithoutAUsableStateStillCountsAsAssigned();
    void stopDuringTheUpload();
    void newUploadClearsTheAssignments();
    void withoutAReportNothingHappens();
    void planListsTheReceiversAndWritesNothing();
    void confirmedPlanIsWrittenAndReadBack();
    void planRowsPassedOverAtTheirWrite();
    void reportFilesHoldTheAssignments();
};

void TestReportUpload::fittingReceiversGetChannelsInFoundOrder()
{
    UploadRig rig(standardBus);
    QVERIFY(rig.scanned);
    QCOMPARE(rig.bench.wireless().getFoundAddressList(), (QList<int>{1, 2, 3, 4, 5}));
    QList<double> progress;
    QList<FreeChannelAnalysisState> states;
    connect(rig.spectrum.get(), &SpectrumState::changed, this, [&] {
        progress << rig.spectrum->uploadProgress;
        states << rig.spectrum->analysisState;
    });
    LogCapture logs;
    // The list as the dialog hands it over: sorted by level, here channels 7, 2, 9, 4.
    rig.upload(rig.channels({7, 2, 9, 4}), 3);
    disconnect(rig.spectrum.get(), nullptr, this, nullptr);

    // 01, 04 and 05 fit and get the first three channels of the list, in found-list order.
    QCOMPARE(rig.tuning(1), qMakePair(3, 7));
    QCOMPARE(rig.tuning(4), qMakePair(3, 2));
    QCOMPARE(rig.tuning(5), qMakePair(3, 9));
    for (int a : {1, 4, 5}) {
        QCOMPARE(rig.bench.receivers[a]->settings().squelch, 3);
    }
    QList<int> expected(12, 0);
    expected[6] = 1;
    expected[1] = 4;
    expected[8] = 5;
    QCOMPARE(rig.assigned(), expected);
    // The receivers that do not fit keep their settings.
    QCOMPARE(rig.tuning(2), qMakePair(1, 1));
    QCOMPARE(rig.tuning(3), qMakePair(1, 1));
    QCOMPARE(rig.bench.count("#02D"), 0);
    QCOMPARE(rig.bench.count("#03D"), 0);

    QVERIFY(logs.contains(QStringLiteral("report model : QAV-7")));
    QVERIFY(logs.contains(QStringLiteral("report Group:3 maxChannel : 12")));
    QVERIFY(logs.contains(QStringLiteral("report Frequency start ~ end : 470000 ~ 606000")));
    QVERIFY(logs.contains(QStringLiteral("02 model is different. QAV-8")));
    QVERIFY(logs.contains(QStringLiteral("03 start~end frequency is different. 518000 ~ 654000")));
    QVERIFY(logs.contains(QStringLiteral("04 assing to CH 2")));
    QCOMPARE(rig.spectrum->uploadSkippedReceivers.size(), 2);
    QCOMPARE(rig.spectrum->uploadSkippedReceivers[0].first, 2);
    QCOMPARE(rig.spectrum->uploadSkippedReceivers[1].first, 3);

    // uploading at 0, then after each receiver j/5, then uploaded at 1.
    QCOMPARE(progress, (QList<double>{0, 0.2, 0.4, 0.6, 0.8, 1.0}));
    QCOMPARE(states.first(), FreeChannelAnalysisState::uploading);
    QCOMPARE(states.last(), FreeChannelAnalysisState::uploaded);
    QCOMPARE(rig.spectrum->uploadProgress, 1.0);

    // The channel states of the receivers show their new settings.
    QCOMPARE(rig.bench.notifier(4)->channel, 2);
    QCOMPARE(rig.bench.notifier(4)->sqLevel, 3);
}

void TestReportUpload::fewerChannelsThanReceiversEndsTheWalk()
{
    UploadRig rig([](ReceiverBench &bench) {
        bench.add(SimFamily::qav7, 1);
        bench.add(SimFamily::qav7, 2, otherChannelCount); // moved to group 3, then passed over
        bench.add(SimFamily::qav7, 3);
        bench.add(SimFamily::qav7, 4); // no channel left for it
        bench.add(SimFamily::qav7, 5); // never reached
    });
    QVERIFY(rig.scanned);
    LogCapture logs;
    rig.upload(rig.channels({5, 6}), 2);

    QCOMPARE(rig.tuning(1), qMakePair(3, 5));
    QCOMPARE(rig.tuning(3), qMakePair(3, 6));
    QVERIFY(logs.contains(QStringLiteral("02 Gr:3 Max Channel is different. 10")));
    // Reading its channel count left it on the report's group, channel 1.
    QCOMPARE(rig.tuning(2), qMakePair(3, 1));
    // 04 fits but nothing is left: the walk ends there, after reading its channel count (which
    // moved it to the group); 05 is not even asked.
    QCOMPARE(rig.tuning(4), qMakePair(3, 1));
    QCOMPARE(rig.bench.count("#04F"), 0);
    QCOMPARE(rig.bench.count("%05"), 0);
    QCOMPARE(rig.bench.count("#05"), 0);
    QCOMPARE(rig.spectrum->analysisState, FreeChannelAnalysisState::uploaded);
    QCOMPARE(rig.spectrum->uploadProgress, 1.0);

    // More channels than fitting receivers: the rest stay unassigned.
    rig.upload(rig.channels({1, 2, 3, 4, 8, 9}), 2);
    QList<int> expected(12, 0);
    expected[0] = 1;
    expected[1] = 3;
    expected[2] = 4;
    expected[3] = 5;
    QCOMPARE(rig.assigned(), expected);
}

void TestReportUpload::receiverWithoutAUsableStateStillCountsAsAssigned()
{
    UploadRig rig([](ReceiverBench &bench) {
        bench.add(SimFamily::qav7, 1);
        bench.add(SimFamily::qav7, 2);
    });
    QVERIFY(rig.scanned);
    rig.bench.notifier(2)->isBusy = true; // a location blink, say
    rig.upload(rig.channels({4, 5}), 1);
    QCOMPARE(rig.assigned().mid(3, 2), (QList<int>{1, 2}));
    QCOMPARE(rig.tuning(1), qMakePair(3, 4));
    // Recorded although nothing could be written (its count was read on group 3, channel 1).
    QCOMPARE(rig.tuning(2), qMakePair(3, 1));
    QCOMPARE(rig.bench.count("#02F"), 0);
}

void TestReportUpload::stopDuringTheUpload()
{
    UploadRig rig(standardBus);
    QVERIFY(rig.scanned);
    bool stopped = false;
    connect(rig.spectrum.get(), &SpectrumState::changed, this, [&] {
        // The dialog closes while the walk is at the third receiver (after 01 and the QAV-8).
        if (!stopped && rig.spectrum->uploadProgress >= 0.4) {
            stopped = true;
            rig.spectrum->stopUploadReport();
            QCOMPARE(rig.spectrum->analysisState, FreeChannelAnalysisState::analyzed);
        }
    });
    rig.upload(rig.channels({1, 2, 3}), 2);
    disconnect(rig.spectrum.get(), nullptr, this, nullptr);
    QVERIFY(stopped);
    // 01 keeps its new channel; 04 and 05 are untouched.
    QCOMPARE(rig.tuning(1), qMakePair(3, 1));
    QCOMPARE(rig.assigned().mid(0, 3), (QList<int>{1, 0, 0}));
    QCOMPARE(rig.bench.count("#04"), 0);
    QCOMPARE(rig.bench.count("#05"), 0);
    QCOMPARE(rig.spectrum->analysisState, FreeChannelAnalysisState::uploaded);
    QCOMPARE(rig.spectrum->uploadProgress, 1.0);
}

void TestReportUpload::newUploadClearsTheAssignments()
{
    UploadRig rig(standardBus);
    QVERIFY(rig.scanned);
    rig.upload(rig.channels({1, 2, 3}), 2);
    QCOMPARE(rig.assigned().mid(0, 3), (QList<int>{1, 4, 5}));
    // Again with another order: the earlier assignments are gone.
    rig.upload(rig.channels({11, 12}), 2);
    QList<int> expected(12, 0);
    expected[10] = 1;
    expected[11] = 4;
    QCOMPARE(rig.assigned(), expected);

    // An upload is refused while an analysis or another upload runs.
    rig.spectrum->analysisState = FreeChannelAnalysisState::analysing;
    LogCapture logs;
    rig.upload(rig.channels({1}), 2);
    QVERIFY(logs.contains(QStringLiteral("1 uploadReport - refused while analysing")));
    QCOMPARE(rig.assigned(), expected);
}

void TestReportUpload::withoutAReportNothingHappens()
{
    UploadRig rig(standardBus);
    QVERIFY(rig.scanned);
    const AnalyzedChannelList list = rig.channels({1});
    rig.spectrum->clearAnalysisReport();
    QSignalSpy spy(rig.spectrum.get(), &SpectrumState::changed);
    LogCapture logs;
    rig.upload(list, 2);
    QVERIFY(logs.contains(QStringLiteral("1 uploadReport - no analysis report")));
    QCOMPARE(spy.size(), 0);
    QCOMPARE(rig.spectrum->analysisState, FreeChannelAnalysisState::none);
    QVERIFY(rig.bench.bus->requestLog().isEmpty());
}

// A QAV-8 bus for the plan: the analysing receiver, another model, another range, a locked
// panel, a plain fitting one and one on a user frequency.
void planBus(ReceiverBench &bench)
{
    bench.add(SimFamily::qav8, 1);
    bench.add(SimFamily::qav7, 2);
    bench.add(SimFamily::qav8, 3, otherRange);
    bench.add(SimFamily::qav8, 4, [](SimChannelConfig &c) { c.initial.locked = true; });
    bench.add(SimFamily::qav8, 5);
    bench.add(SimFamily::qav8, 6, [](SimChannelConfig &c) {
        c.initial.userDefinedFrequency = true;
        c.initial.frequencyUnits = c.startUnits + 400; // 10 MHz up
    });
}

QStringList planRows(const UploadPlan &plan)
{
    QStringList rows;
    for (const UploadPlanRow &r : plan.rows) {
        rows << QStringLiteral("%1 %2 %3 %4")
                    .arg(r.address)
                    .arg(r.ticked ? QStringLiteral("ticked") : QStringLiteral("unticked"))
                    .arg(r.assignment ? QString::number(r.assignment->channel) : QStringLiteral("-"))
                    .arg(r.locked ? QStringLiteral("locked") : QString())
                    .trimmed();
    }
    return rows;
}

void TestReportUpload::planListsTheReceiversAndWritesNothing()
{
    UploadRig rig(planBus);
    QVERIFY(rig.scanned);
    QCOMPARE(rig.spectrum->analysisReport->maxChannel, 24);
    const std::shared_ptr<UploadPlan> plan = awaitTask(rig.spectrum->planUpload(rig.channels({5, 2, 9}), 3), 30000);
    QVERIFY(plan);
    // Nothing is written to any receiver while planning.
    QCOMPARE(rig.bench.requests("#"), QList<QByteArray>{});
    QCOMPARE(rig.spectrum->analysisState, FreeChannelAnalysisState::analyzed);

    // The analysing receiver is listed like the others; the locked one unticked, without a
    // channel; the other model and the other range are passed over with the reason.
    QCOMPARE(planRows(*plan), (QStringList{"1 ticked 5", "4 unticked - locked", "5 ticked 2", "6 ticked 9"}));
    QCOMPARE(plan->passedOver.size(), 2);
    QCOMPARE(plan->passedOver[0], qMakePair(2, QStringLiteral("model QAV-7")));
    QCOMPARE(plan->passedOver[1].first, 3);
    QVERIFY(plan->passedOver[1].second.startsWith(QStringLiteral("range 518.000 ~ 654.000")));
    // Where each is now.
    const UploadPlanRow &now6 = plan->rows[3];
    QVERIFY(now6.userFrequency);
    QCOMPARE(ReceiverTexts::toKHz(now6.frequency), ReceiverTexts::toKHz(rig.bench.receivers[6]->frequencyMHz()));
    QCOMPARE(plan->rows[0].group, 1);
    QCOMPARE(plan->rows[0].channel, 1);
    QCOMPARE(plan->rows[1].note, QStringLiteral("locked"));
    QCOMPARE(plan->writeCount(), 3);

    // Unticking hands the channel on; a locked row cannot be ticked.
    plan->setTicked(0, false);
    QCOMPARE(planRows(*plan), (QStringList{"1 unticked -", "4 unticked - locked", "5 ticked 5", "6 ticked 2"}));
    plan->setTicked(1, true);
    QVERIFY(!plan->rows[1].ticked);
    QCOMPARE(plan->writeCount(), 2);
    QCOMPARE(rig.bench.requests("#"), QList<QByteArray>{});
}

void TestReportUpload::confirmedPlanIsWrittenAndReadBack()
{
    UploadRig rig(planBus);
    QVERIFY(rig.scanned);
    const std::shared_ptr<UploadPlan> plan = awaitTask(rig.spectrum->planUpload(rig.channels({5, 2, 9}), 3), 30000);
    QVERIFY(plan);
    plan->setTicked(0, false); // not the analysing receiver
    QList<double> progress;
    connect(rig.spectrum.get(), &SpectrumState::changed, this, [&] { progress << rig.spectrum->uploadProgress; });
    awaitTask(rig.spectrum->uploadPlan(plan), 60000);
    disconnect(rig.spectrum.get(), nullptr, this, nullptr);

    QCOMPARE(rig.tuning(5), qMakePair(3, 5));
    QCOMPARE(rig.tuning(6), qMakePair(3, 2));
    QVERIFY(!rig.bench.receivers[6]->settings().userDefinedFrequency);
    QCOMPARE(rig.bench.receivers[5]->settings().squelch, 3);
    QCOMPARE(rig.bench.receivers[6]->settings().squelch, 3);
    // The unticked, the locked and the passed-over receivers got no write at all.
    for (const char *prefix : {"#01", "#02", "#03", "#04"}) {
        QCOMPARE(rig.bench.count(prefix), 0);
    }
    QCOMPARE(plan->rows[0].outcome, UploadOutcome::skipped);
    QCOMPARE(plan->rows[1].outcome, UploadOutcome::skipped);
    QCOMPARE(plan->rows[2].outcome, UploadOutcome::written);
    QCOMPARE(plan->rows[3].outcome, UploadOutcome::written);
    QVERIFY2(plan->rows[2].note.startsWith(QStringLiteral("03-05, ")), qPrintable(plan->rows[2].note));
    // The report knows where its channels went.
    const AnalysisReport &report = *rig.spectrum->analysisReport;
    QCOMPARE(report.analyzedChannels[4]->assignedAddress, 5);
    QCOMPARE(report.analyzedChannels[4]->uploadOutcome, UploadOutcome::written);
    QCOMPARE(report.analyzedChannels[1]->assignedAddress, 6);
    QCOMPARE(report.analyzedChannels[8]->assignedAddress, 0);
    QCOMPARE(rig.spectrum->lastUpload, plan);
    QCOMPARE(progress.first(), 0.0);
    QCOMPARE(progress.last(), 1.0);
    QCOMPARE(rig.spectrum->analysisState, FreeChannelAnalysisState::uploaded);
}

// Between the plan and the write a receiver's panel was locked, and one receiver turns out to
// have another channel count in the group (unknown when planning): neither is written, and the
// one whose count was read by switching it is put back. A receiver that reads back something
// else than was written is a failure.
void TestReportUpload::planRowsPassedOverAtTheirWrite()
{
    UploadRig rig([](ReceiverBench &bench) {
        bench.add(SimFamily::qav7, 1);
        bench.add(SimFamily::qav7, 2);
        bench.add(SimFamily::qav7, 3, otherChannelCount);
        bench.add(SimFamily::qav7, 4);
    });
    QVERIFY(rig.scanned);
    const std::shared_ptr<UploadPlan> plan = awaitTask(rig.spectrum->planUpload(rig.channels({5, 6, 7}), 2), 30000);
    QVERIFY(plan);
    plan->setTicked(0, false);
    QCOMPARE(planRows(*plan), (QStringList{"1 unticked -", "2 ticked 5", "3 ticked 6", "4 ticked 7"}));
    QVERIFY(plan->rows[2].countUnchecked);
    // 02 answers its group write with another channel than asked.
    rig.bench.hook(2, [](const QByteArray &line) -> std::optional<std::optional<QByteArray>> {
        if (line == "%02D") {
            return std::optional<std::optional<QByteArray>>(std::in_place, QByteArray("0304"));
        }
        return std::nullopt;
    });
    awaitTask(rig.spectrum->uploadPlan(plan), 60000);
    QCOMPARE(plan->rows[1].outcome, UploadOutcome::failed);
    QVERIFY2(plan->rows[1].note.startsWith(QStringLiteral("reads back 03-04")), qPrintable(plan->rows[1].note));
    QCOMPARE(plan->rows[2].outcome, UploadOutcome::skipped);
    QCOMPARE(plan->rows[2].note, QStringLiteral("group 3 has 10 channels"));
    QCOMPARE(rig.tuning(3), qMakePair(1, 1)); // put back after its count was read
    QCOMPARE(plan->rows[3].outcome, UploadOutcome::written);
    QCOMPARE(rig.tuning(4), qMakePair(3, 7));
    const AnalysisReport &report = *rig.spectrum->analysisReport;
    QCOMPARE(report.analyzedChannels[4]->uploadOutcome, UploadOutcome::failed);
    QCOMPARE(report.analyzedChannels[4]->assignedAddress, 2);
    QCOMPARE(report.analyzedChannels[5]->assignedAddress, 0); // 03 got nothing
}

void TestReportUpload::reportFilesHoldTheAssignments()
{
    UploadRig rig(standardBus);
    QVERIFY(rig.scanned);
    AnalysisReport &report = *rig.spectrum->analysisReport;
    report.analyzedChannels[2]->strength = kAnalysisFailedStrength;
    report.analyzedChannels[0]->assignedAddress = 4;
    report.analyzedChannels[0]->uploadOutcome = UploadOutcome::written;
    const AnalysisReportFile::Context context{2, 19.6};
    QTemporaryDir dir;
    QString error;

    const QString jsonPath = dir.filePath(QStringLiteral("report.json"));
    QVERIFY2(AnalysisReportFile::write(jsonPath, report, context, &error), qPrintable(error));
    const QJsonObject doc = QJsonDocument::fromJson(readAll(jsonPath)).object();
    QCOMPARE(doc.value("address").toString(), QStringLiteral("01"));
    QCOMPARE(doc.value("model").toString(), QStringLiteral("QAV-7"));
    QCOMPARE(doc.value("group").toInt(), 3);
    QCOMPARE(doc.value("channels").toInt(), 12);
    QCOMPARE(doc.value("sqLevel").toInt(), 2);
    QCOMPARE(doc.value("thresholdDbuv").toDouble(), 19.6);
    // Levels 11 .. 19 are below 19.6, the failed third is not free: 8 free.
    QCOMPARE(doc.value("free").toInt(), 8);
    const QJsonArray results = doc.value("results").toArray();
    QCOMPARE(results.size(), 12);
    const QJsonObject first = results[0].toObject();
    QCOMPARE(first.keys().size(), 8);
    QCOMPARE(first.value("channel").toInt(), 1);
    QCOMPARE(first.value("dBuV").toDouble(), 11.0);
    QCOMPARE(first.value("dBm").toDouble(), -96.0);
    QCOMPARE(first.value("free").toBool(), true);
    QCOMPARE(first.value("assignedAddress").toString(), QStringLiteral("04"));
    QCOMPARE(first.value("upload").toString(), QStringLiteral("written"));
    const QJsonObject failed = results[2].toObject();
    QVERIFY(failed.value("dBuV").isNull());
    QCOMPARE(failed.value("failed").toBool(), true);
    QVERIFY(results[1].toObject().value("assignedAddress").isNull());

    const QString csvPath = dir.filePath(QStringLiteral("report.csv"));
    QVERIFY2(AnalysisReportFile::write(csvPath, report, context, &error), qPrintable(error));
    const QList<QByteArray> lines = readAll(csvPath).trimmed().split('\n');
    QCOMPARE(lines.size(), 13);
    QCOMPARE(lines[0], QByteArray("group,channel,frequency_mhz,dbuv,dbm,free,failed,assigned_address,upload"));
    QCOMPARE(lines[1], "3,1," + ReceiverTexts::mhzText(report.analyzedChannels[0]->frequency).toLatin1() +
                           ",11.00,-96.00,true,false,04,written");
    QVERIFY(lines[3].endsWith(",,,false,true,,"));

    // A file that cannot be written says why.
    QVERIFY(!AnalysisReportFile::write(dir.filePath(QStringLiteral("missing/report.csv")), report, context, &error));
    QVERIFY2(error.contains(QStringLiteral("missing")), qPrintable(error));
}

QTEST_GUILESS_MAIN(TestReportUpload)
#include "tst_report_upload.moc"
