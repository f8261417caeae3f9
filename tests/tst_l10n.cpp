// The UI text catalogue: which catalogue a locale gets, the error for other languages, the
// same English texts in every catalogue, and the version text.

#include "l10n/app_localizations.h"

#include <QRegularExpression>
#include <QtTest>

using namespace airdeck;

Q_DECLARE_METATYPE(AppLocale)

// Found by QTest through argument-dependent lookup, so beside the type.
namespace airdeck {
// QTest calls this to print both sides when a QCOMPARE on AppLocale fails, and it frees the result
// with delete[], which is why the text is copied with qstrdup rather than returned from a
// temporary.
char *toString(const AppLocale &locale)
{
    return qstrdup(locale.toString().toUtf8().constData());
}
} // namespace airdeck

class TestL10n : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs after every test function, so a locale set by one test (for example zh_Hans) does not
    // carry into the next; "en" is passed through resolveLocale so the value stored matches the
    // supported entry.
    void cleanup() { AppLocalizations::setCurrentLocale(AppLocalizations::resolveLocale(AppLocale("en"))); }

    void lookup_data();
    void lookup();
    void unsupportedLocaleErrorText();
    void deprecatedCodesAreReplaced_data();
    void deprecatedCodesAreReplaced();
    void systemLocaleResolvesToASupportedOne_data();
    void systemLocaleResolvesToASupportedOne();
    void everyCatalogueHoldsTheSameEnglishTexts();
    void currentCatalogueFollowsTheCurrentLocale();
    void versionTextComesFromTheBuild();
};

// The rows show the matching rules: the region is ignored, the Hans script picks zh_Hans only for
// zh, a script on en still gives en, and an old code such as iw is not treated as a supported
// language.
void TestL10n::lookup_data()
{
    QTest::addColumn<AppLocale>("locale");
    QTest::addColumn<QString>("catalogue"); // "" = unsupported
    QTest::addColumn<bool>("supported");

    QTest::newRow("en") << AppLocale("en") << "en" << true;
    QTest::newRow("en_GB") << AppLocale("en", "", "GB") << "en" << true;
    QTest::newRow("zh") << AppLocale("zh") << "zh" << true;
    QTest::newRow("zh_TW") << AppLocale("zh", "", "TW") << "zh" << true;
    QTest::newRow("zh_Hant_TW") << AppLocale("zh", "Hant", "TW") << "zh" << true;
    QTest::newRow("zh_Hans") << AppLocale("zh", "Hans") << "zh_Hans" << true;
    QTest::newRow("zh_Hans_CN") << AppLocale("zh", "Hans", "CN") << "zh_Hans" << true;
    QTest::newRow("fr_FR") << AppLocale("fr", "", "FR") << "" << false;
    QTest::newRow("en script Hans is English") << AppLocale("en", "Hans") << "en" << true;
    QTest::newRow("iw is Hebrew") << AppLocale("iw") << "" << false;
    // Language codes are compared case-sensitively, so "EN" finds no catalogue.
    QTest::newRow("upper-case EN is not en") << AppLocale("EN") << "" << false;
}

// isSupported and lookupAppLocalizations must agree: every unsupported row must make the lookup
// throw, and every supported row must name its catalogue.
void TestL10n::lookup()
{
    QFETCH(AppLocale, locale);
    QFETCH(QString, catalogue);
    QFETCH(bool, supported);

    QCOMPARE(AppLocalizations::isSupported(locale), supported);
    if (catalogue.isEmpty()) {
        QVERIFY_THROWS_EXCEPTION(AppLocalizationsError, lookupAppLocalizations(locale));
    } else {
        QCOMPARE(lookupAppLocalizations(locale).localeName(), catalogue);
        // One catalogue per name for the life of the process.
        QCOMPARE(&lookupAppLocalizations(locale), &lookupAppLocalizations(locale));
    }
}

void TestL10n::unsupportedLocaleErrorText()
{
    // Returns the exception text, or an empty string when the lookup succeeds, so an unexpected
    // success fails the QCOMPARE and the contains checks below.
    const auto message = [](const AppLocale &locale) {
        try {
            lookupAppLocalizations(locale);
        } catch (const AppLocalizationsError &e) {
            return QString::fromUtf8(e.what());
        }
        return QString();
    };
    QCOMPARE(message(AppLocale("fr", "", "FR")),
             QStringLiteral("AppLocalizations.delegate failed to load unsupported locale \"fr_FR\". This is likely an "
                            "issue with the localizations generation tool. Please file an issue on GitHub with a "
                            "reproducible sample app and the gen-l10n configuration that was used."));
    // The message shows the locale after replacement: the language iw is written as he.
    QVERIFY(message(AppLocale("iw", "", "IL")).contains(QStringLiteral("\"he_IL\"")));
    // A region with no replacement, here YU, stays as given.
    QVERIFY(message(AppLocale("sr", "Latn", "YU")).contains(QStringLiteral("\"sr_Latn_YU\"")));
    // The region DD is written as DE.
    QVERIFY(message(AppLocale("de", "", "DD")).contains(QStringLiteral("\"de_DE\"")));
}

// Each row pairs an old language code with the code it is replaced by. Three-letter codes are
// replaced too, and current or unknown codes come back unchanged.
void TestL10n::deprecatedCodesAreReplaced_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("replaced");
    QTest::newRow("iw") << "iw"
                        << "he";
    QTest::newRow("in") << "in"
                        << "id";
    QTest::newRow("ji") << "ji"
                        << "yi";
    QTest::newRow("jw") << "jw"
                        << "jv";
    QTest::newRow("mo") << "mo"
                        << "ro";
    QTest::newRow("three letters") << "drw"
                                   << "prs";
    QTest::newRow("current code unchanged") << "zh"
                                            << "zh";
    QTest::newRow("unknown code unchanged") << "xx"
                                            << "xx";
}

void TestL10n::deprecatedCodesAreReplaced()
{
    QFETCH(QString, code);
    QFETCH(QString, replaced);
    QCOMPARE(replaceDeprecatedLanguageCode(code), replaced);
    // The free function and the AppLocale member must give the same result for every row.
    QCOMPARE(AppLocale(code).replacedLanguageCode(), replaced);
}

// A QLocale built from language and country only still resolves by script: Chinese in China gives
// zh_Hans, while Taiwan and Hong Kong give zh. English, any other language and the C locale give
// en.
void TestL10n::systemLocaleResolvesToASupportedOne_data()
{
    QTest::addColumn<QLocale>("system");
    QTest::addColumn<QString>("catalogue");
    QTest::newRow("Chinese (China)") << QLocale(QLocale::Chinese, QLocale::China) << "zh_Hans";
    QTest::newRow("Chinese (Taiwan)") << QLocale(QLocale::Chinese, QLocale::Taiwan) << "zh";
    QTest::newRow("Chinese (Hong Kong)") << QLocale(QLocale::Chinese, QLocale::HongKong) << "zh";
    QTest::newRow("English (US)") << QLocale(QLocale::English, QLocale::UnitedStates) << "en";
    QTest::newRow("German") << QLocale(QLocale::German, QLocale::Germany) << "en";
    QTest::newRow("Hebrew") << QLocale(QLocale::Hebrew, QLocale::Israel) << "en";
    QTest::newRow("C") << QLocale::c() << "en";
}

void TestL10n::systemLocaleResolvesToASupportedOne()
{
    QFETCH(QLocale, system);
    QFETCH(QString, catalogue);
    const AppLocale resolved = AppLocalizations::resolveLocale(AppLocale::fromQLocale(system));
    // Checking membership first means the lookup on the next line cannot throw, so every system
    // locale ends up with a catalogue.
    QVERIFY(AppLocalizations::supportedLocales().contains(resolved));
    QCOMPARE(lookupAppLocalizations(resolved).localeName(), catalogue);
}

void TestL10n::everyCatalogueHoldsTheSameEnglishTexts()
{
    const QList<AppLocale> locales = AppLocalizations::supportedLocales();
    // The order of the supported list is fixed, and the indexes 0 to 2 below depend on it.
    QCOMPARE(locales, (QList<AppLocale>{AppLocale("en"), AppLocale("zh"), AppLocale("zh", "Hans")}));

    const AppLocalizations &en = lookupAppLocalizations(locales[0]);
    const AppLocalizations &zh = lookupAppLocalizations(locales[1]);
    const AppLocalizations &zhHans = lookupAppLocalizations(locales[2]);
    int entries = 0;
// AIRDECK_L10N_ENTRIES calls this macro once per entry with its getter name and English text. Each
// expansion checks that all three catalogues return that same text and that it is not empty, then
// counts the entry.
#define AIRDECK_L10N_CHECK(name, text)                                                                                 \
    QCOMPARE(en.name(), QStringLiteral(text));                                                                         \
    QCOMPARE(zh.name(), en.name());                                                                                    \
    QCOMPARE(zhHans.name(), en.name());                                                                                \
    QVERIFY2(!en.name().isEmpty(), #name);                                                                             \
    ++entries;
    AIRDECK_L10N_ENTRIES(AIRDECK_L10N_CHECK)
#undef AIRDECK_L10N_CHECK
    QVERIFY(entries > 0);

    // Spot checks on single entries, including texts with non-ASCII characters.
    QCOMPARE(en.rackConfiguration(), QStringLiteral("Rack Configuration"));
    QCOMPARE(zhHans.btnSave(), QStringLiteral("Save"));
    QCOMPARE(zh.colGroupAndChannel(), QString::fromUtf8("GR \xEF\xBC\x86 CH")); // full-width ampersand
    QCOMPARE(en.scanSearching(), QString::fromUtf8("Searching\xE2\x80\xA6"));
    QCOMPARE(en.msgCannotLeaveWhileAnalysing(),
             QStringLiteral("Cannot go to other page while performing spectrum analysis."));
}

void TestL10n::currentCatalogueFollowsTheCurrentLocale()
{
    // of() returns the catalogue of whatever locale was set last; each call here switches it and
    // checks the switch at once.
    AppLocalizations::setCurrentLocale(AppLocale("zh", "Hans"));
    QCOMPARE(AppLocalizations::of().localeName(), QStringLiteral("zh_Hans"));
    AppLocalizations::setCurrentLocale(AppLocale("zh"));
    QCOMPARE(AppLocalizations::of().localeName(), QStringLiteral("zh"));
    AppLocalizations::setCurrentLocale(AppLocale("en"));
    QCOMPARE(AppLocalizations::of().localeName(), QStringLiteral("en"));
    QCOMPARE(AppLocalizations::of().appTitle(), QStringLiteral("VOKRA Airdeck"));
}

void TestL10n::versionTextComesFromTheBuild()
{
    // AIRDECK_VERSION is a define set at build time. The version must be three dot-separated
    // numbers, and the shown text is it with "Version " in front.
    QCOMPARE(appVersion(), QStringLiteral(AIRDECK_VERSION));
    QVERIFY(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+$")).match(appVersion()).hasMatch());
    QCOMPARE(appVersionText(), QStringLiteral("Version ") + QStringLiteral(AIRDECK_VERSION));
}

// The catalogue tests create no widgets, so a core application is enough.
QTEST_GUILESS_MAIN(TestL10n)
#include "tst_l10n.moc"
