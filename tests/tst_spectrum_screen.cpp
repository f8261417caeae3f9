// The spectrum screen and the frequency analysis page, driven through their widgets against the
// simulated bus: tuning by step, the sweep toggles, the run controls, the analysis and its result
// lines, the squelch follow-up, tooltips and taps on the chart, the line colours and their
// settings, the export, and the guards that keep the user on a running measurement.

#include "platform/data_folder.h"
#include "platform/settings_store.h"
#include "protocol/receiver_texts.h"
#include "state/analysis_files.h"
#include "state/app_values.h"
#include "state/channel_state.h"
#include "state/free_channel_analysis.h"
#include "state/spectrum_state.h"
#include "state/state_registry.h"
#include "state/tv_reference.h"
#include "support/modal_dialogs.h"
#include "support/popup_menus.h"
#include "support/screen_fixture.h"
#include "support/spectrum_fixture.h"
#include "support/test_files.h"
#include "uikit/button_factory.h"
#include "uikit/common_widgets.h"
#include "uikit/floating_action_button.h"
#include "uikit/snack_bar.h"
#include "views/shell/application.h"
#include "views/shell/frequency_analysis_page.h"
#include "views/shell/home.h"
#include "views/shell/main_window.h"
#include "views/spectrum/spectrum_chart.h"
#include "views/spectrum/spectrum_color_dialog.h"
#include "views/spectrum/spectrum_rules.h"
#include "views/spectrum/spectrum_screen.h"
#include "views/widgets/export_file_dialog.h"

#include <QColorDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTabBar>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <map>
#include <optional>

using namespace airdeck;

namespace {

constexpr int kAddress = 3;

// Calibration of both antennas that makes dBµV = (raw − 10) × 0.2 + 6.
constexpr int kMin = 10;
constexpr int kMax = 180;

int rawFor(double dbuv)
{
    return kMin + int(std::lround((dbuv - 6) * 5));
}

template <typename T> T *child(QWidget *root, const char *name)
{
    auto *w = root->findChild<T *>(QString::fromLatin1(name));
    if (!w) {
        qWarning("no child %s", name);
    }
    return w;
}

void click(QWidget *w)
{
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, w->rect().center());
}

// Runs the event loop until the condition holds or the limit passes. Unlike QTest::qWaitFor it
// never sleeps between checks, so a sweep over the simulated bus runs at full speed meanwhile.
bool runUntil(const std::function<bool()> &done, int limitMs)
{
    if (done()) {
        return true;
    }
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) {
            loop.quit();
        }
    });
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    poll.start();
    loop.exec();
    return done();
}

} // namespace

Q_DECLARE_METATYPE(SpectrumInputs)
Q_DECLARE_METATYPE(SpectrumChartState)

class TestSpectrumScreen : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        QVERIFY(_dir.isValid());
        DataFolder::setOverride(_dir.path());
        QFile::remove(settingsPath());
        fixture.emplace();
    }
    void cleanup()
    {
        _home.reset();
        fixture.reset();
        DataFolder::setOverride({});
    }

    void controlRules_data();
    void controlRules();
    void labelTexts();
    void frequencyTicks_data();
    void frequencyTicks();
    void readoutFollowsTheReceiver_data();
    void readoutFollowsTheReceiver();
    void stepArrowMovesOnTheGrid();
    void sweepShowsItsProgress();
    void nothingRetunesDuringAnAnalysis_data();
    void nothingRetunesDuringAnAnalysis();
    void chartShowsWhatWasMeasured();
    void togglesIgnoredWhileRunning();
    void runControlsFollowTheSweep();
    void tapSelectsOnlyWhenNotRunning();
    void areaFollowsTheSpectrum();
    void resultLineTooltipWins();
    void analysisAndSquelchFollowUp();
    void squelchSetDuringAReadStays();
    void colorDialogStoresOnlyAPick_data();
    void colorDialogStoresOnlyAPick();
    void savedColorsLoadedAtStart_data();
    void savedColorsLoadedAtStart();
    void exportWritesTheMeasuredPoints_data();
    void exportWritesTheMeasuredPoints();
    void failedExportKeepsTheSpectrum();
    void pageAndSubTabGuards();

private:
    QString settingsPath() const { return _dir.filePath(QStringLiteral("xo_shared_pref.json")); }
    // A receiver at kAddress, scanned and selected, and the screen shown.
    SpectrumScreen *showScreen(SimFamily family, const std::function<void(SimChannelConfig &)> &tweak = {});
    std::shared_ptr<SpectrumState> spectrum() { return fixture->registry().spectrumHolder(kAddress)->read(); }
    bool sweepToTheEnd(SpectrumScreen *home);

    QTemporaryDir _dir;
    std::optional<ScreenFixture> fixture;
    std::unique_ptr<SpectrumScreen> _home;
    QList<int> _tabRequests;
};

SpectrumScreen *TestSpectrumScreen::showScreen(SimFamily family, const std::function<void(SimChannelConfig &)> &tweak)
{
    fixture->add(family, kAddress, tweak);
    // Two microphones on air: the spectrum has peaks.
    SimMicrophone strong;
    strong.name = QStringLiteral("lead");
    strong.frequencyMHz = 540.0;
    strong.levelDbuv = 38.0;
    SimMicrophone weak = strong;
    weak.name = QStringLiteral("choir");
    weak.frequencyMHz = 580.0;
    weak.levelDbuv = 24.0;
    fixture->environment->microphones = {strong, weak};
    if (!fixture->scan()) {
        qWarning("showScreen: the scan did not run to its end");
        return nullptr;
    }
    fixture->context().values().selectedAddress.setValue(kAddress);
    _tabRequests.clear();
    _home = std::make_unique<SpectrumScreen>(fixture->context(), [this](int i) { _tabRequests << i; });
    _home->resize(1500, 820);
    _home->show();
    if (!QTest::qWaitForWindowExposed(_home.get())) {
        return nullptr;
    }
    // The screen binds the spectrum state to the address once the channel was read again.
    const auto s = spectrum();
    if (!QTest::qWaitFor([&] { return s->address == kAddress && !s->spotList.isEmpty(); }, 10000)) {
        qWarning("showScreen: the spectrum state is not bound (address %d, %d spots, %d found)", s->address,
                 int(s->spotList.size()), fixture->wireless().getFoundChannelCount());
        return nullptr;
    }
    return _home.get();
}

bool TestSpectrumScreen::sweepToTheEnd(SpectrumScreen *home)
{
    click(child<QWidget>(home, "runButton"));
    const auto s = spectrum();
    return runUntil([&] { return s->chartState == SpectrumChartState::finish; }, 30000);
}

// ---- rules ----------------------------------------------------------------------------------------

// The enabled (or shown) controls of a state, by name.
QStringList enabledControls(const SpectrumControls &c)
{
    QStringList on;
    const QList<std::pair<const char *, bool>> all{{"qav", c.qavEnabled},
                                                   {"arrows", c.frequencyArrowsEnabled},
                                                   {"runShown", c.runShown},
                                                   {"run", c.runEnabled},
                                                   {"clearShown", c.clearShown},
                                                   {"clear", c.clearEnabled},
                                                   {"peaksShown", c.peaksShown},
                                                   {"peaks", c.peaksEnabled},
                                                   {"groupMenu", c.groupMenuEnabled},
                                                   {"analyze", c.analyzeEnabled},
                                                   {"report", c.reportEnabled},
                                                   {"sq", c.sqButtonsEnabled},
                                                   {"antenna", c.antennaEnabled},
                                                   {"toggles", c.togglesEnabled},
                                                   {"tap", c.chartTapEnabled}};
    for (const auto &[name, value] : all) {
        if (value) {
            on << QString::fromLatin1(name);
        }
    }
    return on;
}

void TestSpectrumScreen::controlRules_data()
{
    using CS = SpectrumChartState;
    using AS = FreeChannelAnalysisState;
    QTest::addColumn<SpectrumInputs>("in");
    QTest::addColumn<QString>("enabled");

    auto make = [](int address, bool busy, CS chart, AS analysis, int group, int found) {
        SpectrumInputs in;
        in.address = address;
        in.busy = busy;
        in.chartState = chart;
        in.analysisState = analysis;
        in.analysisGroup = group;
        in.freeChannelCount = found;
        return in;
    };
    QTest::newRow("no receiver") << make(0, false, CS::none, AS::none, 0, 0)
                                 << "qav arrows runShown clear peaks groupMenu sq antenna toggles";
    QTest::newRow("before the first scan") << make(3, false, CS::none, AS::none, 0, 0)
                                           << "qav arrows runShown run clear peaks groupMenu sq antenna toggles";
    QTest::newRow("running") << make(3, false, CS::running, AS::none, 1, 0) << "run peaks sq antenna toggles";
    QTest::newRow("finished, group chosen")
        << make(3, false, CS::finish, AS::none, 1, 0)
        << "qav arrows runShown run clearShown clear peaksShown peaks groupMenu analyze sq antenna toggles tap";
    // An analysis (it sets the busy address) or an upload: nothing that retunes or reconfigures.
    QTest::newRow("analysing") << make(3, true, CS::finish, AS::analysing, 1, 0) << "runShown clearShown peaksShown";
    QTest::newRow("uploading") << make(3, false, CS::finish, AS::uploading, 1, 2) << "runShown clearShown peaksShown";
    QTest::newRow("analysed, free found")
        << make(3, false, CS::none, AS::analyzed, 1, 2)
        << "qav arrows runShown run clearShown clear peaks groupMenu analyze report sq antenna toggles";
    QTest::newRow("analysed, nothing free")
        << make(3, false, CS::none, AS::analyzed, 1, 0)
        << "qav arrows runShown run clearShown clear peaks groupMenu analyze sq antenna toggles";
    QTest::newRow("uploaded")
        << make(3, false, CS::finish, AS::uploaded, 1, 2)
        << "qav arrows runShown run clearShown clear peaksShown peaks groupMenu analyze report sq "
           "antenna toggles tap";
    QTest::newRow("another receiver busy")
        << make(3, true, CS::finish, AS::analyzed, 1, 2) << "runShown clearShown clear peaksShown";
}

void TestSpectrumScreen::controlRules()
{
    QFETCH(SpectrumInputs, in);
    QFETCH(QString, enabled);
    QCOMPARE(enabledControls(freqSpectrumControls(in)).join(' '), enabled);
}

void TestSpectrumScreen::labelTexts()
{
    QCOMPARE(spectrumElapsedText(0), QStringLiteral("00:00"));
    QCOMPARE(spectrumElapsedText(65), QStringLiteral("01:05"));
    QCOMPARE(spectrumElapsedText(3599), QStringLiteral("59:59"));
    QCOMPARE(spectrumFrequencyText(600.1), QStringLiteral("600.100 MHz"));
    QCOMPARE(spectrumFrequencyText(0), QString());
    QCOMPARE(analysisGroupButtonText(0), QStringLiteral("\uFF0D \u25BC"));
    QCOMPARE(analysisGroupButtonText(3), QStringLiteral("03 \u25BC"));
    QCOMPARE(foundChannelsText(0, FreeChannelAnalysisState::analysing), QString());
    QCOMPARE(foundChannelsText(0, FreeChannelAnalysisState::analyzed), QStringLiteral("0"));
    QCOMPARE(foundChannelsText(4, FreeChannelAnalysisState::analysing), QStringLiteral("4"));
    QVERIFY(!totalChannelsText(3, 1, 0)); // still counting: the rolling digits
    QCOMPARE(totalChannelsText(3, 0, 0), std::optional<QString>(QStringLiteral("0")));
    QCOMPARE(totalChannelsText(3, 1, 12), std::optional<QString>(QStringLiteral("12")));
    const QMap<double, QString> left{{0.0, "1"}, {20.0, "10"}, {40.0, "100"}, {60.0, "1000"}, {70.0, "uV"}};
    QCOMPARE(spectrumLeftLabels(), left);
    QCOMPARE(savedLineColor(0xFF102030), 0xC8102030u);
    QCOMPARE(savedLineColor(0x00000000), 0xC8000000u);
    // The result line with the lowest index among those within reach wins.
    QCOMPARE(firstTouchedLine({100, 205, 209}, 207), 1);
    QCOMPARE(firstTouchedLine({100, 300}, 200), -1);
    QCOMPARE(nearestSpotIndex({{470.0, 0}, {470.025, 0}, {470.05, 0}}, 470.03), 1);
    QCOMPARE(nearestSpotIndex({{470.0, 0}, {470.025, 0}}, 900), 1);
    QCOMPARE(nearestSpotIndex({}, 470), -1);
    const double u = kUnmeasuredStrength;
    QCOMPARE(nearestMeasuredSpotIndex({{470.0, 5}, {470.025, u}, {470.05, u}, {470.075, 7}}, 470.03), 0);
    QCOMPARE(nearestMeasuredSpotIndex({{470.0, 5}, {470.025, u}, {470.05, u}, {470.075, 7}}, 470.06), 3);
    QCOMPARE(nearestMeasuredSpotIndex({{470.0, u}, {470.025, u}}, 470.0), -1);
    // The readout under the pointer: frequency, dBuV, uV and dBm.
    QCOMPARE(spectrumSpotTooltip(600.125, 20.0), QStringLiteral("600.125 MHz\n20.0 dBuV\n10.0 uV\n-87 dBm"));
    // Progress: a single sweep's percentage and time left, a continuous one's pass.
    QCOMPARE(spectrumProgressText(true, false, 1, 0.423, 83), QStringLiteral("42 % \u00B7 01:23 left"));
    QCOMPARE(spectrumProgressText(true, false, 1, 0.02, -1), QStringLiteral("2 %"));
    QCOMPARE(spectrumProgressText(true, true, 3, 0.5, -1), QStringLiteral("Pass 3"));
    QCOMPARE(spectrumProgressText(false, false, 1, 1.0, 0), QString());
    QCOMPARE(durationText(3725), QStringLiteral("01:02:05"));
    QCOMPARE(durationText(12 * 3600), QStringLiteral("12:00:00"));
}

void TestSpectrumScreen::frequencyTicks_data()
{
    QTest::addColumn<double>("start");
    QTest::addColumn<double>("end");
    QTest::addColumn<double>("width");
    QTest::addColumn<QString>("labels");
    QTest::newRow("QAV-7 range, wide: 10 MHz")
        << 470.0 << 606.0 << 1200.0 << "470 480 490 500 510 520 530 540 550 560 570 580 590 600";
    QTest::newRow("QAV-8 range: 20 MHz") << 470.0 << 638.0 << 1200.0 << "480 500 520 540 560 580 600 620";
    QTest::newRow("QAV-5 range: 5 MHz") << 518.0 << 590.0 << 1200.0
                                        << "520 525 530 535 540 545 550 555 560 565 570 575 580 585 590";
    QTest::newRow("full band: 50 MHz") << 470.0 << 952.0 << 1200.0 << "500 550 600 650 700 750 800 850 900 950";
    QTest::newRow("narrow chart: fewer labels") << 470.0 << 606.0 << 500.0 << "480 500 520 540 560 580 600";
    QTest::newRow("no range") << 0.0 << 0.0 << 1200.0 << "";
}

void TestSpectrumScreen::frequencyTicks()
{
    QFETCH(double, start);
    QFETCH(double, end);
    QFETCH(double, width);
    QFETCH(QString, labels);
    const QMap<double, QString> ticks = spectrumFrequencyTicks(start, end, width);
    QCOMPARE(ticks.values().join(' '), labels);
    for (auto it = ticks.begin(); it != ticks.end(); ++it) {
        QCOMPARE(it.value(), QString::number(int(it.key())));
    }
    if (!ticks.isEmpty()) {
        QVERIFY(ticks.size() <= 15);
    }
}

// The frequency and strength readout shows where the receiver is: its own frequency before any
// sweep, the measured one during a sweep, its own again (with the level measured there) after.
void TestSpectrumScreen::readoutFollowsTheReceiver_data()
{
    QTest::addColumn<double>("receiver");
    QTest::addColumn<SpectrumChartState>("state");
    QTest::addColumn<double>("current");
    QTest::addColumn<double>("expectedFrequency");
    QTest::addColumn<double>("expectedStrength");
    const double u = kUnmeasuredStrength;
    // Spots: 470.000 (12 dBuV), 470.025 (unmeasured), 470.050 (20 dBuV).
    QTest::newRow("before any sweep") << 470.025 << SpectrumChartState::none << 0.0 << 470.025 << u;
    QTest::newRow("during a sweep") << 470.05 << SpectrumChartState::running << 470.0 << 470.0 << 12.0;
    QTest::newRow("after: on a measured spot") << 470.05 << SpectrumChartState::finish << 470.0 << 470.05 << 20.0;
    QTest::newRow("after: where it was measured last") << 470.0 << SpectrumChartState::finish << 470.0 << 470.0 << 12.0;
    QTest::newRow("no receiver state") << 0.0 << SpectrumChartState::finish << 470.05 << 470.05 << 20.0;
}

void TestSpectrumScreen::readoutFollowsTheReceiver()
{
    QFETCH(double, receiver);
    QFETCH(SpectrumChartState, state);
    QFETCH(double, current);
    QFETCH(double, expectedFrequency);
    QFETCH(double, expectedStrength);
    const QList<QPointF> spots{{470.0, 12}, {470.025, kUnmeasuredStrength}, {470.05, 20}};
    const double currentStrength = current == 470.0 ? 12.0 : current == 470.05 ? 20.0 : kUnmeasuredStrength;
    const SpectrumReadout r = spectrumReadout(receiver, state, current, currentStrength, spots, 470.0);
    QCOMPARE(r.frequency, expectedFrequency);
    QCOMPARE(r.strength, expectedStrength);
}

// ---- the screen -----------------------------------------------------------------------------------

void TestSpectrumScreen::stepArrowMovesOnTheGrid()
{
    SpectrumScreen *home = showScreen(SimFamily::qav7);
    QVERIFY(home);
    // The chart's axes are the receiver's range, with a label every 10 MHz.
    SpectrumChart *chart = home->chart();
    QTRY_COMPARE(chart->model().start, 470.0);
    QCOMPARE(chart->model().end, 606.0);
    QTRY_COMPARE(chart->bottomAxisLabels().value(540.0), QStringLiteral("540"));
    QVERIFY(chart->bottomAxisLabels().size() >= 8 && chart->bottomAxisLabels().size() <= 15);
    QCOMPARE(chart->leftAxisLabels(), spectrumLeftLabels());
    // Before any sweep the readout shows where the receiver is.
    const double own = fixture->receivers[kAddress]->frequencyMHz();
    QTRY_COMPARE(child<QLabel>(home, "spectrumFrequency")->text(), spectrumFrequencyText(own));

    awaitTask(spectrum()->trySelectFrequency(600.0));
    QCOMPARE(fixture->receivers[kAddress]->frequencyMHz(), 600.0);
    click(child<QPushButton>(home, "step2")); // 100 kHz
    QCOMPARE(home->getSelectedStepValue(), 100);
    click(child<QWidget>(home, "frequencyRight"));
    QTRY_COMPARE(spectrum()->currentFrequency, 600.1);
    QCOMPARE(fixture->receivers[kAddress]->frequencyMHz(), 600.1);
    QCOMPARE(spectrum()->spotList.value(spectrum()->cursorIndex).x(), 600.1); // on the grid spot
    QTRY_COMPARE(child<QLabel>(home, "spectrumFrequency")->text(), QStringLiteral("600.100 MHz"));
    click(child<QWidget>(home, "frequencyLeft"));
    QTRY_COMPARE(spectrum()->currentFrequency, 600.0);
    click(child<QWidget>(home, "frequencyLeft"));
    QTRY_COMPARE(spectrum()->currentFrequency, 599.9);
    QCOMPARE(fixture->receivers[kAddress]->frequencyMHz(), 599.9);
}

void TestSpectrumScreen::togglesIgnoredWhileRunning()
{
    SpectrumScreen *home = showScreen(SimFamily::qav7);
    QVERIFY(home);
    fixture->bus->faults().replyDelayMs = 2; // a sweep of several seconds
    auto *single = child<QPushButton>(home, "sweep0");
    auto *continuous = child<QPushButton>(home, "sweep1");
    auto *step25 = child<QPushButton>(home, "step0");
    auto *step125 = child<QPushButton>(home, "step3");
    QVERIFY(single->isChecked() && !continuous->isChecked() && step25->isChecked());

    click(child<QWidget>(home, "runButton"));
    QTRY_COMPARE(spectrum()->chartState, SpectrumChartState::running);
    click(continuous);
    click(step125);
    QVERIFY(single->isChecked());
    QVERIFY(!continuous->isChecked());
    QVERIFY(step25->isChecked() && !step125->isChecked());
    QVERIFY(!home->isContinuousSelected());
    QCOMPARE(home->getSelectedStepValue(), 25);

    QTRY_VERIFY(child<QWidget>(home, "stopButton")->isVisible());
    click(child<QWidget>(home, "stopButton"));
    QTRY_COMPARE(spectrum()->chartState, SpectrumChartState::finish);
    click(continuous);
    click(step125);
    QVERIFY(!single->isChecked() && continuous->isChecked());
    QVERIFY(!step25->isChecked() && step125->isChecked());
    QVERIFY(home->isContinuousSelected());
    QCOMPARE(home->getSelectedStepValue(), 125);
}

void TestSpectrumScreen::runControlsFollowTheSweep()
{
    SpectrumScreen *home = showScreen(SimFamily::qav7);
    QVERIFY(home);
    auto *run = child<QWidget>(home, "runButton");
    auto *stop = child<QWidget>(home, "stopButton");
    auto *clear = child<QWidget>(home, "clearButton");
    auto *topPeak = child<QWidget>(home, "topPeakButton");
    auto *exportButton = child<QWidget>(home, "exportButton");
    // Before the first scan: Run, no Clear, no peaks, nothing to export.
    QVERIFY(run->isVisible() && run->isEnabled());
    QVERIFY(!stop->isVisible());
    QVERIFY(!clear->isVisible());
    QVERIFY(!topPeak->isVisible());
    QVERIFY(!exportButton->isEnabled());
    QCOMPARE(child<QLabel>(home, "elapsedClock")->text(), QStringLiteral("00:00"));

    QVERIFY(sweepToTheEnd(home));
    QTRY_VERIFY(clear->isVisible());
    QVERIFY(run->isVisible() && !stop->isVisible());
    QVERIFY(topPeak->isVisible() && child<QWidget>(home, "nextPeakButton")->isVisible());
    QVERIFY(exportButton->isEnabled());
    // Every spot of the range was measured and is on the chart.
    for (const QPointF &p : spectrum()->spotList) {
        QVERIFY(p.y() != kUnmeasuredStrength);
    }

    // The strongest peak: the receiver is tuned there and the readout shows its level.
    const auto s = spectrum();
    QVERIFY(!s->peakIndexList.isEmpty());
    click(topPeak);
    const QPointF peak = s->spotList[s->peakIndexList.constLast()];
    QTRY_COMPARE(s->currentFrequency, peak.x());
    QCOMPARE(fixture->receivers[kAddress]->frequencyMHz(), peak.x());
    QTRY_COMPARE(child<ColorBackgroundLabel>(home, "strengthUv")->text().value_or(QString()),
                 ReceiverTexts::microvoltText(peak.y()));
    QCOMPARE(child<QLabel>(home, "strengthDbm")->text(), ReceiverTexts::dbmText(peak.y()));
    QTRY_COMPARE(home->chart()->model().cursorIndex, s->peakIndexList.constLast());

    // A cleared chart hides Clear again.
    click(clear);
    QTRY_VERIFY(!clear->isVisible());
    QCOMPARE(s->chartState, SpectrumChartState::none);
    QVERIFY(!topPeak->isVisible());
    QCOMPARE(child<QLabel>(home, "strengthDbm")->text(), QString());
}

void TestSpectrumScreen::tapSelectsOnlyWhenNotRunning()
{
    SpectrumScreen *home = showScreen(SimFamily::qav7);
    QVERIFY(home);
    SpectrumChart *chart = home->chart();
    QWidget *plot = chart->plotWidget();

    // Before any scan (no picture) a tap tunes nothing.
    chart->replotNow();
    const int tunedBefore = fixture->count("#03E");
    QTest::mouseClick(plot, Qt::LeftButton, Qt::NoModifier, chart->pointFor(590.0, 30));
    spinFor(100);
    QCOMPARE(fixture->count("#03E"), tunedBefore);

    // While a sweep runs, a tap near the end of the range shows nothing and tunes nothing there.
    fixture->bus->faults().replyDelayMs = 2;
    click(child<QWidget>(home, "runButton"));
    QTRY_COMPARE(spectrum()->chartState, SpectrumChartState::running);
    chart->replotNow();
    QTest::mouseClick(plot, Qt::LeftButton, Qt::NoModifier, chart->pointFor(600.0, 30));
    spinFor(150);
    QCOMPARE(chart->tooltipText(), QString());
    QVERIFY(spectrum()->currentFrequency < 590.0); // the sweep is far from there
    QCOMPARE(spectrum()->chartState, SpectrumChartState::running);
    click(child<QWidget>(home, "stopButton"));
    QTRY_COMPARE(spectrum()->chartState, SpectrumChartState::finish);
    QVERIFY(spectrum()->currentFrequency < 590.0);

    // Stopped: the tap tunes the receiver to the spot under the pointer.
    chart->replotNow();
    const QPoint at = chart->pointFor(500.0, 30);
    QTest::mouseClick(plot, Qt::LeftButton, Qt::NoModifier, at);
    QTRY_VERIFY(std::abs(spectrum()->currentFrequency - 500.0) < 0.2);
    QCOMPARE(fixture->receivers[kAddress]->frequencyMHz(), spectrum()->currentFrequency);
}

// The area below the spectrum is drawn from the points of each redraw: under a peak, not beside
// it; it moves with the peak and is gone after a clear.
void TestSpectrumScreen::areaFollowsTheSpectrum()
{
    auto channel = ChannelState::create({});
    channel->startFrequency = 500;
    channel->endFrequency = 600;
    auto s = SpectrumState::create(fixture->registry());
    s->address = 1;
    s->startFrequency = 500;
    s->endFrequency = 600;
    s->_createSpotList();
    SpectrumChart chart(fixture->context());
    chart.resize(800, 400);
    chart.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chart));
    chart.bind(channel, s);

    // A 10 dBµV floor with a 50 dBµV peak 4 MHz wide; none = nothing measured.
    QImage image;
    auto draw = [&](std::optional<double> peak) {
        for (QPointF &p : s->spotList) {
            p.setY(!peak ? kUnmeasuredStrength : std::abs(p.x() - *peak) <= 2 ? 50.0 : 10.0);
        }
        chart.replotNow();
        image = chart.plotWidget()->grab().toImage();
    };
    auto at = [&](double mhz, double dbuv) {
        return image.pixelColor(chart.pointFor(mhz, dbuv) * image.devicePixelRatio());
    };

    draw(std::nullopt);
    const QColor background = at(530, 30);
    QCOMPARE(at(530, 5), background);

    draw(530.0);
    const QColor area = at(530, 30);
    QVERIFY2(area != background, "no area under the peak");
    QVERIFY(area.green() > background.green());
    QCOMPARE(at(530, 5), area); // under the floor
    QCOMPARE(at(570, 5), area);
    QCOMPARE(at(570, 30), background); // beside the peak, above the floor
    QCOMPARE(at(530, 60), background); // above the peak

    draw(570.0);
    QCOMPARE(at(570, 30), area);
    QCOMPARE(at(530, 30), background);

    s->clearSpectrum();
    chart.replotNow();
    image = chart.plotWidget()->grab().toImage();
    QCOMPARE(at(570, 30), background);
    QCOMPARE(at(530, 5), background);
}

void TestSpectrumScreen::resultLineTooltipWins()
{
    SpectrumScreen *home = showScreen(SimFamily::qav7);
    QVERIFY(home);
    QVERIFY(sweepToTheEnd(home));
    const auto s = spectrum();
    // Two analysed channels a pixel apart, where the spectrum was measured too.
    auto report = AnalysisReport::newReport(kAddress, 1, 2, *fixture->wireless().getChannel(kAddress));
    auto entry = [](int channel, double mhz, double dbuv) {
        auto e = std::make_shared<AnalyzedChannelInfo>();
        e->channel = channel;
        e->frequency = mhz;
        e->strength = dbuv;
        return e;
    };
    report->analyzedChannels = {entry(1, 600.0, 10.0), entry(2, 600.1, 30.0)};
    s->analysisReport = report;
    Q_EMIT s->changed();
    SpectrumChart *chart = home->chart();
    QTRY_COMPARE(chart->model().resultLines.size(), 2);
    chart->replotNow();
    QWidget *plot = chart->plotWidget();

    // On the second line: the first line is within reach as well and has the lower index.
    QTest::mouseClick(plot, Qt::LeftButton, Qt::NoModifier, chart->pointFor(600.1, 35));
    QCOMPARE(chart->tooltipText(), QStringLiteral("CH: 1\n600.000 MHz\n") + ReceiverTexts::microvoltText(10.0));

    // Away from the lines: the spectrum spot.
    QTest::mouseClick(plot, Qt::LeftButton, Qt::NoModifier, chart->pointFor(520.0, 35));
    const QString spotText = chart->tooltipText();
    // The spot nearest to the pointer: within a pixel of 520 MHz.
    QVERIFY2(std::abs(spotText.section(QLatin1Char(' '), 0, 0).toDouble() - 520.0) < 0.2, qPrintable(spotText));
    QVERIFY2(spotText.contains(QStringLiteral(" MHz\n")) && spotText.contains(QStringLiteral(" dBuV\n")) &&
                 spotText.contains(QStringLiteral(" uV\n")) && spotText.endsWith(QStringLiteral(" dBm")),
             qPrintable(spotText));
    QVERIFY(!spotText.startsWith(QStringLiteral("CH: ")));

    // Unmeasured spots show none.
    s->clearSpectrum();
    QTRY_COMPARE(chart->model().resultLines.size(), 0); // cleared with the spectrum
    chart->replotNow();
    QTest::mouseClick(plot, Qt::LeftButton, Qt::NoModifier, chart->pointFor(520.0, 35));
    QCOMPARE(chart->tooltipText(), QString());
}

void TestSpectrumScreen::analysisAndSquelchFollowUp()
{
    // Group 1 has 12 channels; the levels by channel give one channel below squelch 2 (19.6 dBµV)
    // and three below squelch 3 (26.4 dBµV).
    std::map<int, double> levels{{1, 10.0}, {2, 22.0}, {3, 25.0}};
    SpectrumScreen *home = showScreen(SimFamily::qav7, [](SimChannelConfig &c) {
        c.presets = SimChannelConfig::generatePresets(c.startUnits, c.maxUserChannel, {12, 10});
        c.initial.group = 1;
        c.initial.channel = 1;
        c.initial.frequencyUnits = c.presetUnits(1, 1);
        c.initial.squelch = 2;
        c.vtaMin = c.vtbMin = kMin;
        c.vtaMax = c.vtbMax = kMax;
    });
    QVERIFY(home);
    fixture->hook(kAddress, [&](const QByteArray &line) -> std::optional<std::optional<QByteArray>> {
        if (line != "%03N") {
            return std::nullopt;
        }
        const int channel = fixture->receivers[kAddress]->settings().channel;
        const auto it = levels.find(channel);
        const int raw = rawFor(it != levels.end() ? it->second : 30.0);
        return std::optional<std::optional<QByteArray>>(std::in_place, levelReplyQav7(100, raw, raw - 5, 10));
    });
    auto *menu = child<KitButton>(home, "analysisGroupMenu");
    auto *analyze = child<QWidget>(home, "analyzeButton");
    QCOMPARE(menu->text(), QStringLiteral("\uFF0D \u25BC"));
    QVERIFY(!analyze->isEnabled());

    // The group from the menu, as a user picks it.
    whenPopupShown([](QMenu *m) {
        QVERIFY(m->actions().size() >= 2);
        QTest::mouseClick(m, Qt::LeftButton, Qt::NoModifier, m->actionGeometry(m->actions().first()).center());
    });
    click(menu);
    QTRY_COMPARE(menu->text(), QStringLiteral("01 \u25BC"));
    QTRY_COMPARE(child<ColorBackgroundLabel>(home, "totalChannels")->text(),
                 std::optional<QString>(QStringLiteral("12")));
    QTRY_VERIFY(analyze->isEnabled());

    click(analyze);
    const auto s = spectrum();
    QTRY_COMPARE_WITH_TIMEOUT(s->analysisState, FreeChannelAnalysisState::analyzed, 30000);
    auto *found = child<ColorBackgroundLabel>(home, "foundChannels");
    QTRY_COMPARE(found->text(), std::optional<QString>(QStringLiteral("1")));
    QVERIFY(child<QWidget>(home, "reportButton")->isEnabled());
    QVERIFY(child<QWidget>(home, "clearButton")->isVisible());
    SpectrumChart *chart = home->chart();
    QTRY_COMPARE(chart->model().resultLines.size(), 12);
    const AppValues &values = fixture->context().values();
    // The first four lines: free (in the free colour) or not (in the interference colour).
    auto lineColors = [&] {
        QStringList kinds;
        for (const SpectrumResultLine &l : chart->model().resultLines.mid(0, 4)) {
            const QColor expected = QColor::fromRgba(l.free ? values.passColor.value() : values.noPassColor.value());
            kinds << (l.color != expected ? QStringLiteral("wrong colour")
                      : l.free            ? QStringLiteral("free")
                                          : QStringLiteral("interference"));
        }
        return kinds;
    };
    QCOMPARE(lineColors(), (QStringList{"free", "interference", "interference", "interference"}));

    // Squelch 2 → 3: the lines between 19.6 and 26.4 dBµV turn free, and Found follows.
    click(child<QWidget>(home, "sqUp"));
    QTRY_COMPARE(fixture->receivers[kAddress]->settings().squelch, 3);
    QTRY_COMPARE(found->text().value_or(QStringLiteral("(none)")), QStringLiteral("3"));
    QCOMPARE(s->freeChannelCount, 3);
    QTRY_COMPARE(chart->model().squelchDbuv, std::optional<double>(26.4));
    QTRY_COMPARE(lineColors(), (QStringList{"free", "free", "free", "interference"}));
}

// The screen reads the receiver again after each analysed channel and when an analysis ends. A
// squelch step pressed while such a read is on its way is sent after it: the level read is older
// than the one pressed and must not replace it (the receiver on 3, the screen showing 2, "Found"
// counted at the wrong threshold).
void TestSpectrumScreen::squelchSetDuringAReadStays()
{
    SpectrumScreen *home = showScreen(SimFamily::qav7, [](SimChannelConfig &c) { c.initial.squelch = 2; });
    QVERIFY(home);
    const std::shared_ptr<ChannelState> n = fixture->registry().channelHolder(kAddress)->read();
    QVERIFY(n);
    QTRY_COMPARE(n->sqLevel, 2);
    QTRY_VERIFY(child<QWidget>(home, "sqUp")->isEnabled());
    bool pressed = false;
    fixture->hook(kAddress, [&](const QByteArray &line) -> std::optional<std::optional<QByteArray>> {
        if (line == "%03F" && !pressed) {
            pressed = true; // "▲" pressed while the read waits for its reply
            QTimer::singleShot(0, home, [home] { click(child<QWidget>(home, "sqUp")); });
        }
        return std::nullopt;
    });
    fixture->bus->faults().replyDelayMs = 40;
    QCoro::Task<void> read = n->initForSpectrumHome();
    QTRY_VERIFY(pressed);
    QCoro::waitFor(std::move(read));
    QTRY_COMPARE(fixture->receivers[kAddress]->settings().squelch, 3);
    QTest::qWait(200);
    QCOMPARE(n->sqLevel, 3);
}

void TestSpectrumScreen::colorDialogStoresOnlyAPick_data()
{
    QTest::addColumn<bool>("interference");
    QTest::addColumn<bool>("pick");
    QTest::newRow("free, picked") << false << true;
    QTest::newRow("free, untouched") << false << false;
    QTest::newRow("interference, picked") << true << true;
    QTest::newRow("interference, untouched") << true << false;
}

void TestSpectrumScreen::colorDialogStoresOnlyAPick()
{
    QFETCH(bool, interference);
    QFETCH(bool, pick);
    SpectrumScreen *home = showScreen(SimFamily::qav7);
    QVERIFY(home);
    ObservableColor &target =
        interference ? fixture->context().values().noPassColor : fixture->context().values().passColor;
    const quint32 before = target.value();
    bool previewed = false;
    bool shown = false;
    QString title;
    QRgb startColor = 0;
    whenModalShown<SpectrumColorDialog>([&](SpectrumColorDialog *dialog) {
        shown = true;
        title = dialog->windowTitle();
        startColor = dialog->picker()->currentColor().rgb();
        if (pick) {
            dialog->picker()->setCurrentColor(QColor(0x12, 0x34, 0x56));
            previewed = target.value() == 0xFF123456; // shown at once, before OK
        }
        click(child<QWidget>(dialog, "pickColorOk"));
    });
    click(child<QWidget>(home, interference ? "interferenceColorBlock" : "freeColorBlock"));
    QVERIFY(shown);
    QCOMPARE(title, QStringLiteral("Pick a Color"));
    QCOMPARE(startColor, QColor::fromRgba(before).rgb()); // the picker starts at the current colour
    const QString key = interference ? QStringLiteral("InterferenceChColor") : QStringLiteral("FreeChColor");
    const QJsonObject stored = QJsonDocument::fromJson(readAll(settingsPath())).object();
    if (pick) {
        QVERIFY(previewed);
        QCOMPARE(target.value(), 0xFF123456u);
        QCOMPARE(stored.value(key).toInteger(), qint64(0xC8123456));
        auto *block = child<ColorBlockButton>(home, interference ? "interferenceColorBlock" : "freeColorBlock");
        QCOMPARE(block->color().rgba(), 0xFF123456u);
    } else {
        QCOMPARE(target.value(), before);
        QVERIFY(!stored.contains(key));
    }
}

void TestSpectrumScreen::savedColorsLoadedAtStart_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<quint32>("free");
    QTest::addColumn<quint32>("interference");
    QTest::newRow("both stored") << QByteArray(R"({"FreeChColor":3356491350,"InterferenceChColor":3355443455})")
                                 << quint32(3356491350u) << quint32(3355443455u);
    QTest::newRow("one stored") << QByteArray(R"({"InterferenceChColor":3355443455})") << kDefaultPassChLineColor
                                << quint32(3355443455u);
    QTest::newRow("zero and a text keep the defaults") << QByteArray(R"({"FreeChColor":0,"InterferenceChColor":"red"})")
                                                       << kDefaultPassChLineColor << kDefaultNoPassChLineColor;
    QTest::newRow("no file") << QByteArray() << kDefaultPassChLineColor << kDefaultNoPassChLineColor;
}

void TestSpectrumScreen::savedColorsLoadedAtStart()
{
    QFETCH(QByteArray, file);
    QFETCH(quint32, free);
    QFETCH(quint32, interference);
    if (!file.isEmpty()) {
        writeFile(settingsPath(), file);
    }
    MainWindow window(fixture->context());
    QTRY_COMPARE(fixture->context().values().passColor.value(), free);
    QTRY_COMPARE(fixture->context().values().noPassColor.value(), interference);
}

void TestSpectrumScreen::exportWritesTheMeasuredPoints_data()
{
    QTest::addColumn<int>("step");
    QTest::addColumn<bool>("dbuv");
    QTest::newRow("25 kHz, dBm") << 25 << false;
    QTest::newRow("125 kHz, dBuV") << 125 << true;
}

// The file holds what was measured, one line per measured frequency, in the form of
// airdeck-cli spectrum --out (the same writer), in dBm or, chosen in the dialog, dBuV. The dialog
// starts in the documents folder (or the home folder without one), then in the folder last used,
// also in a later run of the program.
void TestSpectrumScreen::exportWritesTheMeasuredPoints()
{
    QFETCH(int, step);
    QFETCH(bool, dbuv);
    QTemporaryDir home;
    QVERIFY(QDir(home.path()).mkpath(QStringLiteral("Documents")));
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral(".config")).toLocal8Bit());
    QCOMPARE(awaitTask(exportStartFolder(fixture->context().settings())), home.filePath(QStringLiteral("Documents")));

    SpectrumScreen *screen = showScreen(SimFamily::qav7);
    QVERIFY(screen);
    click(child<QPushButton>(screen, step == 25 ? "step0" : "step3"));
    QVERIFY(sweepToTheEnd(screen));
    // Measured: every step from 470.000 and the end of the range.
    const int expectedLines = (606000 - 470000) / step + 1 + ((606000 - 470000) % step != 0 ? 1 : 0);
    const QString exports = home.filePath(QStringLiteral("exports"));
    QVERIFY(QDir().mkpath(exports));
    const QString path = QDir(exports).filePath(QStringLiteral("scan.csv"));
    QTRY_VERIFY(child<QWidget>(screen, "exportButton")->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!SnackBar::isShowing(), 10000); // the message bar is free for the result
    QString startedIn;
    whenModalShown<QFileDialog>([&](QFileDialog *dialog) {
        startedIn = dialog->directory().absolutePath();
        if (dbuv) {
            dialog->selectNameFilter(dialog->nameFilters().value(1));
        }
        dialog->selectFile(path);
        static_cast<QDialog *>(dialog)->accept(); // as the Save button does
    });
    click(child<QWidget>(screen, "exportButton"));
    QTRY_VERIFY(QFileInfo::exists(path));
    QCOMPARE(startedIn, home.filePath(QStringLiteral("Documents")));
    const QByteArray text = readAll(path);
    QList<QByteArray> lines = text.trimmed().split('\n');
    if (dbuv) {
        QCOMPARE(lines.takeFirst(), QByteArray("frequency_mhz,level_dbuv"));
    }
    QCOMPARE(lines.size(), expectedLines);
    QVERIFY2(lines.first().startsWith("470.000,"), lines.first().constData());
    QVERIFY2(lines.last().startsWith("606.000,"), lines.last().constData());
    if (step == 125) {
        QVERIFY2(lines[1].startsWith("470.125,"), lines[1].constData()); // nothing at 470.025 .. 470.100
    }
    QCOMPARE(text, SpectrumPointsFile::format(SpectrumPointsFile::fromSpots(spectrum()->spotList),
                                              dbuv ? SpectrumPointsFile::Unit::dBuV : SpectrumPointsFile::Unit::dBm));
    QTRY_VERIFY(SnackBar::current());
    QVERIFY(SnackBar::current()->text().startsWith(QStringLiteral("scan.csv")));

    // The folder is remembered, in the settings file too: a later run starts there.
    QCOMPARE(QJsonDocument::fromJson(readAll(settingsPath())).object().value(QStringLiteral("ExportFolder")).toString(),
             exports);
    SettingsStore laterRun; // reads the file afresh
    QCOMPARE(awaitTask(exportStartFolder(laterRun)), exports);
    // Without a documents folder (and before any export), the home folder.
    QVERIFY(QDir(home.filePath(QStringLiteral("Documents"))).removeRecursively());
    QVERIFY(QDir(exports).removeRecursively());
    QCOMPARE(awaitTask(exportStartFolder(laterRun)), home.path());
    qunsetenv("HOME");
    qunsetenv("XDG_CONFIG_HOME");
}

// A write that fails says why and leaves the measurement on the screen.
void TestSpectrumScreen::failedExportKeepsTheSpectrum()
{
    SpectrumScreen *screen = showScreen(SimFamily::qav7);
    QVERIFY(screen);
    click(child<QPushButton>(screen, "step3"));
    QVERIFY(sweepToTheEnd(screen));
    const QList<QPointF> before = spectrum()->spotList;
    const QString path = _dir.filePath(QStringLiteral("no/such/folder/scan.csv"));
    QTRY_VERIFY_WITH_TIMEOUT(!SnackBar::isShowing(), 10000);
    whenModalShown<QFileDialog>([&](QFileDialog *dialog) {
        dialog->selectFile(path);
        static_cast<QDialog *>(dialog)->accept();
    });
    click(child<QWidget>(screen, "exportButton"));
    QTRY_VERIFY(SnackBar::current());
    const QString message = SnackBar::current()->text();
    QVERIFY2(message.contains(QStringLiteral("no/such/folder")), qPrintable(message));
    QVERIFY(!QFileInfo::exists(path));
    QCOMPARE(spectrum()->spotList, before);
    QCOMPARE(spectrum()->chartState, SpectrumChartState::finish);
    QVERIFY(child<QWidget>(screen, "exportButton")->isEnabled()); // try again elsewhere
    QString error;
    QVERIFY(screen->writeSpectrum(_dir.filePath(QStringLiteral("scan.csv")), false, &error));
}

void TestSpectrumScreen::sweepShowsItsProgress()
{
    SpectrumScreen *screen = showScreen(SimFamily::qav7);
    QVERIFY(screen);
    fixture->bus->faults().replyDelayMs = 2;
    auto *progress = child<QLabel>(screen, "sweepProgress");
    QCOMPARE(progress->text(), QString());
    click(child<QPushButton>(screen, "step1")); // 50 kHz
    click(child<QWidget>(screen, "runButton"));
    // Single: the percentage and, once the pace is known, the time left.
    QTRY_VERIFY_WITH_TIMEOUT(progress->text().contains(QStringLiteral(" left")), 10000);
    QVERIFY2(
        QRegularExpression(QStringLiteral("^\\d+ % \u00B7 \\d\\d:\\d\\d left$")).match(progress->text()).hasMatch(),
        qPrintable(progress->text()));
    click(child<QWidget>(screen, "stopButton"));
    QTRY_COMPARE(spectrum()->chartState, SpectrumChartState::finish);
    QTRY_COMPARE(progress->text(), QString());

    // Continuous: the passes.
    click(child<QPushButton>(screen, "sweep1"));
    click(child<QPushButton>(screen, "step3")); // 125 kHz
    // A pass of 1,089 steps takes a second or more: long enough to be seen between two looks.
    fixture->bus->faults().replyDelayMs = 1;
    click(child<QWidget>(screen, "runButton"));
    QTRY_COMPARE_WITH_TIMEOUT(progress->text(), QStringLiteral("Pass 2"), 30000);
    click(child<QWidget>(screen, "stopButton"));
    QTRY_COMPARE(spectrum()->chartState, SpectrumChartState::finish);
}

// While an analysis runs, every control that would retune or reconfigure the measuring receiver
// is disabled: a press does nothing, and the analysis measures what it measures without it.
void TestSpectrumScreen::nothingRetunesDuringAnAnalysis_data()
{
    QTest::addColumn<QString>("control");
    for (const char *name : {"topPeakButton", "nextPeakButton", "chart", "frequencyRight", "frequencyLeft", "antennaA",
                             "spectrumQav", "runButton", "sweep1", "step3"}) {
        QTest::newRow(name) << QString::fromLatin1(name);
    }
}

void TestSpectrumScreen::nothingRetunesDuringAnAnalysis()
{
    QFETCH(QString, control);
    // A QAV-8 (it has the antenna selector) with 8 channels in group 1; the level is 10 dBuV on
    // the channels' own frequencies and 45 anywhere else, so a retune shows in the result.
    SpectrumScreen *screen = showScreen(SimFamily::qav8, [](SimChannelConfig &c) {
        c.presets = SimChannelConfig::generatePresets(c.startUnits, c.maxUserChannel, {8, 8});
        c.initial.group = 1;
        c.initial.channel = 1;
        c.initial.frequencyUnits = c.presetUnits(1, 1);
        c.initial.squelch = 2;
        c.vtaMin = c.vtbMin = kMin;
        c.vtaMax = c.vtbMax = kMax;
    });
    QVERIFY(screen);
    click(child<QPushButton>(screen, "step3"));
    QVERIFY(sweepToTheEnd(screen)); // the peak buttons are shown once a sweep has finished
    const auto s = spectrum();
    QTRY_VERIFY(!s->peakIndexList.isEmpty());
    SimReceiverChannel &rx = *fixture->receivers[kAddress];
    fixture->hook(kAddress, [&rx](const QByteArray &line) -> std::optional<std::optional<QByteArray>> {
        if (line != "%03N") {
            return std::nullopt;
        }
        const SimChannelSettings &now = rx.settings();
        const bool onChannel =
            !now.userDefinedFrequency && now.frequencyUnits == rx.config().presetUnits(1, now.channel);
        const int raw = rawFor(onChannel ? 10.0 : 45.0);
        return std::optional<std::optional<QByteArray>>(std::in_place, levelReplyQav8(3, raw, 9, 4));
    });
    QTRY_VERIFY(child<QWidget>(screen, "spectrumAntenna"));
    whenPopupShown([](QMenu *m) {
        QTest::mouseClick(m, Qt::LeftButton, Qt::NoModifier, m->actionGeometry(m->actions().first()).center());
    });
    click(child<KitButton>(screen, "analysisGroupMenu"));
    QTRY_COMPARE(s->maxChannel, 8);
    QTRY_VERIFY(child<QWidget>(screen, "analyzeButton")->isEnabled());
    fixture->bus->faults().replyDelayMs = 3; // an analysis of some length
    fixture->bus->clearRequestLog();
    const bool continuousBefore = screen->isContinuousSelected();
    const int stepBefore = screen->getSelectedStepValue();

    click(child<QWidget>(screen, "analyzeButton"));
    QTRY_VERIFY(s->analysisState == FreeChannelAnalysisState::analysing && s->analyzedCount >= 2);
    QWidget *target = nullptr;
    if (control == QLatin1String("chart")) {
        target = screen->chart()->plotWidget();
        screen->chart()->replotNow();
        QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, screen->chart()->pointFor(540.0, 30));
    } else if (control == QLatin1String("antennaA")) {
        auto *group = child<AntennaGroup>(screen, "spectrumAntenna");
        QVERIFY(!group->isEnabled());
        target = group->buttonA();
        click(target);
    } else {
        target = child<QWidget>(screen, qPrintable(control));
        QVERIFY(target);
        QVERIFY2(!target->isEnabled(), qPrintable(control + QStringLiteral(" is enabled")));
        click(target);
    }
    QTRY_COMPARE_WITH_TIMEOUT(s->analysisState, FreeChannelAnalysisState::analyzed, 30000);

    // Every channel measured on its own frequency: all eight free at 10 dBuV.
    QCOMPARE(s->analysisReport->analyzedChannels.size(), 8);
    for (const auto &info : s->analysisReport->analyzedChannels) {
        QCOMPARE(info->strength, 10.0);
    }
    QCOMPARE(s->freeChannelCount, 8);
    // Nothing but the analysis touched the receiver: no tuning, no transmitter sync, and antenna
    // writes only its own (A and B per channel, then back to diversity).
    QCOMPARE(fixture->count("#03E"), 0);
    QCOMPARE(fixture->count("#03O"), 0);
    QCOMPARE(fixture->count("#03R0"), 8);
    QCOMPARE(fixture->count("#03R1"), 8);
    QCOMPARE(s->chartState, SpectrumChartState::finish);
    QCOMPARE(screen->isContinuousSelected(), continuousBefore);
    QCOMPARE(screen->getSelectedStepValue(), stepBefore);
    // Afterwards the controls work again.
    QTRY_VERIFY(child<QWidget>(screen, "frequencyRight")->isEnabled());
    QVERIFY(child<QWidget>(screen, "topPeakButton")->isEnabled());
}

// A coarse sweep draws its measured points (a step at each), not a filled 25 kHz grid; the TV
// channels of the chosen country are bands behind it; the pointer reads frequency and level.
void TestSpectrumScreen::chartShowsWhatWasMeasured()
{
    SpectrumScreen *screen = showScreen(SimFamily::qav7);
    QVERIFY(screen);
    awaitTask(fixture->context().tvReference().setCountry(QStringLiteral("europe")));
    SpectrumChart *chart = screen->chart();
    QTRY_VERIFY(!chart->model().tvBands.isEmpty());
    QCOMPARE(chart->model().tvBands.first(), (SpectrumTvBand{21, 470.0, 478.0}));
    QCOMPARE(chart->model().tvBands.last().end, 606.0); // cut at the range's end

    click(child<QPushButton>(screen, "step3")); // 125 kHz
    QVERIFY(sweepToTheEnd(screen));
    const QList<QPointF> &spots = spectrum()->spotList;
    const auto measured = std::count_if(spots.begin(), spots.end(), [](const QPointF &p) { return p.y() >= 0; });
    QCOMPARE(measured, qsizetype((606000 - 470000) / 125 + 1)); // the last step lands on the end
    const QList<QPointF> trace = SpectrumChart::tracePoints(spots);
    QCOMPARE(trace.size(), measured); // no gap: every 125 kHz was measured
    QVERIFY(std::all_of(trace.begin(), trace.end(), [](const QPointF &p) { return p.y() >= 0; }));
    // A stretch never measured breaks the trace.
    QList<QPointF> partial = spots;
    for (QPointF &p : partial) {
        if (p.x() > 500.0 && p.x() < 510.0) {
            p.setY(kUnmeasuredStrength);
        }
    }
    const QList<QPointF> broken = SpectrumChart::tracePoints(partial);
    QCOMPARE(std::count_if(broken.begin(), broken.end(), [](const QPointF &p) { return std::isnan(p.y()); }), 1);

    // The readout under the pointer: the measured point nearest to it.
    chart->replotNow();
    QTest::mouseMove(chart->plotWidget(), chart->pointFor(520.0, 35));
    QTRY_VERIFY(!chart->tooltipText().isEmpty());
    const int near = nearestMeasuredSpotIndex(spots, 520.0);
    QCOMPARE(spots[near].x(), 520.0);
    QCOMPARE(chart->tooltipText(), spectrumSpotTooltip(spots[near].x(), spots[near].y()));
}

void TestSpectrumScreen::pageAndSubTabGuards()
{
    Application::apply(
        *qApp); // the application's theme and style sheet, as at start-up: the sub-tabs' size follows them
    fixture->add(SimFamily::qav7, kAddress);
    fixture->add(SimFamily::qav7, 5);
    QVERIFY(fixture->scan());
    AppValues &values = fixture->context().values();
    MainWindow window(fixture->context());
    window.resize(1600, 900);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *homeTabs = child<QTabBar>(&window, "homeTabs");
    auto *page = window.findChild<FrequencyAnalysisPage *>();
    QVERIFY(homeTabs && page);
    QVERIFY(!page->isBuilt()); // built when first shown
    // The main window's start-up scan finds the receivers again: let it end.
    spinFor(300);
    QVERIFY(runUntil([this] { return fixture->registry().scanProgress().value().progress >= 1; }, 30000));
    QTRY_COMPARE(fixture->registry().scanRows().value().size(), 2);
    clickTab(homeTabs, 1);
    QVERIFY(page->isBuilt());
    auto *subTabs = child<QTabBar>(page, "frequencyAnalysisTabs");
    SpectrumScreen *home = page->spectrumHome();

    // Both sub-tabs show in full: each inside the bar, no scroll arrows.
    QTRY_VERIFY(subTabs->width() >= subTabs->sizeHint().width());
    for (int i = 0; i < subTabs->count(); ++i) {
        QVERIFY2(subTabs->rect().contains(subTabs->tabRect(i)), qPrintable(subTabs->tabText(i)));
    }
    for (const QToolButton *arrow : subTabs->findChildren<QToolButton *>()) {
        QVERIFY(!arrow->isVisible());
    }

    // The sub-tab already shown: the value is not written again.
    QSignalSpy subTabWrites(&values.analysisTab, &ObservableInt::changed);
    clickTab(subTabs, 0);
    QCOMPARE(subTabWrites.count(), 0);
    clickTab(subTabs, 1);
    QCOMPARE(values.analysisTab.value(), 1);
    clickTab(subTabs, 0);
    QCOMPARE(subTabWrites.count(), 2);

    // Nothing runs: the tab changes normally.
    values.selectedAddress.setValue(kAddress);
    clickTab(homeTabs, 0);
    QCOMPARE(values.homeTab.value(), 0);
    clickTab(homeTabs, 1);

    // A sweep of the selected channel runs: leaving the tab or the sub-tab is refused.
    fixture->bus->faults().replyDelayMs = 2;
    const auto s = spectrum();
    QTRY_COMPARE(s->address, kAddress);
    QTRY_VERIFY(child<QWidget>(home, "runButton")->isEnabled());
    click(child<QWidget>(home, "runButton"));
    QTRY_COMPARE(s->chartState, SpectrumChartState::running);
    // One message bar at a time in the program: let an earlier one go first.
    QTRY_VERIFY_WITH_TIMEOUT(!SnackBar::isShowing(), 10000);
    clickTab(homeTabs, 0);
    QTRY_COMPARE(values.homeTab.value(), 1);
    QCOMPARE(homeTabs->currentIndex(), 1);
    QVERIFY(page->isVisible());
    QVERIFY(SnackBar::isShowing());
    QCOMPARE(SnackBar::current()->text(),
             QStringLiteral("Cannot go to other page while performing spectrum analysis."));
    clickTab(subTabs, 1);
    QTRY_COMPARE(subTabs->currentIndex(), 0);
    QCOMPARE(values.analysisTab.value(), 0);
    QVERIFY(home->isVisible());

    // The sweep belongs to another channel than the selected one: the tab changes.
    values.selectedAddress.setValue(5);
    clickTab(homeTabs, 2);
    QCOMPARE(values.homeTab.value(), 2);
    clickTab(homeTabs, 1);
    values.selectedAddress.setValue(kAddress);

    // Stopped: the tab changes.
    QTRY_VERIFY(child<QWidget>(home, "stopButton")->isVisible());
    click(child<QWidget>(home, "stopButton"));
    QTRY_COMPARE(s->chartState, SpectrumChartState::finish);
    clickTab(homeTabs, 0);
    QCOMPARE(values.homeTab.value(), 0);
}

QTEST_MAIN(TestSpectrumScreen)
#include "tst_spectrum_screen.moc"
