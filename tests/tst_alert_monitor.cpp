// The live alerts: the monitor watching channels on the simulated bus while a transmitter's
// battery falls, a receiver stops answering and comes back, a transmitter fades below the squelch,
// and settings change from the console or on the receiver; the list (newest first, filters,
// acknowledge, lit channels) and the event log it writes.

#include "platform/async_task.h"
#include "platform/data_folder.h"
#include "state/alert_monitor.h"
#include "state/change_origin.h"
#include "state_fixture.h"
#include "support/test_files.h"

#include <QTemporaryDir>
#include <QTimer>

using namespace airdeck;

namespace {

QStringList kinds(const QList<AlertEntry> &entries)
{
    QStringList out;
    for (const AlertEntry &e : entries) {
        QString text = (e.raised ? QString() : QStringLiteral("-")) + e.record.kind;
        if (!e.record.antenna.isEmpty()) {
            text += QLatin1Char('.') + e.record.antenna;
        }
        out << text;
    }
    return out;
}

QStringList logged(const EventLog &log, int address)
{
    EventLog::Query q;
    q.address = address;
    QStringList out;
    for (const EventRecord &r : log.read(q).records) {
        QString text = r.kind + QLatin1Char(' ') + QString::fromStdString(r.oldValue.dump()) + QStringLiteral("->") +
                       QString::fromStdString(r.newValue.dump());
        if (!r.antenna.isEmpty()) {
            text += QLatin1Char(' ') + r.antenna;
        }
        out << text + QLatin1Char(' ') + r.by;
    }
    return out;
}

AlertEntry entry(int address, AlertKind kind)
{
    AlertEntry e;
    e.kind = kind;
    e.raised = true;
    e.active = isConditionKind(kind);
    e.record.address = address;
    e.record.kind = alertKindName(kind);
    return e;
}

} // namespace

class TestAlertMonitor : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ReceiverBench> _bench;
    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<EventLog> _log;

    void shortTimings()
    {
        ChannelTiming &t = _bench->context().channelTiming();
        t.pollMs = 20;
        t.pollSkipMs = 50;
        t.pollOfflineMs = 100;
        t.correctionMs = 50;
        t.muteRetryMs = 10;
    }

    // A receiver at an address with a transmitter on its frequency.
    // Each receiver on a channel of its own (group 1, channel = its address), so that each hears
    // only its own transmitter.
    SimMicrophone &microphoneFor(SimFamily family, int address, double levelDbuv = 40, double battery = 0.9)
    {
        SimReceiverChannel &rx = _bench->add(family, address, [address](SimChannelConfig &c) {
            c.initial.channel = address;
            c.initial.frequencyUnits = c.presetUnits(1, address);
        });
        SimMicrophone mic;
        mic.name = QStringLiteral("mic %1").arg(address);
        mic.frequencyMHz = rx.frequencyMHz();
        mic.levelDbuv = levelDbuv;
        mic.battery = battery;
        mic.audio = 0.3;
        _bench->environment->microphones.append(mic);
        return _bench->environment->microphones.last();
    }

private Q_SLOTS:
    void init()
    {
        _bench = std::make_unique<ReceiverBench>();
        shortTimings();
        _dir = std::make_unique<QTemporaryDir>();
        _log = std::make_unique<EventLog>(_dir->filePath(QStringLiteral("Events")));
    }
    void cleanup()
    {
        _bench.reset();
        _log.reset();
        _dir.reset();
    }

    void batteryFallsAndReceiverUnpluggedAndBack()
    {
        microphoneFor(SimFamily::qav7, 5);
        microphoneFor(SimFamily::qav8, 9);
        QVERIFY(_bench->scan());
        AlertMonitor monitor({}, _log.get());
        QSignalSpy lit(&monitor.alerts(), &AlertList::litChanged);
        const auto s5 = _bench->notifier(5);
        const auto s9 = _bench->notifier(9);
        monitor.watch(5, s5);
        monitor.watch(9, s9);
        // Watching keeps the channels polled, whatever screen is shown.
        QTRY_VERIFY(s5->batteryLevel >= 4 && s9->batteryLevel >= 4);
        QVERIFY(s5->monitoringRequesters().contains(AlertMonitor::kRequester));
        spinFor(100);
        QCOMPARE(monitor.alerts().entries().size(), size_t(0));

        // The battery of the transmitter at 5 runs down.
        _bench->environment->microphones[0].battery = 0.5;
        QTRY_COMPARE(s5->batteryLevel, 3);
        spinFor(100);
        QCOMPARE(monitor.alerts().entries().size(), size_t(0));
        _bench->environment->microphones[0].battery = 0.2;
        QTRY_COMPARE(kinds(monitor.alerts().filtered(5)), QStringList{"battery"});
        QCOMPARE(monitor.alerts().entries().front().record.value, std::optional<double>(1));
        QVERIFY(monitor.alerts().isLit(5));
        QVERIFY(!monitor.alerts().isLit(9));
        QCOMPARE(lit.size(), 1);

        // Receiver 9 is unplugged from the bus, then plugged in again.
        _bench->bus->faults().silentAddresses.insert(9);
        QTRY_COMPARE(kinds(monitor.alerts().filtered(9)), QStringList{"offline"});
        QVERIFY(monitor.alerts().entries().front().active);
        _bench->bus->faults().silentAddresses.remove(9);
        QTRY_COMPARE(kinds(monitor.alerts().filtered(9)), (QStringList{"-offline", "offline"}));
        QVERIFY(!monitor.alerts().filtered(9).last().active);

        // Newest first, over both channels.
        QCOMPARE(kinds(monitor.alerts().filtered()), (QStringList{"-offline", "offline", "battery"}));
        QCOMPARE(kinds(monitor.alerts().filtered(std::nullopt, AlertKind::offline)),
                 (QStringList{"-offline", "offline"}));

        // On disk, one line per alert, with what ended.
        QCOMPARE(logged(*_log, 9), (QStringList{"offline false->true alert", "offline true->false alert"}));
        QCOMPARE(logged(*_log, 5), QStringList{"battery false->true alert"});
        const EventRecord first = _log->read().records.first();
        QCOMPARE(first.channel, s5->name.isEmpty() ? s5->weakVokraChannel.lock()->name : s5->name);

        // Acknowledged, the channels go dark.
        QCOMPARE(monitor.alerts().acknowledgeAll(9), 2);
        QVERIFY(!monitor.alerts().isLit(9));
        QVERIFY(monitor.alerts().isLit(5));
        QCOMPARE(monitor.alerts().unacknowledgedCount(), 1);
        QVERIFY(monitor.alerts().acknowledge(monitor.alerts().filtered(5).first().id));
        QVERIFY(!monitor.alerts().acknowledge(monitor.alerts().filtered(5).first().id));
        QCOMPARE(monitor.alerts().litAddresses(), QList<int>{});

        // Unwatched, the channel is no longer polled for the monitor.
        monitor.unwatch(5);
        QVERIFY(!s5->monitoringRequesters().contains(AlertMonitor::kRequester));
    }

    void transmitterFadesOnBothAntennas()
    {
        microphoneFor(SimFamily::qav7, 5);
        QVERIFY(_bench->scan());
        AlertMonitor monitor({}, _log.get());
        const auto s5 = _bench->notifier(5);
        monitor.watch(5, s5);
        QTRY_VERIFY(s5->dBuVA > 30);
        // The performer walks out of range: no more polls change anything, yet the dropout is
        // raised once it lasted longer than 0.5 s.
        _bench->environment->microphones[0].levelDbuv = 0;
        QTRY_VERIFY(s5->dBuVA < 10);
        QVERIFY(monitor.alerts().entries().empty());
        QTRY_COMPARE(kinds(monitor.alerts().filtered()), (QStringList{"dropout.b", "dropout.a"}));
        _bench->environment->microphones[0].levelDbuv = 40;
        QTRY_VERIFY(!monitor.alerts().filtered().first().active && !monitor.alerts().filtered().last().active);
        QCOMPARE(logged(*_log, 5), (QStringList{"dropout false->true a alert", "dropout false->true b alert",
                                                "dropout true->false a alert", "dropout true->false b alert"}));
    }

    void changesByTheConsoleAndFoundOnTheReceiver()
    {
        microphoneFor(SimFamily::qav7, 5);
        QVERIFY(_bench->scan());
        AlertMonitor monitor({}, _log.get());
        const auto s5 = _bench->notifier(5);
        s5->initForScanList();
        QTRY_VERIFY(s5->frequency > 0);
        monitor.watch(5, s5);
        {
            ChangeOrigin by(QStringLiteral("control dialog"));
            s5->toggleMute();
        }
        QTRY_COMPARE(kinds(monitor.alerts().filtered()), QStringList{"mute"});
        QCOMPARE(monitor.alerts().entries().front().record.by, QStringLiteral("control dialog"));
        QTRY_COMPARE(_bench->receivers[5]->settings().mute, true);

        const double before = s5->frequency;
        {
            ChangeOrigin by(QStringLiteral("airdeck-cli set"));
            QVERIFY(awaitTask(s5->setFrequency(before + 0.5)));
        }
        QTRY_COMPARE(monitor.alerts().filtered().size(), 2);
        QCOMPARE(monitor.alerts().entries().front().record.by, QStringLiteral("airdeck-cli set"));

        // Someone turns the receiver's knob: the console finds the new frequency when it reads it.
        QTRY_VERIFY(!s5->hasPendingCorrection());
        spinFor(100);
        QCOMPARE(monitor.alerts().filtered().size(), 2);
        auto ch = s5->weakVokraChannel.lock();
        QVERIFY(awaitTask(ch->writeFrequencyReturnADC(before + 1.0, 150)));
        monitor.setClock([] { return qint64(1) << 40; }); // long after the console's writes
        awaitTask(s5->initForSpectrumHome());
        QTRY_COMPARE(monitor.alerts().filtered().size(), 3);
        QCOMPARE(monitor.alerts().entries().front().record.by, QStringLiteral("receiver"));
        QCOMPARE(logged(*_log, 5).last(), QStringLiteral("frequency %1->%2 receiver")
                                              .arg(QString::fromStdString(nlohmann::json(before + 0.5).dump()),
                                                   QString::fromStdString(nlohmann::json(before + 1.0).dump())));
        QCOMPARE(logged(*_log, 5).first(), QStringLiteral("mute false->true control dialog"));
    }

    void pollingStoppedDuringADropoutRaisesNothingAndLeavesTheTimerIdle()
    {
        microphoneFor(SimFamily::qav8, 5);
        QVERIFY(_bench->scan());
        AlertMonitor monitor({}, _log.get());
        const auto s5 = _bench->notifier(5);
        monitor.watch(5, s5);
        QTRY_VERIFY(s5->dBuVA > 30);
        auto *timer = monitor.findChild<QTimer *>();
        QVERIFY(timer);
        _bench->environment->microphones[0].levelDbuv = 0;
        QTRY_VERIFY(s5->dBuVA < 10);
        QVERIFY(timer->isActive()); // the dropout is running out
        // Every screen lets go of the channel, the monitor's polling too.
        s5->forceStopMonitoring();
        spinFor(700);
        QVERIFY(monitor.alerts().entries().empty());
        QVERIFY(!timer->isActive());
    }

    void disposalIsNotAnOutage()
    {
        microphoneFor(SimFamily::qav7, 5);
        QVERIFY(_bench->scan());
        AlertMonitor monitor({}, _log.get());
        const auto s5 = _bench->notifier(5);
        monitor.watch(5, s5);
        QTRY_VERIFY(s5->dBuVA > 30);
        // A new scan disposes the channel states; the receiver did not stop answering.
        _bench->context().registry().disposeChannelHolder(5);
        QVERIFY(s5->isDisposed());
        spinFor(100);
        QVERIFY(monitor.alerts().entries().empty());
        QVERIFY(_log->read().records.isEmpty());
    }

    void limitsComeFromTheSettingsFile()
    {
        // The bench's context reads the settings file of a data folder of the test's own.
        QTemporaryDir data;
        DataFolder::setOverride(data.path());
        _bench.reset();
        _bench = std::make_unique<ReceiverBench>();
        writeFile(data.filePath(QStringLiteral("xo_shared_pref.json")),
                  R"({"TvChCountry":"usa","Alerts":{"batteryBars":2,"dropoutMs":250,"clippingMs":"long"}})");
        const AlertThresholds t = awaitTask(readAlertThresholds(_bench->context().settings()));
        DataFolder::setOverride({});
        QCOMPARE(t.batteryBars, 2);
        QCOMPARE(t.dropoutMs, qint64(250));
        QCOMPARE(t.clippingMs, qint64(1000)); // the wrong type keeps the default
    }

    void listIsBoundedAndKeepsTheLightsRight()
    {
        AlertList list;
        QSignalSpy lit(&list, &AlertList::litChanged);
        list.add(entry(3, AlertKind::battery));
        for (int i = 0; i < AlertList::kMaxEntries; ++i) {
            list.add(entry(7, AlertKind::clipping));
        }
        // The entry of 3 was the oldest and went: 3 is dark again without being acknowledged.
        QCOMPARE(list.entries().size(), size_t(AlertList::kMaxEntries));
        QVERIFY(!list.isLit(3));
        QCOMPARE(list.unacknowledgedCount(), AlertList::kMaxEntries);
        QCOMPARE(lit.size(), 3); // 3 on, 7 on, 3 off
        QCOMPARE(list.acknowledgeAll(std::nullopt, AlertKind::battery), 0);
        QCOMPARE(list.acknowledgeAll(7, AlertKind::clipping), AlertList::kMaxEntries);
        QVERIFY(!list.isLit(7));
        QCOMPARE(lit.size(), 4);
    }
};

QTEST_GUILESS_MAIN(TestAlertMonitor)
#include "tst_alert_monitor.moc"
