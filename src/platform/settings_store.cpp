/*
 * Keeps the program's settings as one JSON object in memory, read lazily from a single file in the
 * data folder and written back whole by flush(). The first getter, load() or flush() calls
 * _loadFromFile, which merges the file underneath any values already set in this process. _loaded
 * records whether that read succeeded, so a failed read is retried on the next access. Setters
 * change only memory. flush() writes atomically, but before replacing an existing file it could
 * not read or parse, it renames that file aside so its contents are not lost.
 */
#include "platform/settings_store.h"

#include "platform/async_task.h"
#include "platform/atomic_file.h"
#include "platform/data_folder.h"
#include "platform/file_paths.h"
#include "platform/json_text.h"
#include "platform/log.h"

#include <QCoroTask>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <limits>

namespace airdeck {

namespace {

using Json = nlohmann::ordered_json;

const Logger &log()
{
    static const Logger l = Log::getLogger(QStringLiteral("airdeck.settings"));
    return l;
}

} // namespace

// _values starts as an empty object so setters work before any read. Without a data folder,
// _outputPath stays empty, loads report missing and flush() fails. The detached folder creation is
// not awaited; flush() creates the folder again itself before writing.
SettingsStore::SettingsStore() : _values(std::make_unique<Json>(Json::object()))
{
    const QString folder = DataFolder::path();
    Log::trace(QStringLiteral("[SettingsStore] windows output folder = ") + folder);
    if (!folder.isEmpty()) {
        _outputPath = DataFolder::join(folder, QString::fromLatin1(kFileName));
        launchDetached(FilePaths::createPathIfNotExists(folder), "create the settings folder");
    }
    Log::trace(QStringLiteral("[SettingsStore] Output Path = ") + _outputPath);
}

SettingsStore::~SettingsStore() = default;

// The result is missing when there is no path or no file, unreadable when the file exists but
// cannot be read or parsing hits a limit, and malformed for other parse errors; reason is written
// only on failure.
SettingsStore::LoadResult SettingsStore::_loadFromFile(QString *reason)
{
    QString error;
    LoadResult result = LoadResult::loaded;
    std::optional<QByteArray> text;
    if (_outputPath.isEmpty()) {
        error = QStringLiteral("no data folder is known");
        result = LoadResult::missing;
    } else {
        text = AtomicFile::readRegularFile(_outputPath, kMaxFileSize, &error);
        if (!text) {
            // A dangling link counts as no file: a save creates its target.
            result = QFileInfo(_outputPath).exists() ? LoadResult::unreadable : LoadResult::missing;
        }
    }
    Json loaded;
    if (text) {
        try {
            loaded = parseText(*text);
        } catch (const JsonTextError &e) {
            error = QString::fromUtf8(e.what());
            // An error whose beyondLimit() is true counts as unreadable, any other as malformed;
            // flush() treats the two alike.
            result = e.beyondLimit() ? LoadResult::unreadable : LoadResult::malformed;
        }
    }
    // On failure _values is left as it was, so settings set in memory before the read survive.
    if (result != LoadResult::loaded) {
        Log::trace(QStringLiteral("[SettingsStore] Error loading from JSON file: ") + error);
        log().w(QStringLiteral("Error loading from JSON file: ") + error);
        if (reason) {
            *reason = error;
        }
        return result;
    }
    // Settings changed in this process before the file was read win over the file's values.
    for (const auto &[key, value] : _values->items()) {
        // Example: the file holds {"a":1,"b":2} and setInt("a",5) ran earlier, giving
        // {"a":5,"b":2}; keys only in memory are appended after the file's keys in the ordered
        // object.
        loaded[key] = value;
    }
    *_values = std::move(loaded);
    if (Log::outputEnabled()) {
        Log::trace(QStringLiteral("[SettingsStore] loadFromFile > ") + QString::fromUtf8(dumpCompactJson(*_values)));
    }
    return LoadResult::loaded;
}

bool SettingsStore::load()
{
    // Success stops later getters from reading the file again; after a failure the next getter
    // tries once more.
    _loaded = _loadFromFile() == LoadResult::loaded;
    return _loaded;
}

nlohmann::ordered_json SettingsStore::parseText(const QByteArray &text)
{
    // A file whose top level is, for example, an array parses but is rejected here, so
    // _loadFromFile reports it as malformed.
    Json values = parseJsonText(text, kMaxNesting);
    if (!values.is_object()) {
        throw JsonTextError(
            QStringLiteral("the settings must be a JSON object, not %1").arg(jsonTypeName(values)).toStdString());
    }
    return values;
}

qint64 SettingsStore::intValue(const nlohmann::ordered_json &values, const QString &key)
{
    const auto it = values.find(key.toStdString());
    if (it == values.end()) {
        return 0;
    }
    // An absent key gives 0, indistinguishable from a stored 0; floating-point numbers and other
    // types throw rather than being converted.
    if (!it->is_number_integer()) {
        throw SettingsStoreError(
            QStringLiteral("setting \"%1\" is %2, not an integer").arg(key, jsonTypeName(*it)).toStdString());
    }
    // Only unsigned values above the qint64 maximum, such as 2^63, are rejected; every other
    // integer fits int64_t.
    if (it->is_number_unsigned() &&
        it->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) {
        throw SettingsStoreError(QStringLiteral("setting \"%1\" is out of range").arg(key).toStdString());
    }
    return static_cast<qint64>(it->get<std::int64_t>());
}

QString SettingsStore::stringValue(const nlohmann::ordered_json &values, const QString &key)
{
    const auto it = values.find(key.toStdString());
    if (it == values.end()) {
        // An absent key gives a null QString, while a stored empty string gives an empty one.
        return QString();
    }
    if (!it->is_string()) {
        throw SettingsStoreError(
            QStringLiteral("setting \"%1\" is %2, not a string").arg(key, jsonTypeName(*it)).toStdString());
    }
    return QString::fromStdString(it->get_ref<const std::string &>());
}

QCoro::Task<qint64> SettingsStore::getInt(const QString &key)
{
    // The file is read synchronously on first use, before the task yields its value.
    if (!_loaded) {
        _loaded = _loadFromFile() == LoadResult::loaded;
    }
    co_return intValue(*_values, key);
}

QCoro::Task<QString> SettingsStore::getString(const QString &key)
{
    if (!_loaded) {
        _loaded = _loadFromFile() == LoadResult::loaded;
    }
    co_return stringValue(*_values, key);
}

// Lenient, unlike the getters: a single string becomes a one-element list, non-string array
// entries are skipped, so ["a",1,"b"] gives ["a","b"], and any other type logs a warning and gives
// an empty list; nothing throws.
QStringList SettingsStore::stringListNow(const QString &key)
{
    if (!_loaded) {
        _loaded = _loadFromFile() == LoadResult::loaded;
    }
    QStringList list;
    const auto it = _values->find(key.toStdString());
    if (it == _values->end()) {
        return list;
    }
    if (it->is_string()) {
        list << QString::fromStdString(it->get_ref<const std::string &>());
    } else if (it->is_array()) {
        for (const Json &entry : *it) {
            if (entry.is_string()) {
                list << QString::fromStdString(entry.get_ref<const std::string &>());
            }
        }
    } else {
        log().w(QStringLiteral("setting \"%1\" is %2, not a list of strings").arg(key, jsonTypeName(*it)));
    }
    return list;
}

// Memory only: nothing is written until flush(), and _loaded is unchanged, so a later read still
// merges the file underneath this value.
void SettingsStore::setInt(const QString &key, qint64 value)
{
    (*_values)[key.toStdString()] = value;
}

void SettingsStore::setString(const QString &key, const QString &value)
{
    (*_values)[key.toStdString()] = value.toStdString();
}

QCoro::Task<nlohmann::ordered_json> SettingsStore::getJson(const QString &key)
{
    if (!_loaded) {
        _loaded = _loadFromFile() == LoadResult::loaded;
    }
    const auto it = _values->find(key.toStdString());
    // An absent key yields a null JSON value.
    co_return it != _values->end() ? *it : nlohmann::ordered_json();
}

void SettingsStore::setJson(const QString &key, const nlohmann::ordered_json &value)
{
    (*_values)[key.toStdString()] = value;
}

// Fails early without a path. It then loads if needed, sets aside a bad file, creates the folder
// and writes atomically; each failure sets _lastError, logs it and returns false.
bool SettingsStore::flush()
{
    if (_outputPath.isEmpty()) {
        _lastError = QStringLiteral("no data folder is known for the settings file");
        log().w(QStringLiteral("Cannot write the settings: ") + _lastError);
        return false;
    }
    // Never write over settings of the file that were not read yet, nor over a file that is there
    // but could not be read: it may hold the user's settings beyond what this reader takes.
    if (!_loaded) {
        QString reason;
        const LoadResult result = _loadFromFile(&reason);
        _loaded = result == LoadResult::loaded;
        // A missing file is not set aside: the in-memory values simply become a new file.
        if (result == LoadResult::unreadable || result == LoadResult::malformed) {
            // The user's settings may be in it beyond what this reader takes: never written over.
            const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
            QString kept = _outputPath + QStringLiteral(".unreadable-") + stamp;
            // Example: if name.unreadable-<stamp> is taken, name.unreadable-<stamp>-2 is tried,
            // then -3, and so on; a dangling link also counts as taken.
            for (int n = 2; QFileInfo::exists(kept) || QFileInfo(kept).isSymLink(); ++n) {
                kept = _outputPath + QStringLiteral(".unreadable-%1-%2").arg(stamp).arg(n);
            }
            // If the rename fails, the original file stays as it is and nothing is written.
            if (!QDir().rename(_outputPath, kept)) {
                _lastError =
                    QStringLiteral(
                        "the settings file could not be read (%1) nor kept aside as %2, so it is left as it is")
                        .arg(reason, kept);
                log().w(QStringLiteral("Cannot write the settings: ") + _lastError);
                return false;
            }
            log().w(QStringLiteral("The unreadable settings file (%1) was kept as %2").arg(reason, kept));
            _keptAsidePath = kept;
            // The handler gets the new path so the user can be told where the old settings went.
            if (_keptAsideHandler) {
                _keptAsideHandler(kept);
            }
        }
    }
    // After a set-aside, the new file holds only the values set in this process.
    const QByteArray text = dumpCompactJson(*_values);
    const QString folder = QFileInfo(_outputPath).absolutePath();
    if (!QDir().mkpath(folder)) {
        _lastError = QStringLiteral("cannot create the folder ") + folder;
        log().w(QStringLiteral("Cannot write the settings: ") + _lastError);
        return false;
    }
    QString error;
    if (!AtomicFile::write(_outputPath, text, &error)) {
        _lastError = error;
        log().w(QStringLiteral("Cannot write the settings: ") + _lastError);
        return false;
    }
    // A successful write makes memory match the file, so later accesses do not read it again.
    _loaded = true;
    _lastError.clear();
    return true;
}

} // namespace airdeck
