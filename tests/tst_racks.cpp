// The rack arrangement and its file: naming, slots, the compact JSON, modified tracking, refused
// files and saves that must never destroy the previous file.

#include "state/racks_model.h"
#include "support/test_files.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace airdeck;

namespace {

// The exact bytes a save must produce: no blanks, members in the order name, receivers, name,
// channelType, address_list, and empty slots written as 0.
const QByteArray kExampleJson =
    R"([{"name":"RACK1","receivers":[{"name":"RX1","channelType":4,"address_list":[1,2,0,0]}]}])";

// The example arrangement: RACK1 with a four-channel RX1 holding addresses 1 and 2.
void buildExample(RackManager &manager)
{
    // A fresh manager names its first rack RACK1 and its first receiver RX1; the QVERIFYs return
    // only from this helper when they fail.
    auto rack = manager.addNewRack();
    auto receiver = rack->addNewReceiver(4);
    QVERIFY(receiver->setChannel(0, 1));
    QVERIFY(receiver->setChannel(1, 2));
}

// Runs writes with a file size limit, so that any write beyond it fails as on a full disk.
class FileSizeLimit {
public:
    // On construction it lowers only the soft RLIMIT_FSIZE and keeps the hard limit; the
    // destructor restores both the limit and the signal handler.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &_old);
        // By default the kernel sends SIGXFSZ and ends the process when a write crosses the limit;
        // with the signal ignored, the write fails instead and save sees an error.
        _oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = _old;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        // Restored before the test's checks run, so later writes, the test log included, are not
        // cut off.
        setrlimit(RLIMIT_FSIZE, &_old);
        std::signal(SIGXFSZ, _oldHandler);
    }

private:
    // The limit as it was before, restored by the destructor.
    rlimit _old{};
    void (*_oldHandler)(int) = nullptr;
};

} // namespace

class TestRacks : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // emplace destroys the previous test's manager and builds an empty one, so every test starts
    // from an empty arrangement.
    void init() { _racks.emplace(); }
    void cleanupTestCase() { _racks.reset(); }

    void racksAndReceiversAreNamedByTheirCountAfterDeletes();
    void slotsRefuseIndexesOutsideTheReceiver();
    void deletingARackDisposesItsAssignedChannelsInOrder();
    void selectedChannelListHoldsEverySlotInOrder();
    void exampleArrangementIsWrittenAsCompactJson();
    void emptyArrangementIsWrittenAsBrackets();
    void savedFileLoadsBackUnmodifiedWithNonAsciiNames();
    void loadNotifiesCountsAfterwardsFromZero();
    void loadedText_data();
    void loadedText();
    void refusedTextLeavesTheArrangementUntouched_data();
    void refusedTextLeavesTheArrangementUntouched();
    void refusedPathsLeaveTheArrangementUntouched();
    void failedSaveKeepsTheOldFileAndTheSavedState();
    void saveRefusesWhatIsNotARegularFile();
    void valuesNoReceiverCanHaveAreWarnedWithTheirPlace();

private:
    std::optional<RackManager> _racks; // a fresh, empty arrangement per test
};

void TestRacks::racksAndReceiversAreNamedByTheirCountAfterDeletes()
{
    RackManager &manager = *_racks;
    QCOMPARE(manager.rackCount.value(), 0);
    auto rack1 = manager.addNewRack();
    auto rack2 = manager.addNewRack();
    QCOMPARE(rack1->name, QStringLiteral("RACK1"));
    QCOMPARE(rack2->name, QStringLiteral("RACK2"));
    QCOMPARE(manager.rackCount.value(), 2);

    // Deleting RACK1 leaves RACK2 with its name. A new rack is named from the count plus one:
    // count 1 gives "RACK2" again, so two racks may share a name.
    manager.deleteRack(rack1);
    QCOMPARE(manager.rackCount.value(), 1);
    QCOMPARE(rack2->name, QStringLiteral("RACK2")); // the others keep their names
    auto rack3 = manager.addNewRack();
    QCOMPARE(rack3->name, QStringLiteral("RACK2"));
    QCOMPARE(manager.racks().size(), std::size_t(2));

    auto rx1 = rack2->addNewReceiver(4);
    auto rx2 = rack2->addNewReceiver(2);
    QCOMPARE(rx1->name, QStringLiteral("RX1"));
    QCOMPARE(rx2->name, QStringLiteral("RX2"));
    QCOMPARE(rack2->receiverCount.value(), 2);
    // true while rx1 is in the rack; the second call finds nothing and returns false.
    QVERIFY(rack2->removeReceiver(rx1, {}));
    QCOMPARE(rack2->receiverCount.value(), 1);
    QVERIFY(!rack2->removeReceiver(rx1, {}));
    // "RX" + (count + 1) is taken by the receiver left: the next free number, names stay unique.
    auto rx3 = rack2->addNewReceiver(1);
    QCOMPARE(rx3->name, QStringLiteral("RX3"));
    QCOMPARE(rx3->channelType(), 1);
    QVERIFY(rack2->removeReceiver(rx2, {}));
    // The only receiver left is now RX4. The count 1 gives RX2, which is free; the count 2 gives
    // RX3, also free; the count 3 gives RX4, which is taken, so the next free number, RX5, is
    // used.
    rx3->name = QStringLiteral("RX4");
    QCOMPARE(rack2->addNewReceiver(2)->name, QStringLiteral("RX2"));
    QCOMPARE(rack2->addNewReceiver(2)->name, QStringLiteral("RX3"));
    QCOMPARE(rack2->addNewReceiver(2)->name, QStringLiteral("RX5"));
    QVERIFY(rack2->hasReceiverNamed(QStringLiteral("RX4")));
    // The receiver passed as the second argument is left out of the search, so rx3 does not match
    // its own name.
    QVERIFY(!rack2->hasReceiverNamed(QStringLiteral("RX4"), rx3.get()));
}

void TestRacks::slotsRefuseIndexesOutsideTheReceiver()
{
    // A receiver starts with one empty slot (0) for each channel of its type.
    Receiver receiver(QStringLiteral("RX1"), 2);
    QCOMPARE(receiver.addressOfChannels(), (std::vector<int>{0, 0}));
    QVERIFY(receiver.setChannel(1, 7));
    // Indexes 2 and -1 are outside a two-slot receiver: both are refused with false, and the slots
    // are unchanged.
    QVERIFY(!receiver.setChannel(2, 9));
    QVERIFY(!receiver.setChannel(-1, 9));
    QCOMPARE(receiver.addressOfChannels(), (std::vector<int>{0, 7}));
    // Writing 0 empties a slot again.
    QVERIFY(receiver.setChannel(1, 0));
    QCOMPARE(receiver.addressOfChannels(), (std::vector<int>{0, 0}));
}

void TestRacks::deletingARackDisposesItsAssignedChannelsInOrder()
{
    RackManager &manager = *_racks;
    std::vector<int> installed;
    manager.setChannelDisposer([&installed](int address) { installed.push_back(address); });
    auto rack = manager.addNewRack();
    auto rx1 = rack->addNewReceiver(4);
    auto rx2 = rack->addNewReceiver(2);
    rx1->setChannel(0, 5);
    rx1->setChannel(3, 9);
    rx2->setChannel(1, 12);

    std::vector<int> given;
    // The disposer given here replaces the installed one for this call. It gets each assigned
    // address in receiver order and then slot order, here 5 and 9 of rx1 and then 12 of rx2; empty
    // slots are skipped.
    manager.deleteRack(rack, [&given](int address) { given.push_back(address); });
    QCOMPARE(given, (std::vector<int>{5, 9, 12}));
    QVERIFY(installed.empty());
    QVERIFY(rack->receivers.empty());
    // The rack's receivers are detached, and the slots of each receiver are cleared to 0.
    QCOMPARE(rx1->addressOfChannels(), (std::vector<int>{0, 0, 0, 0}));
    QVERIFY(manager.isEmpty());
    QCOMPARE(manager.rackCount.value(), 0);

    // Without a disposer of its own the manager uses the installed one.
    auto other = manager.addNewRack();
    other->addNewReceiver(1)->setChannel(0, 33);
    other->addNewReceiver(2);
    // The lists' own elements as arguments, their only owners.
    QVERIFY(other->removeReceiver(other->receivers.back(), {}));
    QCOMPARE(other->receiverCount.value(), 1);
    // Drops the test's own pointer, so the deleteRack below works on a rack held only by the
    // manager's list.
    other.reset();
    manager.deleteRack(manager.racks().front());
    QCOMPARE(installed, (std::vector<int>{33}));
    QVERIFY(manager.isEmpty());
}

void TestRacks::selectedChannelListHoldsEverySlotInOrder()
{
    RackManager &manager = *_racks;
    // An empty arrangement gives an empty list.
    QVERIFY(manager.getSelectedChannelList().empty());
    auto rack1 = manager.addNewRack();
    rack1->addNewReceiver(2)->setChannel(0, 3);
    // Every slot is listed, empty ones as 0, in rack, receiver and slot order. Adding the one-slot
    // 64 and rack2's four slots with 1 in slot 2 gives {3, 0, 64, 0, 0, 1, 0}.
    QCOMPARE(manager.getSelectedChannelList(), (std::vector<int>{3, 0}));

    auto rx = rack1->addNewReceiver(1);
    rx->setChannel(0, 64);
    auto rack2 = manager.addNewRack();
    auto rx4 = rack2->addNewReceiver(4);
    rx4->setChannel(2, 1);
    QCOMPARE(manager.getSelectedChannelList(), (std::vector<int>{3, 0, 64, 0, 0, 1, 0}));
}

void TestRacks::exampleArrangementIsWrittenAsCompactJson()
{
    QTemporaryDir dir;
    RackManager &manager = *_racks;
    buildExample(manager);
    // Modified before any save, because the saved text of a new manager is "[]".
    QCOMPARE(manager.toJsonText().toUtf8(), kExampleJson);
    QVERIFY(manager.isJsonModified());

    const QString path = dir.filePath(QStringLiteral("rackConf.json"));
    // A successful save records the path and the saved text, which clears the modified state.
    QVERIFY2(manager.save(path), qPrintable(manager.lastError()));
    QCOMPARE(readAll(path), kExampleJson);
    QCOMPARE(manager.filePath(), std::optional<QString>(path));
    QCOMPARE(manager.lastSavedJson().toUtf8(), kExampleJson);
    QVERIFY(!manager.isJsonModified());

    // Modified compares the current text with the saved text, so setting the slot back to 0 gives
    // the saved bytes again and clears it.
    manager.racks().front()->receivers.front()->setChannel(3, 4);
    QVERIFY(manager.isJsonModified());
    // Clearing the slot again gives the saved text: not modified.
    manager.racks().front()->receivers.front()->setChannel(3, 0);
    QVERIFY(!manager.isJsonModified());
}

void TestRacks::emptyArrangementIsWrittenAsBrackets()
{
    QTemporaryDir dir;
    RackManager &manager = *_racks;
    // A new manager has no path and the saved text "[]", which matches its text, so it is not
    // modified.
    QVERIFY(!manager.isJsonModified());
    QVERIFY(!manager.filePath());
    QCOMPARE(manager.lastSavedJson(), QStringLiteral("[]"));

    auto rack = manager.addNewRack();
    // Adding a rack differs from "[]"; deleting it restores "[]" before the save.
    QVERIFY(manager.isJsonModified());
    manager.deleteRack(rack);
    const QString path = dir.filePath(QStringLiteral("empty.json"));
    QVERIFY(manager.save(path));
    QCOMPARE(readAll(path), QByteArray("[]"));
    QVERIFY(!manager.isJsonModified());
}

void TestRacks::savedFileLoadsBackUnmodifiedWithNonAsciiNames()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("stage.json"));
    {
        RackManager &manager = *_racks;
        auto rack = manager.addNewRack();
        // Quotes, a backslash, a tab, CJK text and an emoji must all survive the JSON escaping on
        // the way out and back in.
        rack->name = QStringLiteral("Bühne 舞台 \"A\" \\ 🎤");
        auto rx = rack->addNewReceiver(2);
        rx->name = QStringLiteral("Empfänger\t1");
        rx->setChannel(1, 17);
        manager.addNewRack()->addNewReceiver(1);
        QVERIFY(manager.save(path));
    }
    // A new manager, so the load below starts from an empty arrangement and not from the one just
    // saved.
    _racks.emplace();
    RackManager &manager = *_racks;
    QVERIFY(awaitTask(manager.load(path)));
    QCOMPARE(manager.racks().size(), std::size_t(2));
    QCOMPARE(manager.racks()[0]->name, QStringLiteral("Bühne 舞台 \"A\" \\ 🎤"));
    QCOMPARE(manager.racks()[0]->receivers[0]->name, QStringLiteral("Empfänger\t1"));
    QCOMPARE(manager.racks()[0]->receivers[0]->addressOfChannels(), (std::vector<int>{0, 17}));
    // The second rack's receiver was saved with one slot and all slots empty, and keeps its
    // channel type.
    QCOMPARE(manager.racks()[1]->receivers[0]->channelType(), 1);
    QCOMPARE(manager.filePath(), std::optional<QString>(path));
    QVERIFY(!manager.isJsonModified());
    // Non-ASCII text is written as UTF-8, not as escapes.
    QVERIFY(readAll(path).contains("Bühne 舞台"));
}

void TestRacks::loadNotifiesCountsAfterwardsFromZero()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("two.json"));
    writeFile(path, R"([{"name":"A","receivers":[{"name":"RX1","channelType":1,"address_list":[1]}]},)"
                    R"({"name":"B","receivers":[]}])");
    RackManager &manager = *_racks;
    manager.addNewRack();
    manager.addNewRack();
    QCOMPARE(manager.rackCount.value(), 2);

    // Records each rackCount change as (previous, current), so the order of the late notifications
    // can be checked.
    std::vector<std::pair<int, int>> counts;
    QObject::connect(&manager.rackCount, &ObservableInt::changed,
                     [&counts](int previous, int current) { counts.emplace_back(previous, current); });
    QVERIFY(awaitTask(manager.load(path)));
    // The arrangement is replaced at once; the counts catch up later.
    QCOMPARE(manager.racks().size(), std::size_t(2));
    QVERIFY(counts.empty());
    QSignalSpy receiverCounts(&manager.racks()[0]->receiverCount, &ObservableInt::changed);
    // Counts are updated asynchronously: first the old 2 goes to 0, then 0 goes to the new 2.
    QTRY_COMPARE_WITH_TIMEOUT(counts.size(), std::size_t(2), 5000);
    QCOMPARE(counts[0], std::make_pair(2, 0));
    QCOMPARE(counts[1], std::make_pair(0, 2));
    QCOMPARE(receiverCounts.size(), qsizetype(1)); // 0 -> 0 notifies nothing, then 0 -> 1
    QCOMPARE(manager.racks()[0]->receiverCount.value(), 1);
    QCOMPARE(manager.racks()[1]->receiverCount.value(), 0);
}

void TestRacks::loadedText_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<std::vector<int>>("addresses");
    QTest::addColumn<bool>("modified");

    // The saved text is the file exactly as read, so only a file that is byte-for-byte the compact
    // form loads as unmodified.
    QTest::newRow("written by this program") << kExampleJson << std::vector<int>{1, 2, 0, 0} << false;
    QTest::newRow("same content with blanks and line breaks")
        << QByteArray("[\r\n  {\"name\": \"RACK1\", \"receivers\": [\n    {\"name\": \"RX1\", \"channelType\": 4, "
                      "\"address_list\": [1, 2, 0, 0]}]}\n]\n")
        << std::vector<int>{1, 2, 0, 0} << true;
    // channelType 2 gives two slots: only 5 and 6 are read, and the "x" and null after them are
    // never checked.
    QTest::newRow("more addresses than slots: the rest is skipped unchecked")
        << QByteArray(R"([{"name":"R","receivers":[{"name":"X","channelType":2,"address_list":[5,6,"x",null]}]}])")
        << std::vector<int>{5, 6} << true;
    QTest::newRow("fewer addresses than slots: the rest stays empty")
        << QByteArray(R"([{"name":"R","receivers":[{"name":"X","channelType":2,"address_list":[5]}]}])")
        << std::vector<int>{5, 0} << true;
    QTest::newRow("members in another order")
        << QByteArray(R"([{"receivers":[{"address_list":[3],"channelType":1,"name":"X"}],"name":"R"}])")
        << std::vector<int>{3} << true;
    // "[]" is also the compact form of an empty arrangement, so it loads as unmodified.
    QTest::newRow("empty arrangement") << QByteArray("[]") << std::vector<int>{} << false;
}

void TestRacks::loadedText()
{
    QFETCH(QByteArray, text);
    QFETCH(std::vector<int>, addresses);
    QFETCH(bool, modified);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("in.json"));
    writeFile(path, text);
    RackManager &manager = *_racks;
    QVERIFY2(awaitTask(manager.load(path)), qPrintable(manager.lastError()));
    QCOMPARE(manager.getSelectedChannelList(), addresses);
    // The saved text is the file's bytes, even when they differ from what a save would write.
    QCOMPARE(manager.lastSavedJson().toUtf8(), text);
    QCOMPARE(manager.isJsonModified(), modified);
}

void TestRacks::refusedTextLeavesTheArrangementUntouched_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("reason"); // part of the error text

    QTest::newRow("top level is an object") << QByteArray(R"({"name":"RACK1","receivers":[]})") << "array of racks";
    QTest::newRow("rack without receivers") << QByteArray(R"([{"name":"RACK1"}])") << "\"receivers\"";
    QTest::newRow("rack without name") << QByteArray(R"([{"receivers":[]}])") << "\"name\"";
    QTest::newRow("rack is not an object") << QByteArray(R"([["RACK1"]])") << "must be an object";
    QTest::newRow("receivers is an object") << QByteArray(R"([{"name":"R","receivers":{}}])") << "must be an array";
    QTest::newRow("rack name is a number") << QByteArray(R"([{"name":1,"receivers":[]}])") << "must be a string";
    QTest::newRow("receiver without address_list")
        << QByteArray(R"([{"name":"R","receivers":[{"name":"X","channelType":1}]}])") << "\"address_list\"";
    QTest::newRow("channelType is a string")
        << QByteArray(R"([{"name":"R","receivers":[{"name":"X","channelType":"4","address_list":[]}]}])")
        << "must be an integer";
    QTest::newRow("channelType is a decimal")
        << QByteArray(R"([{"name":"R","receivers":[{"name":"X","channelType":2.5,"address_list":[]}]}])")
        << "must be an integer";
    // The channel type must be in the range 0 to 64; the limit check comes before any receiver is
    // built.
    QTest::newRow("channelType is negative")
        << QByteArray(R"([{"name":"R","receivers":[{"name":"X","channelType":-1,"address_list":[]}]}])") << "0 to 64";
    QTest::newRow("channelType is huge")
        << QByteArray(R"([{"name":"R","receivers":[{"name":"X","channelType":2000000000,"address_list":[]}]}])")
        << "0 to 64";
    // The message counts entries from 1: the string "2" at index 1 is reported as entry 2.
    QTest::newRow("address within the slots is a string")
        << QByteArray(R"([{"name":"R","receivers":[{"name":"X","channelType":2,"address_list":[1,"2"]}]}])")
        << "entry 2";
    // 4294967297 does not fit in an int, so it is refused and not wrapped into a small address.
    QTest::newRow("address beyond an int")
        << QByteArray(R"([{"name":"R","receivers":[{"name":"X","channelType":1,"address_list":[4294967297]}]}])")
        << "out of range";
    QTest::newRow("not JSON") << QByteArray("RACK1;RX1;1,2,0,0") << "not JSON";
    QTest::newRow("empty file") << QByteArray() << "not JSON";
    QTest::newRow("cut off") << kExampleJson.left(40) << "not JSON";
    // A valid array followed by more JSON is refused as a whole.
    QTest::newRow("trailing text") << kExampleJson + " []"
                                   << "not JSON";
    // The explicit length of 10 keeps the NUL byte and the text after it in the QByteArray.
    QTest::newRow("NUL and garbage after the array") << QByteArray("[]\0garbage", 10) << "NUL byte";
    QTest::newRow("invalid UTF-8 in a name") << QByteArray("[{\"name\":\"R\xff\xfe\",\"receivers\":[]}]") << "UTF-8";
    // 100000 open brackets followed by 100000 closing ones, refused by nesting depth.
    QTest::newRow("deeply nested") << QByteArray(100000, '[') + QByteArray(100000, ']') << "nested deeper";

    // The limits no real arrangement reaches: refused with the reason before anything is built.
    const auto racks = [](int rackCount, int receiversPerRack, int channelType, const QByteArray &name = "R") {
        QByteArray receiver =
            "{\"name\":\"X\",\"channelType\":" + QByteArray::number(channelType) + ",\"address_list\":[]}";
        QByteArray rack = "{\"name\":\"" + name + "\",\"receivers\":[";
        for (int x = 0; x < receiversPerRack; ++x) {
            rack += (x ? "," : "") + receiver;
        }
        rack += "]}";
        QByteArray text = "[";
        for (int r = 0; r < rackCount; ++r) {
            text += (r ? "," : "") + rack;
        }
        return text + "]";
    };
    QTest::newRow("one rack more than the limit")
        << racks(RackManager::kMaxRacks + 1, 0, 4) << QStringLiteral("more than %1 racks").arg(RackManager::kMaxRacks);
    QTest::newRow("receivers beyond the limit in one rack")
        << racks(1, RackManager::kMaxReceivers + 1, 1)
        << QStringLiteral("more than the %1").arg(RackManager::kMaxReceivers);
    // Five racks, each with a quarter of the receiver limit, stay under the limit per rack but
    // exceed it in total.
    QTest::newRow("receivers beyond the limit over several racks")
        << racks(5, RackManager::kMaxReceivers / 4, 1)
        << QStringLiteral("more than %1 receivers").arg(RackManager::kMaxReceivers);
    // Each 64-slot receiver counts its slots. 2 racks × (kMaxSlots/128 + 1) receivers × 64 slots
    // gives kMaxSlots + 128 slots when kMaxSlots divides by 128, always above the limit.
    QTest::newRow("channel slots beyond the limit")
        << racks(2, RackManager::kMaxSlots / 128 + 1, 64)
        << QStringLiteral("more than %1 channel slots").arg(RackManager::kMaxSlots);
    QByteArray placed = "[{\"name\":\"R\",\"receivers\":[";
    // kMaxPlacedSlots/4 + 1 receivers, each with four non-zero addresses, place more addresses
    // than the limit allows.
    for (int x = 0; x <= RackManager::kMaxPlacedSlots / 4; ++x) {
        placed += QByteArray(x ? "," : "") + "{\"name\":\"X\",\"channelType\":4,\"address_list\":[1,2,3,4]}";
    }
    QTest::newRow("channels placed in more slots than the limit")
        << placed + "]}]" << QStringLiteral("more than %1 slots").arg(RackManager::kMaxPlacedSlots);
    QTest::newRow("a rack name beyond the limit") << racks(1, 1, 4, QByteArray(RackManager::kMaxNameLength + 1, 'N'))
                                                  << QStringLiteral("has %1 characters, more than %2")
                                                         .arg(RackManager::kMaxNameLength + 1)
                                                         .arg(RackManager::kMaxNameLength);
    // The message quotes only the first 40 characters of the name followed by "...", and then
    // gives the full length.
    QTest::newRow("a receiver name beyond the limit")
        << QByteArray("[{\"name\":\"R\",\"receivers\":[{\"name\":\"" + QByteArray(100000, 'x') +
                      "\",\"channelType\":4,\"address_list\":[]}]}]")
        << QStringLiteral("the name of receiver \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...\" has 100000 characters");
}

void TestRacks::refusedTextLeavesTheArrangementUntouched()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, reason);

    QTemporaryDir dir;
    const QString saved = dir.filePath(QStringLiteral("saved.json"));
    RackManager &manager = *_racks;
    // A saved example plus one unsaved rack, so a refused load can be checked against the text,
    // the path, the saved text and the modified state.
    buildExample(manager);
    QVERIFY(manager.save(saved));
    manager.addNewRack(); // an unsaved change
    const QString before = manager.toJsonText();

    const QString path = dir.filePath(QStringLiteral("bad.json"));
    writeFile(path, text);
    // Records the log output, so the test can check that the refusal is also logged with its
    // reason.
    LogCapture logs;
    QVERIFY(!awaitTask(manager.load(path)));
    QVERIFY2(manager.lastError().contains(reason), qPrintable(manager.lastError()));
    QVERIFY(logs.contains(QStringLiteral("Error loading from JSON file: ") + manager.lastError()));
    QCOMPARE(manager.toJsonText(), before);
    QCOMPARE(manager.filePath(), std::optional<QString>(saved));
    QCOMPARE(manager.lastSavedJson().toUtf8(), kExampleJson);
    QVERIFY(manager.isJsonModified());
    spinFor(150); // no late notification either
    // The example rack plus the unsaved one; a refused load changes no count, not even later.
    QCOMPARE(manager.rackCount.value(), 2);
}

void TestRacks::refusedPathsLeaveTheArrangementUntouched()
{
    QTemporaryDir dir;
    RackManager &manager = *_racks;
    buildExample(manager);
    const QString before = manager.toJsonText();

    const QString large = dir.filePath(QStringLiteral("large.json"));
    {
        QFile file(large);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Creates a file one byte above the size limit without writing its content.
        QVERIFY(file.resize(RackManager::kMaxFileSize + 1));
    }
    const QString fifo = dir.filePath(QStringLiteral("pipe.json"));
    // A FIFO, which must be refused from its type and not read.
    QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString folder = dir.filePath(QStringLiteral("folder.json"));
    QVERIFY(QDir().mkpath(folder));

    const QString loop = dir.filePath(QStringLiteral("loop.json"));
    // Two links that point at each other, so resolving either one never ends.
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("loop2.json")), loop));
    QVERIFY(QFile::link(loop, dir.filePath(QStringLiteral("loop2.json"))));

    const std::vector<std::pair<QString, QString>> cases = {
        {dir.filePath(QStringLiteral("missing.json")), QStringLiteral("does not exist")},
        {loop, QStringLiteral("it is a loop of symbolic links")},
        {folder, QStringLiteral("not a regular file")},
        {fifo, QStringLiteral("not a regular file")},
        {large, QStringLiteral("larger than")},
    };
    for (const auto &[path, reason] : cases) {
        QVERIFY2(!awaitTask(manager.load(path)), qPrintable(path));
        QVERIFY2(manager.lastError().contains(reason), qPrintable(manager.lastError()));
        QCOMPARE(manager.toJsonText(), before);
        // Nothing has been saved or loaded, so each failure leaves the path unset.
        QVERIFY(!manager.filePath());
    }
}

void TestRacks::failedSaveKeepsTheOldFileAndTheSavedState()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rackConf.json"));
    RackManager &manager = *_racks;
    buildExample(manager);
    QVERIFY(manager.save(path));

    // A save that cannot be completed (here: the disk takes no more than 64 bytes of a file).
    for (int i = 0; i < 20; ++i) {
        // Twenty more racks make the text far longer than the 64 bytes the limit lets through.
        manager.addNewRack()->addNewReceiver(4);
    }
    bool saved = true;
    {
        // The limit applies only inside this block and is restored before any check runs.
        FileSizeLimit limit(64);
        saved = manager.save(path);
    }
    QVERIFY(!saved);
    QVERIFY(!manager.lastError().isEmpty());
    // The old file is untouched, and the saved text and modified state still describe it.
    QCOMPARE(readAll(path), kExampleJson);
    QCOMPARE(manager.lastSavedJson().toUtf8(), kExampleJson);
    QVERIFY(manager.isJsonModified());
    // No partly written or temporary file is left beside the old one.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("rackConf.json")});

    // A save into a folder that does not exist fails the same way and keeps the earlier path.
    QVERIFY(!manager.save(dir.filePath(QStringLiteral("no/such/folder/x.json"))));
    // The failed save keeps the earlier path.
    QCOMPARE(manager.filePath(), std::optional<QString>(path));
    // Once writes succeed again, a save to the same path writes the current text.
    QVERIFY(manager.save(path));
    QCOMPARE(readAll(path), manager.toJsonText().toUtf8());
}

// A save onto a pipe or through a link to one is refused before anything is written; a save
// through a link to a regular file replaces that file and keeps the link.
void TestRacks::saveRefusesWhatIsNotARegularFile()
{
    QTemporaryDir dir;
    RackManager &manager = *_racks;
    buildExample(manager);
    const QString fifo = dir.filePath(QStringLiteral("pipe"));
    QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString link = dir.filePath(QStringLiteral("rackConf.json"));
    // A link named like a rack file that points at the FIFO.
    QVERIFY(QFile::link(fifo, link));

    // Refused without taking the path; afterwards the link is still a link and the FIFO is still a
    // FIFO.
    QVERIFY(!manager.save(link));
    QVERIFY2(manager.lastError().contains(QStringLiteral("not a regular file")), qPrintable(manager.lastError()));
    QVERIFY(!manager.filePath());
    QVERIFY(QFileInfo(link).isSymLink());
    struct stat st {};
    QCOMPARE(stat(QFile::encodeName(fifo).constData(), &st), 0);
    QVERIFY(S_ISFIFO(st.st_mode));

    const QString real = dir.filePath(QStringLiteral("real.json"));
    QVERIFY(QFile::remove(link));
    // The link now points at real.json, which does not exist yet; the save creates it through the
    // link, and the link itself stays a link.
    QVERIFY(QFile::link(real, link));
    QVERIFY2(manager.save(link), qPrintable(manager.lastError()));
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(readAll(real), kExampleJson);
}

void TestRacks::valuesNoReceiverCanHaveAreWarnedWithTheirPlace()
{
    // Loaded as the format allows, but each such value is reported with its place in the file.
    const QByteArray text = R"([{"name":"R1","receivers":[{"name":"A","channelType":4,"address_list":[65,-1,0,64]},)"
                            R"({"name":"B","channelType":3,"address_list":[1,2,2147483647,99]}]},)"
                            R"({"name":"R2","receivers":[{"name":"C","channelType":2,"address_list":[1,2,-5]},)"
                            R"({"name":"D","channelType":0,"address_list":[]},)"
                            R"({"name":"E","channelType":63,"address_list":[]}]}])";
    // parseRacks and hardwareWarnings are static and work on the parsed racks without a manager.
    const auto racks = RackManager::parseRacks(text);
    QStringList found;
    for (const auto &warning : RackManager::hardwareWarnings(racks)) {
        found << warning.path + QStringLiteral(": ") + warning.message;
    }
    // Warnings follow the racks and receivers in order, with a bad channelType before that
    // receiver's addresses. Only addresses inside the slots are checked: B's 99 and C's -5 lie
    // beyond them and give no warning. 0 and 64 give none either.
    QCOMPARE(found, (QStringList{
                        R"([0].receivers[0].address_list[0]: address 65 is not a bus address (1 to 64, 0 for an )"
                        R"(empty slot) (rack "R1", receiver "A"))",
                        R"([0].receivers[0].address_list[1]: address -1 is not a bus address (1 to 64, 0 for an )"
                        R"(empty slot) (rack "R1", receiver "A"))",
                        R"([0].receivers[1].channelType: 3 channels: receivers have 1, 2 or 4 (rack "R1", )"
                        R"(receiver "B"))",
                        R"([0].receivers[1].address_list[2]: address 2147483647 is not a bus address (1 to 64, 0 )"
                        R"(for an empty slot) (rack "R1", receiver "B"))",
                        R"([1].receivers[1].channelType: 0 channels: receivers have 1, 2 or 4 (rack "R2", )"
                        R"(receiver "D"))",
                        R"([1].receivers[2].channelType: 63 channels: receivers have 1, 2 or 4 (rack "R2", )"
                        R"(receiver "E"))",
                    }));
    // The example arrangement gives no warnings.
    QVERIFY(RackManager::hardwareWarnings(RackManager::parseRacks(kExampleJson)).empty());
}

// Runs the tests with a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestRacks)
#include "tst_racks.moc"
