/*
 * Holds the TV channel reference and keeps it consistent across asynchronous loads. init fills the
 * country keys from the asset manifest and forms their labels. setCountry and
 * refreshCountrySetting store or fetch the country key, load its table through TvChannelHelper and
 * look up the current frequency again; setFrequency does the lookup directly. Each coroutine
 * checks a QPointer after every await, because the object may be destroyed while a read is
 * pending. Labels come from a fixed table of six keys in three language variants, chosen by the
 * catalogue's locale name.
 */
#include "state/tv_reference.h"

#include "l10n/app_localizations.h"
#include "platform/log.h"
#include "platform/settings_store.h"
#include "state/tv_channel_helper.h"

#include <QCoroTask>
#include <QCoroTimer>
#include <QPointer>
#include <QTimer>

#include <memory>

namespace airdeck {

namespace {

const Logger &log()
{
    static const Logger l = Log::getLogger(QStringLiteral("airdeck.tv"));
    return l;
}

// The settings key under which the chosen country key is kept between runs.
const QString kCountrySetting = QStringLiteral("TvChCountry");

struct CountryLabels {
    const char *key;
    const char *english;
    const char *chinese;
    const char *simplified;
};

// clang-format off
const CountryLabels kCountryLabels[] = {
    {"australia", "Australia", "Australia 澳洲", "Australia 澳洲"},
    {"china", "China 中国", "China 中國", "China 中国"},
    {"europe", "Europe", "Europe 歐洲", "Europe 欧洲"},
    {"japan", "Japan 日本", "Japan 日本", "Japan 日本"},
    {"taiwan", "Taiwan 台灣", "Taiwan 台灣", "Taiwan 台湾"},
    {"usa", "United States", "United States 美國", "United States 美国"},
};
// clang-format on

} // namespace

TvReference::TvReference(SettingsStore &settings, QObject *parent) : QObject(parent), _settings(settings) {}

QString TvReference::countryLabel(const QString &key, const AppLocalizations &catalogue)
{
    for (const CountryLabels &labels : kCountryLabels) {
        if (key != QLatin1String(labels.key)) {
            continue;
        }
        // Only the exact locale names "zh_Hans" and "zh" select Chinese labels; every other locale
        // gets the English column.
        if (catalogue.localeName() == QLatin1String("zh_Hans")) {
            return QString::fromUtf8(labels.simplified);
        }
        if (catalogue.localeName() == QLatin1String("zh")) {
            return QString::fromUtf8(labels.chinese);
        }
        return QString::fromUtf8(labels.english);
    }
    return {};
}

QStringList TvReference::_genLocalizationCountries(const AppLocalizations *catalogue) const
{
    QStringList labels;
    // Without a catalogue no labels are formed, so countryLabels stays empty until setCatalogue
    // supplies one.
    if (!catalogue) {
        return labels;
    }
    for (const QString &key : _countries) {
        const QString label = countryLabel(key, *catalogue);
        // A key outside the known six gets no entry.
        if (!label.isEmpty()) {
            labels.append(label);
        }
    }
    return labels;
}

QCoro::Task<void> TvReference::init(const AppLocalizations *catalogue)
{
    if (_initialised) {
        co_return;
    }
    _initialised = true; // before waiting: a second call meanwhile does nothing
    // A catalogue already given by setCatalogue before init wins over the argument.
    if (!_catalogue) {
        _catalogue = catalogue;
    }
    QPointer<TvReference> self(this);
    const QStringList countries = co_await TvChannelHelper::listCountries();
    // If the object was destroyed while the manifest was read, its members must not be touched.
    if (!self) {
        co_return;
    }
    _countries = countries;
    // The catalogue of the language now (it may have changed while the list was read).
    _countryLabels = _genLocalizationCountries(_catalogue);
}

void TvReference::setCatalogue(const AppLocalizations *catalogue)
{
    _catalogue = catalogue;
    // Before init has filled the list there is nothing to relabel; the stored catalogue is used by
    // init later.
    if (_countries.isEmpty()) {
        return;
    }
    const QStringList labels = _genLocalizationCountries(catalogue);
    // Only a real difference emits changed(), so a catalogue swap that yields the same labels
    // causes no redraw.
    if (labels != _countryLabels) {
        _countryLabels = labels;
        Q_EMIT changed();
    }
}

QCoro::Task<bool> TvReference::_updateAfterCountryChanged()
{
    QPointer<TvReference> self(this);
    // The key is copied before the await, so the load and its log message use the key this call
    // started with even if _country changes meanwhile.
    const QString key = _country;
    std::optional<TvChannelTable> table = co_await TvChannelHelper::loadTableWithCountry(key);
    if (!self) {
        co_return false;
    }
    if (!table) {
        log().w(QStringLiteral("No TV channel table for the country \"%1\"").arg(key));
        co_return false;
    }
    _table = std::move(table);
    // A key missing from the country list leaves _countryIndex unchanged, for example still -1
    // before init has run.
    const qsizetype index = _countries.indexOf(_country);
    if (index >= 0) {
        _countryIndex = static_cast<int>(index);
    }
    co_return true;
}

void TvReference::_updateChannel()
{
    // Nothing is computed without a table, or for a frequency of zero, a negative one or NaN
    // (which fails the > test). tvChannel then keeps its previous value, -1 at first.
    if (!_table || !(_frequency > 0)) {
        return;
    }
    _tvChannel = _table->queryChannel(_frequency);
}

QCoro::Task<void> TvReference::setCountry(const QString &key)
{
    if (key == _country) {
        co_return;
    }
    // The key is set and stored before the table loads, so a failed load still leaves the new key
    // in memory and in the settings.
    _country = key;
    SettingsStore &settings = _settings;
    settings.setString(kCountrySetting, key);
    // A failed flush is only logged; the change goes on in memory.
    if (!settings.flush()) {
        log().w(QStringLiteral("Cannot store the TV country: ") + settings.lastError());
    }
    QPointer<TvReference> self(this);
    const bool loaded = co_await _updateAfterCountryChanged();
    if (!self || !loaded) {
        co_return;
    }
    _updateChannel();
    Q_EMIT changed();
}

void TvReference::setFrequency(double mhz)
{
    // Exact comparison: the same value does nothing. NaN never equals itself, so it always
    // notifies, while _updateChannel ignores it.
    if (mhz == _frequency) {
        return;
    }
    _frequency = mhz;
    _updateChannel();
    Q_EMIT changed();
}

QCoro::Task<void> TvReference::refreshCountrySetting()
{
    QPointer<TvReference> self(this);
    QString country;
    try {
        country = co_await _settings.getString(kCountrySetting);
    } catch (const SettingsStoreError &e) {
        // A settings read error leaves the country, table and channel as they were and emits
        // nothing.
        log().w(QStringLiteral("Cannot read the TV country: ") + QString::fromUtf8(e.what()));
        co_return;
    }
    if (!self) {
        co_return;
    }
    _country = country;
    // An empty stored country skips the table load but still notifies after the delay.
    if (!_country.isEmpty()) {
        const bool loaded = co_await _updateAfterCountryChanged();
        if (!self || !loaded) {
            co_return;
        }
        _updateChannel();
    }
    // A timer of our own rather than QCoro::sleepFor, which clang 14's function sanitizer cannot
    // compile in this file.
    QTimer delay;
    delay.setSingleShot(true);
    delay.start(100);
    co_await qCoro(delay).waitForTimeout();
    if (!self) {
        co_return;
    }
    // Emitted on every successful read, even when no country was stored or its table did not
    // change.
    Q_EMIT changed();
}

} // namespace airdeck
