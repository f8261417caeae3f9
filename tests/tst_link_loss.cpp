// A lost link ends what it carried: every running operation stops (what it gathered is kept and
// the operator is told), and the screens show a channel that can no longer be reached as not
// live, with its device controls disabled, until a scan finds it again. On the in-process bus
// (the adapter pulled) and over a pseudo-terminal (the terminal closed under the console).

#include "l10n/app_localizations.h"
#include "protocol/vokra_wireless_system.h"
#include "state/free_channel_analysis.h"
#include "state/rf_monitor_state.h"
#include "state/spectrum_state.h"
#include "support/pty_support.h"
#include "support/screen_fixture.h"
#include "support/spectrum_fixture.h"
#include "views/control/channel_control_dialog.h"
#include "views/monitor/monitor_channel_widget.h"
#include "views/rfmonitor/rf_monitor_screen.h"
#include "views/spectrum/spectrum_screen.h"

#include <QLabel>
#include <QSignalSpy>
#include <QtTest>

#include <csignal>
#include <optional>

using namespace airdeck;

namespace {

// What the console's receiver scanner does on a link error: forget the scan result.
void forgetChannelsOnLinkError(AppContext &context)
{
    StateRegistry &registry = context.registry();
    QObject::connect(&context.wireless(), &VokraWirelessSystem::linkError, &registry,
                     [&registry] { registry.clearAllChannels(); });
}

bool enabled(QWidget *root, const char *name)
{
    auto *w = root->findChild<QWidget *>(QLatin1String(name));
    if (!w) {
        qWarning("no widget %s", name);
        return false;
    }
    return w->isEnabled();
}

QString labelText(QWidget *root, const char *name)
{
    auto *l = root->findChild<QLabel *>(QLatin1String(name));
    return l ? l->text() : QStringLiteral("<no label %1>").arg(QLatin1String(name));
}

// A channel in group 1 with three presets, so that an analysis has a few steps to take.
void addMeasuringReceiver(ReceiverBench &bench, int address)
{
    bench.add(SimFamily::qav7, address, [](SimChannelConfig &c) {
        c.presets = {{c.startUnits + 40, c.startUnits + 80, c.startUnits + 120}};
        c.initial.frequencyUnits = c.startUnits + 40;
    });
}

} // namespace

class TestLinkLoss : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { fixture.emplace(); }
    void cleanup()
    {
        fixture.reset();
        MonitorChannelWidget::setDialogOpener({});
    }

    void runningWorkEndsWithTheLink_data();
    void runningWorkEndsWithTheLink();
    void screensShowTheChannelNotLive_data();
    void screensShowTheChannelNotLive();
    void terminalClosedUnderTheConsole();

private:
    std::optional<ScreenFixture> fixture;
};

// Each running operation, the adapter pulled while it runs. Without the scanner's clearing: the
// holders of the work stop on the link's own announcement.
void TestLinkLoss::runningWorkEndsWithTheLink_data()
{
    QTest::addColumn<QString>("operation");
    for (const char *op : {"level polling", "sweep", "analysis", "rf monitor recording", "upload"}) {
        QTest::newRow(op) << QString::fromLatin1(op);
    }
}

void TestLinkLoss::runningWorkEndsWithTheLink()
{
    QFETCH(QString, operation);
    ScreenFixture &bench = *fixture;
    addMeasuringReceiver(bench, 1);
    addMeasuringReceiver(bench, 2);
    const SpectrumStates states = scanForSpectrum(bench, 1);
    QVERIFY(states.scanned && states.notifier);
    const auto n = states.notifier;
    const auto spectrum = states.spectrum;
    QSignalSpy lost(&fixture->wireless().linkEvents(), &VokraLinkEvents::linkLost);
    bench.bus->faults().replyDelayMs = 20; // each step takes a while: the loss comes mid-way
    QVERIFY(n->isLinkLive());

    if (operation == "level polling") {
        // Slow polls: the loss is noticed at once, not after three failed polls.
        bench.context().channelTiming().pollMs = 2000;
        awaitTask(n->startMonitoring(ChannelState::kMonitorChannelWidget));
        QTRY_VERIFY(bench.count("%01N") >= 1);
        bench.bus->unplug();
        QTRY_COMPARE(lost.size(), 1);
        QCOMPARE(lost.first().first().toString(), QStringLiteral("COM3"));
        QVERIFY(n->isOffline);
        QVERIFY(!n->isLinkLive());
        QCOMPARE(n->afLevel, 0);
        QCOMPARE(n->dBuVA, 0.0);
    } else if (operation == "sweep") {
        auto sweep = spectrum->runSpectrum(n, true, 25); // continuous: never ends by itself
        QTRY_VERIFY(bench.count("#01E") >= 3);
        bench.bus->unplug();
        awaitTask(std::move(sweep), 10000);
        QCOMPARE(spectrum->chartState, SpectrumChartState::finish);
        QVERIFY(spectrum->endedByLinkLoss);
        QVERIFY(!n->isScanningSpectrum);
        QVERIFY(!spectrum->spotList.isEmpty()); // the measured points stay
    } else if (operation == "analysis") {
        awaitTask(spectrum->setAnalysisGroup(1));
        QCOMPARE(spectrum->maxChannel, 3);
        bool pulled = false;
        connect(spectrum.get(), &SpectrumState::changed, this, [&] {
            if (!pulled && spectrum->analyzedCount == 1) {
                pulled = true;
                bench.bus->unplug();
            }
        });
        const bool done = awaitTask(spectrum->analyzeFreeChannels(n, fixture->context().values().busyAddress), 30000);
        QVERIFY(pulled);
        QVERIFY(!done);
        QCOMPARE(spectrum->analysisState, FreeChannelAnalysisState::none);
        QVERIFY(spectrum->endedByLinkLoss);
        QCOMPARE(fixture->context().values().busyAddress.value(), 0);
        QVERIFY(spectrum->analysisReport);
        QVERIFY(spectrum->analysisReport->analyzedChannels.size() < 3); // it did not run on
    } else if (operation == "rf monitor recording") {
        const auto monitor = fixture->registry().rfMonitorHolder(1)->read();
        monitor->initWithAddress(1);
        monitor->passPauseMs = 10;
        auto recording = monitor->runRfMonitor();
        QTRY_VERIFY(monitor->recording.size() >= 3);
        bench.bus->unplug();
        QTRY_COMPARE(monitor->chartState, SpectrumChartState::finish);
        QVERIFY(monitor->endedByLinkLoss);
        const size_t kept = monitor->recording.size();
        QVERIFY(kept >= 3); // nothing recorded is lost
        awaitTask(std::move(recording), 10000);
        const int sent = bench.bus->requestCount();
        spinFor(200);
        QCOMPARE(bench.bus->requestCount(), sent); // the loop has ended: no more reads
        QCOMPARE(monitor->recording.size(), kept);
        // The next recording needs a link: refused until a scan finds the channel again.
        awaitTask(monitor->runRfMonitor());
        QCOMPARE(monitor->chartState, SpectrumChartState::finish);
    } else if (operation == "upload") {
        awaitTask(spectrum->setAnalysisGroup(1));
        QVERIFY(awaitTask(spectrum->analyzeFreeChannels(n, fixture->context().values().busyAddress), 30000));
        AnalyzedChannelList channels = spectrum->analysisReport->analyzedChannels;
        const std::shared_ptr<UploadPlan> plan = awaitTask(spectrum->planUpload(channels, 2), 30000);
        QVERIFY(plan && plan->writeCount() >= 1);
        bool pulled = false;
        // Pulled as the first group and channel is written.
        connect(bench.bus, &SimBus::requestReceived, this, [&](const QByteArray &line) {
            if (!pulled && line.startsWith('#') && line.mid(3, 1) == "D") {
                pulled = true;
                bench.bus->unplug();
            }
        });
        awaitTask(spectrum->uploadPlan(plan), 60000);
        QVERIFY(pulled);
        QVERIFY(spectrum->endedByLinkLoss);
        int notWritten = 0;
        for (const UploadPlanRow &row : plan->rows) {
            if (row.willWrite() && row.outcome != UploadOutcome::written) {
                ++notWritten;
                QVERIFY2(row.outcome == UploadOutcome::skipped || row.outcome == UploadOutcome::failed,
                         qPrintable(row.note));
            }
        }
        QVERIFY(notWritten >= 1);
    }
    QCOMPARE(lost.size(), 1);

    // A new scan finds the channel again: everything works as before.
    disconnect(spectrum.get(), nullptr, this, nullptr);
    disconnect(bench.bus, nullptr, this, nullptr);
    bench.bus->plugIn();
    bench.bus->faults().replyDelayMs = 0;
    const SpectrumStates again = scanForSpectrum(bench, 1);
    QVERIFY(again.scanned && again.notifier);
    QVERIFY(again.notifier->isLinkLive());
    const auto monitor = fixture->registry().rfMonitorHolder(1)->read();
    monitor->initWithAddress(1);
    monitor->passPauseMs = 10;
    auto recording = monitor->runRfMonitor();
    QCOMPARE(monitor->chartState, SpectrumChartState::running);
    const size_t before = monitor->recording.size();
    QTRY_VERIFY(monitor->recording.size() > before + 2);
    QVERIFY(!monitor->endedByLinkLoss);
    monitor->stopSpectrum();
    awaitTask(std::move(recording), 10000);
    QCOMPARE(monitor->chartState, SpectrumChartState::finish);
}

// Each screen that shows a channel, the adapter pulled under it with the scanner's clearing as in
// the console: "Not live" in place of readings, device controls disabled; after a new scan they
// work again.
void TestLinkLoss::screensShowTheChannelNotLive_data()
{
    QTest::addColumn<QString>("screen");
    for (const char *s : {"monitor card", "control dialog", "spectrum panel", "rf monitor panel"}) {
        QTest::newRow(s) << QString::fromLatin1(s);
    }
}

void TestLinkLoss::screensShowTheChannelNotLive()
{
    QFETCH(QString, screen);
    ScreenFixture &bench = *fixture;
    AppContext &context = bench.context();
    addMeasuringReceiver(bench, 3);
    QVERIFY(bench.scan());
    forgetChannelsOnLinkError(context);
    context.values().selectedAddress.setValue(3);

    std::unique_ptr<QWidget> widget;
    MonitorChannelWidget *card = nullptr;
    // The live readout and the controls that need the link, by screen.
    const char *readout = nullptr;
    QList<const char *> controls;
    if (screen == "monitor card") {
        auto *w = new MonitorChannelWidget(context, 3);
        card = w;
        widget.reset(w);
        w->refreshState();
        readout = "frequency";
        controls = {"mute", "more"};
    } else if (screen == "control dialog") {
        widget = std::make_unique<ChannelControlDialog>(context, 3, VokraModel::qav7);
        readout = nullptr;
        controls = {"ctrlGroupUp", "ctrlChannelDown", "ctrlFrequencyEditor", "ctrlMuteButton"};
    } else if (screen == "spectrum panel") {
        widget = std::make_unique<SpectrumScreen>(context, [](int) {});
        readout = "spectrumFrequency";
        controls = {"runButton", "frequencyRight", "sqUp", "spectrumQav"};
    } else {
        widget = std::make_unique<RfMonitorScreen>(context);
        readout = "rfMonitorFrequency";
        controls = {"rfMonitorRun", "rfMonitorSqUp"};
    }
    widget->resize(1000, 700);
    widget->show();
    const QString notLive = AppLocalizations::of().labelNotLive();
    for (const char *c : controls) {
        QTRY_VERIFY2(enabled(widget.get(), c), c);
    }
    if (readout) {
        QTRY_VERIFY(labelText(widget.get(), readout).contains(QStringLiteral(" MHz")));
    }

    bench.bus->unplug();
    QTRY_VERIFY(!fixture->wireless().keptConnection());
    for (const char *c : controls) {
        QTRY_VERIFY2(!enabled(widget.get(), c), c);
    }
    if (readout) {
        QTRY_COMPARE(labelText(widget.get(), readout), notLive);
    }
    if (card) {
        QCOMPARE(labelText(widget.get(), "groupAndChannel"), AppLocalizations::of().labelNoGroupAndChannel());
    }
    if (auto *dialog = qobject_cast<ChannelControlDialog *>(widget.get())) {
        QVERIFY(!dialog->isLive());
        QVERIFY(dialog->notLiveLabel()->isVisible());
        QCOMPARE(dialog->notLiveLabel()->text(), AppLocalizations::of().msgNotLiveScanAgain());
        // The dialog is modal in the console: it is closed before the next scan; a new one works.
        widget.reset();
    }

    // A new scan finds the channel again.
    bench.bus->plugIn();
    bench.receivers[3]->powerCycle();
    QVERIFY(bench.scan());
    if (card) {
        card->refreshState(); // as the monitor page does when the rows change
    }
    if (!widget) {
        widget = std::make_unique<ChannelControlDialog>(context, 3, VokraModel::qav7);
        widget->show();
        auto *dialog = static_cast<ChannelControlDialog *>(widget.get());
        QVERIFY(dialog->isLive());
        QVERIFY(!dialog->notLiveLabel()->isVisible());
    }
    for (const char *c : controls) {
        QTRY_VERIFY2(enabled(widget.get(), c), c);
    }
    if (readout) {
        QTRY_VERIFY(labelText(widget.get(), readout).contains(QStringLiteral(" MHz")));
    }
}

// The real transport: the simulator's terminal closes under a recording and the level polling.
void TestLinkLoss::terminalClosedUnderTheConsole()
{
    if (PtySimulator::program().isEmpty()) {
        QSKIP("AIRDECK_SIM_BIN is not set");
    }
    fixture.reset(); // no simulated bus: a context of its own
    AppContext context;
    PtySimulator sim;
    QString error;
    QVERIFY2(sim.start({"--demo"}, &error), qPrintable(error));
    context.wireless().setPortsToTry({sim.path()});
    forgetChannelsOnLinkError(context);
    QVERIFY(awaitTask(context.registry().startScan(), 120000));
    const QList<int> found = context.wireless().getFoundAddressList();
    QVERIFY(!found.isEmpty());
    const int address = found.first();
    const auto n = context.registry().channelHolder(address)->read();
    awaitTask(n->startMonitoring(ChannelState::kMonitorChannelWidget));
    const auto monitor = context.registry().rfMonitorHolder(address)->read();
    monitor->initWithAddress(address);
    auto recording = monitor->runRfMonitor();
    QTRY_VERIFY_WITH_TIMEOUT(monitor->recording.size() >= 3, 15000);

    QSignalSpy lost(&context.wireless().linkEvents(), &VokraLinkEvents::linkLost);
    ::kill(static_cast<pid_t>(sim.process().processId()), SIGUSR1); // the terminal closes
    QTRY_COMPARE_WITH_TIMEOUT(lost.size(), 1, 15000);
    QCOMPARE(lost.first().first().toString(), sim.path());
    QTRY_COMPARE(monitor->chartState, SpectrumChartState::finish);
    QVERIFY(monitor->endedByLinkLoss);
    QVERIFY(monitor->recording.size() >= 3);
    awaitTask(std::move(recording), 10000);
    QVERIFY(n->isOffline);
    QVERIFY(!n->isLinkLive());
    QTRY_VERIFY(!context.wireless().keptConnection());
    QVERIFY(context.registry().channelHolder(address) == nullptr);
}

QTEST_MAIN(TestLinkLoss)
#include "tst_link_loss.moc"
