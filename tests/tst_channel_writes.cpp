// Channel settings writes: payload encodings, range refusals, which outcome each write reports,
// the fields it updates, the bus pauses after EQ and group/channel writes, and the saved tuning.

#include "channel_rig.h"
#include "protocol/vokra_wireless_system.h"

#include <QElapsedTimer>
#include <QtTest>

#include <cmath>
#include <limits>

using namespace airdeck;

// Registers VokraModel with Qt's meta-type system so the data-driven tests below can carry it in a
// QTest column and read it back with QFETCH.
Q_DECLARE_METATYPE(VokraModel)

namespace {

using Requests = QList<QByteArray>;

// Runs one write by name with its arguments.
bool runWrite(const std::shared_ptr<VokraChannel> &ch, const QString &op, const QVariantList &args)
{
    // Reads argument i. When a row lists fewer arguments than an op needs, QList::value gives an
    // invalid QVariant, so the missing value becomes 0, false or an empty string rather than an
    // out-of-range access.
    const auto arg = [&args](int i) { return args.value(i); };
    if (op == QLatin1String("frequency")) {
        // The second argument, 150, is how many milliseconds the frequency write waits for its
        // answer. transactionTimeouts shows that a shorter wait fails against a slow receiver.
        return awaitTask(ch->writeFrequencyReturnADC(arg(0).toDouble(), 150));
    }
    if (op == QLatin1String("groupChannel")) {
        return awaitTask(ch->writeGroupAndChannel(arg(0).toInt(), arg(1).toInt()));
    }
    if (op == QLatin1String("squelch")) {
        return awaitTask(ch->writeSquelch(arg(0).toInt()));
    }
    if (op == QLatin1String("eq")) {
        return awaitTask(ch->writeEQ(arg(0).toInt()));
    }
    if (op == QLatin1String("mute")) {
        return awaitTask(ch->writeMute(arg(0).toBool()));
    }
    if (op == QLatin1String("encryption")) {
        return awaitTask(ch->writeEncryption(arg(0).toBool()));
    }
    if (op == QLatin1String("antenna")) {
        // The rows store the antenna as int(VokraAntenna::...), and this cast turns it back into
        // the enum.
        return awaitTask(ch->writeAntenna(static_cast<VokraAntenna>(arg(0).toInt())));
    }
    if (op == QLatin1String("name")) {
        return awaitTask(ch->writeName(arg(0).toString()));
    }
    if (op == QLatin1String("eeprom")) {
        return awaitTask(ch->writeToEEPROM());
    }
    if (op == QLatin1String("qav")) {
        return awaitTask(ch->qav());
    }
    if (op == QLatin1String("restore")) {
        return awaitTask(ch->restoreFreqSettings());
    }
    // An op name that matches no branch aborts the whole run. A typo in a data row therefore
    // cannot pass as a refused write.
    qFatal("unknown write %s", qPrintable(op));
}

// Answers every write the way a receiver does: levels for a frequency, the preset's frequency for
// a group/channel, the user range for I and J.
std::optional<QByteArray> receiverAnswer(const QByteArray &line)
{
    // Any frequency write gets four level values back. The comment in frequencyWriteDecodesLevels
    // reads them as AF 100, RF A 120, RF B 110 and battery 5.
    if (line.startsWith("#01E")) {
        return QByteArray("64786E05");
    }
    // A group/channel write is answered with the preset's frequency. 0x4A38 is 19000 steps of 25
    // kHz, which is 475.000 MHz.
    if (line.startsWith("#01D")) {
        return QByteArray("4A38");
    }
    if (line == "%01E") {
        return QByteArray("4A38"); // 475.000
    }
    if (line == "%01I") {
        return QByteArray("4A38"); // 475.000
    }
    if (line == "%01J") {
        return QByteArray("0500"); // up to 507.000
    }
    // Every other line, such as squelch, EQ, mute, name or the sync, is simply acknowledged with
    // OK.
    return QByteArray("OK");
}

// Holds one call per op that runWrite knows, each with valid arguments, so that
// withoutConnectionNothingIsSent covers every write path. An op added to runWrite belongs here
// too.
const QList<QPair<QString, QVariantList>> kAllWrites = {
    {"frequency", {500.0}}, {"groupChannel", {2, 3}}, {"squelch", {2}},  {"eq", {10}},   {"mute", {true}},
    {"encryption", {true}}, {"antenna", {1}},         {"name", {"NEW"}}, {"eeprom", {}}, {"qav", {}},
    {"restore", {}},
};

} // namespace

// Each slot builds its own ChannelRig. No channel state or request log carries over between tests
// or data rows.
class TestChannelWrites : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void requestLines_data();
    void requestLines();
    void outcomeWithoutReply_data();
    void outcomeWithoutReply();
    void frequencyWriteDecodesLevels();
    void groupWriteStoresThePreset_data();
    void groupWriteStoresThePreset();
    void squelchStoredOnlyOnSuccess();
    void transactionTimeouts();
    void pausesKeepTheBus_data();
    void pausesKeepTheBus();
    void qavIsNotAwaited();
    void backupFreqSettings_data();
    void backupFreqSettings();
    void restoreFreqSettings_data();
    void restoreFreqSettings();
    void withoutConnectionNothingIsSent();
};

void TestChannelWrites::requestLines_data()
{
    QTest::addColumn<VokraModel>("model");
    QTest::addColumn<int>("maxSquelch");
    QTest::addColumn<QString>("op");
    QTest::addColumn<QVariantList>("args");
    QTest::addColumn<QByteArray>("request"); // empty: refused, nothing sent
    QTest::addColumn<QString>("warning");

    const auto m7 = VokraModel::qav7;
    const auto m8 = VokraModel::qav8;
    const auto m5 = VokraModel::qav5;
    // Every refused frequency message ends with this suffix. The NaN row checks only the suffix,
    // so it does not depend on how NaN is printed.
    const auto range = QStringLiteral(" - not within reasonable range (470.0 ~ 952.0)");

    // Frequency: whole kHz, integer-divided by 25, upper-case hex without leading zeros.
    QTest::newRow("470.0 lowest") << m7 << 5 << "frequency" << QVariantList{470.0} << QByteArray("#01E4970") << "";
    // 952.0 MHz is 952000 kHz, which is 38080 steps of 25 kHz, hex 94C0. Both band ends are
    // accepted, and anything just outside them is refused.
    QTest::newRow("952.0 highest") << m7 << 5 << "frequency" << QVariantList{952.0} << QByteArray("#01E94C0") << "";
    QTest::newRow("500.0") << m7 << 5 << "frequency" << QVariantList{500.0} << QByteArray("#01E4E20") << "";
    // 500.0125 MHz rounds to 500012 or 500013 kHz. Either value integer-divides by 25 to 20000,
    // hex 4E20, the same request as 500.0.
    QTest::newRow("500.0125 rounds to kHz, then 25 kHz down")
        << m7 << 5 << "frequency" << QVariantList{500.0125} << QByteArray("#01E4E20") << "";
    // 475.025 MHz is 475025 kHz, exactly 19001 steps, hex 4A39.
    QTest::newRow("475.025") << m7 << 5 << "frequency" << QVariantList{475.025} << QByteArray("#01E4A39") << "";
    // 500.0249 MHz rounds to 500025 kHz first, which is 20001 steps, hex 4E21. Dividing the
    // unrounded 500024.9 kHz by 25 would truncate to 20000.
    QTest::newRow("500.0249 rounds up to a step")
        << m7 << 5 << "frequency" << QVariantList{500.0249} << QByteArray("#01E4E21") << "";
    // A refused write sends nothing and returns false. Its warning names address 01, the field and
    // the value as given.
    QTest::newRow("469.999 refused") << m7 << 5 << "frequency" << QVariantList{469.999} << QByteArray()
                                     << "01 write Frequency-E 469.999" + range;
    QTest::newRow("952.001 refused") << m7 << 5 << "frequency" << QVariantList{952.001} << QByteArray()
                                     << "01 write Frequency-E 952.001" + range;
    QTest::newRow("NaN refused") << m7 << 5 << "frequency" << QVariantList{std::numeric_limits<double>::quiet_NaN()}
                                 << QByteArray() << range;

    // Group and channel.
    QTest::newRow("QAV-7 3/12") << m7 << 5 << "groupChannel" << QVariantList{3, 12} << QByteArray("#01D030C") << "";
    QTest::newRow("QAV-7 16/1") << m7 << 5 << "groupChannel" << QVariantList{16, 1} << QByteArray("#01D1001") << "";
    // QAV-8 accepts channel 60, which is written as 3C.
    QTest::newRow("QAV-8 1/60") << m8 << 5 << "groupChannel" << QVariantList{1, 60} << QByteArray("#01D013C") << "";
    // On QAV-7, group 17 and group 0 are refused, and so is channel -1. Each warning carries the
    // refused value.
    QTest::newRow("group 17 refused") << m7 << 5 << "groupChannel" << QVariantList{17, 1} << QByteArray()
                                      << "01 write group 17 - not within reasonable range";
    QTest::newRow("group 0 refused") << m7 << 5 << "groupChannel" << QVariantList{0, 1} << QByteArray()
                                     << "01 write group 0 - not within reasonable range";
    QTest::newRow("negative channel refused") << m7 << 5 << "groupChannel" << QVariantList{1, -1} << QByteArray()
                                              << "01 write channel -1 - not within reasonable range";
    // QAV-5 uses a shorter form: the group in decimal followed by a single hex digit for the
    // channel. So 3/12 is 3C and 3/15 is 3F.
    QTest::newRow("QAV-5 3/12") << m5 << 5 << "groupChannel" << QVariantList{3, 12} << QByteArray("#01D3C") << "";
    QTest::newRow("QAV-5 3/15") << m5 << 5 << "groupChannel" << QVariantList{3, 15} << QByteArray("#01D3F") << "";
    // Channel 16 does not fit in one hex digit and wraps to 0, so 3/16 is written as 30.
    QTest::newRow("QAV-5 3/16 as 0") << m5 << 5 << "groupChannel" << QVariantList{3, 16} << QByteArray("#01D30") << "";
    // Group 12 stays in decimal as 12, followed by channel 5, giving 125.
    QTest::newRow("QAV-5 group 12 in decimal")
        << m5 << 5 << "groupChannel" << QVariantList{12, 5} << QByteArray("#01D125") << "";

    // Squelch: 2-digit decimal, the device direction per family.
    QTest::newRow("SQ 2 of 5 on QAV-7") << m7 << 5 << "squelch" << QVariantList{2} << QByteArray("#01F03") << "";
    // QAV-8 sends the value unchanged.
    QTest::newRow("SQ 2 of 5 on QAV-8") << m8 << 5 << "squelch" << QVariantList{2} << QByteArray("#01F02") << "";
    // QAV-5 inverts like QAV-7: 0 of 5 goes out as 05.
    QTest::newRow("SQ 0 of 5 on QAV-5") << m5 << 5 << "squelch" << QVariantList{0} << QByteArray("#01F05") << "";
    // Values are written as two decimal digits: 11 is sent as 11, not as 0B.
    QTest::newRow("SQ 11 of 12 on QAV-8 in decimal")
        << m8 << 12 << "squelch" << QVariantList{11} << QByteArray("#01F11") << "";
    // At the top of the QAV-7 scale, 10 of 10 inverts to 00.
    QTest::newRow("SQ 10 of 10 on QAV-7") << m7 << 10 << "squelch" << QVariantList{10} << QByteArray("#01F00") << "";
    QTest::newRow("SQ 6 of 5 refused") << m7 << 5 << "squelch" << QVariantList{6} << QByteArray()
                                       << "01 write SQ 6 - not within reasonable range (0 ~ 5)";
    QTest::newRow("SQ -1 refused") << m8 << 5 << "squelch" << QVariantList{-1} << QByteArray()
                                   << "01 write SQ -1 - not within reasonable range (0 ~ 5)";
    // A maxSquelch of 0 means the scale was never read. The write then checks against 5, so 5 is
    // sent and 6 is refused with the (0 ~ 5) range.
    QTest::newRow("scale never read counts as 5")
        << m8 << 0 << "squelch" << QVariantList{5} << QByteArray("#01F05") << "";
    QTest::newRow("scale never read: 6 refused") << m8 << 0 << "squelch" << QVariantList{6} << QByteArray()
                                                 << "01 write SQ 6 - not within reasonable range (0 ~ 5)";

    // EQ: QAV-8 only, decimal although the query answers in hex.
    QTest::newRow("EQ 15 on QAV-8") << m8 << 5 << "eq" << QVariantList{15} << QByteArray("#01G15") << "";
    QTest::newRow("EQ 0") << m8 << 5 << "eq" << QVariantList{0} << QByteArray("#01G00") << "";
    QTest::newRow("EQ 29") << m8 << 5 << "eq" << QVariantList{29} << QByteArray("#01G29") << "";
    QTest::newRow("EQ 30 refused") << m8 << 5 << "eq" << QVariantList{30} << QByteArray()
                                   << "01 write EQ 30 - not within reasonable range (0 ~ 29)";
    QTest::newRow("EQ -1 refused") << m8 << 5 << "eq" << QVariantList{-1} << QByteArray()
                                   << "01 write EQ -1 - not within reasonable range (0 ~ 29)";
    // EQ is refused based on the model. QAV-7 reports it as not supported, and an unknown model
    // has the write ignored. Neither case sends anything.
    QTest::newRow("EQ on QAV-7") << m7 << 5 << "eq" << QVariantList{5} << QByteArray() << "01 write EQ - Not Support";
    QTest::newRow("EQ, model unknown") << VokraModel::unknown << 5 << "eq" << QVariantList{5} << QByteArray()
                                       << "01 write EQ - Ignore, No Model Name";

    // Flags, antenna, name, store.
    QTest::newRow("mute on") << m7 << 5 << "mute" << QVariantList{true} << QByteArray("#01B1") << "";
    QTest::newRow("mute off") << m7 << 5 << "mute" << QVariantList{false} << QByteArray("#01B0") << "";
    QTest::newRow("encryption on") << m8 << 5 << "encryption" << QVariantList{true} << QByteArray("#01Q1") << "";
    QTest::newRow("encryption off") << m8 << 5 << "encryption" << QVariantList{false} << QByteArray("#01Q0") << "";
    // Antennas a, b and phase go out as 0, 1 and 2.
    QTest::newRow("antenna A") << m8 << 5 << "antenna" << QVariantList{int(VokraAntenna::a)} << QByteArray("#01R0")
                               << "";
    QTest::newRow("antenna B") << m8 << 5 << "antenna" << QVariantList{int(VokraAntenna::b)} << QByteArray("#01R1")
                               << "";
    QTest::newRow("antenna diversity") << m8 << 5 << "antenna" << QVariantList{int(VokraAntenna::phase)}
                                       << QByteArray("#01R2") << "";
    // A name is cut to six characters and padded with spaces to six. Every name request therefore
    // carries exactly six characters after C.
    QTest::newRow("name of 9 cut to 6") << m7 << 5 << "name" << QVariantList{"ABCDEFGHI"} << QByteArray("#01CABCDEF")
                                        << "";
    QTest::newRow("name padded") << m7 << 5 << "name" << QVariantList{"AB"} << QByteArray("#01CAB    ") << "";
    QTest::newRow("empty name") << m7 << 5 << "name" << QVariantList{""} << QByteArray("#01C      ") << "";
    // The protocol's own $, # and % characters are sent unchanged inside a name, while a carriage
    // return is refused.
    QTest::newRow("name with protocol characters")
        << m7 << 5 << "name" << QVariantList{"$#%AB"} << QByteArray("#01C$#%AB ") << "";
    QTest::newRow("name with a carriage return refused") << m7 << 5 << "name" << QVariantList{"AB\rN"} << QByteArray()
                                                         << "01 write Name 'AB\rN' - unsupported character";
    QTest::newRow("non-ASCII name refused") << m7 << 5 << "name" << QVariantList{QString::fromUtf8("Caf\xc3\xa9")}
                                            << QByteArray() << "unsupported character";
    // The cut to six happens before the character check. A non-ASCII character in seventh place is
    // dropped, and the write succeeds.
    QTest::newRow("non-ASCII beyond six is cut first")
        << m7 << 5 << "name" << QVariantList{QString::fromUtf8("ABCDEF\xc3\xa9")} << QByteArray("#01CABCDEF") << "";
    QTest::newRow("store") << m7 << 5 << "eeprom" << QVariantList{} << QByteArray("#01N") << "";
    // The sync goes out as a % query to address 01, not as a # write.
    QTest::newRow("QAV sync") << m7 << 5 << "qav" << QVariantList{} << QByteArray("%01O") << "";
}

void TestChannelWrites::requestLines()
{
    QFETCH(VokraModel, model);
    QFETCH(int, maxSquelch);
    QFETCH(QString, op);
    QFETCH(QVariantList, args);
    QFETCH(QByteArray, request);
    QFETCH(QString, warning);

    ChannelRig rig(model);
    // Set after the rig is built, so each squelch row decides the scale the write checks against.
    rig.ch->maxSquelch = maxSquelch;
    // Every row gets receiver-like answers. Whether a write succeeds then depends only on whether
    // it sent its request.
    rig.answer = receiverAnswer;
    LogCapture logs;
    // The result is true exactly when the row expects a request, and false for every refusal.
    QCOMPARE(runWrite(rig.ch, op, args), !request.isEmpty());
    // Each write sends at most one request, and a refusal leaves the log empty.
    QCOMPARE(rig.requests(), request.isEmpty() ? Requests{} : Requests{request});
    // Only rows that name a warning check the captured log, using LogCapture::contains.
    if (!warning.isEmpty()) {
        QVERIFY2(logs.contains(warning), qPrintable(warning));
    }
}

// Against a channel that never answers: only the frequency write, the mute write and the sync
// report the transaction's outcome; the others say "sent". No field changes.
void TestChannelWrites::outcomeWithoutReply_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QVariantList>("args");
    // Only the result column varies between rows. The single request and the unchanged state are
    // checked for every row.
    QTest::addColumn<bool>("result");

    QTest::newRow("frequency") << "frequency" << QVariantList{500.0} << false;
    QTest::newRow("mute") << "mute" << QVariantList{true} << false;
    QTest::newRow("group/channel") << "groupChannel" << QVariantList{2, 3} << true;
    QTest::newRow("squelch") << "squelch" << QVariantList{2} << true;
    QTest::newRow("EQ") << "eq" << QVariantList{10} << true;
    QTest::newRow("encryption") << "encryption" << QVariantList{false} << true;
    QTest::newRow("antenna") << "antenna" << QVariantList{2} << true;
    QTest::newRow("name") << "name" << QVariantList{"NEW"} << true;
    QTest::newRow("store") << "eeprom" << QVariantList{} << true;
    QTest::newRow("QAV sync: written is enough") << "qav" << QVariantList{} << true;
}

void TestChannelWrites::outcomeWithoutReply()
{
    QFETCH(QString, op);
    QFETCH(QVariantList, args);
    QFETCH(bool, result);

    // QAV-8 is used so that the EQ write is supported and actually goes out.
    ChannelRig rig(VokraModel::qav8);
    // The channel's fields are filled before the snapshot, so any write that changed a field would
    // show up in the comparison below.
    fillChannel(*rig.ch);
    const QStringList before = channelState(*rig.ch);
    QCOMPARE(runWrite(rig.ch, op, args), result);
    // Exactly one request goes out even though nothing answers.
    QCOMPARE(rig.requests().size(), 1);
    QCOMPARE(channelState(*rig.ch), before);
}

void TestChannelWrites::frequencyWriteDecodesLevels()
{
    ChannelRig rig(VokraModel::qav7);
    // The RF values asserted below are checked with these vta and vtb bounds in place.
    rig.ch->vtaMin = 20;
    rig.ch->vtaMax = 220;
    rig.ch->vtbMin = 10;
    rig.ch->vtbMax = 200;
    // Starting from 600.0 makes it visible that the frequency moves to the written 500.0 only
    // after the answer.
    rig.ch->frequency = 600.0;
    rig.answer = receiverAnswer; // AF 100, RF A 120, RF B 110, battery 5
    QVERIFY(awaitTask(rig.ch->writeFrequencyReturnADC(500.0, 150)));
    QCOMPARE(rig.ch->frequency, 500.0);
    QCOMPARE(rig.ch->afLevel, 2);
    QCOMPARE(rig.ch->batteryLevel, 5);
    QCOMPARE(rig.ch->adcRfA, 120);
    QCOMPARE(rig.ch->adcRfB, 110);
    QCOMPARE(rig.ch->rfDbuvA, 23.0);
    QCOMPARE(rig.ch->rfDbuvB, 23.0);
    QCOMPARE(rig.ch->rfLevelA, 3);
    QCOMPARE(rig.ch->rfLevelB, 3);

    // Unanswered, or answered without readable levels: the frequency and the levels stay.
    rig.answer = {};
    const QStringList before = channelState(*rig.ch);
    // On a silent bus the write returns false and the snapshot stays the same, so 510.0 is never
    // stored.
    QVERIFY(!awaitTask(rig.ch->writeFrequencyReturnADC(510.0, 150)));
    QCOMPARE(channelState(*rig.ch), before);
    // This reply holds only two of the four level values. It counts as a failure just like no
    // answer, and nothing changes.
    rig.replyAlways("6478");
    QVERIFY(!awaitTask(rig.ch->writeFrequencyReturnADC(510.0, 150)));
    QCOMPARE(channelState(*rig.ch), before);
}

void TestChannelWrites::groupWriteStoresThePreset_data()
{
    // When silent is true, no answer function is installed. Otherwise every request gets the row's
    // data.
    QTest::addColumn<bool>("silent");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QList<int>>("groupChannel");
    QTest::addColumn<double>("frequency");

    // Before each row: group 7, channel 9, 555.5 MHz.
    QTest::newRow("answered with the preset's frequency") << false << QByteArray("4A38") << QList<int>{3, 12} << 475.0;
    // A frequency of 0 is not stored. The answer still counts, so the group and channel take the
    // new values.
    QTest::newRow("answered with frequency 0: preset kept, frequency not")
        << false << QByteArray("0000") << QList<int>{3, 12} << 555.5;
    // An answer without the frequency is no answer: nothing changed.
    QTest::newRow("answered without a frequency") << false << QByteArray("") << QList<int>{7, 9} << 555.5;
    // Bytes that are not hex digits are treated like an empty answer: group, channel and frequency
    // all keep their old values.
    QTest::newRow("answered with garbage") << false << QByteArray("\xff\xff\xff\xff") << QList<int>{7, 9} << 555.5;
    QTest::newRow("unanswered") << true << QByteArray() << QList<int>{7, 9} << 555.5;
}

void TestChannelWrites::groupWriteStoresThePreset()
{
    QFETCH(bool, silent);
    QFETCH(QByteArray, data);
    QFETCH(QList<int>, groupChannel);
    QFETCH(double, frequency);

    ChannelRig rig(VokraModel::qav7);
    rig.ch->group = 7;
    rig.ch->channel = 9;
    rig.ch->frequency = 555.5;
    if (!silent) {
        rig.replyAlways(data);
    }
    LogCapture logs;
    // The write returns true in every row, whether answered or not. The rows differ only in what
    // gets stored.
    QVERIFY(awaitTask(rig.ch->writeGroupAndChannel(3, 12)));
    QCOMPARE((QList<int>{rig.ch->group, rig.ch->channel}), groupChannel);
    QCOMPARE(rig.ch->frequency, frequency);
    // In every row, answered or not, the log line names the requested group and channel.
    QVERIFY(logs.contains(QStringLiteral("01 Write Gr:3 Ch:12")));
}

void TestChannelWrites::squelchStoredOnlyOnSuccess()
{
    ChannelRig rig(VokraModel::qav7);
    // Starting from squelch 1 makes an unchanged field distinguishable from a stored 4.
    rig.ch->squelch = 1;
    rig.ch->maxSquelch = 5;
    QVERIFY(awaitTask(rig.ch->writeSquelch(4))); // unanswered, still "sent"
    QCOMPARE(rig.ch->squelch, 1);
    // Once a reply is present, the second write stores 4.
    rig.replyAlways("0501");
    QVERIFY(awaitTask(rig.ch->writeSquelch(4)));
    QCOMPARE(rig.ch->squelch, 4);
    // Both requests carry 01 because on QAV-7, with a maximum of 5, squelch 4 inverts to 5 - 4 =
    // 1.
    QCOMPARE(rig.requests(), (Requests{"#01F01", "#01F01"}));
}

// A group/channel write waits 350 ms for its answer, an 80 ms write does not; the frequency
// write waits as long as its caller says.
void TestChannelWrites::transactionTimeouts()
{
    ChannelRig rig(VokraModel::qav7);
    rig.answer = receiverAnswer;
    // Every answer arrives 200 ms late. That is longer than the 80 ms and 100 ms waits and shorter
    // than the 350 ms and 600 ms waits.
    rig.bus->faults().replyDelayMs = 200;

    // With its 350 ms wait, the group/channel write receives the late 4A38 answer. It stores group
    // 3 and 475.0 MHz.
    QVERIFY(awaitTask(rig.ch->writeGroupAndChannel(3, 12)));
    QCOMPARE(rig.ch->group, 3);
    QCOMPARE(rig.ch->frequency, 475.0);

    spinFor(50);
    // The mute write gives up after 80 ms, before the 200 ms answer arrives, and returns false.
    QVERIFY(!awaitTask(rig.ch->writeMute(true)));
    spinFor(250); // the late answer passes while the bus is idle

    // With 100 ms the frequency write times out and leaves 475.0. After another 250 ms lets its
    // late answer pass, a 600 ms wait is long enough and 500.0 is stored.
    QVERIFY(!awaitTask(rig.ch->writeFrequencyReturnADC(500.0, 100)));
    QCOMPARE(rig.ch->frequency, 475.0);
    spinFor(250);
    QVERIFY(awaitTask(rig.ch->writeFrequencyReturnADC(500.0, 600)));
    QCOMPARE(rig.ch->frequency, 500.0);
}

// After an EQ write and the remote-control broadcast the bus stays reserved for 200 ms, after a
// group/channel write and the broadcast off for 100 ms: a query issued meanwhile is written only
// after the whole pause. Timers may come late, never early: the gap from the answer to the next
// request is at least the pause, every time.
void TestChannelWrites::pausesKeepTheBus_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("pauseMs");

    QTest::newRow("EQ") << "eq" << QByteArray("#01G15") << 200;
    QTest::newRow("group/channel") << "groupChannel" << QByteArray("#01D0201") << 100;
    // Remote control is a broadcast to address 00. It is sent through VokraWirelessSystem on the
    // rig's connection, not through the channel.
    QTest::newRow("remote control on") << "remoteOn" << QByteArray("#00A1") << 200;
    QTest::newRow("remote control off") << "remoteOff" << QByteArray("#00A0") << 100;
}

void TestChannelWrites::pausesKeepTheBus()
{
    QFETCH(QString, op);
    QFETCH(QByteArray, request);
    QFETCH(int, pauseMs);

    ChannelRig rig(VokraModel::qav8);
    // The broadcast is answered with whatever follows #00A, which is 1 or 0 here. Every other line
    // gets the usual receiver answers.
    rig.answer = [](const QByteArray &line) -> std::optional<QByteArray> {
        if (line.startsWith("#00A")) {
            return line.mid(4); // the receivers acknowledge the broadcast
        }
        return receiverAnswer(line);
    };
    QElapsedTimer clock;
    clock.start();
    qint64 answeredAt = -1;
    qint64 nextWrittenAt = -1;
    // Only the first bus output of each round is timed. That output is the answer to the write
    // that opens the pause.
    QObject::connect(rig.bus, &SimBus::output, [&] {
        if (answeredAt < 0) {
            answeredAt = clock.nsecsElapsed();
        }
    });
    // The %01E line marks the moment the queued frequency query actually reached the bus.
    QObject::connect(rig.bus, &SimBus::requestReceived, [&](const QByteArray &line) {
        if (line == "%01E") {
            nextWrittenAt = clock.nsecsElapsed();
        }
    });

    // Five rounds run on the same rig, so a pause that holds once by chance still has to hold
    // every time.
    for (int round = 0; round < 5; ++round) {
        rig.bus->clearRequestLog();
        answeredAt = -1;
        nextWrittenAt = -1;
        // The query is started before the write is awaited. It must queue behind the write and its
        // pause.
        QCoro::Task<bool> write =
            op == QLatin1String("eq") ? rig.ch->writeEQ(15)
            : op == QLatin1String("groupChannel")
                ? rig.ch->writeGroupAndChannel(2, 1)
                : VokraWirelessSystem::setRemoteControl(rig.conn, op == QLatin1String("remoteOn"));
        QCoro::Task<bool> query = rig.ch->readFrequency();
        QVERIFY(awaitTask(std::move(write)));
        QVERIFY(awaitTask(std::move(query)));

        // Each round writes exactly two requests, the write and then the query, in that order.
        QCOMPARE(rig.requests(), (Requests{request, "%01E"}));
        QVERIFY(answeredAt >= 0 && nextWrittenAt >= 0);
        // Nanoseconds become microseconds here. A 200 ms pause needs a gap of at least 200000 us.
        const qint64 gapUs = (nextWrittenAt - answeredAt) / 1000;
        QVERIFY2(gapUs >= qint64(pauseMs) * 1000,
                 qPrintable(QStringLiteral("round %1: next request %2 us after the answer, the pause is %3 ms")
                                .arg(round)
                                .arg(gapUs)
                                .arg(pauseMs)));
    }
}

void TestChannelWrites::qavIsNotAwaited()
{
    ChannelRig rig(VokraModel::qav8);
    // Only the frequency query is answered, and the %01O sync gets no reply.
    rig.replyWith({{"%01E", "4A38"}}); // a receiver goes quiet for the sync
    // The sync returns as soon as it is written, without waiting for an answer.
    QVERIFY(awaitTask(rig.ch->qav()));
    // The frequency query after the unanswered sync still succeeds, so the sync does not leave the
    // bus blocked.
    QVERIFY(awaitTask(rig.ch->readFrequency()));
    // Each request is written once, in order: sync, then query.
    QCOMPARE(rig.requests(), (Requests{"%01O", "%01E"}));

    // Port closed: nothing written, status unknown, false.
    rig.conn->close();
    LogCapture logs;
    QVERIFY(!awaitTask(rig.ch->qav()));
    QVERIFY(logs.contains(QStringLiteral("[QAV] unknown")));
}

void TestChannelWrites::backupFreqSettings_data()
{
    QTest::addColumn<bool>("userFrequency");
    QTest::addColumn<QString>("backup");

    // The backup reads as flag/frequency/group/channel. On a preset the frequency is saved as 0
    // and group and channel are kept. On a user frequency, 480.0 is kept and group and channel are
    // saved as 0.
    QTest::newRow("on a preset") << false << "backup=0/0.0000/3/5";
    QTest::newRow("on a user frequency") << true << "backup=1/480.0000/0/0";
}

void TestChannelWrites::backupFreqSettings()
{
    QFETCH(bool, userFrequency);
    QFETCH(QString, backup);

    ChannelRig rig(VokraModel::qav7);
    rig.ch->isUserDefinedFrequency = userFrequency;
    rig.ch->frequency = 480.0;
    rig.ch->group = 3;
    rig.ch->channel = 5;
    // Stale backup values are set first, so the check proves the backup was taken from the current
    // fields.
    rig.ch->_backupFrequency = 999;
    rig.ch->_backupGroup = 9;
    rig.ch->_backupChannel = 9;
    // Taking the backup is synchronous and sends nothing, as the empty request log confirms.
    rig.ch->backupFreqSettings();
    QVERIFY(channelState(*rig.ch).contains(backup));
    QCOMPARE(rig.requests(), Requests{});
}

void TestChannelWrites::restoreFreqSettings_data()
{
    QTest::addColumn<bool>("userFrequency");
    QTest::addColumn<double>("frequency");
    QTest::addColumn<QList<int>>("groupChannel");
    QTest::addColumn<QList<double>>("rangeKnown"); // start, end before the restore
    QTest::addColumn<Requests>("requests");

    // A preset backup of group 3, channel 5 is restored by a group/channel write, 0305.
    QTest::newRow("preset") << false << 0.0 << QList<int>{3, 5} << QList<double>{0, 0} << Requests{"#01D0305"};
    // When the backup has channel 0, nothing is sent, yet the restore still returns true.
    QTest::newRow("preset without a channel: nothing")
        << false << 0.0 << QList<int>{3, 0} << QList<double>{0, 0} << Requests{};
    QTest::newRow("user frequency, range read first")
        << true << 480.0 << QList<int>{0, 0} << QList<double>{0, 0} << Requests{"%01I", "%01J", "#01E4B00"};
    // 507.0 MHz sits at the end of the range read and is still accepted: 20280 steps, hex 4F38.
    QTest::newRow("user frequency at the end of the range")
        << true << 507.0 << QList<int>{0, 0} << QList<double>{0, 0} << Requests{"%01I", "%01J", "#01E4F38"};
    // 520.0 lies above the range read, so no frequency is written, and the restore still returns
    // true.
    QTest::newRow("user frequency outside the range read: nothing written")
        << true << 520.0 << QList<int>{0, 0} << QList<double>{0, 0} << Requests{"%01I", "%01J"};
    // With a known range of 470 to 530, nothing is read. 520.0 goes out directly as 20800 steps,
    // hex 5140.
    QTest::newRow("user frequency, range known")
        << true << 520.0 << QList<int>{0, 0} << QList<double>{470, 530} << Requests{"#01E5140"};
}

void TestChannelWrites::restoreFreqSettings()
{
    QFETCH(bool, userFrequency);
    QFETCH(double, frequency);
    QFETCH(QList<int>, groupChannel);
    QFETCH(QList<double>, rangeKnown);
    QFETCH(Requests, requests);

    ChannelRig rig(VokraModel::qav7);
    rig.answer = receiverAnswer;
    rig.ch->isUserDefinedFrequency = userFrequency;
    rig.ch->frequency = frequency;
    rig.ch->group = groupChannel[0];
    rig.ch->channel = groupChannel[1];
    // The backup captures the row's values before the lines below move the channel elsewhere.
    rig.ch->backupFreqSettings();
    // The channel is moved elsewhere meanwhile.
    rig.ch->frequency = 600.0;
    rig.ch->group = 1;
    rig.ch->channel = 1;
    // A start and end of 0 make the restore read the range. The 470/530 row skips that read.
    rig.ch->startFrequency = rangeKnown[0];
    rig.ch->endFrequency = rangeKnown[1];

    // Every row returns true, including those that send nothing.
    QVERIFY(awaitTask(rig.ch->restoreFreqSettings()));
    QCOMPARE(rig.requests(), requests);
    // Only a restore that wrote a frequency is checked for having moved the frequency back.
    if (requests.size() > 0 && requests.last().startsWith("#01E")) {
        QCOMPARE(rig.ch->frequency, frequency);
    }
    // Only the preset row checks the restored group and channel.
    if (requests == Requests{"#01D0305"}) {
        QCOMPARE(rig.ch->group, 3);
        QCOMPARE(rig.ch->channel, 5);
    }
}

void TestChannelWrites::withoutConnectionNothingIsSent()
{
    ChannelRig rig(VokraModel::qav8);
    rig.answer = receiverAnswer;
    fillChannel(*rig.ch);
    // A user-frequency backup gives the restore op a frequency to send if it got that far.
    rig.ch->isUserDefinedFrequency = true;
    rig.ch->backupFreqSettings();
    // Only the channel's own handle is dropped. Any request a write still sent would appear in the
    // bus log.
    rig.ch->_connect.reset(); // the connection itself is still open on the bus
    const QStringList before = channelState(*rig.ch);
    // Every op in kAllWrites must return false, including restore and the sync.
    for (const auto &[op, args] : kAllWrites) {
        QVERIFY2(!runWrite(rig.ch, op, args), qPrintable(op));
    }
    QCOMPARE(rig.requests(), Requests{});
    QCOMPARE(channelState(*rig.ch), before);
}

// Runs the tests with a QCoreApplication only, with no GUI.
QTEST_GUILESS_MAIN(TestChannelWrites)
#include "tst_channel_writes.moc"
