// The application context: a fresh one in one step, and nothing of the previous one in reach.

#include "platform/settings_store.h"
#include "protocol/vokra_wireless_system.h"
#include "sim/sim_receiver_channel.h"
#include "sim/sim_rf_environment.h"
#include "state/app_context.h"
#include "state/app_values.h"
#include "state/channel_state.h"
#include "state/monitor_selection.h"
#include "state/racks_model.h"
#include "state/state_registry.h"
#include "state/tv_reference.h"
#include "support/test_support.h"

#include <QtTest>

#include <memory>
#include <optional>

using namespace airdeck;

namespace {

// Receivers at 03 and 05 on the port "COM3"; every other address refuses the model query at once.
void fillBus(SimBus *bus, const std::shared_ptr<SimRfEnvironment> &environment)
{
    for (int a = 1; a <= 64; ++a) {
        if (a == 3 || a == 5) {
            auto receiver =
                std::make_shared<SimReceiverChannel>(SimChannelConfig::defaults(SimFamily::qav8, a), environment);
            bus->setResponder(a, std::make_shared<SimFunctionResponder>(
                                     [receiver](const QByteArray &line) { return receiver->respond(line); }));
        } else {
            bus->setResponder(
                a, std::make_shared<SimFunctionResponder>([](const QByteArray &line) -> std::optional<QByteArray> {
                    if (line.startsWith('%') && line.mid(3, 1) == "A") {
                        return QByteArray("70000000000");
                    }
                    return std::nullopt;
                }));
        }
    }
}

} // namespace

class TestAppContext : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The bus (the installation) outlives the tests; each test has its own context.
    void initTestCase()
    {
        bus = ports.addBus(QStringLiteral("COM3"));
        fillBus(bus, std::make_shared<SimRfEnvironment>(7));
    }
    void init() { context.emplace(); }
    void cleanup()
    {
        context.reset();
        spinFor(20);
    }

    // These two run in this order: the first leaves everything it can behind, the second sees none
    // of it.
    void aTestThatTouchesEverything();
    void theNextTestSeesNoneOfIt();

    void contextsAreIndependent();
    void aScanOfAnEndedContextLeavesTheNextAlone();

private:
    SimPorts ports;
    SimBus *bus = nullptr;
    std::optional<AppContext> context;

    // What the first test left behind.
    static inline std::weak_ptr<ChannelState> s_leftState;
    static inline int s_requestsAtEnd = -1;
};

void TestAppContext::aTestThatTouchesEverything()
{
    QVERIFY(awaitTask(context->registry().startScan(), 60000));
    QCOMPARE(context->wireless().getFoundAddressList(), QList<int>({3, 5}));

    // A channel state polling its levels for the monitor.
    context->monitor().setMonitorTab(2);
    context->values().homeTab.setValue(2);
    context->monitor().setSelectedAddressList({3});
    const auto state = context->registry().channelHolder(3)->read();
    QTRY_VERIFY(state->isPolling());
    QTRY_VERIFY(bus->requestLog().contains("%03N"));
    s_leftState = state;

    context->values().busyAddress.setValue(5);
    context->values().ctrlDialogAddress.setValue(3);
    context->values().passColor.setValue(0xFF000000);
    context->racks().addNewRack();
    context->channelTiming().pollMs = 7;
    context->exclusiveOperations().qavAddress = 5;
    context->tvReference().setFrequency(600.0);
    context->settings().setString(QStringLiteral("TvChCountry"), QStringLiteral("left-behind"));

    // The objects the context made are wired to each other.
    QCOMPARE(&context->registry().wireless(), &context->wireless());
    QCOMPARE(&context->registry().monitor(), &context->monitor());
    QCOMPARE(&context->registry().settings(), &context->settings());
    // The channel states share the context's exclusive operations.
    QCOMPARE(state->qavAddress(), 5);

    // The end of the context, as in cleanup(): the state is disposed.
    context.reset();
    QVERIFY(state->isDisposed());
    spinFor(50);
    s_requestsAtEnd = bus->requestCount();
}

void TestAppContext::theNextTestSeesNoneOfIt()
{
    QVERIFY(s_requestsAtEnd >= 0);
    QCOMPARE(context->wireless().getFoundChannelCount(), 0);
    QVERIFY(!context->wireless().keptConnection());
    QVERIFY(!context->wireless().getChannel(3));
    QVERIFY(context->registry().scanRows().value().isEmpty());
    QVERIFY(context->registry().channelHolderAddresses().isEmpty());
    QVERIFY(!context->registry().channelHolder(3));
    QCOMPARE(context->registry().scanProgress().value().progress, 0.0);

    QCOMPARE(context->values().homeTab.value(), 0);
    QCOMPARE(context->values().busyAddress.value(), 0);
    QCOMPARE(context->values().ctrlDialogAddress.value(), 0);
    QCOMPARE(context->values().passColor.value(), kDefaultPassChLineColor);
    QVERIFY(context->monitor().selectedAddressList().isEmpty());
    QVERIFY(context->racks().isEmpty());
    QCOMPARE(context->channelTiming().pollMs, ChannelTiming{}.pollMs);
    QCOMPARE(context->exclusiveOperations().qavAddress, 0);
    QCOMPARE(context->tvReference().frequency(), 0.0);
    QVERIFY(!context->settings().isLoaded());

    // The previous test's channel state is gone or disposed, and nothing polls its bus any more.
    const auto left = s_leftState.lock();
    QVERIFY(!left || left->isDisposed());
    spinFor(300);
    QCOMPARE(bus->requestCount(), s_requestsAtEnd);
}

void TestAppContext::contextsAreIndependent()
{
    AppContext &outer = *context;
    outer.values().homeTab.setValue(1);
    {
        AppContext inner;
        QVERIFY(&inner.values().homeTab != &outer.values().homeTab);
        QCOMPARE(inner.values().homeTab.value(), 0);
        QVERIFY(&inner.racks() != &outer.racks());
        QVERIFY(&inner.registry() != &outer.registry());
        QCOMPARE(&inner.registry().wireless(), &inner.wireless());
        inner.values().homeTab.setValue(2);
    }
    QCOMPARE(outer.values().homeTab.value(), 1);

    // Contexts may also end out of order: the one still alive keeps its objects.
    auto second = std::make_unique<AppContext>();
    second->values().homeTab.setValue(2);
    context.reset();
    QCOMPARE(second->values().homeTab.value(), 2);
    second.reset();
}

void TestAppContext::aScanOfAnEndedContextLeavesTheNextAlone()
{
    bus->faults().replyDelayMs = 5; // a scan of the bus takes a while
    const int before = bus->requestCount();
    auto scan = std::make_unique<QCoro::Task<bool>>(context->registry().startScan());
    QTRY_VERIFY(bus->requestCount() > before + 3);

    context.emplace(); // ends the old context (the scan's) and starts a fresh one
    QVERIFY(!awaitTask(std::move(*scan), 60000));
    spinFor(50);
    QCOMPARE(context->wireless().getFoundChannelCount(), 0);
    QVERIFY(!context->wireless().keptConnection());
    QVERIFY(context->registry().scanRows().value().isEmpty());
    QCOMPARE(context->registry().scanProgress().value().progress, 0.0);
    QVERIFY(!context->wireless().isScanning());

    // The fresh context scans as usual.
    bus->faults().replyDelayMs = 0;
    QVERIFY(awaitTask(context->registry().startScan(), 60000));
    QCOMPARE(context->wireless().getFoundAddressList(), QList<int>({3, 5}));
}

QTEST_MAIN(TestAppContext)
#include "tst_app_context.moc"
