// Frequency coordination: intermodulation products and conflicts, the compatibility of a new
// frequency with those in use, plans (checked by a brute-force pass over every pair and product,
// written here without the library's search) and the guard table.

#include "coordination/frequency.h"
#include "coordination/guard_rules.h"
#include "coordination/intermodulation.h"
#include "coordination/plan.h"
#include "support/coordination_check.h"

#include <QtTest>

#include <nlohmann/json.hpp>

#include <random>
#include <set>

using namespace airdeck;

// QTest data columns and QFETCH need these types registered with the meta-type system.
// QStringList, bool, int, double and unsigned are already known to it.
Q_DECLARE_METATYPE(std::vector<qint64>)
Q_DECLARE_METATYPE(airdeck::GuardRules)

namespace {

std::vector<qint64> khz(std::initializer_list<double> mhz)
{
    std::vector<qint64> list;
    for (double f : mhz) {
        list.push_back(khzFromMhz(f));
    }
    return list;
}

// The arguments are, in order, the spacing, the 2-tx third-order guard, the 3-tx third-order
// guard, the fifth-order guard and the fifth-order flag. rules(350, 100, 50) is the standard set
// used throughout. The tests expect a nonzero fifth guard to check fifth-order products even with
// the flag false, as in the "fifth order on by its guard" row.
GuardRules rules(qint64 spacing, qint64 g2, qint64 g3, qint64 g5 = 0, bool fifth = false)
{
    GuardRules r;
    r.spacingKhz = spacing;
    r.twoTxThirdKhz = g2;
    r.threeTxThirdKhz = g3;
    r.fifthKhz = g5;
    r.fifthOrder = fifth;
    return r;
}

// Measured levels over a band: a noise floor of about 6 dBuV with a ±1.5 dB ripple, carriers of
// 30 dBuV every so often, and every raster point measured unless `gaps` says otherwise.
RasterLevels band(qint64 fromKhz, qint64 toKhz, unsigned seed, int carrierEvery = 97, int gapEvery = 0)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> ripple(-1.5, 1.5);
    RasterLevels levels;
    int i = 0;
    // i counts raster points from fromKhz, skipped ones included, so carriers and gaps fall at
    // fixed indices. With gapEvery 2 over 470-480 MHz, the 201 even-indexed points out of 401 are
    // dropped, which leaves 200.
    for (qint64 f = fromKhz; f <= toKhz; f += kRasterKhz, ++i) {
        if (gapEvery > 0 && i % gapEvery == 0) {
            continue;
        }
        // A carrier covers three neighbouring points, those where i % carrierEvery is below 3 (for
        // 97: i 0, 1, 2, 97, 98, 99), and carrierEvery 0 turns carriers off. The ripple is drawn
        // only for non-carrier points, so the same seed and arguments always give the same band.
        levels[f] = (carrierEvery > 0 && i % carrierEvery < 3) ? 30.0 : 6.0 + ripple(random);
    }
    return levels;
}

// Everything a plan must hold, checked point by point against the request.
void verifyPlan(const RasterLevels &levels, const PlanRequest &request, const PlanResult &result)
{
    // The in-use list is sorted and deduplicated through std::set and placed first in set. Its
    // length goes to bruteForceConflicts as the in-use count, and the planned frequencies follow
    // it.
    std::vector<qint64> set;
    std::set<qint64> inUse(request.inUseKhz.begin(), request.inUseKhz.end());
    set.assign(inUse.begin(), inUse.end());
    for (const PlannedFrequency &p : result.frequencies) {
        // Each planned frequency must lie on the raster, inside a requested range and outside
        // every exclusion. It must also have been measured, be no louder than the threshold and
        // carry its measured level unchanged.
        QVERIFY2(p.frequencyKhz % kRasterKhz == 0, qPrintable(mhzText(p.frequencyKhz)));
        QVERIFY(anyContains(request.ranges, p.frequencyKhz));
        QVERIFY(!anyContains(request.excluded, p.frequencyKhz));
        const auto it = levels.find(p.frequencyKhz);
        QVERIFY2(it != levels.end(), "a frequency that was never measured");
        QVERIFY(it->second <= request.thresholdDbuv);
        QCOMPARE(p.levelDbuv, it->second);
        set.push_back(p.frequencyKhz);
    }
    const QStringList conflicts = bruteForceConflicts(set, int(inUse.size()), request.rules);
    // Only the first five conflicts go into the failure message.
    QVERIFY2(conflicts.isEmpty(), qPrintable(conflicts.mid(0, 5).join(QStringLiteral("; "))));
}

} // namespace

// Tests the coordination code from unit conversion through products, conflict search, incremental
// compatibility and planning. bruteForceConflicts from the support code is the reference that the
// library's results are compared with.
class TestCoordination : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void frequencies();
    void products_data();
    void products();
    void conflictsOfASet_data();
    void conflictsOfASet();
    void fullCheckMatchesBruteForce_data();
    void fullCheckMatchesBruteForce();
    void compatibilityWithFrequenciesInUse_data();
    void compatibilityWithFrequenciesInUse();
    void incrementalSetMatchesBruteForce();
    void guardTable();
    void plansHoldEveryRule_data();
    void plansHoldEveryRule();
    void planPrefersQuietFrequencies();
    void planTakesOnlyMeasuredFrequencies();
    void planShortOfFrequenciesReturnsAMaximalSet();
    void rasterAndNoiseFloor();
};

// khzFromMhz rounds to whole kHz with halves going up (470012.5 becomes 470013). nearestRasterKhz
// rounds to the 25 kHz raster: 470012 is 12 kHz above 470000 and goes down, while 470013 is 12 kHz
// below 470025 and goes up. A range needs its low end strictly below its high end. parseMhzList
// rejects an empty item without naming it in bad, but it names an item it cannot parse.
void TestCoordination::frequencies()
{
    QCOMPARE(khzFromMhz(470.0125), 470013);
    QCOMPARE(khzFromMhz(606.125), 606125);
    QCOMPARE(mhzText(470025), QStringLiteral("470.025"));
    QCOMPARE(mhzText(5), QStringLiteral("0.005"));
    QCOMPARE(mhzText(-12500), QStringLiteral("-12.500"));
    QCOMPARE(parseMhz(QStringLiteral(" 606.125 ")), std::optional<qint64>(606125));
    for (const char *bad : {"", "abc", "0", "-470", "nan", "inf", "1e9", "470,5"}) {
        QVERIFY2(!parseMhz(QString::fromLatin1(bad)), bad);
    }
    QCOMPARE(nearestRasterKhz(470012), 470000);
    QCOMPARE(nearestRasterKhz(470013), 470025);
    QCOMPARE(nearestRasterKhz(470037), 470025);
    QCOMPARE(parseRangeMhz(QStringLiteral("470:608")), std::optional<FrequencyRange>(FrequencyRange{470000, 608000}));
    QVERIFY(!parseRangeMhz(QStringLiteral("608:470")));
    QVERIFY(!parseRangeMhz(QStringLiteral("470")));
    QVERIFY(!parseRangeMhz(QStringLiteral("470:470")));
    QString bad;
    QCOMPARE(parseMhzList(QStringLiteral("470.5,481.2"), &bad), std::optional(std::vector<qint64>{470500, 481200}));
    QVERIFY(!parseMhzList(QStringLiteral("470.5,,481"), &bad));
    QCOMPARE(bad, QString());
    QVERIFY(!parseMhzList(QStringLiteral("470.5,x"), &bad));
    QCOMPARE(bad, QStringLiteral("x"));
}

// The expected strings are "MHz order formula", in ascending frequency. Three transmitters give
// six 2-tx products (2a - b for each ordered pair) and three 3-tx products (a + b - c for each
// choice of c), nine in all, for example 470 + 480 - 495 = 455. Fifth-order terms are 3a - 2b, for
// example 3*470 - 2*480 = 450. Off-raster input keeps whole kHz: 2*470001 - 470500 = 469502. One
// transmitter has no products.
void TestCoordination::products_data()
{
    QTest::addColumn<std::vector<qint64>>("set");
    QTest::addColumn<bool>("fifth");
    QTest::addColumn<QStringList>("expected"); // "MHz order formula", ascending

    QTest::newRow("two transmitters") << khz({470, 480}) << false
                                      << QStringList{"460.000 3rd-2tx 2*470.000 - 480.000",
                                                     "490.000 3rd-2tx 2*480.000 - 470.000"};
    QTest::newRow("two transmitters, fifth order")
        << khz({470, 480}) << true
        << QStringList{"450.000 5th 3*470.000 - 2*480.000", "460.000 3rd-2tx 2*470.000 - 480.000",
                       "490.000 3rd-2tx 2*480.000 - 470.000", "500.000 5th 3*480.000 - 2*470.000"};
    QTest::newRow("three transmitters")
        << khz({470, 480, 495}) << false
        << QStringList{"445.000 3rd-2tx 2*470.000 - 495.000",         "455.000 3rd-3tx 470.000 + 480.000 - 495.000",
                       "460.000 3rd-2tx 2*470.000 - 480.000",         "465.000 3rd-2tx 2*480.000 - 495.000",
                       "485.000 3rd-3tx 470.000 + 495.000 - 480.000", "490.000 3rd-2tx 2*480.000 - 470.000",
                       "505.000 3rd-3tx 480.000 + 495.000 - 470.000", "510.000 3rd-2tx 2*495.000 - 480.000",
                       "520.000 3rd-2tx 2*495.000 - 470.000"};
    QTest::newRow("off the raster, whole kHz")
        << khz({470.001, 470.5}) << false
        << QStringList{"469.502 3rd-2tx 2*470.001 - 470.500", "470.999 3rd-2tx 2*470.500 - 470.001"};
    QTest::newRow("one transmitter") << khz({470}) << true << QStringList{};
}

// The list is compared in order, so intermodProducts must return its products sorted by frequency.
// productFormula is given the input set to write the formula's frequencies.
void TestCoordination::products()
{
    QFETCH(std::vector<qint64>, set);
    QFETCH(bool, fifth);
    QFETCH(QStringList, expected);
    QStringList found;
    for (const Product &p : intermodProducts(set, fifth)) {
        found << QStringLiteral("%1 %2 %3")
                     .arg(mhzText(p.frequencyKhz), productOrderKey(p.order), productFormula(p, set));
    }
    QCOMPARE(found, expected);
}

void TestCoordination::conflictsOfASet_data()
{
    QTest::addColumn<std::vector<qint64>>("set");
    QTest::addColumn<GuardRules>("rules");
    QTest::addColumn<QStringList>("expected"); // conflictText, in order

    // Standard rules: spacing 350 kHz, 2-tx guard 100 kHz, 3-tx guard 50 kHz, and no fifth order.
    const GuardRules standard = rules(350, 100, 50);
    QTest::newRow("equal spacing: 2-tx products on both ends")
        << khz({470, 480, 490}) << standard
        << QStringList{
               "3rd 2-tx product 2*480.000 - 490.000 = 470.000 MHz lands 0 kHz from 470.000 MHz (guard 100 kHz)",
               "3rd 2-tx product 2*480.000 - 470.000 = 490.000 MHz lands 0 kHz from 490.000 MHz (guard 100 kHz)"};
    // A distance equal to the guard passes: 2*480 - 490.1 = 469.9 lands exactly 100 kHz from 470
    // against a 100 kHz guard. At 490.075 the product 469.925 is only 75 kHz off and conflicts.
    QTest::newRow("2-tx guard: 100 kHz off is far enough") << khz({470, 480, 490.1}) << standard << QStringList{};
    QTest::newRow("2-tx guard: 75 kHz off is not")
        << khz({470, 480, 490.075}) << standard
        << QStringList{
               "3rd 2-tx product 2*480.000 - 490.075 = 469.925 MHz lands 75 kHz from 470.000 MHz (guard 100 kHz)",
               "3rd 2-tx product 2*480.000 - 470.000 = 490.000 MHz lands 75 kHz from 490.075 MHz (guard 100 kHz)"};
    // A guard of 0 ignores near misses, but as the next row shows, it still reports an exact hit
    // at 0 kHz.
    QTest::newRow("2-tx guard 0: 25 kHz off is far enough")
        << khz({470, 480, 490.025}) << rules(350, 0, 50) << QStringList{};
    QTest::newRow("2-tx guard 0: an exact hit still counts")
        << khz({470, 480, 490}) << rules(350, 0, 50)
        << QStringList{"3rd 2-tx product 2*480.000 - 490.000 = 470.000 MHz lands 0 kHz from 470.000 MHz (guard 0 kHz)",
                       "3rd 2-tx product 2*480.000 - 470.000 = 490.000 MHz lands 0 kHz from 490.000 MHz (guard 0 kHz)"};
    QTest::newRow("3-tx guard: 50 kHz off is far enough") << khz({470, 471, 475, 476.05}) << standard << QStringList{};
    // 471 + 475 - 476.025 = 469.975 lies 25 kHz from 470, inside the 50 kHz 3-tx guard. The three
    // other sums each land the same 25 kHz from a member.
    QTest::newRow("3-tx guard: 25 kHz off is not")
        << khz({470, 471, 475, 476.025}) << standard
        << QStringList{"3rd 3-tx product 471.000 + 475.000 - 476.025 = 469.975 MHz lands 25 kHz from 470.000 MHz "
                       "(guard 50 kHz)",
                       "3rd 3-tx product 470.000 + 476.025 - 475.000 = 471.025 MHz lands 25 kHz from 471.000 MHz "
                       "(guard 50 kHz)",
                       "3rd 3-tx product 470.000 + 476.025 - 471.000 = 475.025 MHz lands 25 kHz from 475.000 MHz "
                       "(guard 50 kHz)",
                       "3rd 3-tx product 471.000 + 475.000 - 470.000 = 476.000 MHz lands 25 kHz from 476.025 MHz "
                       "(guard 50 kHz)"};
    // Spacing follows the same boundary: exactly 350 kHz apart passes and 325 kHz fails. With
    // spacing 0, two equal frequencies are still reported.
    QTest::newRow("spacing edge: 350 apart is far enough") << khz({470, 470.35}) << standard << QStringList{};
    QTest::newRow("spacing: 325 apart is not")
        << khz({470, 470.325}) << standard
        << QStringList{"470.000 and 470.325 MHz are 325 kHz apart (spacing 350 kHz)"};
    QTest::newRow("spacing 0: the same frequency twice")
        << khz({470, 470}) << rules(0, 100, 50)
        << QStringList{"470.000 and 470.000 MHz are 0 kHz apart (spacing 0 kHz)"};
    QTest::newRow("fifth order off") << khz({470, 480, 500}) << standard << QStringList{};
    // 3*480 - 2*470 = 500 lands on the third member. With fifth order off, the same set shows no
    // conflict.
    QTest::newRow("fifth order on, guard 0: exact hits")
        << khz({470, 480, 500}) << rules(350, 100, 50, 0, true)
        << QStringList{"5th product 3*480.000 - 2*470.000 = 500.000 MHz lands 0 kHz from 500.000 MHz (guard 0 kHz)"};
    QTest::newRow("fifth order on by its guard")
        << khz({470, 480, 500.025}) << rules(350, 100, 50, 50)
        << QStringList{"5th product 3*480.000 - 2*470.000 = 500.000 MHz lands 25 kHz from 500.025 MHz (guard 50 kHz)"};
}

// The texts are compared in order. Their count must also equal that of the brute-force pass with
// no member treated as in use.
void TestCoordination::conflictsOfASet()
{
    QFETCH(std::vector<qint64>, set);
    QFETCH(GuardRules, rules);
    QFETCH(QStringList, expected);
    QStringList found;
    for (const Conflict &c : findConflicts(set, rules)) {
        found << conflictText(c, set);
    }
    QCOMPARE(found, expected);
    QCOMPARE(found.size(), bruteForceConflicts(set, 0, rules).size());
}

void TestCoordination::fullCheckMatchesBruteForce_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<GuardRules>("rules");
    QTest::addColumn<unsigned>("seed");
    QTest::newRow("16 transmitters") << 16 << rules(350, 100, 50) << 1u;
    QTest::newRow("24 transmitters, fifth order") << 24 << rules(300, 150, 75, 25) << 2u;
    QTest::newRow("40 crowded transmitters") << 40 << rules(200, 100, 100) << 3u;
}

// Random sets in a narrow band (many hits): the same conflicts as the brute-force pass.
void TestCoordination::fullCheckMatchesBruteForce()
{
    QFETCH(int, count);
    QFETCH(GuardRules, rules);
    QFETCH(unsigned, seed);
    std::mt19937 random(seed);
    // Draws from 321 raster points, 470.000 to 478.000 MHz (320 * 25 = 8000 kHz), so repeats and
    // near hits are common, and duplicates are possible.
    std::uniform_int_distribution<qint64> raster(0, 320);
    std::vector<qint64> set;
    for (int i = 0; i < count; ++i) {
        set.push_back(470000 + raster(random) * 25);
    }
    const std::vector<Conflict> conflicts = findConflicts(set, rules);
    QStringList found;
    for (const Conflict &c : conflicts) {
        // Every reported conflict has a distance of 0 or one strictly under its limit. This
        // matches the boundary rows above, where a distance equal to the guard passes.
        QVERIFY(c.distanceKhz == 0 || c.distanceKhz < c.limitKhz);
        found << (c.kind == Conflict::Kind::spacing ? QStringLiteral("spacing") : productOrderKey(c.product.order));
    }
    const QStringList expected = bruteForceConflicts(set, 0, rules);
    // More than ten expected conflicts make sure the set is crowded enough for the comparison to
    // mean something. Only the counts are compared, overall and for spacing conflicts, not the
    // texts.
    QVERIFY(expected.size() > 10);
    QCOMPARE(found.size(), expected.size());
    QCOMPARE(found.count(QStringLiteral("spacing")), expected.filter(QStringLiteral("spacing")).size());
}

// The conflict column holds the text reported for the candidate, or is empty when the candidate is
// compatible. For the midpoint 480 between 470 and 490, 2*480 - 470 = 490 falls on a member. 3*490
// - 2*470 = 530 counts only with fifth order on. Members that clash among themselves ({470, 480,
// 490}, where 2*480 - 490 = 470) do not stop 520, but their product 2*490 - 480 = 500 stops 500.
void TestCoordination::compatibilityWithFrequenciesInUse_data()
{
    QTest::addColumn<std::vector<qint64>>("inUse");
    QTest::addColumn<double>("candidate");
    QTest::addColumn<GuardRules>("rules");
    QTest::addColumn<QString>("conflict"); // empty: compatible

    const GuardRules standard = rules(350, 100, 50);
    QTest::newRow("too close to one in use")
        << khz({470, 500}) << 500.3 << standard << "500.300 and 500.000 MHz are 300 kHz apart (spacing 350 kHz)";
    QTest::newRow("a product of those in use lands on it")
        << khz({470, 480}) << 490.05 << standard
        << "3rd 2-tx product 2*480.000 - 470.000 = 490.000 MHz lands 50 kHz from 490.050 MHz (guard 100 kHz)";
    QTest::newRow("a 3-tx product of those in use lands on it")
        << khz({470, 481, 495}) << 506.0 << standard
        << "3rd 3-tx product 481.000 + 495.000 - 470.000 = 506.000 MHz lands 0 kHz from 506.000 MHz (guard 50 kHz)";
    QTest::newRow("its own product lands on one in use: the midpoint")
        << khz({470, 490}) << 480.0 << standard
        << "3rd 2-tx product 2*480.000 - 470.000 = 490.000 MHz lands 0 kHz from 490.000 MHz (guard 100 kHz)";
    QTest::newRow("its own 5th-order product lands on one in use")
        << khz({470, 530}) << 490.0 << rules(350, 100, 50, 0, true)
        << "5th product 3*490.000 - 2*470.000 = 530.000 MHz lands 0 kHz from 530.000 MHz (guard 0 kHz)";
    QTest::newRow("the same without the fifth order") << khz({470, 530}) << 490.0 << standard << "";
    QTest::newRow("those in use clash among themselves: not held against it")
        << khz({470, 480, 490}) << 520.0 << standard << "";
    QTest::newRow("but their product on it counts")
        << khz({470, 480, 490}) << 500.0 << standard
        << "3rd 2-tx product 2*490.000 - 480.000 = 500.000 MHz lands 0 kHz from 500.000 MHz (guard 100 kHz)";
    QTest::newRow("nothing in use") << std::vector<qint64>{} << 470.0 << standard << "";
}

// The text is formed against members() with the candidate appended last, the same list the
// brute-force pass receives. accepts must agree with that pass, given the in-use count, on every
// row.
void TestCoordination::compatibilityWithFrequenciesInUse()
{
    QFETCH(std::vector<qint64>, inUse);
    QFETCH(double, candidate);
    QFETCH(GuardRules, rules);
    QFETCH(QString, conflict);
    const CompatibleSet set(rules, inUse);
    const qint64 f = khzFromMhz(candidate);
    const std::optional<Conflict> c = set.conflictFor(f);
    std::vector<qint64> all = set.members();
    all.push_back(f);
    QCOMPARE(c ? conflictText(*c, all) : QString(), conflict);
    QCOMPARE(set.accepts(f), bruteForceConflicts(all, set.inUseCount(), rules).isEmpty());
}

// Sets grown one random frequency at a time: the set accepts exactly those the brute-force pass
// finds no new conflict for.
void TestCoordination::incrementalSetMatchesBruteForce()
{
    // Each rule set restarts the generator at seed 7, so all three see the same six in-use
    // frequencies and the same 300 candidates from 500.000-515.000 MHz. accepts draws nothing from
    // it. The third set has zero guards, so only exact product hits conflict, but it checks fifth
    // order.
    for (const GuardRules &r : {rules(350, 100, 50), rules(250, 75, 50, 25), rules(100, 0, 0, 0, true)}) {
        std::mt19937 random(7);
        std::uniform_int_distribution<qint64> raster(0, 600);
        std::vector<qint64> inUse;
        for (int i = 0; i < 6; ++i) {
            inUse.push_back(500000 + raster(random) * 25);
        }
        CompatibleSet set(r, inUse);
        int accepted = 0;
        int refused = 0;
        for (int tries = 0; tries < 300; ++tries) {
            const qint64 f = 500000 + raster(random) * 25;
            std::vector<qint64> all = set.members();
            all.push_back(f);
            const bool expected = bruteForceConflicts(all, set.inUseCount(), r).isEmpty();
            QCOMPARE(set.accepts(f), expected);
            if (expected) {
                // An accepted candidate is added, so later candidates meet a growing set, just as
                // brute force is given the current members() each time.
                set.add(f);
                ++accepted;
            } else {
                ++refused;
            }
        }
        // Both counts have lower bounds so that both outcomes of accepts are exercised for every
        // rule set.
        QVERIFY(accepted >= 5);
        QVERIFY(refused >= 50);
    }
}

// The defaults are 350/100/50 with no fifth order for every listed family. A family that is not
// listed reads as kOtherFamily's rules.
void TestCoordination::guardTable()
{
    const GuardTable defaults = GuardTable::defaults();
    for (const QString &family : GuardTable::families()) {
        QCOMPARE(defaults.rulesFor(family), rules(350, 100, 50, 0));
    }
    QCOMPARE(defaults.rulesFor(QStringLiteral("QAV-9")), defaults.rulesFor(GuardTable::kOtherFamily));

    // Stored rows over the defaults; what cannot be used is named and left out.
    const auto stored = nlohmann::ordered_json::parse(R"({
        "QAV-8": {"spacingKHz": 400, "guard3KHz": 150, "guard5KHz": 25},
        "QAV-7": {"spacingKHz": -1, "guard3xKHz": "wide", "colour": 3},
        "QAV-9": {"spacingKHz": 200},
        "other": 5
    })");
    QStringList problems;
    // QAV-8's guard3KHz sets the 2-tx guard to 150, and its guard5KHz of 25 turns fifth-order
    // checks on, while the unstated 3-tx guard keeps 50. QAV-7 has three faults (a negative
    // spacing, a guard3xKHz that is not a number and an unknown "colour") and ends with all
    // defaults. QAV-9 is no known family and "other" is not an object, so there are five problems
    // in all.
    const GuardTable table = GuardTable::fromJson(stored, &problems);
    QCOMPARE(table.rulesFor(QStringLiteral("QAV-8")), rules(400, 150, 50, 25));
    QVERIFY(table.rulesFor(QStringLiteral("QAV-8")).checksFifthOrder());
    QCOMPARE(table.rulesFor(QStringLiteral("QAV-7")), rules(350, 100, 50, 0));
    QCOMPARE(table.rulesFor(QStringLiteral("QAV-5")), rules(350, 100, 50, 0));
    QCOMPARE(problems.size(), 5);
    QVERIFY(problems.filter(QStringLiteral("QAV-7: spacingKHz must be a whole number of kHz from 0 to 10000")).size() ==
            1);
    QVERIFY(problems.filter(QStringLiteral("QAV-7: guard3xKHz")).size() == 1);
    QVERIFY(problems.filter(QStringLiteral("unknown value \"colour\"")).size() == 1);
    QVERIFY(problems.filter(QStringLiteral("unknown family \"QAV-9\"")).size() == 1);
    QVERIFY(problems.filter(QStringLiteral("other: not an object")).size() == 1);

    // Written and read back unchanged; nothing stored reads as the defaults.
    problems.clear();
    // The output of toJson reads back as an equal table with no problems. A null document and a
    // string both read as the defaults, and one problem is left after both reads.
    QCOMPARE(GuardTable::fromJson(table.toJson(), &problems), table);
    QVERIFY(problems.isEmpty());
    QCOMPARE(GuardTable::fromJson(nlohmann::ordered_json(), &problems), defaults);
    QCOMPARE(GuardTable::fromJson(nlohmann::ordered_json("x"), &problems), defaults);
    QCOMPARE(problems.size(), 1);
}

// complete says whether all count frequencies are expected. 100 transmitters, with 16 already in
// use, are more than the two ranges can hold.
void TestCoordination::plansHoldEveryRule_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<GuardRules>("rules");
    QTest::addColumn<unsigned>("seed");
    QTest::addColumn<int>("inUse");
    QTest::addColumn<bool>("complete");

    QTest::newRow("20 over two ranges, 8 in use") << 20 << rules(350, 100, 50) << 11u << 8 << true;
    QTest::newRow("fifth order") << 16 << rules(350, 100, 50, 50) << 12u << 8 << true;
    QTest::newRow("wide guards") << 12 << rules(600, 300, 200) << 13u << 4 << true;
    QTest::newRow("more than the band holds") << 100 << rules(350, 100, 50) << 14u << 16 << false;
}

void TestCoordination::plansHoldEveryRule()
{
    QFETCH(int, count);
    QFETCH(GuardRules, rules);
    QFETCH(unsigned, seed);
    QFETCH(int, inUse);
    QFETCH(bool, complete);

    // The band covers 470-608 MHz with carriers every 97 points. At a 7 dBuV threshold against a 6
    // ± 1.5 floor, only points with a ripple up to +1 are quiet, and carriers never are. The two
    // exclusions then remove 8 MHz each.
    const RasterLevels levels = band(470000, 608000, seed);
    PlanRequest request;
    request.count = count;
    request.ranges = {{470000, 540000}, {550000, 608000}};
    request.excluded = {{482000, 490000}, {590000, 598000}}; // a range and a TV channel
    request.thresholdDbuv = 7.0;
    request.rules = rules;
    // Transmitters already on air, coordinated among themselves as a working show is: whole kHz,
    // off the raster too.
    std::mt19937 random(seed);
    std::uniform_int_distribution<qint64> anywhere(470000, 608000);
    CompatibleSet onAir(rules);
    // In-use frequencies are drawn anywhere, in whole kHz, and kept only when the growing
    // CompatibleSet accepts them, so they fit together under the same rules. The loop ends only
    // once inUse of them have been found.
    while (int(onAir.members().size()) < inUse) {
        const qint64 f = anywhere(random);
        if (onAir.accepts(f)) {
            onAir.add(f);
        }
    }
    request.inUseKhz = onAir.members();
    const PlanResult result = planFrequencies(levels, request);
    QCOMPARE(result.requested, count);
    QCOMPARE(result.complete(), complete);
    if (complete) {
        QCOMPARE(int(result.frequencies.size()), count);
    } else {
        // A plan that falls short must still hold more than ten frequencies.
        QVERIFY(result.frequencies.size() > 10);
    }
    // Strictly ascending output also rules out duplicates.
    for (size_t i = 1; i < result.frequencies.size(); ++i) {
        QVERIFY(result.frequencies[i - 1].frequencyKhz < result.frequencies[i].frequencyKhz);
    }
    verifyPlan(levels, request, result);
    // 470-540 and 550-608 MHz: 2801 + 2321 raster points, all measured.
    QCOMPARE(result.rasterPoints, 2801 + 2321);
    QCOMPARE(result.measured, result.rasterPoints);
    // The tallies must narrow in this order: quiet below measured, outsideExcluded below quiet,
    // and compatibleWithInUse no more than outsideExcluded.
    QVERIFY(result.quiet < result.measured && result.outsideExcluded < result.quiet);
    QVERIFY(result.compatibleWithInUse <= result.outsideExcluded);
}

void TestCoordination::planPrefersQuietFrequencies()
{
    // A quiet pocket in 500-501 MHz (2 dBuV), the rest at 6: the quiet ones are taken first.
    RasterLevels levels = band(470000, 520000, 5, 0);
    for (qint64 f = 500000; f <= 501000; f += kRasterKhz) {
        levels[f] = 2.0;
    }
    levels[500500] = 1.0;
    PlanRequest request;
    request.count = 2;
    request.ranges = {{470000, 520000}};
    request.thresholdDbuv = 10;
    const PlanResult result = planFrequencies(levels, request);
    // The result lists frequencies in ascending order, so 500.000 comes before 500.500 even though
    // 500.500 was taken first. A single search pass is expected.
    QCOMPARE(result.frequencies.size(), size_t(2));
    // 500.500 first; then the quietest compatible one: 500.000 or 501.000 (350 kHz away), the
    // lower on equal levels.
    QCOMPARE(result.frequencies[0].frequencyKhz, 500000);
    QCOMPARE(result.frequencies[1].frequencyKhz, 500500);
    QCOMPARE(result.passes, 1);

    // At or below the threshold: a level equal to it counts as quiet.
    request.count = 1;
    // At a threshold of 1.0 only 500.500 (level 1.0) qualifies. At 0.99 no point does, since the
    // pocket is at 2 and the rest of the band is at least 4.5.
    request.thresholdDbuv = 1.0;
    QCOMPARE(planFrequencies(levels, request).frequencies.at(0).frequencyKhz, 500500);
    request.thresholdDbuv = 0.99;
    QVERIFY(planFrequencies(levels, request).frequencies.empty());
}

void TestCoordination::planTakesOnlyMeasuredFrequencies()
{
    // Every other raster point missing from the scans; the plan never takes one of them.
    const RasterLevels levels = band(470000, 480000, 6, 0, 2);
    PlanRequest request;
    request.count = 12;
    request.ranges = {{470000, 480000}};
    request.thresholdDbuv = 10;
    const PlanResult result = planFrequencies(levels, request);
    // rasterPoints counts every raster point in the ranges, measured or not. measured counts only
    // the points that have a level.
    QCOMPARE(result.rasterPoints, 401);
    QCOMPARE(result.measured, 200);
    QVERIFY(!result.frequencies.empty());
    verifyPlan(levels, request, result);
    // Nothing measured, nothing planned.
    const PlanResult none = planFrequencies(RasterLevels{}, request);
    QVERIFY(none.frequencies.empty());
    QCOMPARE(none.measured, 0);
    // An empty plan for a nonzero count is incomplete.
    QVERIFY(!none.complete());
}

// When fewer than asked for exist: the set found is as large as the search got, and no candidate
// left out could still join it.
void TestCoordination::planShortOfFrequenciesReturnsAMaximalSet()
{
    // 470-476 MHz with carriers off, so every one of the 241 measured points is under the 10 dBuV
    // threshold and can be a candidate.
    const RasterLevels levels = band(470000, 476000, 8, 0);
    PlanRequest request;
    request.count = 50;
    request.ranges = {{470000, 476000}};
    request.thresholdDbuv = 10;
    request.inUseKhz = khz({473.1});
    request.rules = rules(350, 100, 50);
    const PlanResult result = planFrequencies(levels, request);
    QVERIFY(!result.complete());
    QVERIFY(result.frequencies.size() >= 5);
    // passes is pinned at 33 for this seed and band.
    QCOMPARE(result.passes, 33);
    verifyPlan(levels, request, result);
    std::vector<qint64> set = request.inUseKhz;
    for (const PlannedFrequency &p : result.frequencies) {
        set.push_back(p.frequencyKhz);
    }
    // Every measured point not already in the set must conflict when added, with the one in-use
    // frequency counted as in use. Since all points are quiet and in range, this shows that none
    // of them could still join the plan.
    for (const auto &[f, level] : levels) {
        if (std::find(set.begin(), set.end(), f) != set.end()) {
            continue;
        }
        std::vector<qint64> more = set;
        more.push_back(f);
        QVERIFY2(!bruteForceConflicts(more, 1, request.rules).isEmpty(), qPrintable(mhzText(f)));
    }
}

void TestCoordination::rasterAndNoiseFloor()
{
    // 470012 goes to 470000 and 470013 to 470025. Across both scans each raster point keeps its
    // highest level, so 470000 rises from 5 to 7 and 470050 keeps 4 over 3.
    RasterLevels levels;
    // Points off the raster count for the nearest raster point; the highest level of all scans.
    addToRaster(levels, {{470012, 5.0}, {470013, 9.0}, {470050, 4.0}});
    addToRaster(levels, {{470000, 7.0}, {470050, 3.0}});
    QCOMPARE(levels, (RasterLevels{{470000, 7.0}, {470025, 9.0}, {470050, 4.0}}));

    RasterLevels floor;
    for (int i = 0; i < 8; ++i) {
        floor[470000 + i * 25] = double(i); // 0..7
    }
    floor[480000] = -50; // outside the range: not counted
    // Only the eight levels 0..7 inside 470-471 MHz count. A range that holds no measured point
    // has no floor.
    QCOMPARE(noiseFloorDbuv(floor, {{470000, 471000}}), std::optional<double>(1.0));
    QVERIFY(!noiseFloorDbuv(floor, {{500000, 501000}}));
}

// QTEST_GUILESS_MAIN builds main around a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TestCoordination)
#include "tst_coordination.moc"
