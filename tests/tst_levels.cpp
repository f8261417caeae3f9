// Level readings: the level reply layouts per family, battery and audio bars, the dBuV and bar
// arithmetic of both RF paths, and the two-digit, microvolt and dBm texts.

#include "channel_rig.h"
#include "protocol/receiver_texts.h"

#include <QtTest>

#include <cmath>
#include <limits>

using namespace airdeck;

// Registers VokraModel with Qt's meta-type system so it can serve as a QTest data column and be
// read back with QFETCH.
Q_DECLARE_METATYPE(VokraModel)

namespace {
// Non-finite inputs and expected values. NaN never compares equal to itself, so the tests check
// these with std::isnan and std::isfinite instead of QCOMPARE.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Two hexadecimal digits of a level reply.
QString hex2(int n)
{
    // QString::number gives lower-case hex without padding, so it is upper-cased and left-padded
    // with '0': 5 becomes "05" and 200 becomes "C8". rightJustified does not truncate, but every
    // value used here is 0..255, so the result is always two digits.
    return QString::number(n, 16).toUpper().rightJustified(2, QLatin1Char('0'));
}
} // namespace

// Each slot ending in _data fills a table of rows, and QtTest runs the slot of the same name once
// per row.
class TestLevels : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void twoDigitText_data();
    void twoDigitText();
    void microvoltText_data();
    void microvoltText();
    void dBmText_data();
    void dBmText();

    void replyLayouts_data();
    void replyLayouts();
    void batteryBars_data();
    void batteryBars();
    void audioBars_data();
    void audioBars();
    void shortReplyIgnored_data();
    void shortReplyIgnored();
    void rfTwoAntennas_data();
    void rfTwoAntennas();
    void rfOnePath_data();
    void rfOnePath();

    void readAdcValueAsksForTheModelFirst();
    void readAdcValueFailureKeepsLevels();
};

void TestLevels::twoDigitText_data()
{
    QTest::addColumn<int>("n");
    QTest::addColumn<QString>("text");
    // Pads to at least two digits and never truncates, so 123 stays "123".
    QTest::newRow("7") << 7 << "07";
    QTest::newRow("0") << 0 << "00";
    QTest::newRow("64") << 64 << "64";
    QTest::newRow("123") << 123 << "123";
}

void TestLevels::twoDigitText()
{
    QFETCH(int, n);
    QFETCH(QString, text);
    QCOMPARE(ReceiverTexts::addressText(n), text);
}

void TestLevels::microvoltText_data()
{
    QTest::addColumn<double>("dBuV");
    QTest::addColumn<QString>("text");

    // The rows fit uV = 10^(dBuV/20): 60 dBuV gives 10^3 = 1000 uV, and 20 dBuV gives 10 uV. Below
    // 100 uV the text has one decimal; from 100 uV it has none.
    QTest::newRow("60 dBuV") << 60.0 << "1000 uV";
    QTest::newRow("20 dBuV") << 20.0 << "10.0 uV";
    QTest::newRow("0 dBuV") << 0.0 << "1.0 uV";
    QTest::newRow("-20 dBuV") << -20.0 << "0.1 uV";
    // 10^(39.9/20) = 10^1.995 ≈ 98.86, which shows one decimal as 98.9. At 40 dBuV the value
    // reaches exactly 100 and the decimal goes.
    QTest::newRow("39.9 dBuV just below 100 uV") << 39.9 << "98.9 uV";
    QTest::newRow("40 dBuV = 100 uV") << 40.0 << "100 uV";
    QTest::newRow("79 dBuV") << 79.0 << "8913 uV";
    // 10^(66.02/20) ≈ 1999.9, and rounding to a whole number gives 2000 rather than 1999.
    QTest::newRow("66.02 dBuV rounds to 2000") << 66.02 << "2000 uV";
    // 10^4 uV would print as "10000 uV", eight characters. From here on the text takes exponent
    // form with three significant digits, and at 300 dBuV (10^15) the exponent has two digits.
    QTest::newRow("80 dBuV: 8 characters, exponent form") << 80.0 << "1.00e+4 uV";
    QTest::newRow("99 dBuV") << 99.0 << "8.91e+4 uV";
    QTest::newRow("100 dBuV") << 100.0 << "1.00e+5 uV";
    QTest::newRow("300 dBuV: two exponent digits") << 300.0 << "1.00e+15 uV";
    // NaN and infinity both produce the placeholder "--" with the unit kept.
    QTest::newRow("no calibration") << kNaN << "-- uV";
    QTest::newRow("infinite") << kInf << "-- uV";
}

void TestLevels::microvoltText()
{
    QFETCH(double, dBuV);
    QFETCH(QString, text);
    QCOMPARE(ReceiverTexts::microvoltText(dBuV), text);
}

void TestLevels::dBmText_data()
{
    QTest::addColumn<double>("dBuV");
    QTest::addColumn<QString>("text");

    // The rows fit dBm = dBuV - 107: 20 - 107 = -87. A fractional result is cut toward zero, so
    // 20.5 gives -86.5 and then -86.
    QTest::newRow("20 dBuV") << 20.0 << "-87 dBm";
    QTest::newRow("20.5 dBuV truncates toward zero") << 20.5 << "-86 dBm";
    QTest::newRow("-10 dBuV") << -10.0 << "-117 dBm";
    QTest::newRow("107 dBuV") << 107.0 << "0 dBm";
    // 106.5 - 107 = -0.5 cuts to zero, which must print as "0" and not "-0".
    QTest::newRow("106.5 dBuV: no negative zero") << 106.5 << "0 dBm";
    QTest::newRow("110.7 dBuV") << 110.7 << "3 dBm";
    QTest::newRow("no calibration") << kNaN << "-- dBm";
    QTest::newRow("infinite") << -kInf << "-- dBm";
}

void TestLevels::dBmText()
{
    QFETCH(double, dBuV);
    QFETCH(QString, text);
    QCOMPARE(ReceiverTexts::dbmText(dBuV), text);
}

// Which position feeds which field, per family. Before each row the fields hold fillChannel()'s
// values (RF 100/101, phase 9), so an untouched field shows.
void TestLevels::replyLayouts_data()
{
    // QList<int> columns need no registration because Qt already knows the type.
    QTest::addColumn<VokraModel>("model");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QList<int>>("fields"); // afLevel, batteryLevel, adcRfA, adcRfB, adcPhase

    // "$0164786E05" is address 01, then the pairs 64 78 6E 05. AF 0x64 = 100 maps to 2 bars, RF A
    // is 0x78 = 120, RF B is 0x6E = 110, and battery 0x05 = 5 maps to 5 bars. Phase is not in this
    // layout and keeps fillChannel's 9.
    QTest::newRow("QAV-7: AF, RF A, RF B, battery")
        << VokraModel::qav7 << "$0164786E05" << QList<int>{2, 5, 120, 110, 9};
    QTest::newRow("QAV-5 as QAV-7") << VokraModel::qav5 << "$0164786E05" << QList<int>{2, 5, 120, 110, 9};
    // QAV-8 takes AF 0x06 = 6 unscaled. The one RF value 0xC8 = 200 goes into both A and B, phase
    // is 0x12 = 18, and battery 0x03 = 3 stays raw.
    QTest::newRow("QAV-8: AF, RF, phase, battery, raw")
        << VokraModel::qav8 << "$0106C81203" << QList<int>{6, 3, 200, 200, 18};
    // For an unknown model, AF 0x06 = 6 and the pair at characters 7-8 (0x12 = 18) land unscaled
    // in afLevel and batteryLevel. The RF fields and phase keep their filled values.
    QTest::newRow("unknown: AF and battery at 7-8 only")
        << VokraModel::unknown << "$0106C81203" << QList<int>{6, 18, 100, 101, 9};
    // Lower-case hex digits parse the same as upper-case.
    QTest::newRow("lower case") << VokraModel::qav8 << "$0106c81203" << QList<int>{6, 3, 200, 200, 18};
}

void TestLevels::replyLayouts()
{
    QFETCH(VokraModel, model);
    QFETCH(QString, reply);
    QFETCH(QList<int>, fields);

    // The channel gets an empty connection pointer. _parseAdcValue is called directly, so no
    // request is sent.
    auto ch = std::make_shared<VokraChannel>(QStringLiteral("01"), std::weak_ptr<VokraConnect>());
    fillChannel(*ch);
    ch->model = model;
    ch->_parseAdcValue(reply);
    QCOMPARE((QList<int>{ch->afLevel, ch->batteryLevel, ch->adcRfA, ch->adcRfB, ch->adcPhase}), fields);
}

void TestLevels::batteryBars_data()
{
    QTest::addColumn<int>("raw");
    QTest::addColumn<int>("bars");

    // A higher raw value gives fewer bars. Each pair is a band edge: 0-18 gives 5, 19-23 gives 4,
    // 24-28 gives 3, 29-32 gives 2, 33-36 gives 1, and 37 or more gives 0.
    const QList<QPair<int, int>> table = {{0, 5},  {18, 5}, {19, 4}, {23, 4}, {24, 3}, {28, 3},
                                          {29, 2}, {32, 2}, {33, 1}, {36, 1}, {37, 0}, {255, 0}};
    for (const auto &[raw, bars] : table) {
        QTest::newRow(qPrintable(QStringLiteral("raw %1").arg(raw))) << raw << bars;
    }
}

void TestLevels::batteryBars()
{
    QFETCH(int, raw);
    QFETCH(int, bars);

    for (VokraModel model : {VokraModel::qav7, VokraModel::qav5}) {
        auto ch = std::make_shared<VokraChannel>(QStringLiteral("01"), std::weak_ptr<VokraConnect>());
        ch->model = model;
        // QAV-7 layout with AF 0x64 and both RF values at 0x78. The battery pair comes last.
        ch->_parseAdcValue(QStringLiteral("$01647878") + hex2(raw));
        QCOMPARE(ch->batteryLevel, bars);
    }
    // QAV-8 keeps the raw value.
    auto ch8 = std::make_shared<VokraChannel>(QStringLiteral("01"), std::weak_ptr<VokraConnect>());
    ch8->model = VokraModel::qav8;
    // QAV-8 layout: AF, RF, phase 0x12, then the battery pair.
    ch8->_parseAdcValue(QStringLiteral("$01647812") + hex2(raw));
    QCOMPARE(ch8->batteryLevel, raw);
}

void TestLevels::audioBars_data()
{
    QTest::addColumn<int>("raw");
    QTest::addColumn<int>("bars");

    // The bands are 0-98 for 0 bars, 99-101 for 2, 102-114 for 3, 115-129 for 4, 130-157 for 5,
    // and 158 or more for 6. No row here expects 1 bar.
    const QList<QPair<int, int>> table = {{0, 0},   {98, 0},  {99, 2},  {100, 2}, {101, 2}, {102, 3}, {114, 3},
                                          {115, 4}, {129, 4}, {130, 5}, {157, 5}, {158, 6}, {255, 6}};
    for (const auto &[raw, bars] : table) {
        QTest::newRow(qPrintable(QStringLiteral("raw %1").arg(raw))) << raw << bars;
    }
}

void TestLevels::audioBars()
{
    QFETCH(int, raw);
    QFETCH(int, bars);

    for (VokraModel model : {VokraModel::qav7, VokraModel::qav5}) {
        auto ch = std::make_shared<VokraChannel>(QStringLiteral("01"), std::weak_ptr<VokraConnect>());
        ch->model = model;
        // AF is the first pair after the address, followed by RF A, RF B and battery.
        ch->_parseAdcValue(QStringLiteral("$01") + hex2(raw) + QStringLiteral("787805"));
        QCOMPARE(ch->afLevel, bars);
    }
    auto ch8 = std::make_shared<VokraChannel>(QStringLiteral("01"), std::weak_ptr<VokraConnect>());
    ch8->model = VokraModel::qav8;
    ch8->_parseAdcValue(QStringLiteral("$01") + hex2(raw) + QStringLiteral("781205"));
    QCOMPARE(ch8->afLevel, raw);
}

void TestLevels::shortReplyIgnored_data()
{
    QTest::addColumn<VokraModel>("model");
    QTest::addColumn<QString>("reply");

    // Each model gets the same five malformed replies, labelled with modelLabel's name for it.
    for (VokraModel m : {VokraModel::unknown, VokraModel::qav7, VokraModel::qav8, VokraModel::qav5}) {
        const QByteArray label = modelLabel(m).toLatin1();
        QTest::newRow(label + " empty") << m << "";
        QTest::newRow(label + " dollar") << m << "$";
        QTest::newRow(label + " address only") << m << "$01";
        QTest::newRow(label + " AF only") << m << "$0164";
        // "zz" in the AF position must reject the whole reply, even though the remaining pairs are
        // valid hex.
        QTest::newRow(label + " not hexadecimal") << m << "$01zz786E0512";
    }
    // AF, RF A and RF B are present, but QAV-7 also needs the battery pair, so the reply is
    // rejected.
    QTest::newRow("QAV-7 without battery") << VokraModel::qav7 << "$0164786E";
    QTest::newRow("QAV-8 phase not hexadecimal") << VokraModel::qav8 << "$0106C8x203";
}

void TestLevels::shortReplyIgnored()
{
    QFETCH(VokraModel, model);
    QFETCH(QString, reply);

    auto ch = std::make_shared<VokraChannel>(QStringLiteral("01"), std::weak_ptr<VokraConnect>());
    fillChannel(*ch);
    ch->model = model;
    // Snapshot of every field. Comparing it after the call shows that a rejected reply wrote
    // nothing, not even the pairs before the fault.
    const QStringList before = channelState(*ch);
    LogCapture logs;
    // _parseAdcValue returns false for a rejected reply. Each rejection must also leave at least
    // one log event.
    QVERIFY(!ch->_parseAdcValue(reply));
    QCOMPARE(channelState(*ch), before);
    QVERIFY(!logs.events.empty());
}

// QAV-7 and QAV-5: both antennas onto the scale of the one whose low point is higher.
void TestLevels::rfTwoAntennas_data()
{
    QTest::addColumn<QList<int>>("calibration"); // vtaMin, vtaMax, vtbMin, vtbMax
    QTest::addColumn<int>("rawA");
    QTest::addColumn<int>("rawB");
    QTest::addColumn<double>("dBuvA"); // NaN: not a finite number
    QTest::addColumn<double>("dBuvB");
    QTest::addColumn<int>("barsA");
    QTest::addColumn<int>("barsB");

    // A's low point (20) is higher, so B is shifted by 20 - 10 = 10 onto A's scale. The rows fit
    // dBuV = 6 + 34 * (raw - min) / (max - min). A: 6 + 34 * 100 / 200 = 23. B: 110 + 10 = 120,
    // which also gives 23. Both are 3 bars.
    QTest::newRow("B shifted onto A's scale") << QList<int>{20, 220, 10, 200} << 120 << 110 << 23.0 << 23.0 << 3 << 3;
    QTest::newRow("A shifted onto B's scale") << QList<int>{10, 200, 20, 220} << 110 << 120 << 23.0 << 23.0 << 3 << 3;
    // When the low points are equal, B's scale {20, 220} is used. 220 maps to 40 dBuV (6 bars) and
    // 20 maps to 6 dBuV (1 bar).
    QTest::newRow("equal low points: B's scale") << QList<int>{20, 200, 20, 220} << 220 << 20 << 40.0 << 6.0 << 6 << 1;
    // A: 6 + 34 * (-20) / 200 = 2.6. B: 0 + 10 = 10, so 6 + 34 * (-10) / 200 = 4.3. Both are under
    // 6 dBuV, so 0 bars.
    QTest::newRow("below the low point") << QList<int>{20, 220, 10, 200} << 0 << 0 << 2.6 << 4.3 << 0 << 0;
    // A: 6 + 34 * 235 / 200 = 45.95, 6 bars. B: 265 gives 6 + 34 * 245 / 200 = 47.65, 7 bars, so
    // the count is not capped at the 40 dBuV top.
    QTest::newRow("above the top: bars not limited")
        << QList<int>{20, 220, 10, 200} << 255 << 255 << 45.95 << 47.65 << 6 << 7;
    // The rows fit bar edges every 6.8 dBuV from 6 upward (6, 12.8, 19.6, and so on). 12.63 stays
    // at 1 bar, while 12.8 exactly reaches 2.
    QTest::newRow("bar edges") << QList<int>{20, 220, 10, 200} << 59 << 50 << 12.63 << 12.8 << 1 << 2;
    QTest::newRow("no calibration: bars 0") << QList<int>{0, 0, 0, 0} << 120 << 110 << kNaN << kNaN << 0 << 0;
    // A's scale runs from 20 down to 10. A: 6 + 34 * (-5) / (-10) = 23. B: 15 + 15 = 30, which
    // gives 6 + 34 * 10 / (-10) = -28. The levels stay finite, but both bar counts are 0.
    QTest::newRow("inverted calibration: bars 0") << QList<int>{20, 10, 5, 100} << 15 << 15 << 23.0 << -28.0 << 0 << 0;
}

void TestLevels::rfTwoAntennas()
{
    QFETCH(QList<int>, calibration);
    QFETCH(int, rawA);
    QFETCH(int, rawB);
    QFETCH(double, dBuvA);
    QFETCH(double, dBuvB);
    QFETCH(int, barsA);
    QFETCH(int, barsB);

    for (VokraModel model : {VokraModel::qav7, VokraModel::qav5}) {
        auto ch = std::make_shared<VokraChannel>(QStringLiteral("01"), std::weak_ptr<VokraConnect>());
        ch->model = model;
        ch->vtaMin = calibration[0];
        ch->vtaMax = calibration[1];
        ch->vtbMin = calibration[2];
        ch->vtbMax = calibration[3];
        // Fixed AF 0x64 and battery 05 around the two RF pairs under test.
        ch->_parseAdcValue(QStringLiteral("$0164") + hex2(rawA) + hex2(rawB) + QStringLiteral("05"));
        QCOMPARE(ch->adcRfA, rawA);
        QCOMPARE(ch->adcRfB, rawB);
        // A NaN row only requires both levels to be non-finite.
        if (std::isnan(dBuvA)) {
            QVERIFY(!std::isfinite(ch->rfDbuvA));
            QVERIFY(!std::isfinite(ch->rfDbuvB));
        } else {
            // A small tolerance allows for floating-point rounding in the scale arithmetic. On
            // failure the message prints the actual value to 17 significant digits.
            QVERIFY2(std::abs(ch->rfDbuvA - dBuvA) < 1e-9, qPrintable(QString::number(ch->rfDbuvA, 'g', 17)));
            QVERIFY2(std::abs(ch->rfDbuvB - dBuvB) < 1e-9, qPrintable(QString::number(ch->rfDbuvB, 'g', 17)));
        }
        QCOMPARE(ch->rfLevelA, barsA);
        QCOMPARE(ch->rfLevelB, barsB);
    }
}

// QAV-8: one RF path; A and B get the same values.
void TestLevels::rfOnePath_data()
{
    QTest::addColumn<int>("vtaMin");
    QTest::addColumn<int>("vtaMax");
    QTest::addColumn<int>("raw");
    QTest::addColumn<double>("dBuv");
    QTest::addColumn<int>("bars");

    // 26 maps to 6 dBuV and 200 to 40 dBuV. The midpoint 113 gives 6 + 34 * 87 / 174 = 23, which
    // is 3 bars.
    QTest::newRow("top") << 26 << 200 << 200 << 40.0 << 6;
    QTest::newRow("bottom") << 26 << 200 << 26 << 6.0 << 1;
    QTest::newRow("middle") << 26 << 200 << 113 << 23.0 << 3;
    // 6 + 34 * 229 / 174 ≈ 50.747, which is 7 bars.
    QTest::newRow("above the top: 7 bars") << 26 << 200 << 255 << 50.747126436781606 << 7;
    // 6 + 34 * (-26) / 174 ≈ 0.92, below 6 dBuV, so 0 bars.
    QTest::newRow("below the bottom: 0 bars") << 26 << 200 << 0 << 0.9195402298850572 << 0;
    QTest::newRow("no calibration") << 0 << 0 << 120 << kNaN << 0;
    // A zero calibration gives NaN even when the reading equals it.
    QTest::newRow("no calibration, reading 0") << 0 << 0 << 0 << kNaN << 0;
}

void TestLevels::rfOnePath()
{
    QFETCH(int, vtaMin);
    QFETCH(int, vtaMax);
    QFETCH(int, raw);
    QFETCH(double, dBuv);
    QFETCH(int, bars);

    auto ch = std::make_shared<VokraChannel>(QStringLiteral("01"), std::weak_ptr<VokraConnect>());
    ch->model = VokraModel::qav8;
    ch->vtaMin = vtaMin;
    ch->vtaMax = vtaMax;
    ch->vtbMin = 1; // the B calibration plays no part
    ch->vtbMax = 2;
    // QAV-8 layout with AF 06, the RF pair under test, then phase 0x12 and battery 03.
    ch->_parseAdcValue(QStringLiteral("$0106") + hex2(raw) + QStringLiteral("1203"));
    QCOMPARE(ch->adcRfA, raw);
    QCOMPARE(ch->adcRfB, raw);
    if (std::isnan(dBuv)) {
        QVERIFY(!std::isfinite(ch->rfDbuvA));
    } else {
        QVERIFY2(std::abs(ch->rfDbuvA - dBuv) < 1e-9, qPrintable(QString::number(ch->rfDbuvA, 'g', 17)));
    }
    // B must equal A exactly, or be NaN when A is NaN, since NaN never equals NaN.
    QVERIFY(std::isnan(ch->rfDbuvA) ? std::isnan(ch->rfDbuvB) : ch->rfDbuvB == ch->rfDbuvA);
    QCOMPARE(ch->rfLevelA, bars);
    QCOMPARE(ch->rfLevelB, bars);
}

void TestLevels::readAdcValueAsksForTheModelFirst()
{
    ChannelRig rig(VokraModel::unknown);
    // Canned reply data keyed by the request text the channel writes.
    rig.replyWith({{"%01A", "8001AC8C8B4"}, {"%01N", "06C81203"}});
    LogCapture logs;
    QVERIFY(awaitTask(rig.ch->readAdcValue()));
    // With the model unknown, readAdcValue first sends "%01A" and only then the level request
    // "%01N".
    QCOMPARE(rig.requests(), (QList<QByteArray>{"%01A", "%01N"}));
    QVERIFY(logs.contains(QStringLiteral("01 Read ADC - Ignore, Unknown Model")));
    // The model has been learned from the "%01A" answer, and the "%01N" data was then parsed with
    // the QAV-8 layout: RF 0xC8 = 200 and phase 0x12 = 18.
    QCOMPARE(rig.ch->model, VokraModel::qav8);
    QCOMPARE(rig.ch->rfLevelA, 6);
    QCOMPARE(rig.ch->rfDbuvA, 40.0);
    QCOMPARE(rig.ch->adcPhase, 18);

    // Known model: no model query.
    rig.bus->clearRequestLog();
    QVERIFY(awaitTask(rig.ch->readAdcValue()));
    QCOMPARE(rig.requests(), (QList<QByteArray>{"%01N"}));
}

void TestLevels::readAdcValueFailureKeepsLevels()
{
    ChannelRig rig(VokraModel::qav7);
    fillChannel(*rig.ch);
    const QStringList before = channelState(*rig.ch);
    // No reply is set for the request, so readAdcValue returns false, and the snapshot shows
    // nothing was touched.
    QVERIFY(!awaitTask(rig.ch->readAdcValue()));
    QCOMPARE(channelState(*rig.ch), before);

    // An answer too short to hold levels counts as no answer and changes nothing.
    rig.replyWith({{"%01N", ""}});
    QVERIFY(!awaitTask(rig.ch->readAdcValue()));
    QCOMPARE(channelState(*rig.ch), before);
}

// Generates main with a QCoreApplication, so the awaited tasks have an event loop without needing
// a GUI.
QTEST_GUILESS_MAIN(TestLevels)
#include "tst_levels.moc"
