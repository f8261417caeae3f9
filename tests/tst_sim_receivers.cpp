// The simulated receivers: their replies decoded by character position the way the console
// decodes them, their settings, the RF environment behind their levels, the transmitter sync,
// and the scenario files with the demo installation.

#include "coordination/frequency.h"
#include "sim/demo_port.h"
#include "sim/sim_bus.h"
#include "sim/sim_receiver_channel.h"
#include "sim/sim_rf_environment.h"
#include "sim/sim_scenario.h"
#include "support/coordination_check.h"
#include "support/test_support.h"

#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>

using namespace airdeck;

namespace {

// ---- Decoding, by position: "$" at 0, the address at 1–2, data from 3. ----

int hexAt(const QByteArray &reply, int start, int end)
{
    // A reply shorter than the field's end gives −1, just like a field that is not hex, so a
    // missing field never reads as a value.
    if (reply.size() < end) {
        return -1;
    }
    bool ok = false;
    // The end position is exclusive. For example, positions 3 to 5 take the two characters at 3
    // and 4.
    const int v = reply.mid(start, end - start).toInt(&ok, 16);
    return ok ? v : -1;
}

double mhzAt(const QByteArray &reply, int start)
{
    // Frequencies are four hex digits counting 25 kHz steps. For example, 4E20 is 20000 steps, and
    // 20000 × 25 / 1000 gives 500.0 MHz.
    return hexAt(reply, start, start + 4) * 25 / 1000.0;
}

struct Status {
    bool mute, userFrequency, encryption, locked;
};

Status statusOf(const QByteArray &reply)
{
    // The status code is the character at position 6, so the reply must have at least seven
    // characters.
    const auto code = static_cast<unsigned char>(reply.at(6));
    // Encryption is the one flag that is reported inverted: it counts as on when bit 0x20 is
    // clear.
    return {(code & 0x02) != 0, (code & 0x01) != 0, (code & 0x20) == 0, (code & 0x08) != 0};
}

int batteryBars(int raw)
{
    // Lower raw values mean a fuller battery. For example, raw 25 passes the first two checks and
    // gives 3 bars, and anything above 36 gives 0.
    if (raw <= 18) {
        return 5;
    }
    if (raw <= 23) {
        return 4;
    }
    if (raw <= 28) {
        return 3;
    }
    if (raw <= 32) {
        return 2;
    }
    return raw <= 36 ? 1 : 0;
}

int audioBars(int raw)
{
    // One bar is never returned: raw values from 99 to 101 already give 2. For example, raw 110
    // gives 3 bars.
    if (raw < 99) {
        return 0;
    }
    if (raw <= 101) {
        return 2;
    }
    if (raw <= 114) {
        return 3;
    }
    if (raw <= 129) {
        return 4;
    }
    return raw <= 157 ? 5 : 6;
}

struct Levels {
    double dbuvA = 0, dbuvB = 0;
    // phase stays −1 unless the family is QAV-8, whose third field carries it.
    int af = 0, battery = 0, phase = -1;
    double best() const { return std::max(dbuvA, dbuvB); }
};

// A level reply converted as the console converts it for the family.
Levels decodeLevels(const SimChannelConfig &c, const QByteArray &reply)
{
    Levels l;
    // The four two-digit hex fields start at positions 3, 5, 7 and 9.
    const int afRaw = hexAt(reply, 3, 5);
    const int rf = hexAt(reply, 5, 7);
    const int third = hexAt(reply, 7, 9);
    const int batteryRaw = hexAt(reply, 9, 11);
    if (c.family == SimFamily::qav8) {
        // A QAV-8 has one RF field, mapped linearly from its A calibration range onto 6 to 40
        // dBµV. For example, with vtaMin 40 and vtaMax 200, raw 120 gives 80/160 × 34 + 6 = 23
        // dBµV.
        l.dbuvA = l.dbuvB = double(rf - c.vtaMin) / (c.vtaMax - c.vtaMin) * 34 + 6;
        l.af = afRaw;
        l.battery = batteryRaw;
        l.phase = third;
        return l;
    }
    int base, top, a, b;
    // On the other families the third field is antenna B's raw level. Whichever antenna has the
    // lower minimum is shifted up by the difference between the minimums, so both are read on the
    // scale of the antenna with the higher minimum.
    if (c.vtbMin < c.vtaMin) {
        base = c.vtaMin, top = c.vtaMax, a = rf, b = third + (c.vtaMin - c.vtbMin);
    } else {
        base = c.vtbMin, top = c.vtbMax, a = rf + (c.vtbMin - c.vtaMin), b = third;
    }
    l.dbuvA = double(a - base) / (top - base) * 34 + 6;
    l.dbuvB = double(b - base) / (top - base) * 34 + 6;
    l.af = audioBars(afRaw);
    l.battery = batteryBars(batteryRaw);
    return l;
}

// Talks to a bus as the console does: a request line out, the reply line (from "$" up to the
// carriage return) back, or nothing when no complete line came in time.
class BusProbe {
public:
    explicit BusProbe(SimBus *bus) : _bus(bus)
    {
        // The bus is the connection's context object, so the connection goes away with the bus.
        // Each output chunk is added to the buffer of the current request.
        QObject::connect(bus, &SimBus::output, bus, [this](const QByteArray &b) { _received += b; });
    }

    QByteArray ask(const QByteArray &request, int waitMs = 1000)
    {
        // The buffer is cleared first so that an earlier reply cannot satisfy this wait.
        _received.clear();
        _bus->write(request + '\r');
        // qWaitFor runs the event loop, which lets the bus deliver replies that it sends later.
        if (!QTest::qWaitFor([this] { return _received.contains('\r'); }, waitMs)) {
            return {};
        }
        const qsizetype end = _received.indexOf('\r');
        // The last "$" before the first carriage return starts the reply, so noise before it is
        // dropped. For example, "xx$021\r" gives "$021".
        const qsizetype start = _received.lastIndexOf('$', end);
        if (end < 0 || start < 0) {
            return {};
        }
        return _received.mid(start, end - start);
    }

    // True when nothing at all comes back.
    bool isSilent(const QByteArray &request)
    {
        // isSilent tests the raw buffer, not the parsed reply, so even a fragment with no carriage
        // return counts as an answer. The short 150 ms wait keeps tests that expect silence quick.
        ask(request, 150);
        return _received.isEmpty();
    }

private:
    SimBus *_bus;
    QByteArray _received;
};

QByteArray addr(int address)
{
    // Addresses are written as two decimal digits; for example, 5 becomes "05".
    return QByteArray::number(address).rightJustified(2, '0');
}

SimChannelConfig configFor(SimFamily family, int address = 1)
{
    SimChannelConfig c = SimChannelConfig::defaults(family, address);
    c.initial.name = QStringLiteral("MIC %1").arg(address);
    return c;
}

// A quiet environment: no fluctuation, so readings can be compared closely.
std::shared_ptr<SimRfEnvironment> quietEnvironment()
{
    // With fluctuation at zero, repeated readings are steady, and the 8 dBµV noise floor is the
    // level that later checks expect away from any transmitter.
    auto env = std::make_shared<SimRfEnvironment>(11);
    env->noiseFloorDbuv = 8.0;
    env->fluctuationDb = 0.0;
    return env;
}

// Channel 4 is given an explicit frequency, so its status reports a user frequency once the
// scenario is installed.
const char *kValidScenario = R"({
  "receivers": [
    {"family": "QAV-7", "channels": [{"address": 3, "name": "GTR"}, {"address": 4, "frequencyMHz": 500.0}]}
  ]
})";

} // namespace

// Each private slot is a test. Every test builds its own bus, channels and environment, so no
// state carries over between tests.
class TestSimReceivers : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void remoteControlGatesEveryReply();
    void familyQueries_data();
    void familyQueries();
    void levelsFollowTheRfEnvironment_data();
    void levelsFollowTheRfEnvironment();
    void writesChangeWhatLaterQueriesReturn_data();
    void writesChangeWhatLaterQueriesReturn();
    void refusedWritesStaySilent_data();
    void refusedWritesStaySilent();
    void storeKeepsSettingsOverAPowerCycle();
    void transmitterSyncSilenceThenRecovery();
    void rfEnvironmentShapesAndRepeatability();
    void demoScenarioIsABelievableInstallation();
    void malformedScenariosAreRefused_data();
    void malformedScenariosAreRefused();
    void scenarioFilesLoadAndInstall();
    void demoPortAnswersThroughTheSerialPortLayer();
    void requestLogOnlyWhenAsked();
};

void TestSimReceivers::remoteControlGatesEveryReply()
{
    SimBus bus;
    auto env = quietEnvironment();
    const std::pair<SimFamily, int> units[] = {{SimFamily::qav7, 2}, {SimFamily::qav8, 5}, {SimFamily::qav5, 9}};
    // Three units of different families share one environment, each at its own address.
    for (const auto &[family, address] : units) {
        bus.setResponder(address, std::make_shared<SimReceiverChannel>(configFor(family, address), env));
    }
    BusProbe probe(&bus);

    // Before remote control is switched on, every channel ignores queries completely.
    QVERIFY(probe.isSilent("%02A"));
    QVERIFY(probe.isSilent("%05E"));
    QVERIFY(probe.isSilent("%09N"));

    // Every channel takes the broadcast; the lowest address's acknowledgement is on the line.
    QCOMPARE(probe.ask("#00A1"), QByteArray("$021"));
    // The fourth character of the A reply is the family digit.
    QCOMPARE(probe.ask("%05A").left(4), QByteArray("$058"));
    QCOMPARE(probe.ask("%09A").left(4), QByteArray("$095"));
    // Queries are not broadcast.
    QVERIFY(probe.isSilent("%00A"));

    // One channel can be released on its own.
    QCOMPARE(probe.ask("#05A0"), QByteArray("$050"));
    QVERIFY(probe.isSilent("%05A"));
    QCOMPARE(probe.ask("%02A").left(4), QByteArray("$027"));

    // The broadcast release is acknowledged by address 2 alone, the lowest left, and afterwards
    // every channel is silent again.
    QCOMPARE(probe.ask("#00A0"), QByteArray("$020"));
    QVERIFY(probe.isSilent("%02A"));
    QVERIFY(probe.isSilent("%09N"));
}

void TestSimReceivers::familyQueries_data()
{
    QTest::addColumn<int>("family");
    QTest::addColumn<int>("group");
    QTest::addColumn<int>("channel");
    QTest::addColumn<int>("squelch");
    QTest::addColumn<bool>("mute");
    QTest::addColumn<bool>("encryption");
    QTest::addColumn<bool>("locked");

    // Each row gives an initial state. The flags for encryption and locking are only checked on
    // QAV-8.
    QTest::newRow("QAV-8") << int(SimFamily::qav8) << 2 << 5 << 2 << true << true << true;
    QTest::newRow("QAV-8 plain") << int(SimFamily::qav8) << 1 << 1 << 0 << false << false << false;
    QTest::newRow("QAV-7") << int(SimFamily::qav7) << 3 << 12 << 2 << false << false << false;
    QTest::newRow("QAV-7 muted") << int(SimFamily::qav7) << 16 << 8 << 5 << true << false << false;
    QTest::newRow("QAV-5 channel 16") << int(SimFamily::qav5) << 1 << 16 << 1 << false << false << false;
    QTest::newRow("QAV-5") << int(SimFamily::qav5) << 8 << 6 << 4 << true << false << false;
}

void TestSimReceivers::familyQueries()
{
    QFETCH(int, family);
    QFETCH(int, group);
    QFETCH(int, channel);
    QFETCH(int, squelch);
    QFETCH(bool, mute);
    QFETCH(bool, encryption);
    QFETCH(bool, locked);
    const auto fam = SimFamily(family);

    SimChannelConfig c = configFor(fam, 1);
    // The firmware string "107" is expected back as the digits 1, 0 and 7, which the B check reads
    // as 1.07.
    c.firmware = "107";
    c.initial.name = QStringLiteral("VOX");
    c.initial.group = group;
    c.initial.channel = channel;
    c.initial.squelch = squelch;
    c.initial.mute = mute;
    c.initial.encryption = encryption;
    c.initial.locked = locked;
    // The config has to pass its own validation, so every row describes a state a real unit could
    // be in.
    QVERIFY2(c.validate().isEmpty(), qPrintable(c.validate()));

    SimBus bus;
    bus.setResponder(1, std::make_shared<SimReceiverChannel>(c, quietEnvironment()));
    BusProbe probe(&bus);
    // Remote control has to be on, or every query below would go unanswered.
    QVERIFY(!probe.ask("#00A1").isEmpty());

    // A: model code, then the four calibration points, all non-zero.
    const QByteArray a = probe.ask("%01A");
    QVERIFY2(a.size() >= 14, a);
    QCOMPARE(a.at(3), simFamilyDigit(fam));
    // The calibration points come in the order vtaMin, vtbMin, vtaMax, vtbMax, two hex digits each
    // from position 6. Positions 4 and 5 are not checked.
    QCOMPARE(hexAt(a, 6, 8), c.vtaMin);
    QCOMPARE(hexAt(a, 8, 10), c.vtbMin);
    QCOMPARE(hexAt(a, 10, 12), c.vtaMax);
    QCOMPARE(hexAt(a, 12, 14), c.vtbMax);
    QVERIFY(c.vtaMin > 0 && c.vtbMin > 0 && c.vtaMax > 0 && c.vtbMax > 0);

    // B: firmware 1.07 and the status bits.
    const QByteArray b = probe.ask("%01B");
    QVERIFY2(b.size() >= 7, b);
    QCOMPARE(b.mid(3, 1) + "." + b.mid(4, 2), QByteArray("1.07"));
    const Status s = statusOf(b);
    QCOMPARE(s.mute, mute);
    QCOMPARE(s.userFrequency, false);
    if (fam == SimFamily::qav8) {
        QCOMPARE(s.encryption, encryption);
        QCOMPARE(s.locked, locked);
    }

    // C: the name in six characters.
    const QByteArray name = probe.ask("%01C");
    // Nine characters: "$", two address digits and exactly six name characters, padded with
    // spaces.
    QCOMPARE(name.size(), 9);
    QCOMPARE(name.mid(3, 6).trimmed(), QByteArray("VOX"));

    // D: group and channel; the QAV-5 short form.
    const QByteArray d = probe.ask("%01D");
    // The QAV-5 D reply has one hex digit for the group and one character for the channel, the
    // character 0x30 plus the channel number. "@" is 0x40, so for channel 16 both branches give
    // the same result.
    if (fam == SimFamily::qav5) {
        QVERIFY2(d.size() < 7, d);
        QCOMPARE(hexAt(d, 3, 4), group);
        const int chChar = d.at(4);
        QCOMPARE(chChar == '@' ? 16 : chChar - 0x30, channel);
    } else {
        QCOMPARE(d.size(), 7);
        QCOMPARE(hexAt(d, 3, 5), group);
        QCOMPARE(hexAt(d, 5, 7), channel);
    }

    // E: the preset's frequency, inside the user range of I and J.
    const double f = mhzAt(probe.ask("%01E"), 3);
    // Presets are stored from 0 while groups and channels count from 1, hence the −1 on each
    // index.
    QCOMPARE(f, simMHzFromUnits(c.presets[group - 1][channel - 1]));
    const double start = mhzAt(probe.ask("%01I"), 3);
    // J gives the size of the user range as four hex digits of 25 kHz steps.
    const int steps = hexAt(probe.ask("%01J"), 3, 7);
    QCOMPARE(start, simMHzFromUnits(c.startUnits));
    QVERIFY(steps > 0);
    const double end = start + steps * 25 / 1000.0;
    QVERIFY(start >= 470.0 && end <= 952.0);
    QVERIFY(f >= start && f <= end);

    // F: maximum, device value, threshold; the device scale runs the other way on QAV-7/5.
    const QByteArray sq = probe.ask("%01F");
    const int maxSq = hexAt(sq, 3, 5);
    const int raw = hexAt(sq, 5, 7);
    QCOMPARE(maxSq, 5);
    // On QAV-7 and QAV-5 the device value runs backwards. For example, with a maximum of 5,
    // console squelch 2 is sent as device value 3.
    QCOMPARE(fam == SimFamily::qav8 ? raw : maxSq - raw, squelch);
    QVERIFY(hexAt(sq, 7, 9) >= 0);

    // G: only the QAV-8 has an equaliser.
    const QByteArray g = probe.ask("%01G", fam == SimFamily::qav8 ? 1000 : 150);
    if (fam == SimFamily::qav8) {
        QCOMPARE(hexAt(g, 3, 5), c.maxEq);
        QCOMPARE(hexAt(g, 5, 7), c.initial.eq);
    } else {
        QVERIFY(g.isEmpty());
    }

    // H: group count and channel counts.
    const QByteArray h = probe.ask("%01H");
    if (fam == SimFamily::qav5) {
        const int groups = hexAt(h, 3, 4);
        QCOMPARE(groups, c.presets.size());
        for (int i = 0; i < groups; ++i) {
            // After the one-digit group count, the QAV-5 H reply has one hex digit per group for
            // its channel count, with 0 standing for 16.
            const int n = hexAt(h, 4 + i, 5 + i);
            QCOMPARE(n == 0 ? 16 : n, c.presets[i].size());
        }
    } else {
        // The other families give the group count and the channel count of the current group, two
        // hex digits each.
        QCOMPARE(hexAt(h, 3, 5), c.presets.size());
        QCOMPARE(hexAt(h, 5, 7), c.presets[group - 1].size());
    }

    // N: four two-digit fields.
    QCOMPARE(probe.ask("%01N").size(), 11);
}

void TestSimReceivers::levelsFollowTheRfEnvironment_data()
{
    QTest::addColumn<int>("family");
    QTest::addColumn<int>("minAf");
    // Speech at 0.6 ± 0.15: audio raw 99 + 70 × level (130..152, 5 bars), QAV-8 bars 6 × level.
    QTest::newRow("QAV-7") << int(SimFamily::qav7) << 5;
    QTest::newRow("QAV-8") << int(SimFamily::qav8) << 3;
    QTest::newRow("QAV-5") << int(SimFamily::qav5) << 5;
}

void TestSimReceivers::levelsFollowTheRfEnvironment()
{
    QFETCH(int, family);
    QFETCH(int, minAf);
    const SimChannelConfig c = configFor(SimFamily(family), 1);
    auto env = quietEnvironment();
    const double own = simMHzFromUnits(c.initial.frequencyUnits);
    // Three MHz above the microphone has nothing on it, and ten MHz above falls inside a TV block
    // of 8 MHz width.
    const double empty = own + 3.0;
    const double tv = own + 10.0;
    env->tvCarriers << SimTvCarrier{QStringLiteral("DTV"), tv, 8.0, 30.0};
    env->microphones << SimMicrophone{QStringLiteral("vocal"), own, 36.0, 0.5, 0.6, {}};
    // The TV frequency has to be inside the receiver's range, or tuning to it would be refused
    // without an answer.
    QVERIFY(c.isInRange(simUnitsFromMHz(tv)));

    SimBus bus;
    auto channel = std::make_shared<SimReceiverChannel>(c, env);
    bus.setResponder(1, channel);
    BusProbe probe(&bus);
    QVERIFY(!probe.ask("#00A1").isEmpty());

    // On its own frequency: the microphone's carrier, audio and a half-full battery.
    Levels l = decodeLevels(c, probe.ask("%01N"));
    // The receiver reads the microphone's 36 dBµV within 0.6 dB, with no fluctuation to allow for.
    QVERIFY2(std::fabs(l.best() - 36.0) < 0.6, qPrintable(QString::number(l.best())));
    QCOMPARE(l.battery, 3);
    QVERIFY2(l.af >= minAf && l.af <= 6, qPrintable(QString::number(l.af)));
    if (c.family == SimFamily::qav8) {
        QVERIFY2(l.phase > 0 && l.phase < 18, qPrintable(QString::number(l.phase))); // diversity
    } else {
        QVERIFY(l.dbuvA > l.dbuvB); // antenna B sees a little less
    }

    // Tuning away answers with the levels of the new frequency: only the noise floor.
    const QByteArray tuned = probe.ask("#01E" + QByteArray::number(simUnitsFromMHz(empty), 16).toUpper());
    QCOMPARE(tuned.size(), 11);
    l = decodeLevels(c, tuned);
    QVERIFY2(std::fabs(l.best() - 8.0) < 0.6, qPrintable(QString::number(l.best())));
    // Away from any microphone there is no transmitter data, so battery and audio both read 0.
    QCOMPARE(l.battery, 0);
    QCOMPARE(l.af, 0);

    // Inside a TV block: its level, no transmitter data.
    l = decodeLevels(c, probe.ask("#01E" + QByteArray::number(simUnitsFromMHz(tv), 16)));
    QVERIFY2(std::fabs(l.best() - 30.0) < 1.8, qPrintable(QString::number(l.best())));
    QCOMPARE(l.battery, 0);

    // Back on the microphone, but with the squelch closed above its level (40 dBµV): the carrier
    // is still measured, audio and battery data are not.
    QVERIFY(!probe.ask("#01E" + QByteArray::number(simUnitsFromMHz(own), 16)).isEmpty());
    // Closing the squelch means the top of the scale, which is 05 on QAV-8 and 00 on the inverted
    // families.
    QVERIFY(!probe.ask(c.family == SimFamily::qav8 ? "#01F05" : "#01F00").isEmpty());
    l = decodeLevels(c, probe.ask("%01N"));
    QVERIFY(std::fabs(l.best() - 36.0) < 0.6);
    QCOMPARE(l.battery, 0);
    QCOMPARE(l.af, 0);

    // The microphone switched off: noise only.
    env->microphones.clear();
    // This reopens the squelch with the opposite values, so the noise floor reading below is not
    // hidden by the squelch.
    QVERIFY(!probe.ask(c.family == SimFamily::qav8 ? "#01F00" : "#01F05").isEmpty());
    l = decodeLevels(c, probe.ask("%01N"));
    QVERIFY(std::fabs(l.best() - 8.0) < 0.6);
    QCOMPARE(l.battery, 0);
}

void TestSimReceivers::writesChangeWhatLaterQueriesReturn_data()
{
    QTest::addColumn<int>("family");
    QTest::addColumn<int>("group");
    QTest::addColumn<int>("channel");
    QTest::addColumn<QByteArray>("payload");
    // The two-digit-field families take group and channel as two hex digits each. For example,
    // 040C is group 4, channel 12. A QAV-5 takes one hex digit each, with 0 standing for 16: "10"
    // is group 1, channel 16, and "3C" is group 3, channel 12.
    QTest::newRow("QAV-8") << int(SimFamily::qav8) << 4 << 12 << QByteArray("040C");
    QTest::newRow("QAV-7") << int(SimFamily::qav7) << 10 << 3 << QByteArray("0A03");
    QTest::newRow("QAV-5 channel 16") << int(SimFamily::qav5) << 1 << 16 << QByteArray("10");
    QTest::newRow("QAV-5") << int(SimFamily::qav5) << 3 << 12 << QByteArray("3C");
}

void TestSimReceivers::writesChangeWhatLaterQueriesReturn()
{
    QFETCH(int, family);
    QFETCH(int, group);
    QFETCH(int, channel);
    QFETCH(QByteArray, payload);
    const auto fam = SimFamily(family);
    const bool qav8 = fam == SimFamily::qav8;
    const SimChannelConfig c = configFor(fam, 7);

    SimBus bus;
    auto ch = std::make_shared<SimReceiverChannel>(c, quietEnvironment());
    bus.setResponder(7, ch);
    BusProbe probe(&bus);
    QVERIFY(!probe.ask("#00A1").isEmpty());

    // Preset selection answers with the preset's frequency; later queries follow.
    const QByteArray sel = probe.ask("#07D" + payload);
    const int preset = c.presets[group - 1][channel - 1];
    // Selecting a preset answers at once with that preset's frequency, in the same position as an
    // E reply.
    QCOMPARE(mhzAt(sel, 3), simMHzFromUnits(preset));
    QCOMPARE(mhzAt(probe.ask("%07E"), 3), simMHzFromUnits(preset));
    const QByteArray d = probe.ask("%07D");
    if (fam == SimFamily::qav5) {
        QCOMPARE(hexAt(d, 3, 4), group);
        QCOMPARE(d.at(4) == '@' ? 16 : d.at(4) - 0x30, channel);
    } else {
        QCOMPARE(hexAt(d, 3, 5), group);
        QCOMPARE(hexAt(d, 5, 7), channel);
        QCOMPARE(hexAt(probe.ask("%07H"), 5, 7), c.presets[group - 1].size());
    }
    // A frequency chosen through a preset does not count as a user frequency.
    QCOMPARE(statusOf(probe.ask("%07B")).userFrequency, false);

    // A user frequency: answered with a level reply, flagged in the status, group kept.
    const int user = c.startUnits + 41;
    const QByteArray tuned = probe.ask("#07E" + QByteArray::number(user, 16).toUpper());
    QCOMPARE(tuned.size(), 11);
    QCOMPARE(hexAt(probe.ask("%07E"), 3, 7), user);
    QCOMPARE(statusOf(probe.ask("%07B")).userFrequency, true);
    // The group is only checked on families whose D reply has a two-digit group field.
    if (fam != SimFamily::qav5) {
        QCOMPARE(hexAt(probe.ask("%07D"), 3, 5), group);
    }

    // Squelch on the console's scale 4, written in the device's direction.
    const QByteArray sqWrite = qav8 ? "#07F04" : "#07F01";
    QVERIFY(!probe.ask(sqWrite).isEmpty());
    const QByteArray sq = probe.ask("%07F");
    QCOMPARE(qav8 ? hexAt(sq, 5, 7) : hexAt(sq, 3, 5) - hexAt(sq, 5, 7), 4);
    // Whatever the direction on the wire, the channel stores squelch on the console's scale.
    QCOMPARE(ch->settings().squelch, 4);

    // Mute on and off.
    QVERIFY(statusOf(probe.ask("#07B1")).mute);
    QCOMPARE(statusOf(probe.ask("%07B")).mute, true);
    QVERIFY(!probe.ask("#07B0").isEmpty());
    QCOMPARE(statusOf(probe.ask("%07B")).mute, false);

    // Name: six characters in, trimmed name out.
    QVERIFY(!probe.ask("#07CPIANO ").isEmpty());
    QCOMPARE(probe.ask("%07C").mid(3, 6), QByteArray("PIANO "));

    if (qav8) {
        // EQ written in decimal, reported in hex.
        QVERIFY(!probe.ask("#07G12").isEmpty());
        QCOMPARE(hexAt(probe.ask("%07G"), 5, 7), 12);
        // Encryption: bit 5 clear while on.
        QVERIFY(!probe.ask("#07Q1").isEmpty());
        QCOMPARE(statusOf(probe.ask("%07B")).encryption, true);
        QVERIFY(!probe.ask("#07Q0").isEmpty());
        QCOMPARE(statusOf(probe.ask("%07B")).encryption, false);
        // Antenna: the phase field shows the fixed antenna (18 = A, 0 = B).
        QCOMPARE(probe.ask("#07R1"), QByteArray("$071"));
        QCOMPARE(hexAt(probe.ask("%07N"), 7, 9), 0);
        QVERIFY(!probe.ask("#07R0").isEmpty());
        QCOMPARE(hexAt(probe.ask("%07N"), 7, 9), 18);
    } else {
        // G, Q and R exist only on QAV-8. Other families ignore them completely instead of
        // acknowledging them.
        QVERIFY(probe.isSilent("#07G05"));
        QVERIFY(probe.isSilent("#07Q1"));
        QVERIFY(probe.isSilent("#07R1"));
    }
}

void TestSimReceivers::refusedWritesStaySilent_data()
{
    QTest::addColumn<int>("family");
    QTest::addColumn<QByteArray>("request");
    // Each row is malformed or out of range for its family, and in every case the channel must
    // neither answer nor change.
    QTest::newRow("frequency below the range") << int(SimFamily::qav5) << QByteArray("#01E4970");
    QTest::newRow("frequency above the range") << int(SimFamily::qav7) << QByteArray("#01E5EB1");
    QTest::newRow("frequency not hex") << int(SimFamily::qav7) << QByteArray("#01E4G20");
    QTest::newRow("frequency empty") << int(SimFamily::qav7) << QByteArray("#01E");
    QTest::newRow("group 17") << int(SimFamily::qav7) << QByteArray("#01D1101");
    QTest::newRow("channel 13 of a 12-channel group") << int(SimFamily::qav7) << QByteArray("#01D010D");
    QTest::newRow("long-form preset on a QAV-5") << int(SimFamily::qav5) << QByteArray("#01D0103");
    QTest::newRow("QAV-5 group 9 of 8") << int(SimFamily::qav5) << QByteArray("#01D91");
    QTest::newRow("squelch above the scale") << int(SimFamily::qav7) << QByteArray("#01F06");
    // Squelch is written in decimal, so the hex digit A is refused.
    QTest::newRow("squelch not decimal") << int(SimFamily::qav8) << QByteArray("#01F0A");
    QTest::newRow("EQ above the scale") << int(SimFamily::qav8) << QByteArray("#01G16");
    QTest::newRow("mute flag 2") << int(SimFamily::qav8) << QByteArray("#01B2");
    QTest::newRow("antenna 3") << int(SimFamily::qav8) << QByteArray("#01R3");
    QTest::newRow("name with a dollar") << int(SimFamily::qav8) << QByteArray("#01CA$B   ");
    QTest::newRow("name of seven") << int(SimFamily::qav7) << QByteArray("#01CABCDEFG");
    QTest::newRow("unknown letter") << int(SimFamily::qav7) << QByteArray("#01Z");
    // The store command N takes no payload, so anything after it makes the request invalid.
    QTest::newRow("store with payload") << int(SimFamily::qav7) << QByteArray("#01N1");
    QTest::newRow("remote control 2") << int(SimFamily::qav7) << QByteArray("#01A2");
}

void TestSimReceivers::refusedWritesStaySilent()
{
    QFETCH(int, family);
    QFETCH(QByteArray, request);
    SimBus bus;
    auto ch = std::make_shared<SimReceiverChannel>(configFor(SimFamily(family), 1), quietEnvironment());
    bus.setResponder(1, ch);
    BusProbe probe(&bus);
    QVERIFY(!probe.ask("#00A1").isEmpty());
    // The settings are taken as a snapshot before the request, to show afterwards that a refused
    // write left nothing half-applied.
    const SimChannelSettings before = ch->settings();

    QVERIFY(probe.isSilent(request));
    QVERIFY(ch->settings() == before);
    // A refused request does not drop remote control, so the channel goes on answering.
    QVERIFY(ch->isRemoteControlOn());
    // Still answering afterwards.
    QVERIFY(!probe.ask("%01E").isEmpty());
}

void TestSimReceivers::storeKeepsSettingsOverAPowerCycle()
{
    SimChannelConfig c = configFor(SimFamily::qav8, 3);
    c.initial.name = QStringLiteral("FIRST");
    SimBus bus;
    auto ch = std::make_shared<SimReceiverChannel>(c, quietEnvironment());
    bus.setResponder(3, ch);
    BusProbe probe(&bus);
    QVERIFY(!probe.ask("#00A1").isEmpty());

    // Unstored changes are lost when the receiver is switched off and on.
    QVERIFY(!probe.ask("#03CLOST  ").isEmpty());
    // powerCycle brings back the stored settings and turns remote control off, so the channel is
    // silent until the next broadcast.
    ch->powerCycle();
    QVERIFY(!ch->isRemoteControlOn());
    QVERIFY(probe.isSilent("%03C"));
    QVERIFY(!probe.ask("#00A1").isEmpty());
    QCOMPARE(probe.ask("%03C").mid(3).trimmed(), QByteArray("FIRST"));

    // Stored changes come back.
    QVERIFY(!probe.ask("#03CKEPT  ").isEmpty());
    QVERIFY(!probe.ask("#03D0205").isEmpty());
    QVERIFY(!probe.ask("#03F04").isEmpty());
    QVERIFY(!probe.ask("#03G03").isEmpty());
    QVERIFY(!probe.ask("#03B1").isEmpty());
    // N with no payload stores the current settings and answers "OK" instead of a level reply.
    QCOMPARE(probe.ask("#03N"), QByteArray("$03OK"));
    const SimChannelSettings stored = ch->settings();
    QVERIFY(ch->storedSettings() == stored);

    QVERIFY(!probe.ask("#03CLATER ").isEmpty());
    QVERIFY(!probe.ask("#03E" + QByteArray::number(c.startUnits + 100, 16)).isEmpty());
    QVERIFY(!probe.ask("#03F01").isEmpty());
    // These changes come after the store, so the next power cycle has to throw them away.
    QVERIFY(!(ch->settings() == stored));

    ch->powerCycle();
    QVERIFY(ch->settings() == stored);
    QVERIFY(!probe.ask("#00A1").isEmpty());
    QCOMPARE(probe.ask("%03C").mid(3).trimmed(), QByteArray("KEPT"));
    const QByteArray d = probe.ask("%03D");
    QCOMPARE(hexAt(d, 3, 5), 2);
    QCOMPARE(hexAt(d, 5, 7), 5);
    // presets[1][4] is group 2, channel 5, the preset that the stored D write selected.
    QCOMPARE(hexAt(probe.ask("%03E"), 3, 7), c.presets[1][4]);
    // On QAV-8 the device squelch value is not inverted, so the stored 4 reads back as 4.
    QCOMPARE(hexAt(probe.ask("%03F"), 5, 7), 4);
    QCOMPARE(hexAt(probe.ask("%03G"), 5, 7), 3);
    const Status s = statusOf(probe.ask("%03B"));
    QCOMPARE(s.mute, true);
    QCOMPARE(s.userFrequency, false);
}

void TestSimReceivers::transmitterSyncSilenceThenRecovery()
{
    qint64 now = 1000;
    auto env = quietEnvironment();
    // The injected clock lets the test move time by hand, without waiting in real time.
    env->setClock([&now] { return now; });
    SimChannelConfig c1 = configFor(SimFamily::qav7, 1);
    c1.qavSyncMs = 6000;
    SimBus bus;
    auto ch1 = std::make_shared<SimReceiverChannel>(c1, env);
    bus.setResponder(1, ch1);
    bus.setResponder(2, std::make_shared<SimReceiverChannel>(configFor(SimFamily::qav8, 2), env));
    BusProbe probe(&bus);
    QCOMPARE(probe.ask("#00A1"), QByteArray("$011"));

    // The sync request itself is not answered, and the channel then talks to nobody.
    QVERIFY(probe.isSilent("%01O"));
    QVERIFY(ch1->isSyncing());
    QVERIFY(probe.isSilent("%01N"));
    QCOMPARE(probe.ask("%02N").size(), 11); // the other channel is not affected
    // With address 1 deaf, the broadcast is acknowledged by address 2.
    QCOMPARE(probe.ask("#00A1"), QByteArray("$021"));

    // The sync started at 1000, so at 6999 it is still running. At 7001, after the next two steps,
    // it has ended.
    now += 5999;
    QVERIFY(probe.isSilent("%01N"));
    now += 2;
    QVERIFY(!ch1->isSyncing());
    QCOMPARE(probe.ask("%01N").size(), 11);
    // Remote control survives the sync, so the channel answers without a new broadcast.
    QVERIFY(ch1->isRemoteControlOn());

    // With the real clock: a short sync ends by itself.
    SimChannelConfig c3 = configFor(SimFamily::qav5, 3);
    c3.qavSyncMs = 300;
    // This channel gets its own environment with no injected clock, so its 300 ms sync runs in
    // real time.
    auto ch3 = std::make_shared<SimReceiverChannel>(c3, quietEnvironment());
    bus.setResponder(3, ch3);
    QVERIFY(!probe.ask("#03A1").isEmpty());
    QVERIFY(probe.isSilent("%03O"));
    QVERIFY(ch3->isSyncing());
    // Each try waits 50 ms and is repeated for up to 5 s, until the sync has ended by itself.
    QTRY_VERIFY_WITH_TIMEOUT(!probe.ask("%03N", 50).isEmpty(), 5000);
}

void TestSimReceivers::rfEnvironmentShapesAndRepeatability()
{
    qint64 now = 0;
    SimRfEnvironment env(5);
    env.setClock([&now] { return now; });
    env.noiseFloorDbuv = 6.0;
    env.fluctuationDb = 0.0;
    env.tvCarriers << SimTvCarrier{QStringLiteral("DTV"), 546.0, 8.0, 30.0};
    env.microphones << SimMicrophone{QStringLiteral("mic"), 500.0, 40.0, 1.0, 0.5, {}};
    env.rogues << SimRogue{QStringLiteral("rogue"), 520.0, 35.0, 50.0, SimSchedule{10000, 4000, 0}};

    // A TV block is flat across its 8 MHz and gone a little outside.
    QVERIFY(std::fabs(env.steadyLevelDbuv(543.0) - 30.0) < 1.5);
    QVERIFY(std::fabs(env.steadyLevelDbuv(549.0) - 30.0) < 1.5);
    QVERIFY(env.steadyLevelDbuv(551.0) < 7.0);
    // A microphone is a narrow peak.
    QVERIFY(std::fabs(env.steadyLevelDbuv(500.0) - 40.0) < 0.1);
    // Only 25 kHz away, the microphone's level has already dropped by more than 10 dB, and 100 kHz
    // away it is down to the noise.
    QVERIFY(env.steadyLevelDbuv(500.025) < 30.0);
    QVERIFY(env.steadyLevelDbuv(500.1) < 7.0);
    QVERIFY(env.microphoneOn(500.0) != nullptr);
    // microphoneOn finds a microphone only on its exact frequency.
    QVERIFY(env.microphoneOn(500.025) == nullptr);
    // An intermittent transmitter comes and goes with the clock.
    QVERIFY(env.steadyLevelDbuv(520.0) > 34.0);
    now = 5000;
    QVERIFY(env.steadyLevelDbuv(520.0) < 7.0);
    now = 10500;
    QVERIFY(env.steadyLevelDbuv(520.0) > 34.0);

    // Fluctuation stays within its bound and is the same for the same seed.
    env.fluctuationDb = 1.0;
    // The copy and the original are both reseeded with 5, so from here on they have to draw the
    // same sequence of values.
    SimRfEnvironment twin = env;
    twin.reseed(5);
    env.reseed(5);
    QList<double> first, second;
    for (int i = 0; i < 200; ++i) {
        first << env.readLevelDbuv(600.0);
        second << twin.readLevelDbuv(600.0);
    }
    QCOMPARE(first, second);
    // Nothing transmits at 600 MHz, so every reading is the 6 dBµV floor plus at most 1 dB of
    // fluctuation.
    QVERIFY(std::all_of(first.begin(), first.end(), [](double v) { return std::fabs(v - 6.0) <= 1.0; }));
    // More than 50 distinct values out of 200 shows that the fluctuation really varies.
    QVERIFY(QSet<double>(first.begin(), first.end()).size() > 50);
    twin.reseed(6);
    // With a different seed, at least one of the first two readings has to differ.
    QVERIFY(twin.readLevelDbuv(600.0) != first.first() || twin.readLevelDbuv(600.0) != first.at(1));
}

void TestSimReceivers::demoScenarioIsABelievableInstallation()
{
    QString error;
    const std::optional<SimScenario> demo = SimScenario::load(SimScenario::demoPath(), &error);
    QVERIFY2(demo, qPrintable(error));
    // At least eight channels, each of which passes validation.
    QVERIFY(demo->channels.size() >= 8);

    QMap<SimFamily, int> perFamily;
    for (const SimChannelConfig &c : demo->channels) {
        ++perFamily[c.family];
        QVERIFY2(c.validate().isEmpty(), qPrintable(c.validate()));
    }
    QVERIFY(perFamily.value(SimFamily::qav8) >= 4);
    QVERIFY(perFamily.value(SimFamily::qav7) >= 4);
    QVERIFY(perFamily.value(SimFamily::qav5) >= 2);
    // The QAV-8 unit carries four channels at 01..04.
    for (int a = 1; a <= 4; ++a) {
        // The check on channel(a) comes first, so a missing address fails the check without
        // dereferencing null.
        QVERIFY(demo->channel(a) && demo->channel(a)->family == SimFamily::qav8);
    }
    // All QAV-7 channels have the same range and presets, so an analysis can be handed to them.
    const SimChannelConfig *firstQav7 = nullptr;
    for (const SimChannelConfig &c : demo->channels) {
        if (c.family != SimFamily::qav7) {
            continue;
        }
        if (!firstQav7) {
            firstQav7 = &c;
        }
        QCOMPARE(c.startUnits, firstQav7->startUnits);
        QCOMPARE(c.maxUserChannel, firstQav7->maxUserChannel);
        // Sharing a range and a preset plan is what lets one analysis apply to every QAV-7
        // channel.
        QCOMPARE(c.presets, firstQav7->presets);
    }
    // Their group 3 is coordinated with the installation: its channels that no receiver is on
    // are compatible with every frequency in use and with each other (what the frequencies in use
    // do to each other aside).
    std::vector<qint64> inUse;
    for (const SimChannelConfig &c : demo->channels) {
        // Everything is converted to integer kHz, so the comparisons between frequencies are
        // exact.
        inUse.push_back(airdeck::khzFromMhz(simMHzFromUnits(c.initial.frequencyUnits)));
    }
    std::vector<qint64> coordinated = inUse;
    for (int units : firstQav7->presets.value(2)) {
        const qint64 khz = airdeck::khzFromMhz(simMHzFromUnits(units));
        if (std::find(inUse.begin(), inUse.end(), khz) == inUse.end()) {
            coordinated.push_back(khz);
        }
    }
    // Exactly eight presets of group 3 are free, that is, not used by any receiver.
    QCOMPARE(coordinated.size(), inUse.size() + 8);
    // The frequencies in use are at the front of the vector, and their count is passed along with
    // it.
    const QStringList clashes = bruteForceConflicts(coordinated, int(inUse.size()), airdeck::GuardRules{});
    QVERIFY2(clashes.isEmpty(), qPrintable(clashes.join(QStringLiteral("; "))));

    // Put it on a bus and look at it as the console does: every address, then the levels.
    SimBus bus;
    demo->install(&bus);
    // With no reply delay, scanning all 64 addresses stays fast.
    bus.faults().replyDelayMs = 0;
    BusProbe probe(&bus);
    QCOMPARE(probe.ask("#00A1").left(3), QByteArray("$01"));
    QList<int> answered;
    for (int a = 1; a <= 64; ++a) {
        // 60 ms is enough for each address, because replies now come without delay.
        const QByteArray model = probe.ask("%" + addr(a) + "A", 60);
        if (!model.isEmpty()) {
            answered << a;
            QCOMPARE(model.at(3), simFamilyDigit(demo->channel(a)->family));
        }
    }
    QList<int> expected;
    for (const SimChannelConfig &c : demo->channels) {
        expected << c.address;
    }
    // The scan runs upward from 1, so this also requires the demo to list its channels in
    // ascending address order.
    QCOMPARE(answered, expected);

    int live = 0, quiet = 0;
    for (const SimChannelConfig &c : demo->channels) {
        const Levels l = decodeLevels(c, probe.ask("%" + addr(c.address) + "N"));
        // A channel counts as live when it has battery data and a strong carrier. A channel
        // between 20 and 30 dBµV counts as neither live nor quiet.
        if (l.battery > 0 && l.best() > 30.0) {
            ++live;
        } else if (l.best() < 20.0) {
            ++quiet;
        }
    }
    QVERIFY2(live >= 5, qPrintable(QString::number(live)));
    QVERIFY(quiet >= 1);
    // Interference: TV carriers and rogue transmitters.
    QVERIFY(demo->environment.tvCarriers.size() >= 2);
    QVERIFY(!demo->environment.rogues.isEmpty());
}

void TestSimReceivers::malformedScenariosAreRefused_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("expected");
    // Each row gives a scenario text and a fragment that the error message must contain.
    const auto row = [](const char *name, const char *json, const char *expected) {
        QTest::newRow(name) << QByteArray(json) << QString::fromUtf8(expected);
    };
    // For broken JSON, the error has to name the line of the fault.
    row("broken JSON", "{\n  \"receivers\": [\n    {\"family\": \"QAV-7\",, }\n", "line 3");
    row("not an object", "[]", "must be a JSON object");
    row("no receivers", "{}", "\"receivers\" is missing");
    row("unknown family", R"({"receivers": [{"family": "QAV-9", "channels": [{"address": 1}]}]})",
        "receivers[0].family: \"QAV-9\" is not a receiver family");
    row("address twice", R"({"receivers": [{"family": "QAV-7", "channels": [{"address": 1}]},
                                         {"family": "QAV-8", "channels": [{"address": 1}]}]})",
        "receivers[1].channels[0].address: address 1 is used twice");
    row("address 65", R"({"receivers": [{"family": "QAV-7", "channels": [{"address": 65}]}]})", "not a bus address");
    row("address as text", R"({"receivers": [{"family": "QAV-7", "channels": [{"address": "1"}]}]})",
        "must be a number");
    row("typo in a key", R"({"receivers": [{"family": "QAV-7", "channels": [{"adress": 1}]}]})",
        "unknown key \"adress\"");
    row("frequency outside the range",
        R"({"receivers": [{"family": "QAV-7", "channels": [{"address": 1, "frequencyMHz": 700.0}]}]})",
        "outside the range");
    row("frequency off the grid",
        R"({"receivers": [{"family": "QAV-7", "channels": [{"address": 1, "frequencyMHz": 500.01}]}]})", "25 kHz grid");
    row("group 17 of 16", R"({"receivers": [{"family": "QAV-7", "channels": [{"address": 1, "group": 17}]}]})",
        "group 17 channel 1 does not exist");
    row("QAV-5 with 12 groups", R"({"receivers": [{"family": "QAV-5", "channelsPerGroup": [4,4,4,4,4,4,4,4,4,4,4,4],
                                         "channels": [{"address": 1}]}]})",
        "1 to 11 groups");
    row("squelch 7", R"({"receivers": [{"family": "QAV-8", "channels": [{"address": 1, "squelch": 7}]}]})",
        "squelch 7");
    row("encryption on a QAV-7",
        R"({"receivers": [{"family": "QAV-7", "channels": [{"address": 1, "encryption": true}]}]})", "only a QAV-8");
    row("range reversed", R"({"receivers": [{"family": "QAV-7", "range": {"startMHz": 600, "endMHz": 500},
                                         "channels": [{"address": 1}]}]})",
        "must lie above the start");
    row("microphone on a missing channel", R"({"receivers": [{"family": "QAV-7", "channels": [{"address": 1}]}],
                          "environment": {"microphones": [{"channel": 9, "levelDbuv": 40}]}})",
        "environment.microphones[0].channel: no receiver channel at address 9");
    row("battery above 1", R"({"receivers": [{"family": "QAV-7", "channels": [{"address": 1}]}],
                          "environment": {"microphones": [{"channel": 1, "levelDbuv": 40, "battery": 2}]}})",
        "outside 0..1");
    row("preset group beyond the plan",
        R"({"receivers": [{"family": "QAV-7", "presetGroups": {"17": [500.0]}, "channels": [{"address": 1}]}]})",
        "receivers[0].presetGroups.17: not a group of the receiver (1..16)");
    row("empty preset group",
        R"({"receivers": [{"family": "QAV-7", "presetGroups": {"2": []}, "channels": [{"address": 1}]}]})",
        "presetGroups.2: a group has at least one channel");
    row("preset off the grid",
        R"({"receivers": [{"family": "QAV-7", "presetGroups": {"2": [500.01]}, "channels": [{"address": 1}]}]})",
        "presetGroups.2[0]");
    row("noise with a dollar",
        R"({"receivers": [{"family": "QAV-7", "channels": [{"address": 1}]}], "faults": {"noiseBefore": "$"}})",
        "faults.noiseBefore");
}

void TestSimReceivers::malformedScenariosAreRefused()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, expected);
    LogCapture logs;
    QString error;
    // The source name passed in is expected at the front of every error message.
    const std::optional<SimScenario> s = SimScenario::fromJson(json, &error, QStringLiteral("bad.json"));
    QVERIFY(!s);
    QVERIFY2(error.startsWith(QStringLiteral("bad.json: ")), qPrintable(error));
    QVERIFY2(error.contains(expected), qPrintable(error));
    QVERIFY(logs.contains(QStringLiteral("scenario refused")));
}

void TestSimReceivers::scenarioFilesLoadAndInstall()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("two.json"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(kValidScenario);
    file.close();

    QString error;
    const std::optional<SimScenario> s = SimScenario::load(path, &error);
    QVERIFY2(s, qPrintable(error));
    QCOMPARE(s->channels.size(), 2);
    // Both channels belong to one two-channel unit, and the model code shows that.
    QCOMPARE(s->channels[0].modelCode, QByteArray("702")); // a two-channel unit

    // Installing replaces whoever was on the bus.
    SimBus bus;
    bus.setResponder(9, std::make_shared<SimFunctionResponder>([](const QByteArray &) { return QByteArray("X"); }));
    s->install(&bus);
    QCOMPARE(bus.addresses(), (QList<int>{3, 4}));
    BusProbe probe(&bus);
    // Address 3 is now the lowest on the bus, so it is the one that acknowledges the broadcast.
    QCOMPARE(probe.ask("#00A1"), QByteArray("$031"));
    QCOMPARE(probe.ask("%03C").mid(3).trimmed(), QByteArray("GTR"));
    QCOMPARE(mhzAt(probe.ask("%04E"), 3), 500.0);
    // A channel given an explicit frequency reports it as a user frequency.
    QCOMPARE(statusOf(probe.ask("%04B")).userFrequency, true);

    QVERIFY(!SimScenario::load(dir.filePath(QStringLiteral("missing.json")), &error));
    QVERIFY2(error.contains(QStringLiteral("missing.json: cannot be read")), qPrintable(error));
}

void TestSimReceivers::demoPortAnswersThroughTheSerialPortLayer()
{
    SimBus *bus = installDemoPort();
    QVERIFY(bus);
    // A second call returns the same bus instead of installing a second one.
    QCOMPARE(installDemoPort(), bus);
    QVERIFY(SerialPorts::listPorts().contains(QStringLiteral("DEMO")));
    QVERIFY(bus->addresses().size() >= 8);

    QString description, message;
    std::unique_ptr<SerialPortLink> link = SerialPorts::open(QStringLiteral("DEMO"), &description, &message);
    QVERIFY2(link, qPrintable(message));
    QObject context;
    QByteArray received;
    // The reader delivers chunks through the event loop of the context object. Errors are ignored
    // in this test.
    link->startReader(
        &context, [&received](QByteArrayView chunk) { received += chunk; }, [](const SerialPortError &) {});

    QVERIFY(link->write("#00A1\r", &message));
    // QTRY runs the event loop until the reply arrives, because the demo bus answers later and not
    // inside write.
    QTRY_VERIFY_WITH_TIMEOUT(received.contains('\r'), 5000);
    QCOMPARE(received, QByteArray("$011\r"));
    received.clear();
    QVERIFY(link->write("%01A\r", &message));
    QTRY_VERIFY_WITH_TIMEOUT(received.contains('\r'), 5000);
    QVERIFY2(received.startsWith("$018"), received.constData());
    link->write("#00A0\r", &message);
    link->close();
    // The demo port serves for hours: it counts its requests but keeps no log of them.
    QCOMPARE(bus->requestCount(), 3);
    QVERIFY(!bus->keepsRequestLog());
    QVERIFY(bus->requestLog().isEmpty());
}

// A bus keeps the lines of its requests only when asked to.
void TestSimReceivers::requestLogOnlyWhenAsked()
{
    SimBus bus;
    // One write that holds two requests ending in carriage returns counts as two requests.
    bus.write("%01A\r%02A\r");
    QCOMPARE(bus.requestCount(), 2);
    QVERIFY(bus.requestLog().isEmpty());
    bus.setKeepRequestLog(true);
    bus.write("%03A\r");
    // The log keeps each request line without its carriage return, and only those written while
    // logging was on.
    QCOMPARE(bus.requestLog(), QList<QByteArray>{"%03A"});
    bus.setKeepRequestLog(false);
    // Turning logging off empties the log, but the request count goes on from where it was.
    QVERIFY(bus.requestLog().isEmpty());
    QCOMPARE(bus.requestCount(), 3);
}

QTEST_GUILESS_MAIN(TestSimReceivers)
#include "tst_sim_receivers.moc"
