#pragma once

#include "state/app_context.h"
#include "state/channel_state.h"
#include "state_fixture.h"

#include <QTabBar>
#include <QTest>

using namespace airdeck;

// The world of one screen test, meant to be copied into every screen suite:
// - a fresh application context: nothing of the previous test is in reach;
// - an in-process simulated bus on the port "COM3" (ReceiverBench: add() receivers, scan(),
//   requests() and count() of the lines the bus saw, hook() to answer chosen lines yourself);
// - the channel states' waits shortened (polls every 20 ms, sync ticks and blinks in tenths of
//   a second), so a test waits for polls and countdowns in milliseconds.
// Make one per test function (a std::optional member: emplace() in init(), reset() in cleanup()),
// build the screen with `context()`, drive the real widgets and wait with QTRY_* on both the
// widgets and the requests the bus saw.
class ScreenFixture : public ReceiverBench {
public:
    ScreenFixture()
    {
        ChannelTiming &t = context().channelTiming();
        t.pollMs = 20;
        t.pollSkipMs = 50;
        t.pollOfflineMs = 100;
        t.qavTickMs = 50;
        t.checkLocationMs = 300;
        t.checkLocationStepMs = 30;
        t.correctionMs = 50;
        t.maxChannelDelayMs = 10;
        t.muteRetryMs = 10;
    }
};

// Clicks a tab of a tab bar as a user would.
inline void clickTab(QTabBar *bar, int index)
{
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(index).center());
}
