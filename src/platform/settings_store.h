#pragma once

#include <QCoroFwd>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <QStringList>

#include <functional>
#include <memory>
#include <stdexcept>

namespace airdeck {

// The program's few user settings, one compact JSON object in the file "xo_shared_pref.json" of
// the data folder. Loaded lazily on the first read (a failed load is tried again by the next
// read) and written back by the caller's flush() after each change. Members the program does not
// know are kept in their order and written back unchanged.
//
// Keys: "FreeChColor" and "InterferenceChColor" (32-bit ARGB colours as unsigned numbers, 0 = not
// set), "TvChCountry" (the chosen TV country key, "" = none), "RackFileFolder" (the folder of the
// rack file last opened or saved, "" = none), "ExportFolder" (the folder of the last export,
// "" = none).

// A setting stored with another JSON type than the one asked for.
class SettingsStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SettingsStore {
public:
    static constexpr const char *kFileName = "xo_shared_pref.json";
    static constexpr qint64 kMaxFileSize = 1024 * 1024;
    static constexpr int kMaxNesting = 64;

    // A store of the file in the data folder (the application context owns the program's one);
    // nothing is read before the first access.
    SettingsStore();
    ~SettingsStore();
    SettingsStore(const SettingsStore &) = delete;
    SettingsStore &operator=(const SettingsStore &) = delete;

    // Full path of the settings file; "" when no data folder is known.
    const QString &outputPath() const { return _outputPath; }
    bool isLoaded() const { return _loaded; }

    // The stored integer, or 0 when the key is absent. Loads the file first if it is not loaded
    // yet. Throws SettingsStoreError when the value is not a JSON integer (or does not fit).
    QCoro::Task<qint64> getInt(const QString &key);
    // The stored string, or "" when the key is absent; throws SettingsStoreError when the value is
    // not a JSON string.
    QCoro::Task<QString> getString(const QString &key);

    // Store a value in memory; flush() writes it.
    void setInt(const QString &key, qint64 value);
    void setString(const QString &key, const QString &value);

    // A list of strings, read now (loading the file first if needed): a JSON array's strings, or
    // a single string as a list of one; empty when the key is absent or holds something else.
    QStringList stringListNow(const QString &key);

    // A stored value of any JSON type (null when the key is absent), for settings that are a
    // small structure of their own such as the coordination rules; the caller checks its shape.
    QCoro::Task<nlohmann::ordered_json> getJson(const QString &key);
    void setJson(const QString &key, const nlohmann::ordered_json &value);

    // Writes every setting to the file, replacing it only once the new text is complete. Settings
    // in the file that were not read yet are loaded first and kept. A file that is there but could
    // not be read (not JSON, not an object, not a regular file, beyond the size or nesting limits,
    // a read error) is never written over: it is kept aside first, renamed to
    // "xo_shared_pref.json.unreadable-YYYYMMDD-HHMMSS" beside it, and the kept-aside handler is
    // told its path. False when nothing was written (no data folder, a file that could not be
    // kept aside, a write error); lastError() tells why.
    bool flush();
    const QString &lastError() const { return _lastError; }

    // Told once for each unreadable settings file that flush() keeps aside, with the path it was
    // kept at (the console shows a message).
    void setKeptAsideHandler(std::function<void(const QString &keptPath)> handler)
    {
        _keptAsideHandler = std::move(handler);
    }
    // Where the last unreadable file was kept ("" when none was).
    const QString &keptAsidePath() const { return _keptAsidePath; }

    // Loads the file now (as the first read would). False when it is missing or malformed.
    bool load();

    // The settings in a file's text: one JSON object. Throws JsonTextError otherwise.
    static nlohmann::ordered_json parseText(const QByteArray &text);
    // A setting of the object as getInt and getString read it: the default when absent; throws
    // SettingsStoreError for a value of another type (or an integer that does not fit).
    static qint64 intValue(const nlohmann::ordered_json &values, const QString &key);
    static QString stringValue(const nlohmann::ordered_json &values, const QString &key);

private:
    enum class LoadResult { loaded, missing, malformed, unreadable };
    LoadResult _loadFromFile(QString *reason = nullptr);

    QString _outputPath;
    bool _loaded = false;
    std::unique_ptr<nlohmann::ordered_json> _values;
    QString _lastError;
    QString _keptAsidePath;
    std::function<void(const QString &)> _keptAsideHandler;
};

} // namespace airdeck
