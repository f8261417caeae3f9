#pragma once

#include <QCoroFwd>
#include <QString>

namespace airdeck {

// Path utilities of the settings store and the rack file dialogs.
class FilePaths {
public:
    // Creates the folder and its missing parents unless it exists. True when the folder exists
    // afterwards.
    static QCoro::Task<bool> createPathIfNotExists(const QString &folder);

    // The path unchanged when it ends with ".json" (case-sensitive), else path + ".json".
    static QString addExtensionIfNeeded(const QString &path);
};

} // namespace airdeck
