// The settings file reader on any bytes: a JSON object or a refusal; the keys the console reads
// give their value or an SettingsStoreError; the object written back reads back the same.

#include "platform/json_text.h"
#include "platform/settings_store.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>

using namespace airdeck;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), qsizetype(size));
    nlohmann::ordered_json values;
    try {
        values = SettingsStore::parseText(text);
    } catch (const JsonTextError &) {
        return 0;
    }
    for (const char *key : {"FreeChColor", "InterferenceChColor", "TvChCountry"}) {
        try {
            (void)SettingsStore::intValue(values, QString::fromLatin1(key));
        } catch (const SettingsStoreError &) {
        }
        try {
            (void)SettingsStore::stringValue(values, QString::fromLatin1(key));
        } catch (const SettingsStoreError &) {
        }
    }
    const QByteArray written = dumpCompactJson(values);
    try {
        if (SettingsStore::parseText(written) != values) {
            std::abort(); // a flush must write back exactly what was read
        }
    } catch (const JsonTextError &) {
        std::abort();
    }
    return 0;
}
