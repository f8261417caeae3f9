#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Whole-file reads and writes of the program's own files.
class AtomicFile {
public:
    // Writes data to a temporary file in the same folder, flushes it to disk and only then
    // replaces the file at path, so a failed or interrupted write leaves the old file whole.
    // On failure returns false and sets error (when given).
    static bool write(const QString &path, const QByteArray &data, QString *error = nullptr);

    // Reads a regular file (a link is followed) of at most maxSize bytes. Anything else (no
    // file, a folder, a device or pipe, a larger file, a read error) gives nothing and sets error.
    static std::optional<QByteArray> readRegularFile(const QString &path, qint64 maxSize, QString *error = nullptr);
};
