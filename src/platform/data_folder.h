#pragma once

#include <QString>

namespace airdeck {

// The program's data folder: on Windows LOCALAPPDATA + "\VOKRA\Airdeck"; elsewhere the XDG data
// home + "/VOKRA/Airdeck". Folder names are joined with the platform's separator, never a
// backslash in a POSIX path.
class DataFolder {
public:
    // The folder, or "" when the environment gives no base folder.
    static QString path();
    // Joins a folder and a name with the platform's separator.
    static QString join(const QString &folder, const QString &name);
    // Tests point the data folder somewhere else; pass {} to go back to the environment.
    static void setOverride(const QString &folder);
};

} // namespace airdeck
