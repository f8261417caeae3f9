// The alert rules of one channel, replayed over recorded level sequences: thresholds, durations,
// the two antennas of diversity receivers, recovery, offline, and the settings that change them.

#include "state/alert_rules.h"

#include <nlohmann/json.hpp>

#include <QtTest>

using namespace airdeck;

namespace {

// One step of a recording: a poll at a time, or (advance) time passing without a poll.
struct Step {
    // Time in ms of the poll, or the time advanced to when advanceOnly is set.
    qint64 t = 0;
    // Antenna A level in dBµV; the default 30 is above the 19.6 squelch, so a default poll reads
    // as heard.
    double a = 30;
    double b = 30;
    // Audio level in bars; 6 is full scale for clipping.
    int af = 3;
    // Battery in bars; the default 4 is above the one-bar limit.
    int bat = 4;
    bool offline = false;
    // Makes replay() call advance(t) and ignore every other field.
    bool advanceOnly = false;
};

// The braces follow the field order, so offline and advanceOnly keep false.
Step poll(qint64 t, double a, double b, int af = 3, int bat = 4)
{
    return Step{t, a, b, af, bat};
}
Step offlineAt(qint64 t)
{
    Step s;
    s.t = t;
    s.offline = true;
    s.a = s.b = 0;
    s.af = s.bat = 0;
    return s;
}
Step waitUntil(qint64 t)
{
    Step s;
    s.t = t;
    s.advanceOnly = true;
    return s;
}

// A raised dropout on antenna B at 601 ms renders as "+dropout.b@601"; a transition with no
// antenna gets no suffix.
QString render(const AlertTransition &x)
{
    QString text = (x.raised ? QStringLiteral("+") : QStringLiteral("-")) + alertKindName(x.kind);
    if (x.antenna == AlertAntenna::a) {
        text += QStringLiteral(".a");
    } else if (x.antenna == AlertAntenna::b) {
        text += QStringLiteral(".b");
    }
    return text + QLatin1Char('@') + QString::number(x.timeMs);
}

// Squelch level 2: 19.6 dBµV.
constexpr double kSq = 19.6;

// A fresh AlertRules per call keeps rows independent; transitions are listed in the order feed()
// or advance() returns them.
QStringList replay(const QList<Step> &steps, bool diversity, AlertThresholds thresholds = {})
{
    AlertRules rules(thresholds);
    QStringList seen;
    for (const Step &s : steps) {
        std::vector<AlertTransition> out;
        if (s.advanceOnly) {
            out = rules.advance(s.t);
        } else {
            LevelSample sample;
            sample.timeMs = s.t;
            sample.offline = s.offline;
            sample.dBuVA = s.a;
            sample.dBuVB = s.b;
            // Every sample carries the same squelch threshold, so "below the squelch" means under
            // kSq.
            sample.squelchDbuv = kSq;
            sample.afLevel = s.af;
            sample.batteryLevel = s.bat;
            sample.diversity = diversity;
            out = rules.feed(sample);
        }
        for (const AlertTransition &x : out) {
            seen << render(x);
        }
    }
    return seen;
}

} // namespace

// Needed for QList<Step> to serve as a data column type.
Q_DECLARE_METATYPE(QList<Step>)

class TestAlertRules : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sequences_data()
    {
        QTest::addColumn<QList<Step>>("steps");
        QTest::addColumn<bool>("diversity");
        QTest::addColumn<QStringList>("expected");

        // Dropout: longer than 0.5 s below the squelch threshold, after the transmitter was heard.
        QTest::newRow("dropout raised past 0.5 s, cleared on return")
            << QList<Step>{poll(0, 30, 30), poll(100, 10, 10), poll(600, 10, 10), poll(700, 10, 10), poll(900, 30, 30)}
            << false << QStringList{"+dropout@601", "-dropout@900"};
        // The dip runs from 100 to 600 and is due only past 100 + 500, at 601, so the return at
        // 600 comes first; in the row above, the poll at 700 finds that deadline passed and the
        // dropout is stamped 601, not 700.
        QTest::newRow("a dip of exactly 0.5 s is not a dropout")
            << QList<Step>{poll(0, 30, 30), poll(100, 10, 10), poll(600, 30, 30), poll(2000, 30, 30)} << false
            << QStringList{};
        // A level equal to kSq is not below it, so no dip ever starts.
        QTest::newRow("the level at the threshold counts as heard")
            << QList<Step>{poll(0, 30, 30), poll(100, kSq, kSq), poll(2000, kSq, kSq)} << false << QStringList{};
        QTest::newRow("never heard: no dropout however long it stays low")
            << QList<Step>{poll(0, 10, 10), poll(5000, 10, 10), waitUntil(60000)} << false << QStringList{};
        // With no poll after 100, advance(650) alone passes the 601 deadline and raises the
        // dropout stamped there; advance(400) is still early.
        QTest::newRow("dropout runs out while no poll arrives")
            << QList<Step>{poll(0, 30, 30), poll(100, 10, 10), waitUntil(400), waitUntil(650)} << false
            << QStringList{"+dropout@601"};
        // Each return ends the dip: the second starts at 800 and falls due at 1301.
        QTest::newRow("two dips, each past the limit, are two dropouts")
            << QList<Step>{poll(0, 30, 30), poll(100, 5, 5), poll(700, 30, 30), poll(800, 5, 5), poll(1400, 30, 30)}
            << false << QStringList{"+dropout@601", "-dropout@700", "+dropout@1301", "-dropout@1400"};
        // Without diversity the stronger antenna counts: 30 against 5 is heard, so B's low reading
        // raises nothing.
        QTest::newRow("single path: the stronger of two equal readings decides")
            << QList<Step>{poll(0, 30, 30), poll(100, 30, 5), poll(1000, 30, 5)} << false << QStringList{};

        // Diversity: either antenna, each on its own.
        QTest::newRow("diversity: antenna B alone drops out")
            << QList<Step>{poll(0, 30, 30), poll(100, 30, 5), poll(700, 30, 5), poll(800, 30, 30)} << true
            << QStringList{"+dropout.b@601", "-dropout.b@800"};
        // Both antennas dip at 100 and both fall due at 601, A listed first; B returns at 700, A
        // only at 900.
        QTest::newRow("diversity: both antennas, B recovers first")
            << QList<Step>{poll(0, 30, 30), poll(100, 5, 5), poll(700, 5, 30), poll(900, 30, 30)} << true
            << QStringList{"+dropout.a@601", "+dropout.b@601", "-dropout.b@700", "-dropout.a@900"};
        // B is never above the squelch, yet A hearing the transmitter is enough; B's dip counts
        // from 0 and falls due at 501.
        QTest::newRow("diversity: transmitter heard on A only, B never above")
            << QList<Step>{poll(0, 30, 5), poll(400, 30, 5), poll(600, 30, 5)} << true << QStringList{"+dropout.b@501"};

        // Clipping: audio at full scale (6 bars) for longer than 1 s.
        QTest::newRow("clipping past 1 s, cleared when the audio falls")
            << QList<Step>{poll(0, 30, 30, 6), poll(500, 30, 30, 6), poll(1100, 30, 30, 6), poll(1200, 30, 30, 4)}
            << false << QStringList{"+clipping@1001", "-clipping@1200"};
        // Full scale from 0 to 1000 is exactly the limit, so the drop at 1000 comes before 1001;
        // in the row above, full scale since 0 is due at 1001 and the poll at 1100 raises it with
        // that stamp.
        QTest::newRow("full scale for 1 s exactly is not clipping")
            << QList<Step>{poll(0, 30, 30, 6), poll(1000, 30, 30, 5)} << false << QStringList{};
        // 5 bars is below the 6 of full scale.
        QTest::newRow("loud but below full scale never clips")
            << QList<Step>{poll(0, 30, 30, 5), poll(5000, 30, 30, 5)} << false << QStringList{};

        // Battery: at or below one bar while the transmitter is heard.
        QTest::newRow("battery falling to one bar, then a fresh battery")
            << QList<Step>{poll(0, 30, 30, 3, 3), poll(100, 30, 30, 3, 2), poll(200, 30, 30, 3, 1),
                           poll(300, 30, 30, 3, 0), poll(400, 30, 30, 3, 5)}
            << false << QStringList{"+battery@200", "-battery@400"};
        // Level 10 is below the squelch, so the transmitter is not heard and its zero battery is
        // ignored; in the row above, the battery needs no duration: raised at the poll reading 1
        // bar, kept at 0, cleared at 5.
        QTest::newRow("no transmitter reads as an empty battery: no alert")
            << QList<Step>{poll(0, 10, 10, 0, 0), poll(1000, 10, 10, 0, 0)} << false << QStringList{};
        // The unheard poll at 100 with battery 0 leaves the battery alert standing, and 1 bar at
        // 700 keeps it.
        QTest::newRow("battery alert stays through a dropout")
            << QList<Step>{poll(0, 30, 30, 3, 1), poll(100, 5, 5, 0, 0), poll(700, 30, 30, 3, 1)} << false
            << QStringList{"+battery@0", "+dropout@601", "-dropout@700"};

        // Offline and back online.
        QTest::newRow("offline clears the running conditions; back online starts afresh")
            << QList<Step>{poll(0, 30, 30, 6, 1), poll(100, 5, 5, 6, 1),  poll(1200, 5, 5, 6, 1), offlineAt(1300),
                           waitUntil(5000),       poll(6000, 5, 5, 0, 0), poll(8000, 5, 5, 0, 0)}
            << false << QStringList{"+battery@0",     "+dropout@601",  "+clipping@1001", "-dropout@1300",
                                    "-clipping@1300", "-battery@1300", "+offline@1300",  "-offline@6000"};
        // Repeated offline samples raise offline once and the first poll clears it; in the row
        // above, going offline at 1300 clears dropout, clipping and battery in that order before
        // raising offline, and the low poll at 8000 raises no dropout since nothing was heard
        // after the return.
        QTest::newRow("a channel that starts offline") << QList<Step>{offlineAt(0), offlineAt(3000), poll(6000, 30, 30)}
                                                       << false << QStringList{"+offline@0", "-offline@6000"};

        // Samples out of order are taken at the last time.
        QTest::newRow("a late sample does not go back in time")
            << QList<Step>{poll(1000, 30, 30), poll(1100, 5, 5), poll(900, 5, 5), poll(1700, 5, 5)} << false
            << QStringList{"+dropout@1601"};
    }

    void sequences()
    {
        QFETCH(QList<Step>, steps);
        QFETCH(bool, diversity);
        QFETCH(QStringList, expected);
        QCOMPARE(replay(steps, diversity), expected);
    }

    void thresholdsChangeTheRules()
    {
        AlertThresholds t;
        t.batteryBars = 2;
        t.dropoutMs = 200;
        t.clippingMs = 300;
        // With 2 bars, 200 ms and 300 ms: battery 2 is raised at 0, the dip from 100 is due at
        // 301, full scale since 0 is due at 301, so the poll at 301 raises both.
        const QList<Step> steps{poll(0, 30, 30, 6, 2), poll(100, 5, 5, 6, 2), poll(301, 5, 5, 6, 2),
                                poll(500, 30, 30, 3, 3)};
        // The heard poll at 500 with 3 bars of audio and 3 of battery clears all three.
        QCOMPARE(replay(steps, false, t), (QStringList{"+battery@0", "+dropout@301", "+clipping@301", "-dropout@500",
                                                       "-clipping@500", "-battery@500"}));
        // The same recording with the defaults: nothing reaches its limit, the battery is fine.
        QCOMPARE(replay(steps, false), QStringList{});
    }

    void deadlineTellsWhenToLookAgain()
    {
        AlertRules rules;
        LevelSample s;
        s.squelchDbuv = kSq;
        s.dBuVA = s.dBuVB = 30;
        rules.feed(s);
        // After one heard sample nothing is counting down, so there is no deadline.
        QVERIFY(!rules.nextDeadline());
        s.timeMs = 100;
        s.dBuVA = s.dBuVB = 5;
        s.afLevel = 6;
        rules.feed(s);
        // The dip and full-scale audio both start at 100; the dip falls due first, at 100 + 500 +
        // 1.
        QCOMPARE(rules.nextDeadline(), std::optional<qint64>(601));
        // advance raises at the deadline itself, not a millisecond earlier.
        QVERIFY(rules.advance(600).empty());
        QCOMPARE(rules.advance(601).size(), size_t(1));
        QVERIFY(rules.isActive(AlertKind::dropout));
        // Clipping is still running (since 100, due past 1100).
        QCOMPARE(rules.nextDeadline(), std::optional<qint64>(1101));
        s.timeMs = 700;
        s.offline = true;
        rules.feed(s);
        // Going offline at 700 drops the running clipping count and clears the dropout, leaving
        // nothing due.
        QVERIFY(!rules.nextDeadline());
        QVERIFY(!rules.isActive(AlertKind::dropout));
        QVERIFY(rules.isActive(AlertKind::offline));
    }

    void settingsObject_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<int>("bars");
        QTest::addColumn<qint64>("dropout");
        QTest::addColumn<qint64>("clipping");
        QTest::addColumn<int>("problems");
        // null stands for an absent setting: the defaults of 1 bar, 500 ms and 1000 ms, with no
        // problem reported.
        QTest::newRow("absent") << "null" << 1 << qint64(500) << qint64(1000) << 0;
        QTest::newRow("all set") << R"({"batteryBars":2,"dropoutMs":800,"clippingMs":250})" << 2 << qint64(800)
                                 << qint64(250) << 0;
        QTest::newRow("some set, unknown kept quiet")
            << R"({"dropoutMs":1000,"sound":true})" << 1 << qint64(1000) << qint64(1000) << 0;
        QTest::newRow("wrong types keep the defaults")
            << R"({"batteryBars":"two","dropoutMs":0.5,"clippingMs":-1})" << 1 << qint64(500) << qint64(1000) << 3;
        QTest::newRow("out of range") << R"({"batteryBars":9})" << 1 << qint64(500) << qint64(1000) << 1;
        // A value that is not an object is one problem in all.
        QTest::newRow("not an object") << "[1,2]" << 1 << qint64(500) << qint64(1000) << 1;
    }

    void settingsObject()
    {
        QFETCH(QString, json);
        QFETCH(int, bars);
        QFETCH(qint64, dropout);
        QFETCH(qint64, clipping);
        QFETCH(int, problems);
        QStringList found;
        // found collects one entry per problem; only its size is checked.
        const AlertThresholds t = alertThresholdsFrom(nlohmann::ordered_json::parse(json.toStdString()), &found);
        QCOMPARE(t.batteryBars, bars);
        QCOMPARE(t.dropoutMs, dropout);
        QCOMPARE(t.clippingMs, clipping);
        QCOMPARE(found.size(), problems);
    }

    void kindNamesRoundTrip()
    {
        for (AlertKind k : {AlertKind::battery, AlertKind::dropout, AlertKind::clipping, AlertKind::offline,
                            AlertKind::muteChanged, AlertKind::frequencyChanged, AlertKind::groupChannelChanged}) {
            // Each of the seven kinds must come back from its own name.
            QCOMPARE(alertKindFromName(alertKindName(k)), std::optional<AlertKind>(k));
        }
        // Names are matched exactly: a capitalised "Battery" is not a kind.
        QVERIFY(!alertKindFromName(QStringLiteral("Battery")));
    }
};

// No GUI is needed: the rules are fed plain samples.
QTEST_GUILESS_MAIN(TestAlertRules)
#include "tst_alert_rules.moc"
