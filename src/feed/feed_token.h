#pragma once

// The secrets of the status feed: a random token kept in a file that only its owner may read, and
// the comparison of a presented token with it.

#include <QByteArray>
#include <QString>

#include <optional>

namespace airdeck {

class FeedToken {
public:
    // Bytes of randomness in a new token (256 bits; written as 43 characters of base64url).
    static constexpr int kRandomBytes = 32;
    // Shortest token accepted from a file: 22 base64url characters carry 128 bits.
    static constexpr int kMinLength = 22;

    // A fresh token from the system's random source.
    static QByteArray generate();

    // The token kept in the file at path; a new one is generated and written there (readable and
    // writable by the owner only, created without ever being readable by others) when the file
    // does not exist. Nothing, with the reason in *error, when the file cannot be created or read,
    // holds no token, or may be read by others than its owner (the token may have been seen:
    // the message says to remove the file so that a new one is made). The token is never part of
    // a message.
    static std::optional<QByteArray> loadOrCreate(const QString &path, QString *error);

    // Whether a presented token equals the expected one, in time that depends only on the length
    // of the presented token: every byte is compared, with no exit at the first difference, and a
    // different length is folded into the result instead of returning early.
    static bool equals(const QByteArray &presented, const QByteArray &expected);
};

} // namespace airdeck
