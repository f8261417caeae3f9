// TV channel tables: the table dialect, the lookup of a frequency, the shipped country tables and
// the shared TV channel reference (country choice, labels, notifications).

#include "l10n/app_localizations.h"
#include "platform/data_folder.h"
#include "platform/settings_store.h"
#include "state/tv_channel_helper.h"
#include "state/tv_channel_table.h"
#include "state/tv_reference.h"
#include "support/test_files.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>

using namespace airdeck;

// Registered so `QFETCH` can carry a vector of ranges as a column.
Q_DECLARE_METATYPE(std::vector<ChannelRange>)

namespace {

using Ranges = std::vector<ChannelRange>;
using Lookups = QList<std::pair<double, int>>; // frequency, expected channel

// The order the shipped tables are listed in. A country's position here is its `countryIndex`,
// e.g. usa 5, europe 2, taiwan 4.
const QStringList kShippedCountries = {"australia", "china", "europe", "japan", "taiwan", "usa"};

} // namespace

// Found by QTest through argument-dependent lookup, so beside the type.
namespace airdeck {
// Used by `QCOMPARE` to print a range on failure, e.g. {14, 470, 476} becomes "14/470-476".
// `qstrdup` is used because QTest frees the string with `delete[]`.
char *toString(const ChannelRange &range)
{
    return qstrdup(QByteArray::number(range.channel) + '/' + QByteArray::number(range.start) + '-' +
                   QByteArray::number(range.end));
}
} // namespace airdeck

class TestTvChannels : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // A new folder for each test, so no settings file or assets carry over between tests.
        _dir = std::make_unique<QTemporaryDir>();
        // The override must be in place before the store is made, so the store writes under this
        // folder.
        DataFolder::setOverride(_dir->filePath(QStringLiteral("data")));
        _settings.emplace();
        // The reference is built on the store that was just emplaced.
        _tv.emplace(*_settings);
    }
    void cleanup()
    {
        // The reference goes first because it refers to the store. The asset root is reset so the
        // next test reads the shipped tables again.
        _tv.reset();
        _settings.reset();
        TvChannelHelper::setAssetRootForTest(QString());
        DataFolder::setOverride(QString());
        _dir.reset();
    }

    void tableRows_data();
    void tableRows();
    void queryChannel_data();
    void queryChannel();
    void shippedTables_data();
    void shippedTables();
    void countriesAreListedInAssetListOrder();
    void labelsFollowTheCatalogue_data();
    void labelsFollowTheCatalogue();
    void initRunsOnceAndLeavesOutUnknownKeys();
    void setCountryStoresLoadsAndNotifies();
    void setCountryWithTheChosenCountryDoesNothing();
    void setCountryWithoutATableKeepsTheOldValues();
    void setFrequencyLooksUpAndNotifiesOnChange();
    void refreshCountrySettingReadsTheSettingAndNotifiesLater();

private:
    // A fresh store and reference per test; the reference keeps the store it was given, so the
    // store is made again in its place where a test wants the file read afresh.
    std::optional<SettingsStore> _settings;
    // It holds a reference to `*_settings`, so it must be reset before the store is.
    std::optional<TvReference> _tv;

    // The file the store writes under the data folder; tests compare its raw bytes.
    QString settingsPath() const { return _dir->filePath(QStringLiteral("data/xo_shared_pref.json")); }
    // A folder of assets: a list naming the given tables, each written with its text.
    QString makeAssets(const QList<std::pair<QString, QByteArray>> &tables)
    {
        const QString root = _dir->filePath(QStringLiteral("assets_root"));
        // A non-table entry always comes first. This tests that other assets are left out, and it
        // lets every table entry begin with a comma.
        QByteArray manifest = R"({"assets/images/logo.svg":["assets/images/logo.svg"])";
        for (const auto &[key, text] : tables) {
            const QString path = QStringLiteral("assets/tv_channels/") + key + QStringLiteral(".csv");
            manifest += ",\"" + path.toUtf8() + "\":[\"" + path.toUtf8() + "\"]";
            // A null text lists the table in the manifest without writing a file, as with "lost"
            // below. An empty but non-null text would write an empty file instead.
            if (!text.isNull()) {
                writeFile(root + u'/' + path, text);
            }
        }
        manifest += '}';
        writeFile(root + QStringLiteral("/AssetManifest.json"), manifest);
        // From here on the helper reads tables and the manifest from this folder until `cleanup`
        // clears it.
        TvChannelHelper::setAssetRootForTest(root);
        return root;
    }

    std::unique_ptr<QTemporaryDir> _dir;
};

// The dialect: tab-separated fields, rows ending in CR LF, optional double quotes, and exactly
// three positive whole numbers per row. A bad row is skipped, not the whole table.
void TestTvChannels::tableRows_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<Ranges>("ranges");

    // Each expected range is {channel, start, end}, with start and end in MHz.
    QTest::newRow("plain rows") << QByteArray("14\t470\t476\r\n15\t476\t482\r\n")
                                << Ranges{{14, 470, 476}, {15, 476, 482}};
    QTest::newRow("no line end after the last row") << QByteArray("14\t470\t476") << Ranges{{14, 470, 476}};
    QTest::newRow("header row skipped") << QByteArray("Channel\tStart\tEnd\r\n14\t470\t476\r\n")
                                        << Ranges{{14, 470, 476}};
    QTest::newRow("decimal skipped") << QByteArray("14\t470.5\t476\r\n15\t476\t482\r\n") << Ranges{{15, 476, 482}};
    QTest::newRow("zero and negative skipped")
        << QByteArray("0\t470\t476\r\n14\t-470\t476\r\n14\t470\t0\r\n16\t482\t488\r\n") << Ranges{{16, 482, 488}};
    QTest::newRow("other than three fields skipped")
        << QByteArray("14\t470\r\n14\t470\t476\t1\r\n\r\n17\t488\t494\r\n") << Ranges{{17, 488, 494}};
    QTest::newRow("quoted fields") << QByteArray("\"14\"\t\"470\"\t476\r\n") << Ranges{{14, 470, 476}};
    QTest::newRow("tab inside quotes is part of the field")
        << QByteArray("\"1\t4\"\t470\t476\r\n15\t476\t482\r\n") << Ranges{{15, 476, 482}};
    QTest::newRow("line end inside quotes is part of the field")
        << QByteArray("\"1\r\n4\"\t470\t476\r\n15\t476\t482\r\n") << Ranges{{15, 476, 482}};
    QTest::newRow("blanks and a plus sign around a number")
        << QByteArray(" 14 \t+470\t476\r\n") << Ranges{{14, 470, 476}};
    QTest::newRow("number too large for an integer skipped") << QByteArray("14\t470\t99999999999\r\n") << Ranges{};
    // With no CR, the text is one row of five fields: "14", "470", "476\n15", "476", "482\n".
    // Having more than three fields, it is skipped.
    QTest::newRow("lone LF does not end a row") << QByteArray("14\t470\t476\n15\t476\t482\n") << Ranges{};
    // Commas are not separators, so the row is a single field and is skipped.
    QTest::newRow("comma separated") << QByteArray("14,470,476\r\n") << Ranges{};
    QTest::newRow("empty") << QByteArray() << Ranges{};
}

void TestTvChannels::tableRows()
{
    QFETCH(QByteArray, text);
    QFETCH(Ranges, ranges);
    QCOMPARE(TvChannelTable::parse(QString::fromUtf8(text)).ranges(), ranges);

    // The same through a file.
    const QString path = _dir->filePath(QStringLiteral("table.csv"));
    writeFile(path, text);
    // Even an empty file gives a table with no rows, not an empty result, as the "empty" row
    // shows.
    const auto table = awaitTask(TvChannelTable::loadFile(path));
    QVERIFY(table.has_value());
    QCOMPARE(table->ranges(), ranges);
}

// The frequency is rounded half away from zero to a whole MHz, then matched against start ≤ f <
// end. The first matching row wins, and 0 means no channel. For example, 475.49 gives 475, which
// lies in [470, 476) and so gives channel 14. 475.5 gives 476, which is not below 476, so the
// result is 0.
void TestTvChannels::queryChannel_data()
{
    QTest::addColumn<Ranges>("ranges");
    QTest::addColumn<double>("mhz");
    QTest::addColumn<int>("channel");

    const Ranges one{{14, 470, 476}};
    QTest::newRow("lower edge") << one << 470.0 << 14;
    QTest::newRow("below half under the upper edge") << one << 475.49 << 14;
    QTest::newRow("half rounds up onto the upper edge") << one << 475.5 << 0;
    QTest::newRow("half below the lower edge rounds up into it") << one << 469.5 << 14;
    QTest::newRow("just below half under the lower edge") << one << 469.49 << 0;
    // -0.5 rounds to -1, outside [0, 1). Rounding toward zero would have given 0 and channel 1.
    QTest::newRow("negative half rounds away from zero") << Ranges{{1, 0, 1}} << -0.5 << 0;
    QTest::newRow("not a number") << one << std::nan("") << 0;
    QTest::newRow("infinite") << one << std::numeric_limits<double>::infinity() << 0;
    QTest::newRow("next row starts at the edge") << Ranges{{14, 470, 476}, {15, 476, 482}} << 475.5 << 15;
    // 477 lies in both rows; the first row listed, channel 20, is returned.
    QTest::newRow("overlap: the earlier row wins") << Ranges{{20, 470, 480}, {21, 475, 485}} << 477.0 << 20;
    QTest::newRow("overlap: past the earlier row") << Ranges{{20, 470, 480}, {21, 475, 485}} << 482.0 << 21;
    QTest::newRow("empty table") << Ranges{} << 470.0 << 0;
}

void TestTvChannels::queryChannel()
{
    QFETCH(Ranges, ranges);
    QFETCH(double, mhz);
    QFETCH(int, channel);
    // Built straight from ranges, so no parsing is involved.
    QCOMPARE(TvChannelTable(ranges).queryChannel(mhz), channel);
}

void TestTvChannels::shippedTables_data()
{
    QTest::addColumn<QString>("country");
    QTest::addColumn<int>("rows");
    QTest::addColumn<Lookups>("lookups");

    using L = Lookups;
    // Each lookup is a frequency in MHz and the channel expected. A 0 marks a frequency outside
    // every row, such as china's 580, which falls between channels 24 and 25.
    QTest::newRow("australia") << "australia" << 24 << L{{470, 0}, {529.5, 28}, {571.5, 34}, {690.5, 51}, {694, 0}};
    QTest::newRow("china") << "china" << 24 << L{{474, 13}, {562, 24}, {580, 0}, {610, 25}, {698, 36}, {702, 0}};
    QTest::newRow("europe") << "europe" << 28 << L{{469, 0}, {474, 21}, {690, 48}, {694, 0}};
    QTest::newRow("japan") << "japan" << 40 << L{{473, 13}, {707, 52}, {710, 0}};
    QTest::newRow("taiwan") << "taiwan" << 38 << L{{473, 14}, {533, 24}, {695, 51}, {698, 0}};
    QTest::newRow("usa") << "usa" << 23 << L{{470, 14}, {605, 36}, {608, 0}, {612, 0}};
}

void TestTvChannels::shippedTables()
{
    QFETCH(QString, country);
    QFETCH(int, rows);
    QFETCH(Lookups, lookups);

    // Every line of the shipped file is a valid row ending in CR LF.
    const QByteArray text = readAll(QStringLiteral(":/assets/tv_channels/") + country + QStringLiteral(".csv"));
    QCOMPARE(text.count("\r\n"), qsizetype(rows));
    // An equal count of CR LF and LF means no line ends in a bare LF. Together with the end check,
    // every row ends in CR LF.
    QCOMPARE(text.count('\n'), qsizetype(rows));
    QVERIFY(text.endsWith("\r\n"));

    const auto table = awaitTask(TvChannelHelper::loadTableWithCountry(country));
    QVERIFY(table.has_value());
    QCOMPARE(table->ranges().size(), std::size_t(rows));
    // Starting from 0, each row must begin at or after the end of the one before it.
    int previousEnd = 0;
    for (const ChannelRange &range : table->ranges()) {
        QVERIFY(range.start >= 470 && range.start < range.end);
        QVERIFY(range.start >= previousEnd); // ascending, no overlap
        previousEnd = range.end;
    }
    for (const auto &[mhz, channel] : lookups) {
        QCOMPARE(table->queryChannel(mhz), channel);
    }
}

void TestTvChannels::countriesAreListedInAssetListOrder()
{
    // Without an asset-root override this is the shipped list, in the order the asset list gives
    // it.
    QCOMPARE(awaitTask(TvChannelHelper::listCountries()), kShippedCountries);

    const QByteArray manifest = R"({"assets/tv_channels/zulu.csv":[],"assets/images/a.png":[],)"
                                R"("assets/tv_channels/alpha.v2.csv":[],"other/assets/tv_channels/x.csv":[]})";
    // Only keys that begin exactly with "assets/tv_channels/" and end in ".csv" count, with the
    // rest of the name kept as it is (so "alpha.v2"). The manifest order is kept, zulu before
    // alpha, so no sorting takes place.
    QCOMPARE(TvChannelHelper::countriesInAssetList(manifest), (QStringList{"zulu", "alpha.v2"}));
    // A top-level array is not an asset list, so it yields nothing.
    QCOMPARE(TvChannelHelper::countriesInAssetList("[\"assets/tv_channels/usa.csv\"]"), QStringList{});
    QCOMPARE(TvChannelHelper::countriesInAssetList("not json"), QStringList{});
}

void TestTvChannels::labelsFollowTheCatalogue_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QStringList>("labels");

    // Each label comes from the catalogue for the locale, so some names carry a native form and
    // others do not.
    QTest::newRow("en") << "en" << QStringList{"Australia",  "China 中国",  "Europe",
                                               "Japan 日本", "Taiwan 台灣", "United States"};
    QTest::newRow("zh") << "zh" << QStringList{"Australia 澳洲", "China 中國",  "Europe 歐洲",
                                               "Japan 日本",     "Taiwan 台灣", "United States 美國"};
    QTest::newRow("zh_Hans") << "zh_Hans" << QStringList{"Australia 澳洲", "China 中国",  "Europe 欧洲",
                                                         "Japan 日本",     "Taiwan 台湾", "United States 美国"};
}

void TestTvChannels::labelsFollowTheCatalogue()
{
    QFETCH(QString, locale);
    QFETCH(QStringList, labels);
    // "zh_Hans" splits into "zh" and "Hans"; for "en", `value(1)` gives an empty script.
    const QStringList parts = locale.split(u'_');
    const AppLocalizations &catalogue = lookupAppLocalizations(AppLocale(parts[0], parts.value(1)));
    // This shows the lookup found the locale asked for, not a fallback.
    QCOMPARE(catalogue.localeName(), locale);

    TvReference &tv = (*_tv);
    QSignalSpy changed(&tv, &TvReference::changed);
    awaitTask(tv.init(&catalogue));
    QVERIFY(tv.isInitialised());
    QCOMPARE(tv.countries(), kShippedCountries);
    QCOMPARE(tv.countryLabels(), labels);
    // Loading the countries and labels in `init` sends no `changed` signal.
    QCOMPARE(changed.size(), qsizetype(0));
}

void TestTvChannels::initRunsOnceAndLeavesOutUnknownKeys()
{
    // "mars" has a table but no label in the catalogue. It is listed as a country but left out of
    // the labels, so the labels can be fewer than the countries.
    makeAssets({{"mars", "1\t1\t2\r\n"}, {"usa", "14\t470\t476\r\n"}});
    TvReference &tv = (*_tv);
    awaitTask(tv.init(&lookupAppLocalizations(AppLocale(QStringLiteral("en")))));
    QCOMPARE(tv.countries(), (QStringList{"mars", "usa"}));
    QCOMPARE(tv.countryLabels(), QStringList{"United States"});

    // A second `init` with another catalogue leaves the English labels in place.
    awaitTask(tv.init(&lookupAppLocalizations(AppLocale(QStringLiteral("zh")))));
    QCOMPARE(tv.countryLabels(), QStringList{"United States"});

    // A new reference on the same store; `init` without a catalogue still lists the countries but
    // gives no labels.
    _tv.emplace(*_settings);
    awaitTask((*_tv).init(nullptr));
    QCOMPARE((*_tv).countries(), (QStringList{"mars", "usa"}));
    QVERIFY((*_tv).countryLabels().isEmpty());
}

void TestTvChannels::setCountryStoresLoadsAndNotifies()
{
    TvReference &tv = (*_tv);
    awaitTask(tv.init(&lookupAppLocalizations(AppLocale(QStringLiteral("en")))));
    // Before any country is chosen, both the index and the channel read -1.
    QCOMPARE(tv.countryIndex(), -1);
    QCOMPARE(tv.tvChannel(), -1);
    tv.setFrequency(606.125);
    QCOMPARE(tv.tvChannel(), -1); // no table yet

    QSignalSpy changed(&tv, &TvReference::changed);
    // One call stores the choice, loads the table and looks up the frequency set earlier: 606.125
    // rounds to 606, which is channel 36 in the usa table.
    awaitTask(tv.setCountry(QStringLiteral("usa")));
    // The settings file holds only this key.
    QCOMPARE(readAll(settingsPath()), QByteArray(R"({"TvChCountry":"usa"})"));
    QCOMPARE(tv.country(), QStringLiteral("usa"));
    QCOMPARE(tv.countryIndex(), 5);
    QVERIFY(tv.table().has_value());
    QCOMPARE(tv.tvChannel(), 36);
    QCOMPARE(changed.size(), qsizetype(1));

    awaitTask(tv.setCountry(QStringLiteral("europe")));
    QCOMPARE(tv.countryIndex(), 2);
    // The same 606 MHz is looked up again in the new table, giving 38.
    QCOMPARE(tv.tvChannel(), 38);
    QCOMPARE(changed.size(), qsizetype(2));
    QCOMPARE(readAll(settingsPath()), QByteArray(R"({"TvChCountry":"europe"})"));
}

void TestTvChannels::setCountryWithTheChosenCountryDoesNothing()
{
    const QString root = makeAssets({{"usa", "14\t470\t476\r\n"}});
    TvReference &tv = (*_tv);
    awaitTask(tv.init(nullptr));
    tv.setFrequency(471);
    awaitTask(tv.setCountry(QStringLiteral("usa")));
    QCOMPARE(tv.tvChannel(), 14);

    // Neither the settings nor the table are touched again.
    QVERIFY(QFile::remove(settingsPath()));
    writeFile(root + QStringLiteral("/assets/tv_channels/usa.csv"), "99\t470\t476\r\n");
    QSignalSpy changed(&tv, &TvReference::changed);
    awaitTask(tv.setCountry(QStringLiteral("usa")));
    QVERIFY(!QFile::exists(settingsPath()));
    QCOMPARE(tv.table()->ranges(), (Ranges{{14, 470, 476}}));
    QCOMPARE(changed.size(), qsizetype(0));
}

void TestTvChannels::setCountryWithoutATableKeepsTheOldValues()
{
    // "lost" is listed after usa, so usa is index 0 and lost index 1, but "lost" has no file.
    makeAssets({{"usa", "14\t470\t476\r\n"}, {"lost", QByteArray()}});
    TvReference &tv = (*_tv);
    awaitTask(tv.init(nullptr));
    tv.setFrequency(471);
    awaitTask(tv.setCountry(QStringLiteral("usa")));
    QSignalSpy changed(&tv, &TvReference::changed);

    LogCapture logs;
    // A listed key with no file, a key that climbs out of the folder, and an empty key. None of
    // them yields a table.
    for (const QString &key : {QStringLiteral("lost"), QStringLiteral("../../etc/usa"), QStringLiteral("")}) {
        awaitTask(tv.setCountry(key));
        // The choice is stored before the table is read; the rest keeps its values.
        QCOMPARE(tv.country(), key);
        QCOMPARE(awaitTask((*_settings).getString(QStringLiteral("TvChCountry"))), key);
        // The index stays at usa's 0, not lost's 1.
        QCOMPARE(tv.countryIndex(), 0);
        QCOMPARE(tv.table()->ranges(), (Ranges{{14, 470, 476}}));
        QCOMPARE(tv.tvChannel(), 14);
        QCOMPARE(changed.size(), qsizetype(0));
    }
    // A missing table is logged; it raises no error to the caller.
    QVERIFY(logs.contains(QStringLiteral("No TV channel table")));
}

void TestTvChannels::setFrequencyLooksUpAndNotifiesOnChange()
{
    TvReference &tv = (*_tv);
    awaitTask(tv.init(nullptr));
    awaitTask(tv.setCountry(QStringLiteral("japan")));
    QSignalSpy changed(&tv, &TvReference::changed);

    tv.setFrequency(473.0);
    QCOMPARE(tv.tvChannel(), 13);
    // The channel changed from its value before the call to 13, so one notification is sent.
    QCOMPARE(changed.size(), qsizetype(1));
    tv.setFrequency(473.0);
    // The same frequency again sends nothing.
    QCOMPARE(changed.size(), qsizetype(1));
    tv.setFrequency(900.0);
    // 900 MHz is beyond the japan table, so the channel becomes 0 and a notification is sent.
    QCOMPARE(tv.tvChannel(), 0);
    QCOMPARE(changed.size(), qsizetype(2));
    tv.setFrequency(0);
    QCOMPARE(tv.frequency(), 0.0);
    QCOMPARE(tv.tvChannel(), 0); // kept
    // Going from 900 to 0 MHz changes the frequency, so this notifies even though the channel
    // stays the same.
    QCOMPARE(changed.size(), qsizetype(3));
}

void TestTvChannels::refreshCountrySettingReadsTheSettingAndNotifiesLater()
{
    TvReference &tv = (*_tv);
    awaitTask(tv.init(nullptr));
    QSignalSpy changed(&tv, &TvReference::changed);

    // Nothing chosen yet: still one notification.
    awaitTask(tv.refreshCountrySetting());
    // A refresh always notifies once, even when no country is stored.
    QCOMPARE(changed.size(), qsizetype(1));
    QCOMPARE(tv.country(), QString());
    QVERIFY(!tv.table().has_value());

    writeFile(settingsPath(), R"({"TvChCountry":"taiwan"})");
    // `emplace` rebuilds the store in the same place, so the reference held by `_tv` now reads the
    // rewritten file.
    _settings.emplace();
    // Set before the refresh so the table loaded for taiwan can look it up: 533 gives channel 24.
    tv.setFrequency(533);
    changed.clear();
    awaitTask(tv.refreshCountrySetting());
    QCOMPARE(tv.country(), QStringLiteral("taiwan"));
    QCOMPARE(tv.countryIndex(), 4);
    QCOMPARE(tv.tvChannel(), 24);
    QCOMPARE(changed.size(), qsizetype(1));

    // A setting of the wrong type changes nothing and notifies nothing.
    writeFile(settingsPath(), R"({"TvChCountry":7})");
    _settings.emplace();
    changed.clear();
    awaitTask(tv.refreshCountrySetting());
    QCOMPARE(tv.country(), QStringLiteral("taiwan"));
    QCOMPARE(changed.size(), qsizetype(0));
}

QTEST_GUILESS_MAIN(TestTvChannels)
#include "tst_tv_channels.moc"
