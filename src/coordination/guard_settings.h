#pragma once

// The guard table in the settings file, under the key "CoordinationRules" (docs/files.md).

#include "coordination/guard_rules.h"

#include <QCoroTask>
#include <QStringList>

namespace airdeck {

class SettingsStore;

inline const QString kGuardTableSetting = QStringLiteral("CoordinationRules");

// The stored table over the defaults; what could not be used is noted in *problems (a value of
// another type included: the defaults apply then, the settings file is not touched).
QCoro::Task<GuardTable> readGuardTable(SettingsStore &settings, QStringList *problems);

// Stores the table and writes the settings file; false with the reason in settings.lastError().
bool storeGuardTable(SettingsStore &settings, const GuardTable &table);

} // namespace airdeck
