/*
 * Reads the stored guard table over the defaults, and stores a table under the same key, then
 * writes the settings file and returns whether that succeeded.
 */
#include "coordination/guard_settings.h"

#include "platform/settings_store.h"

#include <nlohmann/json.hpp>

namespace airdeck {

QCoro::Task<GuardTable> readGuardTable(SettingsStore &settings, QStringList *problems)
{
    const nlohmann::ordered_json stored = co_await settings.getJson(kGuardTableSetting);
    co_return GuardTable::fromJson(stored, problems);
}

bool storeGuardTable(SettingsStore &settings, const GuardTable &table)
{
    settings.setJson(kGuardTableSetting, table.toJson());
    return settings.flush();
}

} // namespace airdeck
