// The RF monitor screen: the chart's rules (window, labels, marker colour), the page against the
// simulated bus on a scripted clock (one or two series by family, the 30-second window and its
// labels, the off-scale marker, the squelch line, tapping a point, the run controls and the busy
// rule, the sub-tab guard), the export read back, and the coalescing of redraws.

#include "protocol/receiver_texts.h"
#include "state/rf_monitor_state.h"
#include "support/modal_dialogs.h"
#include "support/screen_fixture.h"
#include "support/sim_calibration.h"
#include "support/test_files.h"
#include "uikit/button_factory.h"
#include "uikit/common_widgets.h"
#include "uikit/floating_action_button.h"
#include "uikit/snack_bar.h"
#include "views/rfmonitor/rf_monitor_chart.h"
#include "views/rfmonitor/rf_monitor_screen.h"
#include "views/rfmonitor/symbol_painter.h"

#include <QAccessible>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

#include <deque>
#include <optional>

using namespace airdeck;

namespace {

// The scripted clock starts here for every test, and init puts it back. Each hook reply moves it
// to kT0Us plus the next scripted time.
constexpr qint64 kT0Us = 1'700'000'000'000'000; // the wall-clock start, in microseconds
// The same instant in seconds, as a double. Chart x values and the monitor's startTime are
// compared against this.
constexpr double kT0 = kT0Us / 1e6;

// Exact level arithmetic, and a squelch the screen's squelch line can be checked against.
void exactCalibrationSquelch3(SimChannelConfig &c)
{
    exactCalibration(c);
    // With squelch 3, the squelch line sits at 6 + 3 × 6.8 = 26.4 dBµV. The squelch buttons step
    // from 3 to 4 and back to 3.
    c.initial.squelch = 3;
}

// Returns an empty string when the widget has no accessible interface. A control with no interface
// therefore fails the name check just like one with an empty name.
QString accessibleName(QWidget *w)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(w);
    return iface ? iface->text(QAccessible::Name) : QString();
}

} // namespace

// Each slot runs against a new simulated bus and new monitors. init builds them and cleanup tears
// them down, so tests share no recording.
class TestRfMonitorScreen : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before every test function. The object lives across them, so every member
    // that a test may change is reset here.
    void init();
    void cleanup();

    // These pure-function checks (window, labels, colours, painter) need no page. They use the
    // fixture only because init builds it anyway.
    void window_data();
    void window();
    void bottomLabels_data();
    void bottomLabels();
    void leftLabelsAndMarkerColour();
    void symbolPainterStaysInSight();

    // These page tests show a real RfMonitorScreen and drive it through the scripted level
    // replies.
    void seriesByFamily();
    void windowAndLabelsAfter12And47Seconds();
    void offScaleMarker_data();
    void offScaleMarker();
    void tapSelectsAPointOnlyWhenStopped();
    void controlsFollowTheStateAndTheBusyRule();
    void subTabGuardWhileRecording();
    void exportReadBack();
    void exportHoldsTheWholeRecording();
    void redrawsAreCoalesced();

private:
    // Returns nullptr if the window is not exposed in time. Every caller QVERIFYs the result
    // before using it.
    RfMonitorScreen *showPage();
    // Records one sample per scripted time (seconds after kT0), started with the Run button.
    void record(RfMonitorScreen *page, int address, const QList<double> &times);
    // Reads the registry's holder each time, so callers get the state object currently held for
    // that address, not a stale copy.
    std::shared_ptr<RfMonitorState> monitor(int address)
    {
        return fixture->registry().rfMonitorHolder(address)->read();
    }

    // Both members are optional so that init can emplace new ones and cleanup can destroy them, in
    // a fixed order, between test functions.
    std::optional<ScreenFixture> fixture;
    std::optional<QWidget> host;
    // The monitors read this through setClock instead of the real clock. Only the script hook and
    // explicit test lines move it.
    qint64 nowUs = kT0Us;
    // Scripted sample times, in seconds after kT0. Each level reply pops one; an empty queue
    // leaves the clock where it is.
    std::deque<double> times;
    // With exact calibration the chart value is raw − 4. offScaleMarker checks this, for example
    // raw 74 gives 70.
    int rawA = 30; // 26 dBµV
    int rawB = 20; // 16 dBµV
    // Becomes true on the reply that consumes the last scripted time. record waits on it.
    bool stopRequested = false;
    // 0 means no recording is stopped by the hook. Tests that start Run themselves stop it with
    // stopSpectrum.
    int stopAddress = 0; // the recording that ends with the script
};

void TestRfMonitorScreen::init()
{
    // A new simulated bus for this test function. Any earlier one was destroyed in cleanup.
    fixture.emplace();
    nowUs = kT0Us;
    times.clear();
    rawA = 30;
    rawB = 20;
    stopRequested = false;
    stopAddress = 0;
    // There are two receivers: a QAV-7 at address 1 and a QAV-8 at address 2. Family tests pick
    // between them by address.
    fixture->add(SimFamily::qav7, 1, exactCalibrationSquelch3);
    fixture->add(SimFamily::qav8, 2, exactCalibrationSquelch3);
    // Passes each reply through unchanged, but first sets the clock to the next scripted time. For
    // times {0.5, 1.0}, the first reply sets nowUs = kT0Us + 500000. The second sets kT0Us +
    // 1000000, empties the queue and so raises stopRequested.
    auto script = [this](QByteArray reply) -> std::optional<QByteArray> {
        if (!times.empty()) {
            // llround keeps fractional steps exact in microseconds. For example, 3 × 0.1 is
            // 0.30000000000000004 in double, and this still gives 300000 µs.
            nowUs = kT0Us + std::llround(times.front() * 1e6);
            times.pop_front();
            stopRequested = times.empty();
            if (stopRequested && stopAddress > 0) {
                monitor(stopAddress)->stopSpectrum(); // no sample after the last scripted one
            }
        }
        return reply;
    };
    // The lambdas read rawA and rawB at each call, so a test can change them before record. The
    // QAV-8 reply carries only rawA, which is why its single series follows rawA.
    fixture->hook(1, levelHook(1, [this, script] { return script(levelReplyQav7(100, rawA, rawB, 10)); }));
    fixture->hook(2, levelHook(2, [this, script] { return script(levelReplyQav8(3, rawA, 9, 4)); }));
    // A QVERIFY failure here ends the test function. The monitor holders used below are only read
    // after the scan has found both receivers.
    QVERIFY(fixture->scan());
    for (int a : {1, 2}) {
        // From here the monitors timestamp their samples and their startTime with nowUs. That
        // makes positions and labels exact.
        monitor(a)->setClock([this] { return nowUs; });
        monitor(a)->passPauseMs = 5;
    }
}

void TestRfMonitorScreen::cleanup()
{
    // The host goes first. The page it owns was built from the fixture's context and must not
    // outlive it.
    host.reset();
    fixture.reset();
}

RfMonitorScreen *TestRfMonitorScreen::showPage()
{
    // Each call makes a new host window. The page and layout are its children and are deleted with
    // it.
    host.emplace();
    auto *page = new RfMonitorScreen(fixture->context(), &*host);
    auto *layout = new QVBoxLayout(&*host);
    layout->addWidget(page);
    // This gives the chart enough room that pixelOf positions land inside the plot widget.
    host->resize(1300, 640);
    host->show();
    if (!QTest::qWaitForWindowExposed(&*host)) {
        return nullptr;
    }
    return page;
}

void TestRfMonitorScreen::record(RfMonitorScreen *page, int address, const QList<double> &script)
{
    // The member queue gets a copy of the script. The hook consumes it one reply at a time from
    // the moment Run is clicked.
    times.assign(script.begin(), script.end());
    stopRequested = false;
    stopAddress = address;
    // Selecting the receiver points the page, and so its Run button, at this address. The value is
    // set only when it differs.
    if (fixture->context().values().selectedAddress.value() != address) {
        fixture->context().values().selectedAddress.setValue(address);
    }
    auto *run = page->findChild<KitButton *>(QStringLiteral("rfMonitorRun"));
    // QTRY is used because enabling can follow the selection through the event loop.
    QTRY_VERIFY(run->isEnabled());
    QTest::mouseClick(run, Qt::LeftButton);
    // The long timeout covers scripts of hundreds of samples, such as the 300-sample export test.
    QTRY_VERIFY_WITH_TIMEOUT(stopRequested, 20000);
    // The last scripted reply triggers stopSpectrum. The state then reaches finish and the Run
    // button comes back in place of Stop.
    QTRY_COMPARE(monitor(address)->chartState, SpectrumChartState::finish);
    QTRY_VERIFY(run->isVisible());
    // Cleared so that later Run clicks in the same test are not stopped by the hook. Those tests
    // stop them by hand.
    stopAddress = 0;
    // Draws any deferred redraw now, so chart queries such as xRange and bottomLabels see the
    // final samples.
    page->chart()->flush();
}

// The window is 30 seconds wide. Up to 30 s elapsed it stays at [0, 30]; after that it slides to
// [elapsed − 30, elapsed]. At 47 s that gives 17..47.
void TestRfMonitorScreen::window_data()
{
    QTest::addColumn<double>("elapsed");
    QTest::addColumn<double>("from"); // seconds after the start
    QTest::addColumn<double>("to");
    QTest::newRow("not started") << 0.0 << 0.0 << 30.0;
    QTest::newRow("12 s") << 12.0 << 0.0 << 30.0;
    QTest::newRow("exactly 30 s") << 30.0 << 0.0 << 30.0;
    QTest::newRow("47 s") << 47.0 << 17.0 << 47.0;
}

void TestRfMonitorScreen::window()
{
    QFETCH(double, elapsed);
    QFETCH(double, from);
    QFETCH(double, to);
    // Arguments are the start and the current time, in absolute seconds. The test subtracts kT0 to
    // compare offsets.
    const RfMonitorRange range = freqMonitorWindow(kT0, kT0 + elapsed);
    QCOMPARE(range.min - kT0, from);
    QCOMPARE(range.max - kT0, to);
}

// Labels are five seconds apart and show the time since the start as mm:ss. At 47 s the window is
// 17..47, and the labels run from 20 to 45.
void TestRfMonitorScreen::bottomLabels_data()
{
    QTest::addColumn<double>("elapsed");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QList<double>>("at"); // seconds after the start

    QTest::newRow("12 s") << 12.0 << QStringList{"00:00", "00:05", "00:10", "00:15", "00:20", "00:25", "00:30"}
                          << QList<double>{0, 5, 10, 15, 20, 25, 30};
    QTest::newRow("47 s") << 47.0 << QStringList{"00:20", "00:25", "00:30", "00:35", "00:40", "00:45"}
                          << QList<double>{20, 25, 30, 35, 40, 45};
    // The grid starts at the window's start: elapsed times round to whole seconds.
    QTest::newRow("47.4 s") << 47.4 << QStringList{"00:20", "00:25", "00:30", "00:35", "00:40", "00:45"}
                            << QList<double>{20.4, 25.4, 30.4, 35.4, 40.4, 45.4};
    // At 95 s the window is 65..95, so the first label reads 65 s as 01:05. The last one, at 95,
    // is included.
    QTest::newRow("a minute and more") << 95.0
                                       << QStringList{"01:05", "01:10", "01:15", "01:20", "01:25", "01:30", "01:35"}
                                       << QList<double>{65, 70, 75, 80, 85, 90, 95};
}

void TestRfMonitorScreen::bottomLabels()
{
    QFETCH(double, elapsed);
    QFETCH(QStringList, texts);
    QFETCH(QList<double>, at);
    const double start = 1000.0; // exact in binary, so positions compare exactly
    // A QMap keyed by position, so values() and the iteration below are in left-to-right order.
    const QMap<double, QString> labels = freqMonitorBottomLabels(start, freqMonitorWindow(start, start + elapsed));
    QCOMPARE(labels.values(), texts);
    QCOMPARE(labels.size(), at.size());
    int i = 0;
    for (auto it = labels.cbegin(); it != labels.cend(); ++it, ++i) {
        // A tolerance is used because the 47.4 s row has fractional positions, such as 20.4.
        QVERIFY2(std::abs(it.key() - start - at[i]) < 1e-6, qPrintable(it.value()));
    }
}

void TestRfMonitorScreen::leftLabelsAndMarkerColour()
{
    // Labels appear only at 20-dB steps, since 20 dBµV is ten times the voltage: 0 dBµV = 1 µV, 60
    // = 1000 µV. 70 carries the unit. Positions between steps, such as 10, 50 and 20.5, get no
    // text.
    const QList<QPair<double, QString>> cases = {{0, "1"},     {10, ""},   {20, "10"}, {40, "100"},
                                                 {60, "1000"}, {70, "uV"}, {50, ""},   {20.5, ""}};
    for (const auto &[y, text] : cases) {
        QCOMPARE(freqMonitorLeftLabel(y), text);
    }
    // Minutes keep two digits, so 600 s reads 10:00, not 0:10:00.
    QCOMPARE(formatSecondsToMinutesAndSeconds(65), QStringLiteral("01:05"));
    QCOMPARE(formatSecondsToMinutesAndSeconds(600), QStringLiteral("10:00"));
    // × 0.6, rounded: 0x4A → 44, 0xE6 → 138, 0xFA → 150; 0xFF → 153, 0xAE → 104, 0xC9 → 121.
    QCOMPARE(freqMonitorMarkerColor(QColor::fromRgba(kFreqMonitorColorA)), QColor(44, 138, 150));
    QCOMPARE(freqMonitorMarkerColor(QColor::fromRgba(kFreqMonitorColorB)), QColor(153, 104, 121));
}

void TestRfMonitorScreen::symbolPainterStaysInSight()
{
    // An up-arrow symbol, red, size 20. placement moves points that lie above the plot.
    const SymbolPainter painter(QStringLiteral("\u2191"), Qt::red, 20);
    const QRectF plot(40, 8, 600, 300);
    QCOMPARE(painter.placement(QPointF(100, -30), plot), QPointF(100, 18)); // above the top: 10 below it
    // A point inside the plot keeps its position.
    QCOMPARE(painter.placement(QPointF(100, 50), plot), QPointF(100, 50));
    // Equality depends on the colour, as the next line shows: the same text and size in blue
    // compares unequal.
    QVERIFY(painter == SymbolPainter(QStringLiteral("\u2191"), Qt::red, 20));
    QVERIFY(!(painter == SymbolPainter(QStringLiteral("\u2191"), Qt::blue, 20)));
    QVERIFY(painter.getSize().width() > 0);
}

void TestRfMonitorScreen::seriesByFamily()
{
    RfMonitorScreen *page = showPage();
    QVERIFY(page);
    // The B readout row, looked up as a plain widget so that its visibility can be checked for
    // both families.
    auto *rowB = page->findChild<QWidget *>(QStringLiteral("rfMonitorStrengthB"));
    auto *uvA = page->findChild<ColorBackgroundLabel *>(QStringLiteral("rfMonitorStrengthA"));
    auto *dbmA = page->findChild<QLabel *>(QStringLiteral("rfMonitorDbmA"));
    auto *dbmB = page->findChild<QLabel *>(QStringLiteral("rfMonitorDbmB"));

    // QAV-7: two series, two readout rows, no antenna group.
    record(page, 1, {0.5, 1.0, 1.5});
    // The QAV-7 reply carries two levels, so the chart gets one series per level.
    QCOMPARE(page->chart()->rfSeriesCount(), 2);
    QVERIFY(rowB->isVisible());
    QCOMPARE(uvA->text(), std::optional<QString>(ReceiverTexts::microvoltText(26)));
    // dBm here is dBµV − 107: 26 gives −81, 16 gives −91. Later checks follow the same rule, such
    // as 46 giving −61.
    QCOMPARE(dbmA->text(), QStringLiteral("-81 dBm"));
    QCOMPARE(dbmB->text(), QStringLiteral("-91 dBm")); // 16 dBµV
    QVERIFY(!page->antennaGroup());
    // One cursor mark for each series, at the selected sample.
    QCOMPARE(page->chart()->cursorMarks().size(), 2);

    // QAV-8: one series (the larger reading), one row, the antenna group.
    record(page, 2, {0.5, 1.0});
    QCOMPARE(page->chart()->rfSeriesCount(), 1);
    QVERIFY(!rowB->isVisible());
    QCOMPARE(page->chart()->cursorMarks().size(), 1);
    // QTRY is used because the antenna group may be created only after the switch is processed.
    QTRY_VERIFY(page->antennaGroup());
    QVERIFY(page->antennaGroup()->isVisible());
    QCOMPARE(page->findChild<AddressLabel *>(QStringLiteral("rfMonitorAddress"))->text(), QStringLiteral("02"));
    // The channel's squelch level 3 puts the red line at 26.4 dBµV.
    QTRY_COMPARE(page->chart()->squelchLine(), 6 + 3 * 6.8);

    // Every control has a name a screen reader can read.
    for (QAbstractButton *button : page->findChildren<QAbstractButton *>()) {
        if (button->isVisible()) {
            QVERIFY2(!accessibleName(button).isEmpty(), qPrintable(button->objectName()));
        }
    }
    QVERIFY(!accessibleName(page->chart()).isEmpty());
}

void TestRfMonitorScreen::windowAndLabelsAfter12And47Seconds()
{
    RfMonitorScreen *page = showPage();
    QVERIFY(page);
    QList<double> script;
    // Half-second steps are exact in binary, so the loop reaches 12.0 and records 24 samples.
    for (double t = 0.5; t <= 12.0; t += 0.5) {
        script << t;
    }
    record(page, 1, script);
    const double start = monitor(1)->startTime;
    // Run reads the clock before the first reply moves it, so the start is exactly kT0.
    QCOMPARE(start, kT0);
    RfMonitorChart *chart = page->chart();
    // At 12 s the window is still the first 30 seconds.
    QCOMPARE(chart->xRange(), (RfMonitorRange{start, start + 30}));
    QCOMPARE(chart->bottomLabels().first(), QStringLiteral("00:00"));
    QCOMPARE(chart->bottomLabels().last(), QStringLiteral("00:30"));

    // A new recording keeps the points and starts its own clock: 47 s after its start.
    nowUs = kT0Us + 100'000'000;
    script.clear();
    for (double t = 101.0; t <= 147.0; t += 1.0) {
        script << t;
    }
    record(page, 1, script);
    const double start2 = monitor(1)->startTime;
    QCOMPARE(start2, kT0 + 100);
    // After 47 s, the window slides to 17..47 after the new start.
    QCOMPARE(chart->xRange(), (RfMonitorRange{start2 + 17, start2 + 47}));
    QCOMPARE(chart->bottomLabels().values(), (QStringList{"00:20", "00:25", "00:30", "00:35", "00:40", "00:45"}));
    QCOMPARE(chart->leftLabels().values(), (QStringList{"1", "10", "100", "1000", "uV"}));
    QVERIFY(page->findChild<QLabel *>(QStringLiteral("rfMonitorTimeCaption"))->isVisible());
}

void TestRfMonitorScreen::offScaleMarker_data()
{
    QTest::addColumn<int>("raw");
    QTest::addColumn<bool>("offScale");
    // Raw 79 gives 75 dBµV and is marked off the scale; raw 74 gives 70 dBµV and is not.
    QTest::newRow("75 dBuV") << 79 << true;
    QTest::newRow("70 dBuV") << 74 << false;
}

void TestRfMonitorScreen::offScaleMarker()
{
    QFETCH(int, raw);
    QFETCH(bool, offScale);
    RfMonitorScreen *page = showPage();
    QVERIFY(page);
    rawA = raw;
    // QAV-8 is used so that one series and one mark follow rawA.
    record(page, 2, {0.5, 1.0});
    const QList<RfMonitorCursorMark> marks = page->chart()->cursorMarks();
    QCOMPARE(marks.size(), 1);
    // The mark's value is the raw reading less 4, the same with or without the off-scale flag.
    QCOMPARE(marks[0].point.y(), double(raw - 4));
    QCOMPARE(marks[0].offScale, offScale);
    QCOMPARE(marks[0].point.x(), kT0 + 1.0); // the newest point is selected
}

void TestRfMonitorScreen::tapSelectsAPointOnlyWhenStopped()
{
    RfMonitorScreen *page = showPage();
    QVERIFY(page);
    // There are four samples, so the cursor starts on the newest one, index 3.
    record(page, 1, {2.0, 4.0, 6.0, 8.0});
    const auto rf = monitor(1);
    QCOMPARE(rf->cursorIndex, 3);
    // A different level on the second point, to see the readout follow.
    rf->spotListA[1].setY(46.0);
    RfMonitorChart *chart = page->chart();
    const QPoint second = chart->pixelOf(kT0 + 4.0, 46.0);
    QWidget *plot = chart->plotWidget();

    // Hovering alone sets hoveredIndex; it does not move the cursor.
    QTest::mouseMove(plot, plot->mapFrom(chart, second));
    QTRY_COMPARE(chart->hoveredIndex(), 1);
    QVERIFY(chart->tooltipText(1).contains(ReceiverTexts::microvoltText(46.0)));
    // The tooltip for this point also names series B's colour.
    QVERIFY(chart->tooltipText(1).contains(QColor::fromRgba(kFreqMonitorColorB).name()));
    QTest::mouseClick(plot, Qt::LeftButton, Qt::NoModifier, plot->mapFrom(chart, second));
    QCOMPARE(rf->cursorIndex, 3); // not at once: 100 ms later
    // The delayed selection moves the cursor to the tapped point.
    QTRY_COMPARE(rf->cursorIndex, 1);
    QCOMPARE(rf->cursorTime, kT0 + 4.0);
    // The readout follows the selected point: 46 dBµV gives −61 dBm.
    QTRY_COMPARE(page->findChild<QLabel *>(QStringLiteral("rfMonitorDbmA"))->text(), QStringLiteral("-61 dBm"));

    // While recording, a tap does nothing.
    times.assign({10.0, 12.0, 14.0, 16.0, 18.0, 20.0, 22.0, 24.0});
    QTest::mouseClick(page->findChild<KitButton *>(QStringLiteral("rfMonitorRun")), Qt::LeftButton);
    // Touch selection is switched off while running.
    QTRY_VERIFY(!chart->isTouchEnabled());
    const int before = rf->cursorIndex;
    QTest::mouseClick(plot, Qt::LeftButton, Qt::NoModifier, plot->mapFrom(chart, second));
    spinFor(200);
    // During the run the cursor may move to the newest sample. The check only requires that the
    // tap did not select index 1.
    QVERIFY(rf->cursorIndex == before || rf->cursorIndex == int(rf->spotListA.size()) - 1);
    QVERIFY(rf->cursorIndex != 1);
    // Stopped explicitly, since the hook will not stop this run.
    rf->stopSpectrum();
    QTRY_COMPARE(rf->chartState, SpectrumChartState::finish);
}

void TestRfMonitorScreen::controlsFollowTheStateAndTheBusyRule()
{
    RfMonitorScreen *page = showPage();
    QVERIFY(page);
    auto *run = page->findChild<KitButton *>(QStringLiteral("rfMonitorRun"));
    auto *stop = page->findChild<KitButton *>(QStringLiteral("rfMonitorStop"));
    auto *clear = page->findChild<KitButton *>(QStringLiteral("rfMonitorClear"));
    auto *sqUp = page->findChild<FloatingActionButton *>(QStringLiteral("rfMonitorSqUp"));
    auto *sqDown = page->findChild<FloatingActionButton *>(QStringLiteral("rfMonitorSqDown"));
    auto *frequency = page->findChild<QLabel *>(QStringLiteral("rfMonitorFrequency"));
    auto *address = page->findChild<AddressLabel *>(QStringLiteral("rfMonitorAddress"));

    // No receiver chosen.
    QCOMPARE(frequency->text(), QStringLiteral("626.000 MHz"));
    QCOMPARE(address->text(), QString());
    QVERIFY(run->isVisible() && !run->isEnabled());
    QVERIFY(!stop->isVisible() && !clear->isVisible());

    // Chosen: the channel's frequency, Run enabled; the squelch buttons write the receiver.
    AppValues &values = fixture->context().values();
    values.selectedAddress.setValue(1);
    // The expected text is derived from the simulated receiver's own frequency setting.
    const QString tuned = ReceiverTexts::mhzText(simMHzFromUnits(fixture->receivers[1]->settings().frequencyUnits));
    QTRY_COMPARE(frequency->text(), tuned + QStringLiteral(" MHz"));
    QCOMPARE(address->text(), QStringLiteral("01"));
    QVERIFY(run->isEnabled());
    // Each press writes the receiver: squelch 3 goes to 4, then the down button brings it back to
    // 3.
    QTest::mouseClick(sqUp, Qt::LeftButton);
    QTRY_COMPARE(fixture->receivers[1]->settings().squelch, 4);
    QTest::mouseClick(sqDown, Qt::LeftButton);
    QTRY_COMPARE(fixture->receivers[1]->settings().squelch, 3);

    // A busy receiver anywhere: Run and the squelch buttons off, Stop still usable.
    values.busyAddress.setValue(2);
    QVERIFY(!run->isEnabled() && !sqUp->isEnabled() && !sqDown->isEnabled());
    values.busyAddress.setValue(0);
    // Ten samples, with no automatic stop. Stop is clicked by hand below.
    times.assign({1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0, 10.0});
    QTest::mouseClick(run, Qt::LeftButton);
    QTRY_VERIFY(stop->isVisible());
    QVERIFY(!run->isVisible() && !clear->isVisible());
    // A receiver becoming busy during a run leaves Stop enabled, so the run can always be ended.
    values.busyAddress.setValue(2);
    QVERIFY(stop->isEnabled());
    QTest::mouseClick(stop, Qt::LeftButton);
    QTRY_VERIFY(run->isVisible());
    QVERIFY(clear->isVisible() && !stop->isVisible());
    QVERIFY(!run->isEnabled()); // still busy
    values.busyAddress.setValue(0);
    // Run comes back as soon as nothing is busy, again within setValue.
    QVERIFY(run->isEnabled());

    // Clear: back to nothing recorded.
    QVERIFY(!monitor(1)->spotListA.isEmpty());
    QTest::mouseClick(clear, Qt::LeftButton);
    // Clear takes effect at once: state none and no points.
    QCOMPARE(monitor(1)->chartState, SpectrumChartState::none);
    QVERIFY(monitor(1)->spotListA.isEmpty());
    QVERIFY(!clear->isVisible());
    // With nothing recorded the readout shows −107 dBm, the offset for 0 dBµV.
    QCOMPARE(page->findChild<QLabel *>(QStringLiteral("rfMonitorDbmA"))->text(), QStringLiteral("-107 dBm"));
}

void TestRfMonitorScreen::subTabGuardWhileRecording()
{
    RfMonitorScreen *page = showPage();
    QVERIFY(page);
    QTRY_VERIFY_WITH_TIMEOUT(!SnackBar::isShowing(), 5000); // one message at a time
    QList<int> requested;
    // The action records the requested tab instead of switching, so each refusal can be counted.
    page->setTabIndexAction([&requested](int index) { requested << index; });
    AppValues &values = fixture->context().values();
    values.analysisTab.setValue(1);
    values.selectedAddress.setValue(1);

    // Not recording: leaving is fine.
    values.analysisTab.setValue(0);
    spinFor(50);
    QVERIFY(requested.isEmpty());
    values.analysisTab.setValue(1);

    QList<double> script;
    // 200 samples at 0.1 s cover 20 scripted seconds. The run is still going when the tab changes.
    for (int i = 1; i <= 200; ++i) {
        script << i * 0.1;
    }
    times.assign(script.begin(), script.end());
    QTest::mouseClick(page->findChild<KitButton *>(QStringLiteral("rfMonitorRun")), Qt::LeftButton);
    QTRY_COMPARE(monitor(1)->chartState, SpectrumChartState::running);
    // Leaving during a run asks the action to return to tab 1 and shows the refusal message.
    values.analysisTab.setValue(0);
    QTRY_COMPARE(requested, (QList<int>{1}));
    QVERIFY(SnackBar::isShowing());
    QCOMPARE(SnackBar::current()->text(),
             QStringLiteral("Cannot go to other page while performing spectrum analysis."));

    // Without the page's switch, the sub-tab value itself is set back.
    page->setTabIndexAction({});
    values.analysisTab.setValue(1); // as the page's switch would have done
    values.analysisTab.setValue(0);
    QTRY_COMPARE(values.analysisTab.value(), 1);
    // Stopped by hand, since this run was started without record.
    monitor(1)->stopSpectrum();
    QTRY_COMPARE(monitor(1)->chartState, SpectrumChartState::finish);
}

void TestRfMonitorScreen::exportReadBack()
{
    RfMonitorScreen *page = showPage();
    QVERIFY(page);
    auto *exportButton = page->findChild<KitButton *>(QStringLiteral("rfMonitorExport"));
    QVERIFY(!exportButton->isEnabled()); // nothing recorded yet
    rawA = 31;                           // 27 dBµV
    rawB = 22;                           // 18 dBµV
    // These times are exact in binary, so the first column reads 0.250 and 1.750 exactly.
    record(page, 1, {0.25, 0.5, 1.75});
    QVERIFY(exportButton->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!SnackBar::isShowing(), 5000); // one message at a time

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("vocal.csv"));
    // When the save dialog opens, it is given the path and accepted, so the click runs a
    // non-interactive export.
    whenModalShown<QFileDialog>([&path](QFileDialog *d) {
        d->selectFile(path);
        static_cast<QDialog *>(d)->accept(); // QFileDialog::accept, through the public base
    });
    QTest::mouseClick(exportButton, Qt::LeftButton);
    QTRY_VERIFY(QFileInfo::exists(path));
    // The file ends with a line end, so the split yields a final empty element. That gives 5
    // elements.
    const QList<QByteArray> lines = readAll(path).split('\n');
    // For the QAV-7, the header has a level column per series.
    QVERIFY(lines[0].startsWith("time_s,dbuv_a,dbuv_b"));
    // Seconds are written with three decimals and levels with two: 31 − 4 = 27.00 and 22 − 4 =
    // 18.00.
    QVERIFY(lines[1].startsWith("0.250,27.00,18.00"));
    QVERIFY(lines[3].startsWith("1.750,27.00,18.00"));
    QCOMPARE(lines.size(), 5); // header, three samples, the final line end
    QVERIFY(SnackBar::isShowing());
    // The message names the saved file.
    QVERIFY(SnackBar::current()->text().startsWith(QStringLiteral("vocal.csv")));

    // The same content as the command-line tool's writer gives for these samples.
    const auto samples = freqMonitorRecordingSamples(*monitor(1));
    // The page's file must match the shared formatter byte for byte for the same samples.
    QCOMPARE(readAll(path), RfMonitorRecordingFile::format(samples, true));

    // A file that cannot be written: the reason is shown, nothing is claimed.
    QString error;
    // The folder does not exist, so writing fails. The call returns false and the message names
    // the path.
    QVERIFY(!page->exportRecording(dir.filePath(QStringLiteral("missing/folder/x.csv")), &error));
    QVERIFY(error.contains(QStringLiteral("missing/folder/x.csv")));
}

// The export holds the whole recording since "Run", far beyond the chart's 30 seconds, and the
// screen shows how long the recording is.
void TestRfMonitorScreen::exportHoldsTheWholeRecording()
{
    RfMonitorScreen *page = showPage();
    QVERIFY(page);
    auto *length = page->findChild<QLabel *>(QStringLiteral("rfMonitorRecordingLength"));
    QVERIFY(length);
    // The length label is empty before any recording.
    QCOMPARE(length->text(), QString());
    QList<double> script;
    // 300 samples half a second apart make 150 seconds.
    for (int i = 1; i <= 300; ++i) {
        script << i * 0.5; // 150 s
    }
    record(page, 2, script);
    // 150 s reads as hours, minutes and seconds: 00:02:30.
    QCOMPARE(length->text(), QStringLiteral("Recorded 00:02:30"));
    // The chart's list holds at most 120 points, while the export below still has all 300.
    QVERIFY(monitor(2)->spotListA.size() <= 120);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("whole.csv"));
    QString error;
    QVERIFY2(page->exportRecording(path, &error), qPrintable(error));
    // trimmed drops the final line end, so the count is the header plus one line per sample.
    const QList<QByteArray> lines = readAll(path).trimmed().split('\n');
    QCOMPARE(lines.size(), 1 + 300);
    // For the QAV-8 the header has one level column, followed by the wall-clock time.
    QVERIFY(lines[0].startsWith("time_s,dbuv,wall_clock"));
    QVERIFY2(lines[1].startsWith("0.500,"), lines[1].constData());
    QVERIFY2(lines.last().startsWith("150.000,"), lines.last().constData());
    // The wall-clock column as QDateTime writes it.
    const QDateTime last = QDateTime::fromMSecsSinceEpoch(kT0Us / 1000 + 150'000);
    QVERIFY2(lines.last().endsWith(last.toOffsetFromUtc(last.offsetFromUtc()).toString(Qt::ISODateWithMs).toLatin1()),
             lines.last().constData());
    // Cleared: nothing to export, no length.
    QTest::mouseClick(page->findChild<KitButton *>(QStringLiteral("rfMonitorClear")), Qt::LeftButton);
    // QTRY is used because the label may be updated through the event loop after Clear.
    QTRY_COMPARE(length->text(), QString());
    QVERIFY(!page->findChild<KitButton *>(QStringLiteral("rfMonitorExport"))->isEnabled());
}

void TestRfMonitorScreen::redrawsAreCoalesced()
{
    RfMonitorScreen *page = showPage();
    QVERIFY(page);
    // Selecting receiver 1 makes the chart follow monitor 1's changed signal.
    fixture->context().values().selectedAddress.setValue(1);
    RfMonitorChart *chart = page->chart();
    // Redraws from the selection settle before counting starts.
    spinFor(50);
    const int before = chart->redrawCount();
    const auto rf = monitor(1);
    // 200 changes are made in a row without returning to the event loop. Each emits changed.
    for (int i = 0; i < 200; ++i) {
        rf->spotListA.append(QPointF(kT0 + i * 0.01, 20));
        Q_EMIT rf->changed();
    }
    QCOMPARE(chart->redrawCount(), before); // nothing drawn inside the burst
    // Deferred redraws run once the event loop turns. 60 ms allows a few frames.
    spinFor(60);
    QVERIFY(chart->redrawCount() - before >= 1);
    QVERIFY(chart->redrawCount() - before <= 5); // one per frame at most, not one per change
}

// Creates the application and runs every private slot, with init and cleanup around each one.
QTEST_MAIN(TestRfMonitorScreen)
#include "tst_rf_monitor_screen.moc"
