// Channel queries: request lines, reply decoding by position, the rules of each query and what a
// missing, short or garbled reply leaves behind.

#include "channel_rig.h"

#include <QtTest>

#include <cmath>

using namespace airdeck;

// Tests each VokraChannel query through ChannelRig, whose bus records every request line and
// answers from a table, a catch-all reply or a callback. Data-driven Qt test slots pair a reply
// with the fields it should set and the result the query task yields. Failure rows check that
// fields stay as they were, often by comparing channelState snapshots taken before and after.
// FakeReceiver stands in for a receiver that remembers its group and channel, for the queries that
// switch group and switch back. runQuery and kAllQueries let the malformed, garbage and
// no-connection tests call any query by name; the metatype declaration lets VokraModel be a QTest
// column type.
Q_DECLARE_METATYPE(VokraModel)

namespace {

using Requests = QList<QByteArray>;
using Replies = QMap<QByteArray, QByteArray>;

// Runs one query by name; true when it yields true (a command, a non-zero count).
bool runQuery(const std::shared_ptr<VokraChannel> &ch, const QString &op)
{
    if (op == QLatin1String("readModel")) {
        return awaitTask(ch->readModel());
    }
    if (op == QLatin1String("readFirmwareVersion")) {
        return awaitTask(ch->readFirmwareVersion());
    }
    if (op == QLatin1String("readName")) {
        return awaitTask(ch->readName());
    }
    if (op == QLatin1String("readGroupAndChannel")) {
        return awaitTask(ch->readGroupAndChannel());
    }
    if (op == QLatin1String("readFrequency")) {
        return awaitTask(ch->readFrequency());
    }
    if (op == QLatin1String("readSquelch")) {
        return awaitTask(ch->readSquelch());
    }
    if (op == QLatin1String("readEQ")) {
        return awaitTask(ch->readEQ());
    }
    if (op == QLatin1String("_readMaxGroupAndChannel")) {
        // This query's result is compared against nullptr, so any non-null result counts as
        // success.
        return awaitTask(ch->_readMaxGroupAndChannel()) != nullptr;
    }
    if (op == QLatin1String("readStartFrequency")) {
        return awaitTask(ch->readStartFrequency());
    }
    if (op == QLatin1String("readMaxUserChannel")) {
        return awaitTask(ch->readMaxUserChannel());
    }
    if (op == QLatin1String("readAdcValue")) {
        return awaitTask(ch->readAdcValue());
    }
    if (op == QLatin1String("readMaxGroupOnly")) {
        // Passes true for the flag that, in the max-group tests, decides whether the first group's
        // channel count is read as well.
        return awaitTask(ch->readMaxGroupOnly(true));
    }
    if (op == QLatin1String("readMaxChannelWithGroup")) {
        // Group 2 with restore on; in the garbage and no-connection tests the receiver is not on
        // group 2, so a switch request would be needed.
        return awaitTask(ch->readMaxChannelWithGroup(2, true));
    }
    if (op == QLatin1String("getMaxChannel")) {
        // A channel count of zero counts as failure, matching getMaxChannel returning 0 when it
        // cannot answer.
        return awaitTask(ch->getMaxChannel(1, true)) != 0;
    }
    if (op == QLatin1String("guaranteedGetFrequencyRange")) {
        // The task's own result is ignored; success is judged only by both frequencies being
        // non-zero afterwards, since zero marks an unknown bound.
        awaitTask(ch->guaranteedGetFrequencyRange());
        return ch->startFrequency != 0 && ch->endFrequency != 0;
    }
    qFatal("unknown query %s", qPrintable(op));
}

// Every name runQuery accepts, in one order; the garbage and no-connection tests run them in
// sequence on one channel, so earlier queries can change the state later ones start from.
const QStringList kAllQueries = {
    "readModel",
    "readFirmwareVersion",
    "readName",
    "readGroupAndChannel",
    "readFrequency",
    "readSquelch",
    "readEQ",
    "_readMaxGroupAndChannel",
    "readStartFrequency",
    "readMaxUserChannel",
    "readAdcValue",
    "readMaxGroupOnly",
    "readMaxChannelWithGroup",
    "getMaxChannel",
    "guaranteedGetFrequencyRange",
};

// Two upper-case hex digits, zero-padded on the left, for example 12 gives "0C"; rightJustified
// does not truncate, so values of 256 or more give more than two digits.
QByteArray hex2(int n)
{
    return QByteArray::number(n, 16).toUpper().rightJustified(2, '0');
}

// A receiver that keeps its group and channel, answers the group/channel write with the preset's
// frequency and the H query with its group count and the channel count of its current group.
struct FakeReceiver {
    // Starts on group 1, channel 3; these are the values the restore write "#01D0103" in
    // maxChannelWithGroup puts back.
    int group = 1;
    int channel = 3;
    // Channel count per group; the H reply reports the group count as the number of entries, so
    // inserting a fourth group changes the first two digits of that reply.
    QMap<int, int> counts{{1, 12}, {2, 8}, {3, 20}};
    // When set, the group/channel write gets no reply, yet its group and channel are not applied
    // either.
    bool silentOnWrite = false;
    bool silentOnH = false;

    // Returns the reply payload for one request line, or nullopt for no reply at all. Only the
    // write, H, I, J and frequency-write lines are answered; any other line goes unanswered, which
    // the tested queries treat as silence.
    std::optional<QByteArray> respond(const QByteArray &line)
    {
        if (line.startsWith("#01D")) {
            if (silentOnWrite) {
                return std::nullopt;
            }
            // Group and channel are hexadecimal fields after the four-character "#01D" prefix:
            // "#01D0201" selects group 2, channel 1.
            group = line.mid(4, 2).toInt(nullptr, 16);
            channel = line.mid(6, 2).toInt(nullptr, 16);
            return QByteArray("4E20");
        }
        if (line == "%01H") {
            if (silentOnH) {
                return std::nullopt;
            }
            // With groups {1:12, 2:8, 3:20} on group 2 this returns "03" + "08" = "0308";
            // counts.value gives 0 for a group without an entry.
            return hex2(static_cast<int>(counts.size())) + hex2(counts.value(group));
        }
        if (line == "%01I") {
            // 0x4A38 is 19000; at 0.025 MHz per step that is 475.000 MHz.
            return QByteArray("4A38"); // 475.000 MHz
        }
        if (line == "%01J") {
            return QByteArray("0500"); // 1280 steps: up to 507.000 MHz
        }
        if (line.startsWith("#01E")) {
            // Reply to the frequency write; its content is not checked by these tests, only that a
            // reply arrives.
            return QByteArray("64787805");
        }
        return std::nullopt;
    }
};

} // namespace

// Slots run in declaration order; each slot with a _data partner is run once per row of that
// partner's table.
class TestChannelQueries : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void requestLines_data();
    void requestLines();
    void queryGivesUpAfterItsTimeout();
    void hexFields_data();
    void hexFields();
    void modelLabels();

    void modelReply_data();
    void modelReply();
    void firmwareReply_data();
    void firmwareReply();
    void nameReply_data();
    void nameReply();
    void groupChannelReply_data();
    void groupChannelReply();
    void frequencyReply_data();
    void frequencyReply();
    void squelchReply_data();
    void squelchReply();
    void eqQuery_data();
    void eqQuery();
    void userFrequencyRange_data();
    void userFrequencyRange();
    void guaranteedRange_data();
    void guaranteedRange();

    void maxGroupQav5_data();
    void maxGroupQav5();
    void maxGroupOtherFamilies_data();
    void maxGroupOtherFamilies();
    void maxChannelWithGroup_data();
    void maxChannelWithGroup();
    void getMaxChannel_data();
    void getMaxChannel();

    void malformedReplies_data();
    void malformedReplies();
    void unreadableReplyIsLoggedWithItsBytes();
    void garbageNeverReadsOutOfBounds_data();
    void garbageNeverReadsOutOfBounds();
    void withoutConnectionNothingIsSent();
};

// Every query against a channel that never answers: the exact request lines (each ended by a
// carriage return, or the bus would not have taken it as a line) and false.
void TestChannelQueries::requestLines_data()
{
    // The model is set on the rig before the query, since several queries choose their request
    // lines by model.
    QTest::addColumn<QString>("op");
    QTest::addColumn<VokraModel>("model");
    QTest::addColumn<Requests>("requests");

    const auto m7 = VokraModel::qav7;
    QTest::newRow("A") << "readModel" << m7 << Requests{"%01A"};
    QTest::newRow("B") << "readFirmwareVersion" << m7 << Requests{"%01B"};
    QTest::newRow("C") << "readName" << m7 << Requests{"%01C"};
    QTest::newRow("D") << "readGroupAndChannel" << m7 << Requests{"%01D"};
    QTest::newRow("E") << "readFrequency" << m7 << Requests{"%01E"};
    QTest::newRow("F") << "readSquelch" << m7 << Requests{"%01F"};
    QTest::newRow("G on QAV-8") << "readEQ" << VokraModel::qav8 << Requests{"%01G"};
    // With the model unknown, readEQ asks for the model first; since that read gets no answer, G
    // is never sent.
    QTest::newRow("G, model unknown: model first") << "readEQ" << VokraModel::unknown << Requests{"%01A"};
    QTest::newRow("G on QAV-7: not asked") << "readEQ" << m7 << Requests{};
    QTest::newRow("H") << "_readMaxGroupAndChannel" << m7 << Requests{"%01H"};
    QTest::newRow("I") << "readStartFrequency" << m7 << Requests{"%01I"};
    QTest::newRow("J") << "readMaxUserChannel" << m7 << Requests{"%01J"};
    QTest::newRow("N") << "readAdcValue" << m7 << Requests{"%01N"};
    // readAdcValue still sends N after the model read fails, unlike readEQ.
    QTest::newRow("N, model unknown: model first") << "readAdcValue" << VokraModel::unknown << Requests{"%01A", "%01N"};
    QTest::newRow("max group") << "readMaxGroupOnly" << m7 << Requests{"%01H"};
    QTest::newRow("frequency range: five rounds")
        << "guaranteedGetFrequencyRange" << m7
        << Requests{"%01I", "%01J", "%01I", "%01J", "%01I", "%01J", "%01I", "%01J", "%01I", "%01J"};
}

void TestChannelQueries::requestLines()
{
    QFETCH(QString, op);
    QFETCH(VokraModel, model);
    QFETCH(Requests, requests);

    // No replies are configured, so every query here times out and must return false.
    ChannelRig rig(model);
    QVERIFY(!runQuery(rig.ch, op));
    QCOMPARE(rig.requests(), requests);
    if (op == QLatin1String("guaranteedGetFrequencyRange")) {
        // Both bounds must remain at zero: an unanswered round must not leave a partial value
        // behind.
        QCOMPARE(rig.ch->startFrequency, 0.0);
        QCOMPARE(rig.ch->endFrequency, 0.0);
    }
}

void TestChannelQueries::queryGivesUpAfterItsTimeout()
{
    ChannelRig rig(VokraModel::qav7);
    // Every request gets this reply, so the only thing that makes the first read fail is the
    // delay.
    rig.replyAlways("4A38");
    // A known value set beforehand so the test can tell whether the timed-out read wrote anything.
    rig.ch->frequency = 500;
    rig.bus->faults().replyDelayMs = 300; // far beyond the 80 ms a query waits
    LogCapture logs;
    QVERIFY(!awaitTask(rig.ch->readFrequency()));
    QCOMPARE(rig.ch->frequency, 500.0);
    // The failure log names the device number and the query.
    QVERIFY(logs.contains(QStringLiteral("01 readFrequency failed.")));

    // Waits until the late reply has arrived, so it cannot be taken as the answer to the next
    // request; the second read must then see a fresh reply.
    spinFor(350); // let the late reply pass
    rig.bus->faults().replyDelayMs = 0;
    QVERIFY(awaitTask(rig.ch->readFrequency()));
    // 0x4A38 = 19000 steps times 0.025 gives 475.0, showing the prompt reply was decoded.
    QCOMPARE(rig.ch->frequency, 475.0);
}

void TestChannelQueries::hexFields_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("warns");

    // The field is [start, end): "$014A38" with 3 and 7 takes the four characters after "$01".
    QTest::newRow("upper case") << "$014A38" << 3 << 7 << 0x4A38 << false;
    QTest::newRow("lower case") << "$014a38" << 3 << 7 << 0x4A38 << false;
    QTest::newRow("two digits") << "$01C8" << 3 << 5 << 200 << false;
    // Any failure returns 0 and logs a warning, so 0 is ambiguous; the warning column tells a
    // decoded zero from a refusal.
    QTest::newRow("not hexadecimal") << "$01G1" << 3 << 5 << 0 << true;
    // Rejected even though a general integer parser might accept a leading minus sign.
    QTest::newRow("sign is not a digit") << "$01-1" << 3 << 5 << 0 << true;
    QTest::newRow("blank is not a digit") << "$01 1" << 3 << 5 << 0 << true;
    QTest::newRow("prefix 0x is not hexadecimal") << "$010x1F" << 3 << 7 << 0 << true;
    // The string literal is split so the hex escape cannot swallow the following '1' as another
    // digit.
    QTest::newRow("non-ASCII") << QString::fromUtf8("$01\xc3\xbf"
                                                    "1")
                               << 3 << 5 << 0 << true;
    // An end past the text is refused outright rather than decoding the shorter "4A3".
    QTest::newRow("text shorter than end") << "$014A3" << 3 << 7 << 0 << true;
    QTest::newRow("negative start") << "$014A38" << -1 << 2 << 0 << true;
    QTest::newRow("empty text") << "" << 3 << 5 << 0 << true;
}

void TestChannelQueries::hexFields()
{
    QFETCH(QString, text);
    QFETCH(int, start);
    QFETCH(int, end);
    QFETCH(int, value);
    QFETCH(bool, warns);

    LogCapture logs;
    QCOMPARE(VokraChannel::_intFromHexString(text, start, end), value);
    // Only warning-level events count; other levels logged during parsing do not make a row fail.
    const bool warned = std::any_of(logs.events.begin(), logs.events.end(),
                                    [](const LogEvent &e) { return e.level == LogLevel::warning; });
    QCOMPARE(warned, warns);
}

void TestChannelQueries::modelLabels()
{
    QCOMPARE(modelLabel(VokraModel::unknown), QStringLiteral("Unknown"));
    QCOMPARE(modelLabel(VokraModel::qav7), QStringLiteral("QAV-7"));
    QCOMPARE(modelLabel(VokraModel::qav8), QStringLiteral("QAV-8"));
    QCOMPARE(modelLabel(VokraModel::qav5), QStringLiteral("QAV-5"));
}

void TestChannelQueries::modelReply_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<VokraModel>("before");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<VokraModel>("model");
    QTest::addColumn<QList<int>>("calibration"); // vtaMin, vtbMin, vtaMax, vtbMax
    QTest::addColumn<QString>("warning");

    const auto u = VokraModel::unknown;
    // Reading the sample: first character 8 selects QAV-8, and the four hex pairs 1A, 10, C8, B4
    // give the calibration 26, 16, 200, 180.
    QTest::newRow("QAV-8") << QByteArray("8001A10C8B4") << u << true << VokraModel::qav8 << QList<int>{26, 16, 200, 180}
                           << "";
    QTest::newRow("QAV-7") << QByteArray("7011A10C8B4") << u << true << VokraModel::qav7 << QList<int>{26, 16, 200, 180}
                           << "";
    QTest::newRow("QAV-5, lower-case digits")
        << QByteArray("5AB1a10c8b4") << u << true << VokraModel::qav5 << QList<int>{26, 16, 200, 180} << "";
    // A zero in any calibration field makes the query return false, but the model and all four
    // values are still stored.
    QTest::newRow("vtaMin 00: false, values stored") << QByteArray("8000010C8B4") << u << false << VokraModel::qav8
                                                     << QList<int>{0, 16, 200, 180} << "01 Model: FAILED!";
    QTest::newRow("vtbMin 00") << QByteArray("8001A00C8B4") << u << false << VokraModel::qav8
                               << QList<int>{26, 0, 200, 180} << "01 Model: FAILED!";
    QTest::newRow("vtaMax 00") << QByteArray("8001A1000B4") << u << false << VokraModel::qav8
                               << QList<int>{26, 16, 0, 180} << "01 Model: FAILED!";
    QTest::newRow("vtbMax 00") << QByteArray("8001A10C800") << u << false << VokraModel::qav8
                               << QList<int>{26, 16, 200, 0} << "01 Model: FAILED!";
    // Too short to hold the calibration, so the reply is refused before anything is stored; 11,
    // 12, 213 and 214 are the values fillChannel set, left unchanged. The log line quotes the
    // whole reply with its "$01" prefix and then every byte in hex.
    QTest::newRow("calibration missing: unreadable, nothing stored")
        << QByteArray("800") << u << false << u << QList<int>{11, 12, 213, 214}
        << "01 readModel - unreadable reply '$01800' (24 30 31 38 30 30)";
    // An unknown code returns true and keeps the model from before, though the calibration is
    // stored.
    QTest::newRow("unknown code keeps the model")
        << QByteArray("9001A10C8B4") << VokraModel::qav7 << true << VokraModel::qav7 << QList<int>{26, 16, 200, 180}
        << "01 Unknown Model";
    QTest::newRow("too short") << QByteArray("80") << VokraModel::qav5 << false << VokraModel::qav5
                               << QList<int>{11, 12, 213, 214} << "01 readModel - unreadable reply";
}

void TestChannelQueries::modelReply()
{
    QFETCH(QByteArray, data);
    QFETCH(VokraModel, before);
    QFETCH(bool, ok);
    QFETCH(VokraModel, model);
    QFETCH(QList<int>, calibration);
    QFETCH(QString, warning);

    ChannelRig rig(before);
    // Fills the fields with known values so rows can show which ones the reply changed.
    fillChannel(*rig.ch);
    rig.replyWith({{"%01A", data}});
    LogCapture logs;
    QCOMPARE(awaitTask(rig.ch->readModel()), ok);
    QCOMPARE(rig.ch->model, model);
    // The four calibration fields are compared as one list in the order of the column comment.
    QCOMPARE((QList<int>{rig.ch->vtaMin, rig.ch->vtbMin, rig.ch->vtaMax, rig.ch->vtbMax}), calibration);
    if (!warning.isEmpty()) {
        QVERIFY2(logs.contains(warning), qPrintable(warning));
    }
}

void TestChannelQueries::firmwareReply_data()
{
    QTest::addColumn<VokraModel>("model");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("firmware");
    QTest::addColumn<QString>("flags"); // mute, user frequency, encryption, locked

    // Before each row: mute off, user frequency off, encryption on, locked on.
    const auto m8 = VokraModel::qav8;
    // Version digits 1, 0, 5 become "1.05"; the fourth byte is a status whose bits set the flags,
    // and QAV-8 reads the encryption and lock bits too.
    QTest::newRow("QAV-8 0x03: encryption on (bit 5 clear)") << m8 << QByteArray("105\x03") << "1.05"
                                                             << "1110";
    QTest::newRow("QAV-8 0x20: all off") << m8 << QByteArray("105\x20") << "1.05"
                                         << "0000";
    QTest::newRow("QAV-8 0x28: locked, encryption off") << m8 << QByteArray("212\x28") << "2.12"
                                                        << "0001";
    QTest::newRow("QAV-8 0x62: mute, encryption off") << m8 << QByteArray("105b") << "1.05"
                                                      << "1000";
    // A status byte above 0x7F yields the same flags as 0x03.
    QTest::newRow("QAV-8 non-ASCII 0xC3") << m8 << QByteArray("105\xc3") << "1.05"
                                          << "1110";
    // For QAV-7 the encryption and lock flags keep the values set before the query, so only the
    // first two flags change.
    QTest::newRow("QAV-7 0x03: encryption and lock untouched") << VokraModel::qav7 << QByteArray("300\x03") << "3.00"
                                                               << "1111";
    QTest::newRow("QAV-7 0x20") << VokraModel::qav7 << QByteArray("300\x20") << "3.00"
                                << "0011";
    QTest::newRow("QAV-5 0x41: user frequency") << VokraModel::qav5 << QByteArray("107A") << "1.07"
                                                << "0111";
    QTest::newRow("data after the status is ignored") << m8 << QByteArray("105\x20XYZ") << "1.05"
                                                      << "0000";
}

void TestChannelQueries::firmwareReply()
{
    QFETCH(VokraModel, model);
    QFETCH(QByteArray, data);
    QFETCH(QString, firmware);
    QFETCH(QString, flags);

    ChannelRig rig(model);
    // Both flags start on so rows can show whether the status byte clears them or leaves them
    // alone.
    rig.ch->isEncryption = true;
    rig.ch->isLocked = true;
    rig.replyWith({{"%01B", data}});
    QVERIFY(awaitTask(rig.ch->readFirmwareVersion()));
    QCOMPARE(rig.ch->firmwareVer, firmware);
    // The four flags are printed as 0 or 1 digits in the column's order, so "1110" means mute,
    // user frequency and encryption on, and lock off.
    const QString actual = QStringLiteral("%1%2%3%4")
                               .arg(rig.ch->isMute)
                               .arg(rig.ch->isUserDefinedFrequency)
                               .arg(rig.ch->isEncryption)
                               .arg(rig.ch->isLocked);
    QCOMPARE(actual, flags);
}

void TestChannelQueries::nameReply_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("name");

    // The name takes the first six characters with blanks trimmed at both ends.
    QTest::newRow("padded") << QByteArray("MIC 1 ") << "MIC 1";
    QTest::newRow("blanks around") << QByteArray("  AB  ") << "AB";
    QTest::newRow("six characters") << QByteArray("VOCAL1") << "VOCAL1";
    QTest::newRow("only the first six") << QByteArray("ABCDEFGH") << "ABCDEF";
    // Six blanks trim down to an empty name, and the query still succeeds.
    QTest::newRow("all blanks") << QByteArray("      ") << "";
}

void TestChannelQueries::nameReply()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, name);

    ChannelRig rig(VokraModel::qav7);
    rig.replyWith({{"%01C", data}});
    QVERIFY(awaitTask(rig.ch->readName()));
    QCOMPARE(rig.ch->name, name);
}

void TestChannelQueries::groupChannelReply_data()
{
    QTest::addColumn<VokraModel>("model");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("group");
    QTest::addColumn<int>("channel");

    // Before each row: group 7, channel 9.
    const auto m7 = VokraModel::qav7;
    const auto m5 = VokraModel::qav5;
    // Two hexadecimal pairs, group then channel.
    QTest::newRow("03 05") << m7 << QByteArray("0305") << true << 3 << 5;
    // 0x1E is 30 and 0x3C is 60, the largest values accepted; one more on either field refuses the
    // whole reply and keeps both.
    QTest::newRow("limits 30 and 60") << m7 << QByteArray("1E3C") << true << 30 << 60;
    QTest::newRow("group 31 refused") << m7 << QByteArray("1F05") << false << 7 << 9;
    QTest::newRow("channel 61 refused") << m7 << QByteArray("033D") << false << 7 << 9;
    // QAV-5 also accepts the four-digit form: 0x0A is 10 and 0x10 is 16.
    QTest::newRow("QAV-5 long form") << m5 << QByteArray("0A10") << true << 10 << 16;
    // In the two-character form the rows expect the group as one hex digit with 0 meaning group 1,
    // and the channel as the character's offset from '0': '<' is 12, '?' is 15 and '@' is 16.
    QTest::newRow("QAV-5 short: 0 and @ mean group 1, channel 16") << m5 << QByteArray("0@") << true << 1 << 16;
    QTest::newRow("QAV-5 short: 3 and <") << m5 << QByteArray("3<") << true << 3 << 12;
    QTest::newRow("QAV-5 short: B and 1") << m5 << QByteArray("B1") << true << 11 << 1;
    QTest::newRow("QAV-5 short: ?") << m5 << QByteArray("2?") << true << 2 << 15;
    // C would be group 12; this row expects the group kept at 7 while the channel 5 is still
    // taken, and the query still returns true.
    QTest::newRow("QAV-5 short: group C too large") << m5 << QByteArray("C5") << true << 7 << 5;
    // Channel 0, and 'A' (offset 17 from '0'), leave the channel at 9; the group is still taken.
    QTest::newRow("QAV-5 short: channel 0 unchanged") << m5 << QByteArray("50") << true << 5 << 9;
    QTest::newRow("QAV-5 short: channel A unchanged") << m5 << QByteArray("5A") << true << 5 << 9;
    QTest::newRow("QAV-5 short: group only is unreadable") << m5 << QByteArray("4") << false << 7 << 9;
    QTest::newRow("QAV-5 short: nothing") << m5 << QByteArray("") << false << 7 << 9;
    QTest::newRow("QAV-5 short: garbled group digit") << m5 << QByteArray("\xff\xfe") << false << 7 << 9;
    // The short form is QAV-5 only; other models treat two characters as too short.
    QTest::newRow("QAV-7 short form refused") << m7 << QByteArray("3<") << false << 7 << 9;
    QTest::newRow("QAV-8 three digits refused") << VokraModel::qav8 << QByteArray("030") << false << 7 << 9;
}

void TestChannelQueries::groupChannelReply()
{
    QFETCH(VokraModel, model);
    QFETCH(QByteArray, data);
    QFETCH(bool, ok);
    QFETCH(int, group);
    QFETCH(int, channel);

    ChannelRig rig(model);
    // Known starting values so refused rows can prove that neither field changed.
    rig.ch->group = 7;
    rig.ch->channel = 9;
    rig.replyWith({{"%01D", data}});
    QCOMPARE(awaitTask(rig.ch->readGroupAndChannel()), ok);
    QCOMPARE(rig.ch->group, group);
    QCOMPARE(rig.ch->channel, channel);
}

void TestChannelQueries::frequencyReply_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<double>("frequency");

    // Before each row: 555.5 MHz.
    QTest::newRow("4A38 = 475.0") << QByteArray("4A38") << true << 475.0;
    QTest::newRow("lower case") << QByteArray("4a38") << true << 475.0;
    QTest::newRow("4A39 = 475.025") << QByteArray("4A39") << true << 475.025;
    // 0x3E80 = 16000 steps, 400.0 MHz, is the lowest value accepted; one step less, 399.975, is
    // refused and logged as strange.
    QTest::newRow("400.0 is plausible") << QByteArray("3E80") << true << 400.0;
    QTest::newRow("399.975 is strange") << QByteArray("3E7F") << false << 555.5;
    // 0x2710 = 10000 steps, 250 MHz, is below the lowest accepted value and refused.
    QTest::newRow("2710 = 250 MHz is strange") << QByteArray("2710") << false << 555.5;
    // Only the first four characters are decoded.
    QTest::newRow("trailing data ignored") << QByteArray("4A38FFFF") << true << 475.0;
}

void TestChannelQueries::frequencyReply()
{
    QFETCH(QByteArray, data);
    QFETCH(bool, ok);
    QFETCH(double, frequency);

    ChannelRig rig(VokraModel::qav8);
    rig.ch->frequency = 555.5;
    rig.replyWith({{"%01E", data}});
    LogCapture logs;
    QCOMPARE(awaitTask(rig.ch->readFrequency()), ok);
    QCOMPARE(rig.ch->frequency, frequency);
    // The "Strange Frequency" log line must appear exactly when the value is refused.
    QCOMPARE(logs.contains(QStringLiteral("01 Strange Frequency: ")), !ok);
}

void TestChannelQueries::squelchReply_data()
{
    QTest::addColumn<VokraModel>("model");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QList<int>>("values"); // maxSquelch, squelch, squelchAd

    // Max 5, raw 2: QAV-7 and QAV-5 store max minus raw, 5 - 2 = 3, while QAV-8 stores the raw 2;
    // the third pair, hexadecimal, is the AD value.
    QTest::newRow("QAV-7 05 02: 3 of 5") << VokraModel::qav7 << QByteArray("05020A") << QList<int>{5, 3, 10};
    QTest::newRow("QAV-5 05 02: 3 of 5") << VokraModel::qav5 << QByteArray("050210") << QList<int>{5, 3, 16};
    QTest::newRow("QAV-8 05 02: 2 of 5") << VokraModel::qav8 << QByteArray("05022A") << QList<int>{5, 2, 42};
    // With no model known the raw value is stored unchanged, as for QAV-8.
    QTest::newRow("unknown model counts as the device does")
        << VokraModel::unknown << QByteArray("050200") << QList<int>{5, 2, 0};
    // A raw 0 on QAV-7 becomes 10 - 0 = 10, the top of its scale.
    QTest::newRow("QAV-7 device 00: top of the scale")
        << VokraModel::qav7 << QByteArray("0A0000") << QList<int>{10, 10, 0};
}

void TestChannelQueries::squelchReply()
{
    QFETCH(VokraModel, model);
    QFETCH(QByteArray, data);
    QFETCH(QList<int>, values);

    ChannelRig rig(model);
    rig.replyWith({{"%01F", data}});
    QVERIFY(awaitTask(rig.ch->readSquelch()));
    QCOMPARE((QList<int>{rig.ch->maxSquelch, rig.ch->squelch, rig.ch->squelchAd}), values);
}

void TestChannelQueries::eqQuery_data()
{
    QTest::addColumn<VokraModel>("model");
    QTest::addColumn<Replies>("replies");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<Requests>("requests");
    QTest::addColumn<QList<int>>("values"); // maxEq, eq (before: 29, 12)
    QTest::addColumn<QString>("warning");

    // 0x1D is 29 and 0x0F is 15, read as max EQ then EQ.
    QTest::newRow("QAV-8: hexadecimal values")
        << VokraModel::qav8 << Replies{{"%01G", "1D0F"}} << true << Requests{"%01G"} << QList<int>{29, 15} << "";
    // An unknown model is read first; once it turns out to be QAV-8, G is asked and decoded.
    QTest::newRow("unknown model learnt as QAV-8")
        << VokraModel::unknown << Replies{{"%01A", "8001A10C8B4"}, {"%01G", "1E05"}} << true << Requests{"%01A", "%01G"}
        << QList<int>{30, 5} << "01 Read EQ - Ignore, No Model Name";
    // Once the model read gives QAV-7, G is not sent and the query returns false with the two
    // values unchanged.
    QTest::newRow("unknown model learnt as QAV-7")
        << VokraModel::unknown << Replies{{"%01A", "7001A10C8B4"}, {"%01G", "1E05"}} << false << Requests{"%01A"}
        << QList<int>{29, 12} << "01 Read EQ - Not Support";
    QTest::newRow("QAV-5 is not asked") << VokraModel::qav5 << Replies{{"%01G", "1E05"}} << false << Requests{}
                                        << QList<int>{29, 12} << "01 Read EQ - Not Support";
    // An empty reply to G fails without a warning that this test requires.
    QTest::newRow("empty reply") << VokraModel::qav8 << Replies{{"%01G", ""}} << false << Requests{"%01G"}
                                 << QList<int>{29, 12} << "";
}

void TestChannelQueries::eqQuery()
{
    QFETCH(VokraModel, model);
    QFETCH(Replies, replies);
    QFETCH(bool, ok);
    QFETCH(Requests, requests);
    QFETCH(QList<int>, values);
    QFETCH(QString, warning);

    ChannelRig rig(model);
    // Starting values that the failure rows expect to find unchanged.
    rig.ch->maxEq = 29;
    rig.ch->eq = 12;
    rig.replyWith(replies);
    LogCapture logs;
    QCOMPARE(awaitTask(rig.ch->readEQ()), ok);
    QCOMPARE(rig.requests(), requests);
    QCOMPARE((QList<int>{rig.ch->maxEq, rig.ch->eq}), values);
    if (!warning.isEmpty()) {
        QVERIFY2(logs.contains(warning), qPrintable(warning));
    }
}

// The start query, then the user-channel query whose end depends on the start read before it.
void TestChannelQueries::userFrequencyRange_data()
{
    QTest::addColumn<QByteArray>("startData");
    QTest::addColumn<QByteArray>("countData");
    QTest::addColumn<bool>("countOk");
    QTest::addColumn<double>("start");
    QTest::addColumn<double>("end");
    QTest::addColumn<int>("maxUserChannel");

    // Before each row: 500.0 ~ 600.0, 4000 steps.
    QTest::newRow("475.0 + 1280 steps") << QByteArray("4A38") << QByteArray("0500") << true << 475.0 << 507.0 << 1280;
    // One step puts the end 0.025 above the start.
    QTest::newRow("one step") << QByteArray("4A38") << QByteArray("0001") << true << 475.0 << 475.025 << 1;
    // A zero count is refused: the count and end keep their old values while the start already
    // read stays updated.
    QTest::newRow("zero steps refused") << QByteArray("4A38") << QByteArray("0000") << false << 475.0 << 600.0 << 4000;
}

void TestChannelQueries::userFrequencyRange()
{
    QFETCH(QByteArray, startData);
    QFETCH(QByteArray, countData);
    QFETCH(bool, countOk);
    QFETCH(double, start);
    QFETCH(double, end);
    QFETCH(int, maxUserChannel);

    ChannelRig rig(VokraModel::qav7);
    rig.ch->startFrequency = 500.0;
    rig.ch->endFrequency = 600.0;
    rig.ch->maxUserChannel = 4000;
    rig.replyWith({{"%01I", startData}, {"%01J", countData}});
    LogCapture logs;
    // The start query must come first, since the end is computed from the start the channel holds
    // when the count arrives.
    QVERIFY(awaitTask(rig.ch->readStartFrequency()));
    QCOMPARE(awaitTask(rig.ch->readMaxUserChannel()), countOk);
    QCOMPARE(rig.ch->startFrequency, start);
    QCOMPARE(rig.ch->endFrequency, end);
    QCOMPARE(rig.ch->maxUserChannel, maxUserChannel);
    QCOMPARE(logs.contains(QStringLiteral("01 Read Max User Channel: 0")), !countOk);
}

void TestChannelQueries::guaranteedRange_data()
{
    QTest::addColumn<double>("startBefore");
    QTest::addColumn<double>("endBefore");
    QTest::addColumn<Replies>("replies");
    QTest::addColumn<Requests>("requests");
    QTest::addColumn<double>("start");
    QTest::addColumn<double>("end");

    // Replies giving start 475.0 and 1280 steps, which is 32.0 MHz of range.
    const Replies answering{{"%01I", "4A38"}, {"%01J", "0500"}};
    QTest::newRow("one round when both answer")
        << 0.0 << 0.0 << answering << Requests{"%01I", "%01J"} << 475.0 << 507.0;
    // A non-zero start is kept and only J is asked: 470.0 + 32.0 = 502.0.
    QTest::newRow("start known: only the end") << 470.0 << 0.0 << answering << Requests{"%01J"} << 470.0 << 502.0;
    QTest::newRow("both known: nothing") << 470.0 << 480.0 << answering << Requests{} << 470.0 << 480.0;
    // An end below the start counts as unknown and is read again.
    QTest::newRow("end below start is read again") << 470.0 << 460.0 << answering << Requests{"%01J"} << 470.0 << 502.0;
    // Once the start is known, each of the remaining rounds asks only for the end; five J requests
    // in all.
    QTest::newRow("start answered, end never")
        << 0.0 << 0.0 << Replies{{"%01I", "4A38"}} << Requests{"%01I", "%01J", "%01J", "%01J", "%01J", "%01J"} << 475.0
        << 0.0;
    // The end is still computed in round one from a start of 0, giving 0 + 32.0 = 32.0; later
    // rounds ask only for the start.
    QTest::newRow("end answered, start never: five rounds")
        << 0.0 << 0.0 << Replies{{"%01J", "0500"}} << Requests{"%01I", "%01J", "%01I", "%01I", "%01I", "%01I"} << 0.0
        << 32.0;
}

void TestChannelQueries::guaranteedRange()
{
    QFETCH(double, startBefore);
    QFETCH(double, endBefore);
    QFETCH(Replies, replies);
    QFETCH(Requests, requests);
    QFETCH(double, start);
    QFETCH(double, end);

    ChannelRig rig(VokraModel::qav7);
    rig.ch->startFrequency = startBefore;
    rig.ch->endFrequency = endBefore;
    rig.replyWith(replies);
    // The task result is not checked here; the request list and both bounds carry the outcome.
    awaitTask(rig.ch->guaranteedGetFrequencyRange());
    QCOMPARE(rig.requests(), requests);
    QCOMPARE(rig.ch->startFrequency, start);
    QCOMPARE(rig.ch->endFrequency, end);
}

void TestChannelQueries::maxGroupQav5_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("maxGroup");
    QTest::addColumn<QList<int>>("maxChannels");

    // First digit is the group count; then one hex digit per group where 0 means 16: A is 10, 0 is
    // 16, F is 15.
    QTest::newRow("three groups, 0 meaning 16") << QByteArray("3A0F") << 3 << QList<int>{10, 16, 15};
    // Only as many digits as the count are read; "1234" after the two groups is ignored.
    QTest::newRow("digits beyond the groups ignored") << QByteArray("2881234") << 2 << QList<int>{8, 8};
    QTest::newRow("fifteen groups") << QByteArray("F123456789ABCDEF0") << 15
                                    << QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    // A count of 0 gives an empty list, and the query still succeeds.
    QTest::newRow("no groups") << QByteArray("0") << 0 << QList<int>{};
}

void TestChannelQueries::maxGroupQav5()
{
    QFETCH(QByteArray, data);
    QFETCH(int, maxGroup);
    QFETCH(QList<int>, maxChannels);

    ChannelRig rig(VokraModel::qav5);
    // A list of another length, so each row shows that the list is rebuilt to the group count.
    rig.ch->maxChannels = {7, 7, 7, 7};
    rig.replyWith({{"%01H", data}});
    LogCapture logs;
    QVERIFY(awaitTask(rig.ch->readMaxGroupOnly(true)));
    // For QAV-5 one H reply carries every group's count, so no group switch is sent.
    QCOMPARE(rig.requests(), Requests{"%01H"}); // the digits carry every group: no switching
    QCOMPARE(rig.ch->maxGroup, maxGroup);
    QCOMPARE(rig.ch->maxChannels, maxChannels);
    // The group count is logged, which is checked for every row.
    QVERIFY(logs.contains(QStringLiteral("01 Read Max Group : %1").arg(maxGroup)));
}

void TestChannelQueries::maxGroupOtherFamilies_data()
{
    QTest::addColumn<VokraModel>("model");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("readFirst");
    QTest::addColumn<Requests>("requests");
    QTest::addColumn<int>("maxGroup");
    QTest::addColumn<QList<int>>("maxChannels");

    // The receiver is on group 1, channel 1 (no switch needed for the first group).
    QTest::newRow("QAV-7 30 groups") << VokraModel::qav7 << QByteArray("1E0C") << false << Requests{"%01H"} << 30
                                     << QList<int>(30, 0);
    // With readFirst the first group's count is read with a second H request; its last pair 0x0C
    // gives 12. No switch is sent because the receiver is already on group 1.
    QTest::newRow("QAV-8 3 groups, first group read")
        << VokraModel::qav8 << QByteArray("030C") << true << Requests{"%01H", "%01H"} << 3 << QList<int>{12, 0, 0};
    // 0x1F = 31 groups is over the limit: this row expects maxGroup set to 0 but the old list
    // kept, plus a warning naming 31.
    QTest::newRow("31 groups: refused, list kept")
        << VokraModel::qav7 << QByteArray("1F0C") << false << Requests{"%01H"} << 0 << QList<int>{7, 7};
}

void TestChannelQueries::maxGroupOtherFamilies()
{
    QFETCH(VokraModel, model);
    QFETCH(QByteArray, data);
    QFETCH(bool, readFirst);
    QFETCH(Requests, requests);
    QFETCH(int, maxGroup);
    QFETCH(QList<int>, maxChannels);

    ChannelRig rig(model);
    // Group 1, channel 1 so the first group needs no switch; maxGroup 2 and a two-entry list are
    // the state the refused row must keep.
    rig.ch->group = 1;
    rig.ch->channel = 1;
    rig.ch->maxGroup = 2;
    rig.ch->maxChannels = {7, 7};
    rig.replyWith({{"%01H", data}});
    LogCapture logs;
    QVERIFY(awaitTask(rig.ch->readMaxGroupOnly(readFirst)));
    QCOMPARE(rig.requests(), requests);
    QCOMPARE(rig.ch->maxGroup, maxGroup);
    QCOMPARE(rig.ch->maxChannels, maxChannels);
    // The warning is checked only for the refused row, the one whose expected list is not empty
    // while maxGroup is 0.
    if (maxGroup == 0 && !maxChannels.isEmpty()) {
        const bool warned = std::any_of(logs.events.begin(), logs.events.end(), [](const LogEvent &e) {
            return e.level == LogLevel::warning && e.message.contains(QStringLiteral("01 Read Max Group : 31"));
        });
        QVERIFY(warned);
    }
}

// The channel count of a group: switch there, ask, and put the tuning back.
void TestChannelQueries::maxChannelWithGroup_data()
{
    QTest::addColumn<int>("group");
    QTest::addColumn<bool>("backupRestore");
    // With user frequency on, the restore puts back the frequency instead of the group and
    // channel, and the restore write uses channel 1 for the group.
    QTest::addColumn<bool>("userFrequency"); // before: on user frequency (the group field says 1)
    QTest::addColumn<double>("frequency");
    QTest::addColumn<QString>("fault"); // "", "silent write", "silent H"
    QTest::addColumn<bool>("ok");
    QTest::addColumn<Requests>("requests");
    QTest::addColumn<QList<int>>("maxChannels"); // before: 0, 0, 0

    // Switching writes "#01D" plus group 2 and channel 1 in hex; the restore writes back the group
    // 1, channel 3 the channel held. The receiver then reports 8 for group 2.
    QTest::newRow("switch, ask, restore")
        << 2 << true << false << 0.0 << "" << true << Requests{"#01D0201", "%01H", "#01D0103"} << QList<int>{0, 8, 0};
    QTest::newRow("no restore asked") << 2 << false << false << 0.0 << "" << true << Requests{"#01D0201", "%01H"}
                                      << QList<int>{0, 8, 0};
    QTest::newRow("already on the group: no switch, no restore")
        << 1 << true << false << 0.0 << "" << true << Requests{"%01H"} << QList<int>{12, 0, 0};
    QTest::newRow("user frequency restored after reading the range")
        << 3 << true << true << 480.0 << "" << true << Requests{"#01D0301", "%01H", "%01I", "%01J", "#01E4B00"}
        << QList<int>{0, 0, 20};
    // 520.0 is above the 507.0 end, so no frequency write follows.
    QTest::newRow("user frequency outside the range: not written")
        << 3 << true << true << 520.0 << "" << true << Requests{"#01D0301", "%01H", "%01I", "%01J"}
        << QList<int>{0, 0, 20};
    // The restore still happens after H goes unanswered, and no count is stored.
    QTest::newRow("H unanswered: restored anyway") << 2 << true << false << 0.0 << "silent H" << false
                                                   << Requests{"#01D0201", "%01H", "#01D0103"} << QList<int>{0, 0, 0};
    // Without an answer to the switch, H is not asked; the receiver's count for its own group must
    // not be stored as group 2's.
    QTest::newRow("switch unanswered: the count of another group is not taken")
        << 2 << true << false << 0.0 << "silent write" << false << Requests{"#01D0201", "#01D0103"}
        << QList<int>{0, 0, 0};
    // Group 17 sends nothing and returns false.
    QTest::newRow("group 17 cannot be selected")
        << 17 << true << false << 0.0 << "" << false << Requests{} << QList<int>{0, 0, 0};
    // FakeReceiver has a count for group 4, but the three-entry list has no slot for it, so
    // nothing is stored while the query still returns true.
    QTest::newRow("group beyond the list: asked, not stored")
        << 4 << false << false << 0.0 << "" << true << Requests{"#01D0401", "%01H"} << QList<int>{0, 0, 0};
}

void TestChannelQueries::maxChannelWithGroup()
{
    QFETCH(int, group);
    QFETCH(bool, backupRestore);
    QFETCH(bool, userFrequency);
    QFETCH(double, frequency);
    QFETCH(QString, fault);
    QFETCH(bool, ok);
    QFETCH(Requests, requests);
    QFETCH(QList<int>, maxChannels);

    ChannelRig rig(VokraModel::qav7);
    FakeReceiver receiver;
    // Gives group 4 a count and raises the group count in the H reply to four.
    receiver.counts.insert(4, 6);
    receiver.silentOnWrite = fault == QLatin1String("silent write");
    receiver.silentOnH = fault == QLatin1String("silent H");
    // The receiver is captured by reference, so groups written by the channel carry over to later
    // replies within one query.
    rig.answer = [&receiver](const QByteArray &line) { return receiver.respond(line); };
    rig.ch->group = 1;
    rig.ch->channel = 3;
    rig.ch->isUserDefinedFrequency = userFrequency;
    rig.ch->frequency = frequency;
    rig.ch->maxChannels = {0, 0, 0};

    QCOMPARE(awaitTask(rig.ch->readMaxChannelWithGroup(group, backupRestore)), ok);
    QCOMPARE(rig.requests(), requests);
    QCOMPARE(rig.ch->maxChannels, maxChannels);
}

void TestChannelQueries::getMaxChannel_data()
{
    QTest::addColumn<QList<int>>("known");
    QTest::addColumn<int>("group");
    QTest::addColumn<int>("currentGroup");
    QTest::addColumn<bool>("silentH");
    QTest::addColumn<int>("result");
    QTest::addColumn<Requests>("requests");

    // Group 0 and groups beyond the list return 0 without sending anything.
    QTest::newRow("group 0") << QList<int>{5, 6} << 0 << 1 << false << 0 << Requests{};
    QTest::newRow("group beyond the list") << QList<int>{5, 6} << 3 << 1 << false << 0 << Requests{};
    // A non-zero stored count is returned directly without asking the receiver.
    QTest::newRow("known") << QList<int>{5, 6} << 2 << 1 << false << 6 << Requests{};
    // A zero entry means unknown, so the count is read by switching to group 2; restore is off
    // here, so no write back follows.
    QTest::newRow("unknown: read once") << QList<int>{0, 0} << 2 << 1 << false << 8 << Requests{"#01D0201", "%01H"};
    // Already on group 2, so no switch is sent; an unanswered H is tried three times before 0 is
    // returned.
    QTest::newRow("never answered: three attempts")
        << QList<int>{0, 0} << 2 << 2 << true << 0 << Requests{"%01H", "%01H", "%01H"};
}

void TestChannelQueries::getMaxChannel()
{
    QFETCH(QList<int>, known);
    QFETCH(int, group);
    QFETCH(int, currentGroup);
    QFETCH(bool, silentH);
    QFETCH(int, result);
    QFETCH(Requests, requests);

    ChannelRig rig(VokraModel::qav7);
    FakeReceiver receiver;
    receiver.group = currentGroup;
    receiver.silentOnH = silentH;
    rig.answer = [&receiver](const QByteArray &line) { return receiver.respond(line); };
    rig.ch->group = currentGroup;
    rig.ch->channel = 1;
    rig.ch->maxChannels = known;
    // Passes false for restore, so no write back appears in any row's requests.
    QCOMPARE(awaitTask(rig.ch->getMaxChannel(group, false)), result);
    QCOMPARE(rig.requests(), requests);
}

// Replies that must be refused without touching any field. "silent" means no reply at all; a reply
// too short for the fields its query reads, or with other characters where digits belong, counts
// as no reply either.
void TestChannelQueries::malformedReplies_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<VokraModel>("model");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<bool>("silent");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("result");

    const auto m7 = VokraModel::qav7;
    const auto m8 = VokraModel::qav8;
    struct Row {
        const char *name;
        const char *op;
        VokraModel model;
        QByteArray request;
        bool silent;
        QByteArray data;
        bool result;
    };
    const QList<Row> rows = {
        {"A silent", "readModel", m7, "%01A", true, "", false},
        {"A empty", "readModel", m7, "%01A", false, "", false},
        {"A two characters", "readModel", m7, "%01A", false, "80", false},
        {"B silent", "readFirmwareVersion", m7, "%01B", true, "", false},
        {"B empty", "readFirmwareVersion", m7, "%01B", false, "", false},
        {"B without status", "readFirmwareVersion", m8, "%01B", false, "105", false},
        {"C silent", "readName", m7, "%01C", true, "", false},
        {"C five characters", "readName", m7, "%01C", false, "ABCDE", false},
        {"D silent", "readGroupAndChannel", m7, "%01D", true, "", false},
        {"D short", "readGroupAndChannel", m7, "%01D", false, "030", false},
        {"D QAV-5 garbled short", "readGroupAndChannel", VokraModel::qav5, "%01D", false, "\xff", false},
        {"D not hexadecimal", "readGroupAndChannel", m7, "%01D", false, "0G05", false},
        {"D QAV-5 group digit only", "readGroupAndChannel", VokraModel::qav5, "%01D", false, "4", false},
        {"D out of range", "readGroupAndChannel", m7, "%01D", false, "FFFF", false},
        {"E silent", "readFrequency", m7, "%01E", true, "", false},
        {"E empty", "readFrequency", m7, "%01E", false, "", false},
        {"E non-ASCII", "readFrequency", m7, "%01E", false, "\xc3\xa9\xc3\xa9", false},
        {"E three digits", "readFrequency", m7, "%01E", false, "4A3", false},
        {"E not hexadecimal", "readFrequency", m7, "%01E", false, "4X38", false},
        {"F silent", "readSquelch", m7, "%01F", true, "", false},
        {"F empty", "readSquelch", m7, "%01F", false, "", false},
        {"F without the AD value", "readSquelch", m7, "%01F", false, "0502", false},
        {"F not hexadecimal", "readSquelch", m8, "%01F", false, "05zz10", false},
        {"A calibration not hexadecimal", "readModel", m7, "%01A", false, "8001AzzC8B4", false},
        {"B version not digits", "readFirmwareVersion", m8, "%01B", false, "1x5\x20", false},
        {"G silent", "readEQ", m8, "%01G", true, "", false},
        {"G empty", "readEQ", m8, "%01G", false, "", false},
        {"G one value", "readEQ", m8, "%01G", false, "1D", false},
        {"H silent", "_readMaxGroupAndChannel", m7, "%01H", true, "", false},
        {"I silent", "readStartFrequency", m7, "%01I", true, "", false},
        {"I garbled", "readStartFrequency", m7, "%01I", false, "zz", false},
        {"J silent", "readMaxUserChannel", m7, "%01J", true, "", false},
        {"J zero", "readMaxUserChannel", m7, "%01J", false, "0000", false},
        {"J garbled", "readMaxUserChannel", m7, "%01J", false, "\x80\x81\x82\x83", false},
        {"N silent", "readAdcValue", m7, "%01N", true, "", false},
        {"N empty", "readAdcValue", m7, "%01N", false, "", false},
        {"N QAV-7 without battery", "readAdcValue", m7, "%01N", false, "647878", false},
        {"N QAV-8 not hexadecimal", "readAdcValue", m8, "%01N", false, "6478zz05", false},
        {"max group garbled", "readMaxGroupOnly", m7, "%01H", false, "xx", false},
        {"max group QAV-5 digits missing", "readMaxGroupOnly", VokraModel::qav5, "%01H", false, "3A", false},
        {"max channel without the count", "getMaxChannel", m7, "%01H", false, "02", false},
        {"max group silent", "readMaxGroupOnly", m7, "%01H", true, "", false},
        {"max channel silent", "getMaxChannel", m7, "%01H", true, "", false},
    };
    for (const Row &r : rows) {
        QTest::newRow(r.name) << QString::fromLatin1(r.op) << r.model << r.request << r.silent << r.data << r.result;
    }
}

void TestChannelQueries::malformedReplies()
{
    QFETCH(QString, op);
    QFETCH(VokraModel, model);
    QFETCH(QByteArray, request);
    QFETCH(bool, silent);
    QFETCH(QByteArray, data);
    QFETCH(bool, result);

    ChannelRig rig(model);
    fillChannel(*rig.ch);
    // Entry 0 of the list is zero, which makes getMaxChannel(1, true) in runQuery query the
    // receiver; with group 1 already selected, H is the first request.
    rig.ch->maxChannels = {0, 6}; // group 1 unknown, and the receiver is already on it
    rig.ch->group = 1;
    rig.ch->channel = 1;
    // Silent rows configure no reply at all, which differs from an empty reply.
    if (!silent) {
        rig.replyWith({{request, data}});
    }
    // The snapshot taken after fillChannel must match afterwards, so a refused reply may not
    // change any field the snapshot covers.
    const QStringList before = channelState(*rig.ch);
    QCOMPARE(runQuery(rig.ch, op), result);
    QCOMPARE(channelState(*rig.ch), before);
    // Only the first request is checked, since some queries send more requests after a failure.
    QVERIFY(!rig.requests().isEmpty());
    QCOMPARE(rig.requests().first(), request);
}

void TestChannelQueries::unreadableReplyIsLoggedWithItsBytes()
{
    ChannelRig rig(VokraModel::qav7);
    // Only the first two characters are hexadecimal, so the reply is refused and logged with its
    // bytes, as readModel logs its unreadable reply.
    rig.replyWith({{"%01N", "64zz"}});
    LogCapture logs;
    QVERIFY(!awaitTask(rig.ch->readAdcValue()));
    QVERIFY(logs.contains(QStringLiteral("01 readAdcValue - unreadable reply '$0164zz' (24 30 31 36 34 7a 7a)")));
}

// Long, short and binary replies to every query: nothing may be read outside the reply (the
// sanitizer build checks), and every query still completes.
void TestChannelQueries::garbageNeverReadsOutOfBounds_data()
{
    QTest::addColumn<VokraModel>("model");
    QTest::addColumn<QByteArray>("data");

    // Every byte except carriage return, which ends a line on the bus, and '$', which starts the
    // reply lines shown in the logs.
    QByteArray binary;
    for (int i = 0; i < 256; ++i) {
        if (i != '\r' && i != '$') {
            binary += static_cast<char>(i);
        }
    }
    for (VokraModel m : {VokraModel::unknown, VokraModel::qav7, VokraModel::qav8, VokraModel::qav5}) {
        const QByteArray label = modelLabel(m).toLatin1();
        QTest::newRow(label + " empty") << m << QByteArray();
        QTest::newRow(label + " one character") << m << QByteArray("7");
        // Far longer than any field a query reads, checking that long trailing data is ignored.
        QTest::newRow(label + " long") << m << QByteArray(2000, '\xff');
        QTest::newRow(label + " every byte") << m << binary;
        QTest::newRow(label + " NUL bytes") << m << QByteArray(12, '\0');
    }
}

void TestChannelQueries::garbageNeverReadsOutOfBounds()
{
    QFETCH(VokraModel, model);
    QFETCH(QByteArray, data);

    ChannelRig rig(model);
    // Both entries unknown, so getMaxChannel(1, true) queries the bus here too.
    rig.ch->maxChannels = {0, 0};
    // The same reply answers every request, including model and group switches, so the queries run
    // in sequence each see the garbage.
    rig.replyAlways(data);
    for (const QString &op : kAllQueries) {
        runQuery(rig.ch, op);
    }
    // Whatever was stored must stay within the range limits that groupChannelReply and the
    // max-group tests enforce.
    QVERIFY(rig.ch->maxGroup <= 30);
    QVERIFY(rig.ch->group <= 30 && rig.ch->channel <= 60);
}

void TestChannelQueries::withoutConnectionNothingIsSent()
{
    ChannelRig rig(VokraModel::unknown);
    rig.replyAlways("8001A10C8B4");
    fillChannel(*rig.ch);
    // Drops the channel's connection handle; every query must then fail before sending anything.
    rig.ch->_connect.reset(); // the connection itself is still open on the bus
    const QStringList before = channelState(*rig.ch);
    for (const QString &op : kAllQueries) {
        const bool result = runQuery(rig.ch, op);
        // The range filled in by fillChannel is already known, so the range query sends nothing
        // and may report true.
        if (op != QLatin1String("guaranteedGetFrequencyRange")) { // yields nothing; the range was known
            QVERIFY2(!result, qPrintable(op));
        }
    }
    // Even a count the list already holds is not returned without a connection.
    QCOMPARE(awaitTask(rig.ch->getMaxChannel(2, true)), 0); // even when known
    QCOMPARE(rig.requests(), Requests{});
    // No field may change when nothing could be sent.
    QCOMPARE(channelState(*rig.ch), before);
}

// Creates the test runner with no GUI; the included moc file supplies the Q_OBJECT code for the
// test class defined in this file.
QTEST_GUILESS_MAIN(TestChannelQueries)
#include "tst_channel_queries.moc"
