// The screen scaffolding, shown on the main window: a fresh context with a simulated bus, a tile
// bound to its channel state and following the monitoring rule, driven through the real widgets.
// Copy this shape for the screens' suites.

#include "protocol/vokra_wireless_system.h"
#include "state/app_values.h"
#include "state/channel_monitoring_rule.h"
#include "support/screen_fixture.h"
#include "uikit/state_binding.h"
#include "views/shell/home.h"
#include "views/shell/main_window.h"

#include <QLabel>
#include <QTabBar>
#include <QVBoxLayout>
#include <QtTest>

#include <optional>

using namespace airdeck;

namespace {

constexpr int kMonitorTab = 2;

// An example tile of the monitor page: the channel's name, kept in sync through the binding,
// and level polling under "MonitorChannelWidget" by the monitoring rule.
class ExampleTile : public QWidget {
public:
    ExampleTile(AppContext &context, int address, QWidget *parent = nullptr)
        : QWidget(parent), _name(new QLabel(this)),
          _monitoring(new ChannelMonitoringRule(context.values(), context.registry(), kMonitorTab,
                                                ChannelState::kMonitorChannelWidget, this))
    {
        setObjectName(QStringLiteral("exampleTile"));
        _name->setObjectName(QStringLiteral("tileName"));
        auto *column = new QVBoxLayout(this);
        column->addWidget(_name);
        if (const auto holder = context.registry().channelHolder(address)) {
            _binding.bind(holder->read());
        }
        _monitoring->setAddress(address);
    }

private:
    void _sync()
    {
        const auto state = _binding.lock();
        _name->setText(state ? state->name : QStringLiteral("--"));
    }

    QLabel *_name;
    ChannelMonitoringRule *_monitoring;
    StateBinding<ChannelState> _binding{this, [this] { _sync(); }};
};

} // namespace

class TestScreens : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { fixture.emplace(); }
    void cleanup() { fixture.reset(); }

    void mainWindowTileFollowsTabsAndDialogs();
    void monitoringRule_data();
    void monitoringRule();
    void bindingLetsGoOfADisposedState();

private:
    std::optional<ScreenFixture> fixture;
};

void TestScreens::mainWindowTileFollowsTabsAndDialogs()
{
    fixture->add(SimFamily::qav8, 3, [](SimChannelConfig &c) { c.initial.name = QStringLiteral("VOX"); });
    fixture->fillEmptyAddresses();

    // The main window's scanner finds the channel in its start-up scan.
    MainWindow window(fixture->context());
    window.resize(1000, 750);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY_WITH_TIMEOUT(fixture->wireless().getFoundChannelCount() == 1 && !fixture->wireless().isScanning(),
                             30000);
    auto *tile = new ExampleTile(fixture->context(), 3);
    window.home()->setPage(kMonitorTab, tile);
    auto *bar = window.findChild<QTabBar *>(QStringLiteral("homeTabs"));
    auto *name = window.findChild<QLabel *>(QStringLiteral("tileName"));
    QVERIFY(bar && name);

    // Not shown: no polling.
    spinFor(100);
    QCOMPARE(fixture->count("%03N"), 0);

    clickTab(bar, kMonitorTab);
    QCOMPARE(fixture->context().values().homeTab.value(), kMonitorTab);
    QTRY_VERIFY(fixture->count("%03N") >= 3);
    QTRY_COMPARE(name->text(), QStringLiteral("VOX")); // read for the monitor, shown by the binding

    // Another channel's control dialog opens: the tile stops polling.
    fixture->context().values().ctrlDialogAddress.setValue(5);
    spinFor(60);
    int polls = fixture->count("%03N");
    spinFor(150);
    QCOMPARE(fixture->count("%03N"), polls);

    // Closed again: polling resumes; away from the tab: it stops.
    fixture->context().values().ctrlDialogAddress.setValue(0);
    QTRY_VERIFY(fixture->count("%03N") > polls + 2);
    clickTab(bar, 0);
    spinFor(60);
    polls = fixture->count("%03N");
    spinFor(150);
    QCOMPARE(fixture->count("%03N"), polls);
}

// The rule after each event, for a tile of address 3 on the monitor tab.
void TestScreens::monitoringRule_data()
{
    QTest::addColumn<int>("tab");
    QTest::addColumn<int>("dialog");
    QTest::addColumn<bool>("monitored");

    QTest::newRow("its tab, no dialog") << kMonitorTab << 0 << true;
    QTest::newRow("its tab, its own dialog") << kMonitorTab << 3 << true;
    QTest::newRow("its tab, another channel's dialog") << kMonitorTab << 5 << false;
    QTest::newRow("another tab, no dialog") << 0 << 0 << false;
    QTest::newRow("another tab, its own dialog") << 1 << 3 << false;
}

void TestScreens::monitoringRule()
{
    QFETCH(int, tab);
    QFETCH(int, dialog);
    QFETCH(bool, monitored);
    fixture->add(SimFamily::qav7, 3);
    QVERIFY(fixture->scan());
    const auto state = fixture->notifier(3);
    AppValues &values = fixture->context().values();
    const QString requester = ChannelState::kMonitorChannelWidget;

    QObject tile;
    auto *rule = new ChannelMonitoringRule(values, fixture->registry(), kMonitorTab, requester, &tile);
    rule->setAddress(3);
    QVERIFY(!state->monitoringRequesters().contains(requester)); // the first tab is shown

    // From monitored (its tab, no dialog) to the row's values.
    values.homeTab.setValue(kMonitorTab);
    QTRY_VERIFY(state->monitoringRequesters().contains(requester));
    values.ctrlDialogAddress.setValue(dialog);
    values.homeTab.setValue(tab);
    QTRY_COMPARE(state->monitoringRequesters().contains(requester), monitored);
    QCOMPARE(rule->wantsMonitoring(), monitored);

    // Moving the tile to an empty address stops the old channel's polling.
    values.homeTab.setValue(kMonitorTab);
    values.ctrlDialogAddress.setValue(0);
    QTRY_VERIFY(state->monitoringRequesters().contains(requester));
    rule->setAddress(0);
    QVERIFY(!state->monitoringRequesters().contains(requester));
}

void TestScreens::bindingLetsGoOfADisposedState()
{
    fixture->add(SimFamily::qav7, 3, [](SimChannelConfig &c) { c.initial.name = QStringLiteral("ONE"); });
    QVERIFY(fixture->scan());
    auto state = fixture->notifier(3);

    QWidget widget;
    int syncs = 0;
    StateBinding<ChannelState> binding(&widget, [&syncs] { ++syncs; });
    binding.bind(state);
    QCOMPARE(syncs, 1); // at once
    state->name = QStringLiteral("TWO");
    Q_EMIT state->changed();
    QCOMPARE(syncs, 2);

    // The registry drops the state: the binding does not keep it alive.
    fixture->registry().disposeChannelHolder(3);
    const std::weak_ptr<ChannelState> weak = state;
    state.reset();
    QTRY_VERIFY(weak.expired());
    QVERIFY(!binding.isBound());
    QVERIFY(!binding.lock());
}

QTEST_MAIN(TestScreens)
#include "tst_screens.moc"
