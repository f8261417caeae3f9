// The reply decoders as plain functions: the fields each reads by position, and the replies it
// cannot read (too short, other characters where digits belong), which yield nothing.

#include "protocol/vokra_channel_replies.h"

#include <QtTest>

using namespace airdeck;

// Checks the reply decoders of the replies namespace with data-driven Qt tests: each row names a
// decoder, the model it gets and a raw reply, and decode() flattens the result into one line that
// is compared with the expected text. A reply a decoder cannot read must yield nothing, shown as
// "none", so most readable replies are paired with truncated or non-digit variants. hexField has
// its own table for the bounds and overflow rules behind every field read. The metatype
// declaration lets VokraModel travel through QTest data columns.
Q_DECLARE_METATYPE(VokraModel)

namespace {

using namespace replies;

// Renders an optional group or channel, with "-" for an absent one, so "$01C5" on QAV-5 prints "-
// 5 short".
QString text(const std::optional<int> &v)
{
    return v ? QString::number(*v) : QStringLiteral("-");
}

// What a decoder made of a reply, as one line ("none" when it could not read it).
QString decode(const QString &kind, VokraModel model, const QString &reply)
{
    const QString none = QStringLiteral("none");
    // Each branch joins the decoder's fields with spaces in a fixed order, so the expected strings
    // read positionally; the model reply "$018001A10C8B4" becomes code 800, then the hex pairs 1A,
    // 10, C8 and B4 as 26 16 200 180.
    if (kind == QLatin1String("model")) {
        const auto m = decodeModel(reply);
        // When the decoder leaves model empty it prints "?", while the code and the four values
        // are still printed, as in the "unknown code" row.
        return m ? QStringLiteral("%1 %2 %3 %4 %5 %6")
                       .arg(m->model ? QString::number(int(*m->model)) : QStringLiteral("?"), m->code)
                       .arg(m->vtaMin)
                       .arg(m->vtbMin)
                       .arg(m->vtaMax)
                       .arg(m->vtbMax)
                 : none;
    }
    if (kind == QLatin1String("status")) {
        const auto s = decodeStatus(reply);
        // The version comes first, then the four flags run together with no spaces in the order
        // isMute, isUserDefinedFrequency, isEncryption, isLocked, so "1110" means only the last
        // one is unset.
        return s ? QStringLiteral("%1 %2%3%4%5")
                       .arg(s->firmwareVer)
                       .arg(s->isMute)
                       .arg(s->isUserDefinedFrequency)
                       .arg(s->isEncryption)
                       .arg(s->isLocked)
                 : none;
    }
    if (kind == QLatin1String("name")) {
        const auto n = decodeName(reply);
        return n ? QLatin1Char('\'') + *n + QLatin1Char('\'') : none;
    }
    if (kind == QLatin1String("groupChannel")) {
        const auto gc = decodeGroupChannel(reply, model);
        // The third placeholder is " short" only for the short form and empty otherwise, so a full
        // reply prints "30 60" with no trailing space.
        return gc ? QStringLiteral("%1 %2%3").arg(text(gc->group), text(gc->channel),
                                                  gc->shortForm ? QStringLiteral(" short") : QString())
                  : none;
    }
    if (kind == QLatin1String("units")) {
        const auto u = decodeUnits(reply);
        return u ? QString::number(*u) : none;
    }
    if (kind == QLatin1String("squelch")) {
        const auto s = decodeSquelch(reply);
        // Prints maxSquelch, raw and ad, so "$0105022A" gives 5 2 42.
        return s ? QStringLiteral("%1 %2 %3").arg(s->maxSquelch).arg(s->raw).arg(s->ad) : none;
    }
    if (kind == QLatin1String("eq")) {
        const auto e = decodeEq(reply);
        return e ? QStringLiteral("%1 %2").arg(e->maxEq).arg(e->eq) : none;
    }
    if (kind == QLatin1String("maxGroup")) {
        const auto m = decodeMaxGroup(reply, model);
        if (!m) {
            return none;
        }
        QStringList counts;
        // The per-group channel counts are joined by commas inside brackets; QAV-7 rows expect an
        // empty list, as in "30 []".
        for (int n : m->channelsPerGroup) {
            counts << QString::number(n);
        }
        return QStringLiteral("%1 [%2]").arg(m->maxGroup).arg(counts.join(QLatin1Char(',')));
    }
    if (kind == QLatin1String("groupChannels")) {
        // Prints the channel count of the current group, so "$01030C" gives 12.
        return decodeCurrentGroupChannels(reply) ? QString::number(*decodeCurrentGroupChannels(reply)) : none;
    }
    if (kind == QLatin1String("levels")) {
        const auto l = decodeLevels(reply, model);
        // Prints afRaw, rfA, rfB, phase and batteryRaw; for an unknown model the rows expect RF
        // and phase as 0 even when those digits are not hexadecimal.
        return l ? QStringLiteral("%1 %2 %3 %4 %5")
                       .arg(l->afRaw)
                       .arg(l->rfA)
                       .arg(l->rfB)
                       .arg(l->phase)
                       .arg(l->batteryRaw)
                 : none;
    }
    // An unknown kind means a mistyped table row, so the run aborts instead of comparing against
    // "none".
    qFatal("unknown decoder %s", qPrintable(kind));
}

} // namespace

class TestChannelReplies : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void decoders_data();
    void decoders();
    void hexField_data();
    void hexField();
};

void TestChannelReplies::decoders_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<VokraModel>("model");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("decoded");

    // Short aliases keep each table row on one line; u is used where the decoder takes no model or
    // where the unknown-model path is under test.
    const auto u = VokraModel::unknown;
    const auto m7 = VokraModel::qav7;
    const auto m8 = VokraModel::qav8;
    const auto m5 = VokraModel::qav5;
    // Rows hold plain C strings to keep the table compact; fromLatin1 keeps a byte such as \x03 as
    // one character for the status bit field.
    struct Row {
        const char *name;
        const char *kind;
        VokraModel model;
        const char *reply;
        const char *decoded;
    };
    const QList<Row> rows = {
        {"model QAV-8", "model", u, "$018001A10C8B4", "2 800 26 16 200 180"},
        {"model, unknown code", "model", u, "$019001A10C8B4", "? 900 26 16 200 180"},
        {"model, calibration 00 is read", "model", u, "$018000010C8B4", "2 800 0 16 200 180"},
        {"model, one calibration digit short", "model", u, "$018001A10C8B", "none"},
        {"model, calibration not hexadecimal", "model", u, "$018001A10C8G4", "none"},
        {"model, code only", "model", u, "$01800", "none"},
        {"status 1.05, 0x03", "status", u, "$01105\x03", "1.05 1110"},
        {"status, 0x28", "status", u, "$01212\x28", "2.12 0001"},
        {"status, later data ignored", "status", u, "$01105\x20XY", "1.05 0000"},
        {"status without the bit field", "status", u, "$01105", "none"},
        {"status, version not decimal", "status", u, "$011A5\x20", "none"},
        {"name", "name", u, "$01MIC 1 ", "'MIC 1'"},
        {"name, five characters", "name", u, "$01ABCDE", "none"},
        {"group/channel 1E 3C", "groupChannel", m7, "$011E3C", "30 60"},
        {"group/channel, not hexadecimal", "groupChannel", m7, "$0103G5", "none"},
        {"group/channel short on QAV-7", "groupChannel", m7, "$013<", "none"},
        {"QAV-5 short 0 @", "groupChannel", m5, "$010@", "1 16 short"},
        {"QAV-5 short C 5: no group", "groupChannel", m5, "$01C5", "- 5 short"},
        {"QAV-5 short 5 A: no channel", "groupChannel", m5, "$015A", "5 - short"},
        {"QAV-5 short, group digit only", "groupChannel", m5, "$014", "none"},
        {"QAV-5 short, group not a digit", "groupChannel", m5, "$01x5", "none"},
        {"units 4A38", "units", u, "$014A38", "19000"},
        {"units, lower case and more data", "units", u, "$014a38FF", "19000"},
        {"units, three digits", "units", u, "$014A3", "none"},
        {"units, sign", "units", u, "$01-A38", "none"},
        {"squelch", "squelch", u, "$0105022A", "5 2 42"},
        {"squelch without AD", "squelch", u, "$010502", "none"},
        {"squelch, blank digit", "squelch", u, "$0105 22A", "none"},
        {"EQ", "eq", u, "$011D0F", "29 15"},
        {"EQ, one value", "eq", u, "$011D", "none"},
        {"max group QAV-7", "maxGroup", m7, "$011E0C", "30 []"},
        {"max group QAV-7, one digit", "maxGroup", m7, "$011", "none"},
        {"max group QAV-5, 0 meaning 16", "maxGroup", m5, "$013A0F", "3 [10,16,15]"},
        {"max group QAV-5, digits beyond ignored", "maxGroup", m5, "$01288123", "2 [8,8]"},
        {"max group QAV-5, a group digit missing", "maxGroup", m5, "$013A0", "none"},
        {"max group QAV-5, no groups", "maxGroup", m5, "$010", "0 []"},
        {"channels of the current group", "groupChannels", u, "$01030C", "12"},
        {"channels of the current group missing", "groupChannels", u, "$0103", "none"},
        {"levels QAV-7", "levels", m7, "$0164786E05", "100 120 110 0 5"},
        {"levels QAV-8", "levels", m8, "$0106C81203", "6 200 200 18 3"},
        {"levels unknown: AF and battery", "levels", u, "$0106C81203", "6 0 0 0 18"},
        {"levels unknown, RF not read", "levels", u, "$0106zz1203", "6 0 0 0 18"},
        {"levels QAV-7 without battery", "levels", m7, "$0164786E", "none"},
        {"levels QAV-8 phase not hexadecimal", "levels", m8, "$0106C8x203", "none"},
        {"levels QAV-5, AF only", "levels", m5, "$0164", "none"},
        {"levels, empty", "levels", m8, "", "none"},
    };
    // Each row's name becomes the data tag that QTest reports when its comparison fails.
    for (const Row &r : rows) {
        QTest::newRow(r.name) << QString::fromLatin1(r.kind) << r.model << QString::fromLatin1(r.reply)
                              << QString::fromLatin1(r.decoded);
    }
}

void TestChannelReplies::decoders()
{
    QFETCH(QString, kind);
    QFETCH(VokraModel, model);
    QFETCH(QString, reply);
    QFETCH(QString, decoded);
    // Comparing the flattened text checks every decoded field, or the absence of a result, with
    // one comparison.
    QCOMPARE(decode(kind, model, reply), decoded);
}

void TestChannelReplies::hexField_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");
    QTest::addColumn<int>("value"); // -1: nothing

    // The field runs from start up to but not including end, so 3 to 5 reads "C8" as 200.
    QTest::newRow("two digits") << "$01C8" << 3 << 5 << 200;
    QTest::newRow("beyond the end") << "$01C" << 3 << 5 << -1;
    // A negative start or an empty range yields nothing rather than 0.
    QTest::newRow("negative start") << "$01C8" << -1 << 2 << -1;
    QTest::newRow("empty field") << "$01C8" << 4 << 4 << -1;
    // Only ASCII hex digits count; a digit from another script is refused.
    QTest::newRow("non-ASCII digit") << QString::fromUtf8("$01\xd9\xa3") << 3 << 4 << -1;
    // 0x7FFFFFFF is the largest int; the next value overflows and must yield nothing rather than
    // wrap.
    QTest::newRow("largest int") << "$017FFFFFFF" << 3 << 11 << 0x7FFFFFFF;
    QTest::newRow("too large for an int") << "$0180000000" << 3 << 11 << -1;
}

void TestChannelReplies::hexField()
{
    QFETCH(QString, reply);
    QFETCH(int, start);
    QFETCH(int, end);
    QFETCH(int, value);
    const std::optional<int> got = replies::hexField(reply, start, end);
    // value_or(-1) maps nothing to -1, which the rows treat as distinct from every value they
    // expect.
    QCOMPARE(got.value_or(-1), value);
}

// Runs the tests under a core application, so no display is needed.
QTEST_GUILESS_MAIN(TestChannelReplies)
#include "tst_channel_replies.moc"
