/*
 * Maps locales to the application's text catalogues. Deprecated language and region codes are
 * normalized through two static tables, and a system locale is resolved to a supported one. The
 * chosen locale is cached in a global guarded by a mutex. AppLocalizations::of() reads that cached
 * locale and passes it to lookupAppLocalizations, which returns one of three long-lived catalogue
 * instances or throws. The cache is filled lazily on the first currentLocale() call unless
 * setCurrentLocale() ran first.
 */
#include "l10n/app_localizations.h"

#include <QHash>
#include <QMutex>

#include <optional>

namespace airdeck {

namespace {

// Deprecated language subtags and their preferred values (IANA language subtag registry).
const QHash<QString, QString> &deprecatedLanguageCodes()
{
    // A function-local static, built once on first use (its initialization is thread-safe since
    // C++11) and shared by every later lookup. Keys are lowercase and the lookup is
    // case-sensitive, so "IW" passes through unchanged.
    static const QHash<QString, QString> codes = {
        {QStringLiteral("in"), QStringLiteral("id")},   {QStringLiteral("iw"), QStringLiteral("he")},
        {QStringLiteral("ji"), QStringLiteral("yi")},   {QStringLiteral("jw"), QStringLiteral("jv")},
        {QStringLiteral("mo"), QStringLiteral("ro")},   {QStringLiteral("aam"), QStringLiteral("aas")},
        {QStringLiteral("adp"), QStringLiteral("dz")},  {QStringLiteral("aue"), QStringLiteral("ktz")},
        {QStringLiteral("ayx"), QStringLiteral("nun")}, {QStringLiteral("bgm"), QStringLiteral("bcg")},
        {QStringLiteral("bjd"), QStringLiteral("drl")}, {QStringLiteral("ccq"), QStringLiteral("rki")},
        {QStringLiteral("cjr"), QStringLiteral("mom")}, {QStringLiteral("cka"), QStringLiteral("cmr")},
        {QStringLiteral("cmk"), QStringLiteral("xch")}, {QStringLiteral("coy"), QStringLiteral("pij")},
        {QStringLiteral("cqu"), QStringLiteral("quh")}, {QStringLiteral("drh"), QStringLiteral("khk")},
        {QStringLiteral("drw"), QStringLiteral("prs")}, {QStringLiteral("gav"), QStringLiteral("dev")},
        {QStringLiteral("gfx"), QStringLiteral("vaj")}, {QStringLiteral("ggn"), QStringLiteral("gvr")},
        {QStringLiteral("gti"), QStringLiteral("nyc")}, {QStringLiteral("guv"), QStringLiteral("duz")},
        {QStringLiteral("hrr"), QStringLiteral("jal")}, {QStringLiteral("ibi"), QStringLiteral("opa")},
        {QStringLiteral("ilw"), QStringLiteral("gal")}, {QStringLiteral("jeg"), QStringLiteral("oyb")},
        {QStringLiteral("kgc"), QStringLiteral("tdf")}, {QStringLiteral("kgh"), QStringLiteral("kml")},
        {QStringLiteral("koj"), QStringLiteral("kwv")}, {QStringLiteral("krm"), QStringLiteral("bmf")},
        {QStringLiteral("ktr"), QStringLiteral("dtp")}, {QStringLiteral("kvs"), QStringLiteral("gdj")},
        {QStringLiteral("kwq"), QStringLiteral("yam")}, {QStringLiteral("kxe"), QStringLiteral("tvd")},
        {QStringLiteral("kzj"), QStringLiteral("dtp")}, {QStringLiteral("kzt"), QStringLiteral("dtp")},
        {QStringLiteral("lii"), QStringLiteral("raq")}, {QStringLiteral("lmm"), QStringLiteral("rmx")},
        {QStringLiteral("meg"), QStringLiteral("cir")}, {QStringLiteral("mst"), QStringLiteral("mry")},
        {QStringLiteral("mwj"), QStringLiteral("vaj")}, {QStringLiteral("myt"), QStringLiteral("mry")},
        {QStringLiteral("nad"), QStringLiteral("xny")}, {QStringLiteral("ncp"), QStringLiteral("kdz")},
        {QStringLiteral("nnx"), QStringLiteral("ngv")}, {QStringLiteral("nts"), QStringLiteral("pij")},
        {QStringLiteral("oun"), QStringLiteral("vaj")}, {QStringLiteral("pcr"), QStringLiteral("adx")},
        {QStringLiteral("pmc"), QStringLiteral("huw")}, {QStringLiteral("pmu"), QStringLiteral("phr")},
        {QStringLiteral("ppa"), QStringLiteral("bfy")}, {QStringLiteral("ppr"), QStringLiteral("lcq")},
        {QStringLiteral("pry"), QStringLiteral("prt")}, {QStringLiteral("puz"), QStringLiteral("pub")},
        {QStringLiteral("sca"), QStringLiteral("hle")}, {QStringLiteral("skk"), QStringLiteral("oyb")},
        {QStringLiteral("tdu"), QStringLiteral("dtp")}, {QStringLiteral("thc"), QStringLiteral("tpo")},
        {QStringLiteral("thx"), QStringLiteral("oyb")}, {QStringLiteral("tie"), QStringLiteral("ras")},
        {QStringLiteral("tkk"), QStringLiteral("twm")}, {QStringLiteral("tlw"), QStringLiteral("weo")},
        {QStringLiteral("tmp"), QStringLiteral("tyj")}, {QStringLiteral("tne"), QStringLiteral("kak")},
        {QStringLiteral("tnf"), QStringLiteral("prs")}, {QStringLiteral("tsf"), QStringLiteral("taj")},
        {QStringLiteral("uok"), QStringLiteral("ema")}, {QStringLiteral("xba"), QStringLiteral("cax")},
        {QStringLiteral("xia"), QStringLiteral("acn")}, {QStringLiteral("xkh"), QStringLiteral("waw")},
        {QStringLiteral("xsj"), QStringLiteral("suj")}, {QStringLiteral("ybd"), QStringLiteral("rki")},
        {QStringLiteral("yma"), QStringLiteral("lrr")}, {QStringLiteral("ymt"), QStringLiteral("mtm")},
        {QStringLiteral("yos"), QStringLiteral("zom")}, {QStringLiteral("yuu"), QStringLiteral("yug")},
    };
    return codes;
}

// Deprecated region subtags and their preferred values.
const QHash<QString, QString> &deprecatedCountryCodes()
{
    // Keys are uppercase and the lookup is case-sensitive, so a lowercase "bu" is returned
    // unchanged.
    static const QHash<QString, QString> codes = {
        {QStringLiteral("BU"), QStringLiteral("MM")}, {QStringLiteral("DD"), QStringLiteral("DE")},
        {QStringLiteral("FX"), QStringLiteral("FR")}, {QStringLiteral("TP"), QStringLiteral("TL")},
        {QStringLiteral("YD"), QStringLiteral("YE")}, {QStringLiteral("ZR"), QStringLiteral("CD")},
    };
    return codes;
}

// Guards gCurrentLocale. Both currentLocale() and setCurrentLocale() take it, so concurrent first
// calls resolve the system locale only once.
QMutex gLocaleMutex;
// Empty means "not resolved yet". It is filled by the first currentLocale() or setCurrentLocale().
std::optional<AppLocale> gCurrentLocale;

} // namespace

QString replaceDeprecatedLanguageCode(const QString &code)
{
    // QHash::value with a default returns the code itself when it has no entry: "iw" gives "he",
    // while "fr" or an empty code comes back unchanged.
    return deprecatedLanguageCodes().value(code, code);
}

QString replaceDeprecatedCountryCode(const QString &code)
{
    return deprecatedCountryCodes().value(code, code);
}

QString AppLocale::replacedLanguageCode() const
{
    return replaceDeprecatedLanguageCode(languageCode);
}

QString AppLocale::toString() const
{
    // Only the language and country are normalized; the script is appended as stored. For example,
    // language "iw", no script and country "DD" give "he_DE".
    QString text = replacedLanguageCode();
    if (!scriptCode.isEmpty()) {
        text += QLatin1Char('_') + scriptCode;
    }
    if (!countryCode.isEmpty()) {
        text += QLatin1Char('_') + replaceDeprecatedCountryCode(countryCode);
    }
    return text;
}

AppLocale AppLocale::fromQLocale(const QLocale &locale)
{
    AppLocale result;
    result.languageCode = QLocale::languageToCode(locale.language());
    // Script and country stay empty when QLocale reports Any, so toString() then leaves them out.
    if (locale.script() != QLocale::AnyScript) {
        result.scriptCode = QLocale::scriptToCode(locale.script());
    }
    if (locale.territory() != QLocale::AnyTerritory) {
        result.countryCode = QLocale::territoryToCode(locale.territory());
    }
    return result;
}

QList<AppLocale> AppLocalizations::supportedLocales()
{
    return {AppLocale(QStringLiteral("en")), AppLocale(QStringLiteral("zh")),
            AppLocale(QStringLiteral("zh"), QStringLiteral("Hans"))};
}

bool AppLocalizations::isSupported(const AppLocale &locale)
{
    const QString language = locale.replacedLanguageCode();
    // Only the language counts, so "zh_Hant_TW" and "en_GB" are both supported.
    return language == QLatin1String("en") || language == QLatin1String("zh");
}

AppLocale AppLocalizations::resolveLocale(const AppLocale &system)
{
    const QString language = system.replacedLanguageCode();
    if (language == QLatin1String("zh")) {
        // The script must be exactly "Hans"; Chinese with no script or another script resolves to
        // plain zh. The country is dropped from the result in every case.
        if (system.scriptCode == QLatin1String("Hans")) {
            return AppLocale(QStringLiteral("zh"), QStringLiteral("Hans"));
        }
        return AppLocale(QStringLiteral("zh"));
    }
    // Any other language, including an empty one, falls back to en.
    return AppLocale(QStringLiteral("en"));
}

AppLocale AppLocalizations::currentLocale()
{
    QMutexLocker lock(&gLocaleMutex);
    if (!gCurrentLocale) {
        // Resolved once and then cached: a later change of the system locale is not seen here
        // until setCurrentLocale() is called.
        gCurrentLocale = resolveLocale(AppLocale::fromQLocale(QLocale::system()));
    }
    return *gCurrentLocale;
}

void AppLocalizations::setCurrentLocale(const AppLocale &locale)
{
    QMutexLocker lock(&gLocaleMutex);
    // Stored as given, without resolveLocale(). A language other than en or zh makes of() throw
    // later.
    gCurrentLocale = locale;
}

const AppLocalizations &AppLocalizations::of()
{
    // currentLocale() copies the locale under the mutex, so the lookup below runs with the mutex
    // released.
    return lookupAppLocalizations(currentLocale());
}

const AppLocalizations &lookupAppLocalizations(const AppLocale &locale)
{
    // Each catalogue is built on first lookup and lives until exit, so the returned references
    // stay valid.
    static const AppLocalizationsEn en;
    static const AppLocalizationsZh zh;
    static const AppLocalizationsZhHans zhHans;

    const QString language = locale.replacedLanguageCode();
    // Tested before the plain zh branch, which would otherwise catch zh_Hans.
    if (language == QLatin1String("zh") && locale.scriptCode == QLatin1String("Hans")) {
        return zhHans;
    }
    if (language == QLatin1String("en")) {
        return en;
    }
    if (language == QLatin1String("zh")) {
        return zh;
    }
    // Reached for any language other than en or zh once deprecated codes are replaced; the message
    // carries the full toString() form.
    throw AppLocalizationsError(
        QStringLiteral("AppLocalizations.delegate failed to load unsupported locale \"%1\". This is likely an issue "
                       "with the localizations generation tool. Please file an issue on GitHub with a reproducible "
                       "sample app and the gen-l10n configuration that was used.")
            .arg(locale.toString())
            .toStdString());
}

QString appVersion()
{
    // AIRDECK_VERSION must be a string literal from the build, since QStringLiteral accepts only
    // literals.
    return QStringLiteral(AIRDECK_VERSION);
}

QString appVersionText()
{
    // Goes through of(), so the prefix follows the current locale and can throw as
    // lookupAppLocalizations does.
    return AppLocalizations::of().versionPrefix() + appVersion();
}

} // namespace airdeck
