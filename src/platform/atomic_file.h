#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace airdeck {

// Where a save to a path would write, or why nothing can be saved there.
struct SaveTarget {
    QString path;  // the file that a save replaces: the final target of any symbolic links
    QString error; // "cannot write PATH: reason"; empty when a save can go ahead
    bool ok() const { return error.isEmpty(); }
};

// Whole-file reads and writes of the program's own files.
class AtomicFile {
public:
    // Whether a file can be saved at path, and why not. A symbolic link is followed to its final
    // target; that target must be a regular file that may be written or must not exist yet, in an
    // existing folder in which a file can be created (this is tried). Anything else (a folder, a
    // device, a pipe, a socket, a link loop, a missing or read-only folder) is refused with the
    // reason. A temporary file of an earlier save that was killed is removed on the way.
    static SaveTarget checkSaveTarget(const QString &path);

    // Writes data to a temporary file beside the final target of path, syncs it to disk and only
    // then renames it over the target, so a failed or interrupted write leaves the old file whole.
    // Refuses what checkSaveTarget refuses. Any failure of the write, the sync or the rename
    // removes the temporary file, returns false and sets error (when given) to "cannot write PATH:
    // " and the system's reason. A temporary file left behind by a killed save is reused.
    static bool write(const QString &path, const QByteArray &data, QString *error = nullptr);

    // Reads a regular file (a link is followed) of at most maxSize bytes. Anything else (no
    // file, a folder, a device or pipe, a larger file, a read error) gives nothing and sets error.
    static std::optional<QByteArray> readRegularFile(const QString &path, qint64 maxSize, QString *error = nullptr);

    // The temporary file that a save of the file at target (a final target) writes first.
    static QString temporaryPathFor(const QString &target);

    // Replaces the data sync of the temporary file (0, or -1 with errno set); nullptr restores
    // the system's. For tests of a failing disk.
    using SyncFunction = int (*)(int fd);
    static void setSyncFunctionForTest(SyncFunction sync);
};

} // namespace airdeck
