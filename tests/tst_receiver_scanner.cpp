// The receiver scanner in its three modes, driven through its real widgets against the
// simulated bus: the start-up scan and its result texts (and why a port could not be opened),
// Stop, the tab and link-error listeners,
// sleep and wake, the cell rules, the location buttons' busy rule, the single-select guard and
// the multi-select check boxes with their select-all header.

#include "l10n/app_localizations.h"
#include "link/serial_port.h"
#include "platform/async_task.h"
#include "platform/power_events.h"
#include "protocol/receiver_texts.h"
#include "state/rf_monitor_state.h"
#include "state/spectrum_state.h"
#include "support/screen_fixture.h"
#include "uikit/button_factory.h"
#include "uikit/circular_busy_indicator.h"
#include "uikit/countdown_button.h"
#include "uikit/snack_bar.h"
#include "views/scanner/receiver_scanner_data_source.h"
#include "views/scanner/receiver_scanner_state.h"
#include "views/scanner/receiver_scanner_view.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QTableView>
#include <QVBoxLayout>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

using namespace airdeck;

namespace {

// Ports that the system lists but refuse to open, each with the reason the real ports give.
class RefusingBackend : public SerialPortBackend {
public:
    explicit RefusingBackend(QMap<QString, QString> reasons) : _reasons(std::move(reasons)) {}
    QStringList listPorts() override { return _reasons.keys(); }
    bool serves(const QString &name) override { return _reasons.contains(name); }
    std::unique_ptr<SerialPortLink> open(const QString &name, QString *, QString *errorMessage) override
    {
        *errorMessage = _reasons.value(name);
        return nullptr;
    }

private:
    QMap<QString, QString> _reasons;
};

QString systemReason(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// A window holding one scanner view with a hand-driven sleep and wake source.
struct ScannerWindow {
    ScannerWindow(AppContext &context, ReceiverScannerMode mode)
    {
        auto power = std::make_unique<FakePowerEvents>();
        powerEvents = power.get();
        view = new ReceiverScannerView(context, mode, std::move(power), &window);
        auto *column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(view);
        window.resize(ReceiverScannerView::kWidth, 600);
    }
    void show()
    {
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }
    template <typename T> T *find(const QString &name) const { return view->findChild<T *>(name); }
    QString statusText() const { return find<QLabel>(QStringLiteral("scanStatusText"))->text(); }
    bool isVisible(const QString &name) const
    {
        auto *w = find<QWidget>(name);
        return w && w->isVisible();
    }
    QString cell(int row, int column) const { return view->dataSource()->index(row, column).data().toString(); }
    // Clicks a row in the middle of its frequency cell, as a user would.
    void clickRow(int row) const
    {
        QTableView *table = view->table();
        const QRect rect = table->visualRect(view->dataSource()->index(row, ReceiverScannerDataSource::colFreq));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    }
    int selectedRow() const
    {
        const QModelIndexList rows = view->table()->selectionModel()->selectedRows();
        return rows.size() == 1 ? rows.first().row() : -1;
    }

    QWidget window;
    ReceiverScannerView *view = nullptr;
    FakePowerEvents *powerEvents = nullptr;
};

QString snackText()
{
    return SnackBar::current() ? SnackBar::current()->text() : QString();
}

// Lets a showing message bar time out, so that the next message is not dropped.
void waitForNoSnackBar()
{
    QTRY_VERIFY_WITH_TIMEOUT(!SnackBar::isShowing(), 5000);
}

} // namespace

class TestReceiverScanner : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        waitForNoSnackBar();
        fixture.emplace();
    }
    void cleanup() { fixture.reset(); }

    void cellRules_data();
    void cellRules();
    void columns();
    void startupScanShowsProgressThenResult();
    void scanFindingNothingSaysDeviceNotFound();
    void portThatCannotBeOpenedIsNamed_data();
    void portThatCannotBeOpenedIsNamed();
    void stopEndsTheScan();
    void leavingTheTabStopsAScan();
    void linkErrorEmptiesTheList();
    void sleepAndWakeSwitchRemoteControl();
    void cellsFollowTheChannelState();
    void checkButtonsFollowTheBusyAddress();
    void rowWidgetsStayOnTheirRows();
    void singleSelectChoosesTheAnalysedChannel();
    void singleSelectKeepsTheRowWhileAnalysing_data();
    void singleSelectKeepsTheRowWhileAnalysing();
    void singleSelectClearsWhileScanning();
    void multiSelectCheckBoxesAndHeader_data();
    void multiSelectCheckBoxesAndHeader();
    void systemPowerSourceWithoutBus();

private:
    // Two receivers: a QAV-8 at 03 on group 3 channel 7, a QAV-7 at 07 on a user frequency.
    void addTwoReceivers()
    {
        fixture->add(SimFamily::qav8, 3, [](SimChannelConfig &c) {
            c.initial.group = 3;
            c.initial.channel = 7;
            c.initial.frequencyUnits = c.presetUnits(3, 7);
        });
        fixture->add(SimFamily::qav7, 7, [](SimChannelConfig &c) {
            c.initial.userDefinedFrequency = true;
            c.initial.frequencyUnits = c.startUnits + 41; // start + 1.025 MHz
        });
        fixture->fillEmptyAddresses();
    }
    // Every reply takes a while, so that a scan runs long enough to be watched and stopped.
    void slowBus(int ms) { fixture->bus->faults().replyDelayMs = ms; }

    std::optional<ScreenFixture> fixture;
};

void TestReceiverScanner::cellRules_data()
{
    QTest::addColumn<bool>("hasState");
    QTest::addColumn<bool>("userDefined");
    QTest::addColumn<int>("group");
    QTest::addColumn<int>("channel");
    QTest::addColumn<QString>("expected");

    // Row values: group 2, channel 9.
    QTest::newRow("group 3 channel 7") << true << false << 3 << 7 << QStringLiteral("03-07");
    QTest::newRow("two digits") << true << false << 12 << 16 << QStringLiteral("12-16");
    QTest::newRow("user frequency") << true << true << 3 << 7 << QStringLiteral("-");
    QTest::newRow("no channel state") << false << false << 3 << 7 << QStringLiteral("-");
    QTest::newRow("group 0 from the row") << true << false << 0 << 7 << QStringLiteral("02-07");
    QTest::newRow("channel 0 from the row") << true << false << 3 << 0 << QStringLiteral("03-09");
    QTest::newRow("both 0 from the row") << true << false << 0 << 0 << QStringLiteral("02-09");
}

void TestReceiverScanner::cellRules()
{
    QFETCH(bool, hasState);
    QFETCH(bool, userDefined);
    QFETCH(int, group);
    QFETCH(int, channel);
    QFETCH(QString, expected);
    QCOMPARE(scanner_cells::groupAndChannel(hasState, userDefined, group, channel, 2, 9), expected);

    // The frequency: the state's when above 0, else the row's, always with 3 decimals.
    QCOMPARE(scanner_cells::frequency(606.5, 500.0), QStringLiteral("606.500"));
    QCOMPARE(scanner_cells::frequency(0, 500.025), QStringLiteral("500.025"));
    QCOMPARE(scanner_cells::frequency(-1, 470), QStringLiteral("470.000"));
}

void TestReceiverScanner::columns()
{
    for (ReceiverScannerMode mode :
         {ReceiverScannerMode::main, ReceiverScannerMode::singleSelect, ReceiverScannerMode::multiSelect}) {
        ScannerWindow w(fixture->context(), mode);
        w.show();
        QCOMPARE(w.view->width(), 386);
        QCOMPARE(w.view->objectName(), QStringLiteral("receiverScannerView"));
        QTableView *table = w.view->table();
        QVERIFY(!table->showGrid()); // the rows' bottom lines are the only lines
        QVERIFY(!table->wordWrap());
        QHeaderView *header = table->horizontalHeader();
        const QStringList titles = {QStringLiteral("Add."), QStringLiteral("Model"), QStringLiteral("GR \uFF06 CH"),
                                    QStringLiteral("Freq. (MHz)"),
                                    mode == ReceiverScannerMode::multiSelect ? QString() : QStringLiteral("Location")};
        const QList<int> widths = {45, 70, 80, 95};
        for (int c = 0; c < 5; ++c) {
            QCOMPARE(table->model()->headerData(c, Qt::Horizontal).toString(), titles[c]);
            if (c < 4) {
                QCOMPARE(header->sectionSize(c), widths[c]);
            }
        }
        QVERIFY(header->sectionSize(4) >= 90); // the rest of the width
        QCOMPARE(w.view->selectAllCheckBox() != nullptr, mode == ReceiverScannerMode::multiSelect);
        QCOMPARE(w.find<QWidget>(QStringLiteral("scannerBottomBar")) != nullptr, mode == ReceiverScannerMode::main);
    }
}

void TestReceiverScanner::startupScanShowsProgressThenResult()
{
    addTwoReceivers();
    slowBus(5);
    ScannerWindow w(fixture->context(), ReceiverScannerMode::main);
    QVERIFY(!fixture->wireless().isScanning()); // nothing before the page is shown
    spinFor(150);
    QVERIFY(!fixture->wireless().isScanning());
    QCOMPARE(fixture->bus->requestLog().size(), 0);

    QElapsedTimer sinceShown;
    sinceShown.start();
    w.show();
    QTRY_VERIFY(fixture->wireless().isScanning());
    QVERIFY2(sinceShown.elapsed() >= 90, "the start-up scan begins about 100 ms after the first show");

    // While it runs: the ring with the percentage, "Searching…" and the port, Stop.
    QTRY_VERIFY(w.statusText().endsWith(QStringLiteral("\nCOM3")));
    QVERIFY(w.statusText().startsWith(QStringLiteral("Searching\u2026")));
    QVERIFY(w.isVisible(QStringLiteral("scanBusyRing")));
    QVERIFY(w.isVisible(QStringLiteral("stopButton")));
    QVERIFY(!w.isVisible(QStringLiteral("scanButton")));
    auto *ring = w.find<CircularBusyIndicator>(QStringLiteral("scanBusyRing"));
    const QRegularExpression percent(QStringLiteral("^[0-9]{1,2}%$"));
    QVERIFY2(percent.match(ring->text()).hasMatch(), qPrintable(ring->text()));

    // The end: the count, the first row selected, Scan again.
    QTRY_COMPARE_WITH_TIMEOUT(w.statusText(), QStringLiteral("2 channels found."), 20000);
    QVERIFY(!w.isVisible(QStringLiteral("scanBusyRing")));
    QVERIFY(!w.isVisible(QStringLiteral("stopButton")));
    QVERIFY(w.isVisible(QStringLiteral("scanButton")));
    QVERIFY(w.isVisible(QStringLiteral("scanInfoIcon")));
    QCOMPARE(w.view->dataSource()->rowCount(), 2);
    QCOMPARE(w.cell(0, ReceiverScannerDataSource::colAdd), QStringLiteral("03"));
    QCOMPARE(w.cell(0, ReceiverScannerDataSource::colModel), QStringLiteral("QAV-8"));
    QCOMPARE(w.cell(1, ReceiverScannerDataSource::colAdd), QStringLiteral("07"));
    QCOMPARE(fixture->context().values().selectedAddress.value(), 3);
    QCOMPARE(w.selectedRow(), 0);

    // Hidden behind another page and shown again: the state stays, no second start-up scan.
    const auto requests = fixture->bus->requestLog().size();
    w.window.hide();
    w.window.show();
    spinFor(300);
    QVERIFY(!fixture->wireless().isScanning());
    QCOMPARE(fixture->bus->requestLog().size(), requests);
    QCOMPARE(w.statusText(), QStringLiteral("2 channels found."));

    // Scan runs a new scan; the result text is back when it ends.
    QTest::mouseClick(w.find<QWidget>(QStringLiteral("scanButton")), Qt::LeftButton);
    QTRY_VERIFY(w.isVisible(QStringLiteral("stopButton")));
    QTRY_COMPARE_WITH_TIMEOUT(w.statusText(), QStringLiteral("2 channels found."), 20000);
}

void TestReceiverScanner::scanFindingNothingSaysDeviceNotFound()
{
    fixture->fillEmptyAddresses();
    ScannerWindow w(fixture->context(), ReceiverScannerMode::main);
    QCOMPARE(w.statusText(), QString()); // no result text before a scan of this view ended
    w.show();
    QTRY_COMPARE_WITH_TIMEOUT(w.statusText(), QStringLiteral("Device not found."), 20000);
    QCOMPARE(w.view->dataSource()->rowCount(), 0);
    QVERIFY(w.isVisible(QStringLiteral("scanButton")));
    QCOMPARE(fixture->context().values().selectedAddress.value(), 0);
}

void TestReceiverScanner::portThatCannotBeOpenedIsNamed_data()
{
    QTest::addColumn<QStringList>("ports");   // listed beside the bus, each refusing to open
    QTest::addColumn<QStringList>("reasons"); // why
    QTest::addColumn<QStringList>("named");   // the ports the warning names with their reason
    QTest::addColumn<bool>("permissionHint"); // the warning says how to get the permission

    const QString noAccess = systemReason(EACCES);
    const QString notPermitted = systemReason(EPERM);
    const QString inUse = QStringLiteral("in use by airdeck-cli, PID 4242");
    // A port that is gone is not named: listed ports come and go with their adapters.
    QTest::newRow("no permission, among other reasons")
        << QStringList{"/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyUSB2", "/dev/ttyUSB3"}
        << QStringList{noAccess, notPermitted, inUse, systemReason(ENOENT)}
        << QStringList{"/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyUSB2"} << true;
    QTest::newRow("in use only") << QStringList{"/dev/ttyUSB2"} << QStringList{inUse} << QStringList{"/dev/ttyUSB2"}
                                 << false;
}

// A scan that found nothing says which ports could not be opened and why; where the system
// refused for lack of permission, it says once how a user gets it (the group dialout).
void TestReceiverScanner::portThatCannotBeOpenedIsNamed()
{
    QFETCH(QStringList, ports);
    QFETCH(QStringList, reasons);
    QFETCH(QStringList, named);
    QFETCH(bool, permissionHint);

    fixture->fillEmptyAddresses();
    QMap<QString, QString> refusals;
    for (int i = 0; i < ports.size(); ++i) {
        refusals.insert(ports[i], reasons[i]);
    }
    SerialPorts::addBackend(std::make_shared<RefusingBackend>(refusals));
    ScannerWindow w(fixture->context(), ReceiverScannerMode::main);
    w.show();
    QTRY_COMPARE_WITH_TIMEOUT(w.statusText(), QStringLiteral("Device not found."), 20000);
    const QString text = snackText();
    for (int i = 0; i < ports.size(); ++i) {
        const QString line = QStringLiteral("'%1' could not be opened: %2").arg(ports[i], reasons[i]);
        QVERIFY2(text.contains(line) == named.contains(ports[i]), qPrintable(text));
    }
    QCOMPARE(text.count(QLatin1String("sudo usermod -aG dialout $USER")), permissionHint ? 1 : 0);
    // The next test starts without a message bar.
    QTRY_VERIFY_WITH_TIMEOUT(!SnackBar::isShowing(), 15000);
}

void TestReceiverScanner::stopEndsTheScan()
{
    addTwoReceivers();
    slowBus(20);
    ScannerWindow w(fixture->context(), ReceiverScannerMode::main);
    w.show();
    QTRY_VERIFY(w.isVisible(QStringLiteral("stopButton")));
    QTRY_VERIFY(w.statusText().contains(QStringLiteral("COM3")));

    QTest::mouseClick(w.find<QWidget>(QStringLiteral("stopButton")), Qt::LeftButton);
    QTRY_VERIFY(w.isVisible(QStringLiteral("scanButton")));
    QVERIFY(!w.isVisible(QStringLiteral("scanBusyRing")));
    QVERIFY(!fixture->wireless().isScanning());
    // The sweep ended early: not every address was asked.
    QVERIFY(fixture->count("%64A") == 0);
    // The stopped scan has ended too: its text counts what it found.
    const int rows = w.view->dataSource()->rowCount();
    QTRY_COMPARE(w.statusText(), rows == 0 ? QStringLiteral("Device not found.")
                                           : QString::number(rows) + QStringLiteral(" channels found."));
}

void TestReceiverScanner::leavingTheTabStopsAScan()
{
    addTwoReceivers();
    slowBus(20);
    AppValues &values = fixture->context().values();
    ScannerWindow w(fixture->context(), ReceiverScannerMode::main);
    w.show();
    QTRY_VERIFY(fixture->wireless().isScanning());

    values.homeTab.setValue(2);
    QVERIFY(!fixture->wireless().isScanning());
    QCOMPARE(snackText(), QStringLiteral("Device scan stopped."));
    QTRY_VERIFY(w.isVisible(QStringLiteral("scanButton")));
    QVERIFY(fixture->count("%64A") == 0);

    // Between other tabs nothing is stopped; going to the frequency analysis stops every poll.
    waitForNoSnackBar();
    slowBus(0);
    values.homeTab.setValue(0);
    QTest::mouseClick(w.find<QWidget>(QStringLiteral("scanButton")), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(w.statusText(), QStringLiteral("2 channels found."), 20000);
    const auto state = fixture->notifier(3);
    launchDetached(state->startMonitoring(ChannelState::kMonitorChannelWidget));
    QTRY_VERIFY(state->isPolling());
    values.homeTab.setValue(2);
    QVERIFY(!SnackBar::isShowing()); // no scan ran: no message
    QVERIFY(state->isPolling());
    values.homeTab.setValue(1);
    QVERIFY(state->monitoringRequesters().isEmpty());
    QTRY_VERIFY(!state->isPolling());
}

void TestReceiverScanner::linkErrorEmptiesTheList()
{
    addTwoReceivers();
    ScannerWindow w(fixture->context(), ReceiverScannerMode::main);
    w.show();
    QTRY_COMPARE_WITH_TIMEOUT(w.statusText(), QStringLiteral("2 channels found."), 20000);
    QVERIFY(fixture->wireless().keptConnection());

    fixture->bus->unplug();
    QTRY_COMPARE(w.view->dataSource()->rowCount(), 0);
    QCOMPARE(fixture->registry().scanRows().value().size(), 0);
    QVERIFY(!fixture->wireless().keptConnection());
    QTRY_COMPARE(snackText(), QStringLiteral("'COM3' was removed."));
    QCOMPARE(w.statusText(), QStringLiteral("Device not found."));
}

void TestReceiverScanner::sleepAndWakeSwitchRemoteControl()
{
    addTwoReceivers();
    ScannerWindow w(fixture->context(), ReceiverScannerMode::main);
    w.show();
    QTRY_COMPARE_WITH_TIMEOUT(w.statusText(), QStringLiteral("2 channels found."), 20000);
    const int offBefore = fixture->count("#00A0");
    const int onBefore = fixture->count("#00A1");

    w.powerEvents->simulateSleep();
    QTRY_COMPARE(fixture->count("#00A0"), offBefore + 1);
    QCOMPARE(fixture->count("#00A1"), onBefore);
    w.powerEvents->simulateWake();
    QTRY_COMPARE(fixture->count("#00A1"), onBefore + 1);
    QCOMPARE(fixture->count("#00A0"), offBefore + 1);

    // The other modes do not follow the system's power.
    ScannerWindow single(fixture->context(), ReceiverScannerMode::singleSelect);
    single.powerEvents->simulateSleep();
    spinFor(100);
    QCOMPARE(fixture->count("#00A0"), offBefore + 1);
}

void TestReceiverScanner::cellsFollowTheChannelState()
{
    addTwoReceivers();
    QVERIFY(fixture->scan());
    ScannerWindow w(fixture->context(), ReceiverScannerMode::singleSelect);
    w.show();
    QCOMPARE(w.view->dataSource()->rowCount(), 2);
    const SimChannelConfig three = fixture->receivers[3]->config();
    const SimChannelConfig seven = fixture->receivers[7]->config();
    QTRY_COMPARE(w.cell(0, ReceiverScannerDataSource::colGrAndCh), QStringLiteral("03-07"));
    QCOMPARE(w.cell(0, ReceiverScannerDataSource::colFreq),
             ReceiverTexts::mhzText(three.initial.frequencyUnits * 0.025));
    QCOMPARE(w.cell(1, ReceiverScannerDataSource::colGrAndCh), QStringLiteral("-"));
    QCOMPARE(w.cell(1, ReceiverScannerDataSource::colFreq),
             ReceiverTexts::mhzText(seven.initial.frequencyUnits * 0.025));
    QCOMPARE(w.cell(1, ReceiverScannerDataSource::colFreq).section(QLatin1Char('.'), 1).size(), 3);

    // A change of the channel state reaches its cells.
    const auto state = fixture->notifier(3);
    state->frequency = 606.5;
    state->isUserDefinedFrequency = true;
    Q_EMIT state->changed();
    QCOMPARE(w.cell(0, ReceiverScannerDataSource::colFreq), QStringLiteral("606.500"));
    QCOMPARE(w.cell(0, ReceiverScannerDataSource::colGrAndCh), QStringLiteral("-"));

    // A vanished channel: "-", the row's frequency, and the button does nothing.
    fixture->registry().disposeChannelHolder(3);
    Q_EMIT state->changed();
    QCOMPARE(w.view->dataSource()->channelState(0), nullptr);
    QTest::mouseClick(w.view->checkButton(0), Qt::LeftButton);
    QCOMPARE(fixture->context().values().busyAddress.value(), 0);
}

void TestReceiverScanner::checkButtonsFollowTheBusyAddress()
{
    addTwoReceivers();
    ScannerWindow w(fixture->context(), ReceiverScannerMode::main);
    w.view->setCheckTickIntervalMs(20);
    w.show();
    QTRY_COMPARE_WITH_TIMEOUT(w.statusText(), QStringLiteral("2 channels found."), 20000);
    CountdownButton *first = w.view->checkButton(0);
    CountdownButton *second = w.view->checkButton(1);
    QVERIFY(first && second);
    QCOMPARE(first->label(), QStringLiteral("Check"));
    QCOMPARE(first->accessibleName(), QStringLiteral("Check 03"));
    QVERIFY(first->isEnabled() && second->isEnabled());

    // A location check on 03: the busy address is 03 for its run, every Check button is off.
    const int squelchWrites = fixture->count("#03");
    const int writesTo07 = fixture->count("#07");
    QTest::mouseClick(first, Qt::LeftButton);
    QCOMPARE(fixture->context().values().busyAddress.value(), 3);
    QVERIFY(!first->isEnabled());
    QVERIFY(!second->isEnabled());
    QTRY_VERIFY(fixture->count("#03") > squelchWrites); // the receiver blinks
    QTest::mouseClick(second, Qt::LeftButton);          // ignored while busy
    QCOMPARE(fixture->count("#07"), writesTo07);
    QTRY_COMPARE(fixture->context().values().busyAddress.value(), 0);
    QVERIFY(first->isEnabled() && second->isEnabled());

    // Any other exclusive operation disables them too.
    fixture->context().values().busyAddress.setValue(7);
    QVERIFY(!first->isEnabled() && !second->isEnabled());
    fixture->context().values().busyAddress.setValue(0);
    QVERIFY(first->isEnabled() && second->isEnabled());
}

void TestReceiverScanner::rowWidgetsStayOnTheirRows()
{
    for (int a = 1; a <= 12; ++a) {
        fixture->add(a % 2 ? SimFamily::qav7 : SimFamily::qav8, a);
    }
    QVERIFY(fixture->scan());
    ScannerWindow w(fixture->context(), ReceiverScannerMode::singleSelect);
    w.window.resize(ReceiverScannerView::kWidth, 300);
    w.show();
    QTableView *table = w.view->table();
    auto rowCentre = [&](int row) {
        const QRect cell = table->visualRect(w.view->dataSource()->index(row, ReceiverScannerDataSource::colChkLoc));
        return table->viewport()->mapToGlobal(cell.center());
    };
    auto buttonCentre = [&](int row) {
        QWidget *button = w.view->checkButton(row);
        return button->mapToGlobal(button->rect().center());
    };
    QVERIFY((buttonCentre(0) - rowCentre(0)).manhattanLength() <= 2);
    QVERIFY(w.view->checkButton(11)->visibleRegion().isEmpty()); // below the fold

    // Scrolled to the end: the buttons move with their rows and the first is out of sight.
    table->scrollToBottom();
    QTRY_VERIFY(!w.view->checkButton(11)->visibleRegion().isEmpty());
    QVERIFY((buttonCentre(11) - rowCentre(11)).manhattanLength() <= 2);
    QVERIFY(w.view->checkButton(0)->visibleRegion().isEmpty());
    QTest::mouseClick(w.view->checkButton(11), Qt::LeftButton);
    QCOMPARE(fixture->context().values().busyAddress.value(), 12);
}

void TestReceiverScanner::singleSelectChoosesTheAnalysedChannel()
{
    addTwoReceivers();
    QVERIFY(fixture->scan());
    AppValues &values = fixture->context().values();
    values.selectedAddress.setValue(7);
    ScannerWindow w(fixture->context(), ReceiverScannerMode::singleSelect);
    w.show();
    QCOMPARE(w.selectedRow(), 1); // the selected address's row
    QVERIFY(w.view->checkButton(0));

    w.clickRow(0);
    QCOMPARE(values.selectedAddress.value(), 3);
    QCOMPARE(w.selectedRow(), 0);

    // Beside the row's Check button is still on the row.
    QWidget *checkCell = w.view->checkButton(1)->parentWidget();
    QTest::mouseClick(checkCell, Qt::LeftButton, Qt::NoModifier,
                      QPoint(checkCell->width() - 3, checkCell->height() / 2));
    QCOMPARE(values.selectedAddress.value(), 7);
    QCOMPARE(w.selectedRow(), 1);
    QCOMPARE(fixture->context().values().busyAddress.value(), 0);

    // Chosen elsewhere (the start-up scan of the main panel): followed here.
    values.selectedAddress.setValue(7);
    QCOMPARE(w.selectedRow(), 1);
    w.view->chooseRow(0);
    QCOMPARE(values.selectedAddress.value(), 3);
    w.view->chooseRow(5); // no such row: the address stays
    QCOMPARE(values.selectedAddress.value(), 3);
}

void TestReceiverScanner::singleSelectKeepsTheRowWhileAnalysing_data()
{
    QTest::addColumn<bool>("spectrum");
    QTest::newRow("spectrum sweep") << true;
    QTest::newRow("RF recording") << false;
}

void TestReceiverScanner::singleSelectKeepsTheRowWhileAnalysing()
{
    QFETCH(bool, spectrum);
    addTwoReceivers();
    QVERIFY(fixture->scan());
    AppValues &values = fixture->context().values();
    ScannerWindow w(fixture->context(), ReceiverScannerMode::singleSelect);
    w.show();
    w.view->chooseRow(0);
    QCOMPARE(values.selectedAddress.value(), 3);

    SpectrumChartState *chart = spectrum ? &fixture->registry().spectrumHolder(3)->read()->chartState
                                         : &fixture->registry().rfMonitorHolder(3)->read()->chartState;
    *chart = SpectrumChartState::running;
    w.clickRow(1);
    QCOMPARE(w.selectedRow(), 0);
    QCOMPARE(values.selectedAddress.value(), 3);
    QCOMPARE(snackText(), QStringLiteral("Cannot go to other page while performing spectrum analysis."));

    // Another channel's analysis does not hold this one; a finished one lets go.
    *chart = SpectrumChartState::finish;
    w.clickRow(1);
    QCOMPARE(w.selectedRow(), 1);
    QCOMPARE(values.selectedAddress.value(), 7);
    w.clickRow(0);
    QCOMPARE(values.selectedAddress.value(), 3);
}

void TestReceiverScanner::singleSelectClearsWhileScanning()
{
    addTwoReceivers();
    QVERIFY(fixture->scan());
    AppValues &values = fixture->context().values();
    ScannerWindow single(fixture->context(), ReceiverScannerMode::singleSelect);
    single.show();
    single.view->chooseRow(1);
    QCOMPARE(values.selectedAddress.value(), 7);

    // A scan from the main panel: no row chosen while it runs, then its first row.
    slowBus(5);
    ScannerWindow main(fixture->context(), ReceiverScannerMode::main);
    main.show();
    QTRY_VERIFY(fixture->wireless().isScanning());
    QTRY_COMPARE(values.selectedAddress.value(), 0);
    QCOMPARE(single.selectedRow(), -1);
    QTRY_COMPARE_WITH_TIMEOUT(main.statusText(), QStringLiteral("2 channels found."), 20000);
    QCOMPARE(values.selectedAddress.value(), 3);
    QCOMPARE(single.selectedRow(), 0);

    // A scan that ends at once: a channel chosen right after it stays chosen.
    slowBus(0);
    QVERIFY(fixture->scan());
    values.selectedAddress.setValue(7);
    QTest::qWait(300);
    QCOMPARE(values.selectedAddress.value(), 7);
}

void TestReceiverScanner::multiSelectCheckBoxesAndHeader_data()
{
    QTest::addColumn<bool>("byAddress");
    QTest::newRow("sorted by address") << true;
    QTest::newRow("manual order") << false;
}

void TestReceiverScanner::multiSelectCheckBoxesAndHeader()
{
    QFETCH(bool, byAddress);
    addTwoReceivers();
    fixture->add(SimFamily::qav5, 12);
    QVERIFY(fixture->scan());
    MonitorSelection &monitor = fixture->context().monitor();
    monitor.setSortBy(byAddress ? MonitorSortBy::address : MonitorSortBy::manual);
    ScannerWindow w(fixture->context(), ReceiverScannerMode::multiSelect);
    w.show();
    QCheckBox *all = w.view->selectAllCheckBox();
    QVERIFY(all && all->isVisible());
    QCOMPARE(all->accessibleName(), QStringLiteral("Select all"));
    QVERIFY(!w.view->checkButton(0));
    QCheckBox *box03 = w.view->rowCheckBox(0);
    QCheckBox *box07 = w.view->rowCheckBox(1);
    QCheckBox *box12 = w.view->rowCheckBox(2);
    QVERIFY(box03 && box07 && box12);
    QCOMPARE(box07->accessibleName(), QStringLiteral("Select channel 07"));

    // After a scan every channel is on the monitor.
    QCOMPARE(monitor.selectedAddressList(), (QList<int>{3, 7, 12}));
    QVERIFY(box03->isChecked() && box07->isChecked() && box12->isChecked());
    QCOMPARE(all->checkState(), Qt::Checked);

    // One row off: the header shows a partial selection.
    QTest::mouseClick(box07, Qt::LeftButton);
    QVERIFY(!box07->isChecked());
    QVERIFY(!fixture->registry().scanRows().value()[1]->selected());
    QCOMPARE(monitor.selectedAddressList(), (QList<int>{3, 12}));
    QCOMPARE(all->checkState(), Qt::PartiallyChecked);

    // Back on: at the end of the list in manual order, in address order otherwise.
    QTest::mouseClick(box07, Qt::LeftButton);
    QCOMPARE(monitor.selectedAddressList(), byAddress ? (QList<int>{3, 7, 12}) : (QList<int>{3, 12, 7}));
    QCOMPARE(all->checkState(), Qt::Checked);

    // The header: from checked a click clears every row, from unchecked it checks every row,
    // from partial it clears.
    QTest::mouseClick(all, Qt::LeftButton);
    QCOMPARE(all->checkState(), Qt::Unchecked);
    QVERIFY(monitor.selectedAddressList().isEmpty());
    QVERIFY(!box03->isChecked() && !box07->isChecked() && !box12->isChecked());
    QTest::mouseClick(all, Qt::LeftButton);
    QCOMPARE(all->checkState(), Qt::Checked);
    QCOMPARE(monitor.selectedAddressList().size(), 3);
    QVERIFY(box03->isChecked() && box07->isChecked() && box12->isChecked());
    QTest::mouseClick(box12, Qt::LeftButton);
    QCOMPARE(all->checkState(), Qt::PartiallyChecked);
    QTest::mouseClick(all, Qt::LeftButton);
    QCOMPARE(all->checkState(), Qt::Unchecked);
    QVERIFY(monitor.selectedAddressList().isEmpty());
}

void TestReceiverScanner::systemPowerSourceWithoutBus()
{
    LogCapture capture;
    auto first = PowerEvents::createSystemSource();
    auto second = PowerEvents::createSystemSource();
    if (first->isAvailable()) {
        QSKIP("this machine has a system bus with a login manager");
    }
    QVERIFY(!second->isAvailable());
    // Said once in the log, and nothing else happens.
    QCOMPARE(capture.count(QStringLiteral("sleep and wake are not followed")), 1);
}

QTEST_MAIN(TestReceiverScanner)
#include "tst_receiver_scanner.moc"
