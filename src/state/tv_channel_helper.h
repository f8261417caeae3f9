#pragma once

#include "state/tv_channel_table.h"

#include <QCoroFwd>
#include <QString>
#include <QStringList>

#include <optional>

namespace airdeck {

// Finds the TV channel tables shipped with the program through the asset list.
class TvChannelHelper {
public:
    // Where the tables are, in the asset list and below the resource root.
    static inline const QString kTablePrefix = QStringLiteral("assets/tv_channels/");

    // The country keys of the shipped tables, in the order of the asset list: the asset paths
    // under "assets/tv_channels/" without that prefix and their extension.
    static QCoro::Task<QStringList> listCountries();

    // The table of a country key ("usa" reads "assets/tv_channels/usa.csv"). Nothing when there is
    // no such table or the key is not a plain name.
    static QCoro::Task<std::optional<TvChannelTable>> loadTableWithCountry(const QString &key);

    // The country keys in an asset list's text (a JSON object whose keys are asset paths).
    static QStringList countriesInAssetList(const QByteArray &manifest);

    // Tests read the asset list and the tables from another root (a folder); pass {} to go back
    // to the compiled-in resources.
    static void setAssetRootForTest(const QString &root);
    static QString assetRoot();
};

} // namespace airdeck
