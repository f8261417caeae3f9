// The report upload: which found receivers fit the report (model, range, channel count), who gets
// which channel in which order, what is written to them, and stopping.

#include "providers/freq_spectrum_notifier.h"
#include "state_fixture.h"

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
        spectrum = VokraProviders::getSpectrumProvider(1)->read();
        awaitTask(spectrum->initWithAddress(1));
        std::shared_ptr<VokraChannel> ch = VokraWirelessSystem::getChannel(1);
        if (!ch) {
            return;
        }
        awaitTask(ch->guaranteedGetFrequencyRange());
        spectrum->analysisReport = AnalysisReport::newReport(1, 3, 12, *ch);
        for (int i = 1; i <= 12; ++i) {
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
    std::shared_ptr<FreqSpectrumNotifier> spectrum;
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
};

void TestReportUpload::fittingReceiversGetChannelsInFoundOrder()
{
    UploadRig rig(standardBus);
    QVERIFY(rig.scanned);
    QCOMPARE(VokraWirelessSystem::getFoundAddressList(), (QList<int>{1, 2, 3, 4, 5}));
    QList<double> progress;
    QList<FreeChannelAnalysisState> states;
    connect(rig.spectrum.get(), &FreqSpectrumNotifier::changed, this, [&] {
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
    connect(rig.spectrum.get(), &FreqSpectrumNotifier::changed, this, [&] {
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
    QSignalSpy spy(rig.spectrum.get(), &FreqSpectrumNotifier::changed);
    LogCapture logs;
    rig.upload(list, 2);
    QVERIFY(logs.contains(QStringLiteral("1 uploadReport - no analysis report")));
    QCOMPARE(spy.size(), 0);
    QCOMPARE(rig.spectrum->analysisState, FreeChannelAnalysisState::none);
    QVERIFY(rig.bench.bus->requestLog().isEmpty());
}

QTEST_GUILESS_MAIN(TestReportUpload)
#include "tst_report_upload.moc"
