#pragma once

#include "state/tv_channel_table.h"

#include <QCoroFwd>
#include <QObject>
#include <QStringList>

#include <optional>

namespace airdeck {

class AppLocalizations;
class SettingsStore;

// The TV channel reference shared by the screens: the chosen country, its table, the frequency
// being looked up and the TV channel containing it. The country survives restarts through the
// setting "TvChCountry". Emits changed() where listeners must redraw.
class TvReference : public QObject {
    Q_OBJECT
public:
    // The country is kept in `settings`.
    explicit TvReference(SettingsStore &settings, QObject *parent = nullptr);

    bool isInitialised() const { return _initialised; }
    // Country keys in the order of the asset list, and their labels for the UI language.
    const QStringList &countries() const { return _countries; }
    const QStringList &countryLabels() const { return _countryLabels; }
    const QString &country() const { return _country; }
    int countryIndex() const { return _countryIndex; }
    const std::optional<TvChannelTable> &table() const { return _table; }
    double frequency() const { return _frequency; }
    // -1: not computed yet; 0: the frequency lies in no TV channel; otherwise the channel.
    int tvChannel() const { return _tvChannel; }

    // Once: reads the country list and forms the labels for the catalogue (none without one).
    // Later calls do nothing.
    QCoro::Task<void> init(const AppLocalizations *catalogue);
    // The UI language changed (the system locale followed): the labels are formed again for the
    // new catalogue, and listeners are notified when they differ. Before init has read the list,
    // init uses this catalogue.
    void setCatalogue(const AppLocalizations *catalogue);

    // Chooses a country: stores it in the settings at once, reads its table and looks the
    // frequency up again, then notifies. The same country again does nothing. When the table
    // cannot be read, table, countryIndex and tvChannel keep their values and nothing is notified.
    QCoro::Task<void> setCountry(const QString &key);

    // Looks a new frequency up and notifies; the same frequency does nothing.
    void setFrequency(double mhz);

    // Takes the country from the settings again, rereads its table, and notifies 100 ms later.
    QCoro::Task<void> refreshCountrySetting();

    // The label of a country key for a catalogue ("" for a key outside the known six).
    static QString countryLabel(const QString &key, const AppLocalizations &catalogue);

Q_SIGNALS:
    void changed();

private:
    QStringList _genLocalizationCountries(const AppLocalizations *catalogue) const;
    QCoro::Task<bool> _updateAfterCountryChanged();
    void _updateChannel();

    SettingsStore &_settings;
    bool _initialised = false;
    const AppLocalizations *_catalogue = nullptr;
    QStringList _countries;
    QStringList _countryLabels;
    QString _country;
    int _countryIndex = -1;
    std::optional<TvChannelTable> _table;
    double _frequency = 0;
    int _tvChannel = -1;
};

} // namespace airdeck
