#include "feed/feed_token.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

namespace airdeck {

namespace {

bool isTokenCharacter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Group and others may do nothing with the file (what the owner may do is the owner's business).
bool othersMayRead(const QFileInfo &info)
{
#ifdef Q_OS_UNIX
    const QFile::Permissions others =
        QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    return (info.permissions() & others) != 0;
#else
    // Elsewhere the file inherits the access rules of the user's own folder.
    Q_UNUSED(info);
    return false;
#endif
}

} // namespace

QByteArray FeedToken::generate()
{
    QByteArray bytes(kRandomBytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

std::optional<QByteArray> FeedToken::loadOrCreate(const QString &path, QString *error)
{
    auto fail = [error](const QString &message) -> std::optional<QByteArray> {
        if (error) {
            *error = message;
        }
        return std::nullopt;
    };
    if (path.isEmpty()) {
        return fail(QStringLiteral("no token file: the data folder is unknown"));
    }
    QFile file(path);
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink()) {
        const QByteArray token = generate();
        // NewOnly: a file that appeared meanwhile (or a link planted there) is not written through.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFile::ReadOwner | QFile::WriteOwner)) {
            return fail(QStringLiteral("cannot create the token file %1: %2").arg(path, file.errorString()));
        }
        const QByteArray text = token + '\n';
        if (file.write(text) != text.size() || !file.flush()) {
            const QString reason = file.errorString();
            file.close();
            file.remove();
            return fail(QStringLiteral("cannot write the token file %1: %2").arg(path, reason));
        }
        file.close();
        return token;
    }
    const QFileInfo info(path);
    if (!info.isFile()) {
        return fail(QStringLiteral("the token file %1 is not a regular file").arg(path));
    }
    if (othersMayRead(info)) {
        return fail(QStringLiteral("the token file %1 may be read by others than its owner; remove it and a new "
                                   "token is made, readable by its owner only")
                        .arg(path));
    }
    if (info.size() > 4096) {
        return fail(QStringLiteral("the token file %1 holds no token").arg(path));
    }
    if (!file.open(QIODevice::ReadOnly)) {
        return fail(QStringLiteral("cannot read the token file %1: %2").arg(path, file.errorString()));
    }
    const QByteArray token = file.readAll().trimmed();
    bool valid = token.size() >= kMinLength && token.size() <= 512;
    for (const char c : token) {
        valid = valid && isTokenCharacter(c);
    }
    if (!valid) {
        return fail(QStringLiteral("the token file %1 holds no token (at least %2 characters of A-Z, a-z, 0-9, "
                                   "'-' and '_')")
                        .arg(path)
                        .arg(kMinLength));
    }
    return token;
}

bool FeedToken::equals(const QByteArray &presented, const QByteArray &expected)
{
    // Every byte of the presented token is compared against the expected one (cycled when it is
    // shorter), so the time depends on the presented length only; the lengths enter the result
    // as one more difference.
    const qsizetype n = presented.size();
    const qsizetype m = expected.size();
    unsigned difference = n == m ? 0U : 1U;
    if (m == 0) {
        return false;
    }
    for (qsizetype i = 0; i < n; ++i) {
        difference |= static_cast<unsigned char>(presented[i]) ^ static_cast<unsigned char>(expected[i % m]);
    }
    return difference == 0 && n > 0;
}

} // namespace airdeck
