/*
 * Finds the TV channel tables that ship as assets. listCountries reads the asset manifest under
 * the current asset root and turns its keys under kTablePrefix into country keys.
 * loadTableWithCountry checks a key against a plain-name pattern, builds the table path from the
 * same root and hands it to TvChannelTable::loadFile. Both read from one shared root: the Qt
 * resource root by default, or a folder set for tests.
 */
#include "state/tv_channel_helper.h"

#include "platform/json_text.h"
#include "platform/log.h"

#include <QCoroTask>
#include <QFile>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

namespace airdeck {

namespace {

const Logger &log()
{
    static const Logger l = Log::getLogger(QStringLiteral("airdeck.tv"));
    return l;
}

QString gAssetRoot = QStringLiteral(":/");

constexpr qint64 kMaxManifestSize = 4 * 1024 * 1024;

} // namespace

void TvChannelHelper::setAssetRootForTest(const QString &root)
{
    // An empty root restores the resource root. Any other root gets a trailing slash so that plain
    // concatenation with kTablePrefix forms a path: "/tmp/a" becomes "/tmp/a/", and "/tmp/a/"
    // stays as it is.
    gAssetRoot = root.isEmpty() ? QStringLiteral(":/") : (root.endsWith(QLatin1Char('/')) ? root : root + u'/');
}

QString TvChannelHelper::assetRoot()
{
    return gAssetRoot;
}

QStringList TvChannelHelper::countriesInAssetList(const QByteArray &manifest)
{
    QStringList countries;
    nlohmann::ordered_json list;
    try {
        list = parseJsonText(manifest, 8);
    } catch (const JsonTextError &e) {
        log().w(QStringLiteral("Cannot read the asset list: ") + QString::fromUtf8(e.what()));
        return countries;
    }
    if (!list.is_object()) {
        log().w(QStringLiteral("The asset list is not a JSON object"));
        return countries;
    }
    for (const auto &[key, value] : list.items()) {
        Q_UNUSED(value);
        const QString path = QString::fromStdString(key);
        if (!path.startsWith(kTablePrefix)) {
            continue;
        }
        // Strips the prefix and the last extension: "assets/tv_channels/usa.csv" gives "usa". A
        // name whose only dot is its first character, such as ".csv", is kept whole because dot
        // must be above 0.
        QString name = path.mid(kTablePrefix.size());
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        if (dot > 0) {
            name.truncate(dot);
        }
        countries.append(name);
    }
    return countries;
}

QCoro::Task<QStringList> TvChannelHelper::listCountries()
{
    QFile file(gAssetRoot + QStringLiteral("AssetManifest.json"));
    if (!file.open(QIODevice::ReadOnly)) {
        log().w(QStringLiteral("Cannot read the asset list: ") + file.errorString());
        co_return QStringList();
    }
    // A manifest longer than kMaxManifestSize is cut at that size before it is parsed.
    const QByteArray manifest = file.read(kMaxManifestSize);
    co_return countriesInAssetList(manifest);
}

QCoro::Task<std::optional<TvChannelTable>> TvChannelHelper::loadTableWithCountry(const QString &key)
{
    // The key comes from the settings file: it names a table, never a path.
    static const QRegularExpression plainName(QStringLiteral("^[A-Za-z0-9_-]+$"));
    // The anchored pattern rejects empty keys, slashes and dots, so a key such as "../x" cannot
    // reach a file outside the table folder.
    if (!plainName.match(key).hasMatch()) {
        log().w(QStringLiteral("No TV channel table for \"%1\"").arg(key));
        co_return std::nullopt;
    }
    const QString path = gAssetRoot + kTablePrefix + key + QStringLiteral(".csv");
    auto table = co_await TvChannelTable::loadFile(path);
    co_return table;
}

} // namespace airdeck
