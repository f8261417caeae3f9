/*
 * Builds a simulated bus named "SIM" with one responder at address 1, opens a serial connection on
 * it and attaches channel "01" to that connection. The responder reads the answer member on every
 * request, so a test can change replies after construction with replyWith or replyAlways, and
 * requests() returns what reached the bus. channelState and fillChannel form a pair: fill a
 * channel, run an operation, and compare channelState before and after to see which fields it
 * touched.
 */
#pragma once

// A receiver channel at address 01 on a simulated bus, answered by a function of the request
// line that a test sets, with helpers shared by the channel suites.

#include "link/vokra_connect_serial.h"
#include "protocol/vokra_channel.h"
#include "support/test_support.h"

#include <QMap>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

using namespace airdeck;

class ChannelRig {
public:
    using Answer = std::function<std::optional<QByteArray>(const QByteArray &line)>;

    explicit ChannelRig(VokraModel model = VokraModel::unknown)
    {
        bus = ports.addBus(QStringLiteral("SIM"));
        // Captures this, which is why the rig cannot be copied; an empty answer means no reply at
        // all.
        bus->setResponder(1, std::make_shared<SimFunctionResponder>([this](const QByteArray &line) {
                              return answer ? answer(line) : std::optional<QByteArray>();
                          }));
        conn = std::make_shared<VokraConnectSerial>();
        // Opening runs to completion before the constructor continues, and any failure stops the
        // test run.
        if (!awaitTask(conn->open(QStringLiteral("SIM"), {}))) {
            qFatal("could not open the simulated port");
        }
        ch = std::make_shared<VokraChannel>(QStringLiteral("01"), conn);
        // Models other than unknown let a suite choose which receiver family's reply handling the
        // channel uses.
        ch->model = model;
    }
    ChannelRig(const ChannelRig &) = delete;
    ChannelRig &operator=(const ChannelRig &) = delete;

    // Answers the listed request lines (without CR) with their data; silent for the others.
    void replyWith(QMap<QByteArray, QByteArray> table)
    {
        // The table is captured by value, so changing the map later has no effect. Keys must match
        // a whole line exactly; for instance, "%01A" would not match "%01A " with a trailing
        // space.
        answer = [table](const QByteArray &line) -> std::optional<QByteArray> {
            const auto it = table.constFind(line);
            if (it == table.constEnd()) {
                return std::nullopt;
            }
            // The stored data is returned as the reply; an empty value still counts as a reply,
            // unlike an absent key.
            return *it;
        };
    }

    // Answers every request with the same data.
    void replyAlways(QByteArray data)
    {
        // Every line, including ones the test never expects, gets this same data.
        answer = [data](const QByteArray &) -> std::optional<QByteArray> { return data; };
    }

    // The log of lines the simulated bus received, in order.
    QList<QByteArray> requests() const { return bus->requestLog(); }

    SimPorts ports;
    SimBus *bus = nullptr;
    std::shared_ptr<VokraConnectSerial> conn;
    std::shared_ptr<VokraChannel> ch;
    Answer answer; // empty: the channel never answers
};

// Every cached field of a channel, one "name=value" per entry, to show what an operation changed.
inline QStringList channelState(const VokraChannel &c)
{
    // Gives one entry per group, joined with commas in the last line, such as "[5,6]" after
    // fillChannel.
    QStringList maxChannels;
    for (int n : c.maxChannels) {
        maxChannels << QString::number(n);
    }
    // Doubles are printed with four decimals, so 555.5 reads "555.5000" and any change to a
    // frequency or dBuV value shows up in the comparison.
    return {
        QStringLiteral("model=%1").arg(modelLabel(c.model)),
        QStringLiteral("vt=%1,%2,%3,%4").arg(c.vtaMin).arg(c.vtbMin).arg(c.vtaMax).arg(c.vtbMax),
        QStringLiteral("name=%1").arg(c.name),
        QStringLiteral("firmwareVer=%1").arg(c.firmwareVer),
        QStringLiteral("flags=%1%2%3%4")
            .arg(c.isMute)
            .arg(c.isUserDefinedFrequency)
            .arg(c.isEncryption)
            .arg(c.isLocked),
        QStringLiteral("frequency=%1").arg(c.frequency, 0, 'f', 4),
        QStringLiteral("range=%1~%2/%3")
            .arg(c.startFrequency, 0, 'f', 4)
            .arg(c.endFrequency, 0, 'f', 4)
            .arg(c.maxUserChannel),
        QStringLiteral("groupChannel=%1/%2").arg(c.group).arg(c.channel),
        QStringLiteral("squelch=%1/%2/%3").arg(c.squelch).arg(c.maxSquelch).arg(c.squelchAd),
        QStringLiteral("eq=%1/%2").arg(c.eq).arg(c.maxEq),
        QStringLiteral("backup=%1/%2/%3/%4")
            .arg(c._backupIsUserDefined)
            .arg(c._backupFrequency, 0, 'f', 4)
            .arg(c._backupGroup)
            .arg(c._backupChannel),
        QStringLiteral("levels=%1/%2/%3/%4/%5/%6/%7/%8/%9")
            .arg(c.afLevel)
            .arg(c.batteryLevel)
            .arg(c.adcRfA)
            .arg(c.adcRfB)
            .arg(c.adcPhase)
            .arg(c.rfLevelA)
            .arg(c.rfLevelB)
            .arg(c.rfDbuvA, 0, 'f', 4)
            .arg(c.rfDbuvB, 0, 'f', 4),
        QStringLiteral("maxGroup=%1 [%2]").arg(c.maxGroup).arg(maxChannels.join(QLatin1Char(','))),
    };
}

// Gives every field a recognisable non-initial value, so that a change shows in channelState().
inline void fillChannel(VokraChannel &c)
{
    // Minimums and maximums all differ, so a swapped field is visible.
    c.vtaMin = 11;
    c.vtbMin = 12;
    c.vtaMax = 213;
    c.vtbMax = 214;
    c.name = QStringLiteral("OLD");
    c.firmwareVer = QStringLiteral("9.99");
    c.isMute = true;
    c.isUserDefinedFrequency = false;
    c.isEncryption = true;
    c.isLocked = true;
    // The frequency lies inside the 500 to 600 range set below.
    c.frequency = 555.5;
    c.startFrequency = 500.0;
    c.endFrequency = 600.0;
    c.maxUserChannel = 4000;
    c.group = 7;
    c.channel = 9;
    c.squelch = 3;
    c.maxSquelch = 5;
    c.squelchAd = 44;
    c.maxEq = 29;
    c.eq = 12;
    c.afLevel = 4;
    c.batteryLevel = 3;
    c.adcRfA = 100;
    c.adcRfB = 101;
    c.adcPhase = 9;
    c.rfLevelA = 2;
    c.rfLevelB = 3;
    c.rfDbuvA = 20.5;
    c.rfDbuvB = 21.5;
    // Two groups with two matching entries in maxChannels, one per group, so the list agrees with
    // the count.
    c.maxGroup = 2;
    c.maxChannels = {5, 6};
}
