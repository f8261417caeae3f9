/*
 * Builds the status feed's server configuration from the settings file or a command-line address.
 * parseFeedListen and feedListenText convert between "ADDRESS:PORT" text and an address and port.
 * feedSettingsFrom reads the "StatusFeed" object into FeedSettings, noting wrong types without
 * stopping. feedConfigFrom then takes those settings, resolves the listening address and loads or
 * creates the status token and, with control on, a second and different control token. Any failure
 * yields nothing, with the reason in *error.
 */
#include "feed/feed_settings.h"

#include "feed/feed_token.h"
#include "platform/data_folder.h"

#include <nlohmann/json.hpp>

#include <QDir>
#include <QFileInfo>

namespace airdeck {

std::optional<FeedListen> parseFeedListen(const QString &text, QString *error)
{
    // The text is cut to 80 characters in the message so that long input stays readable.
    auto fail = [error, &text](const QString &why) -> std::optional<FeedListen> {
        if (error) {
            *error = QStringLiteral("'%1' is not ADDRESS:PORT: %2").arg(text.left(80), why);
        }
        return std::nullopt;
    };
    FeedListen listen;
    QString host;
    QString portText = text.trimmed();
    // Splitting at the last colon keeps IPv6 colons in the host: "[::1]:9000" gives host "[::1]"
    // and port "9000", while bare "::1" gives host ":" and port "1", and ":" is then refused as an
    // address.
    const qsizetype colon = portText.lastIndexOf(QLatin1Char(':'));
    if (colon >= 0) {
        host = portText.left(colon);
        portText = portText.mid(colon + 1);
    }
    bool ok = false;
    const uint port = portText.toUInt(&ok);
    // An empty or non-numeric port fails toUInt; 0 is allowed and lets the system choose.
    if (!ok || port > 65535) {
        return fail(QStringLiteral("the port is a number 0..65535"));
    }
    listen.port = quint16(port);
    if (colon < 0) {
        return listen;
    }
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'))) {
        host = host.mid(1, host.size() - 2);
    }
    // "localhost" in any case maps straight to the IPv4 loopback, with no name lookup.
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0) {
        listen.address = QHostAddress(QHostAddress::LocalHost);
        return listen;
    }
    // An empty host, as in ":8080", is refused here rather than treated as the default address.
    if (host.isEmpty() || !listen.address.setAddress(host)) {
        return fail(QStringLiteral("the address is a numeric address such as 127.0.0.1 or [::1]"));
    }
    return listen;
}

QString feedListenText(const QHostAddress &address, quint16 port)
{
    // IPv6 is bracketed so the text parses back through parseFeedListen, e.g. ::1 and 9000 give
    // "[::1]:9000".
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]").arg(address.toString())
                             : address.toString();
    return host + QLatin1Char(':') + QString::number(port);
}

FeedSettings feedSettingsFrom(const nlohmann::ordered_json &value, QStringList *problems)
{
    FeedSettings s;
    // A null value (no "StatusFeed" at all) gives the defaults with no problem; a value of any
    // other non-object type is reported.
    if (value.is_null()) {
        return s;
    }
    auto problem = [problems](const QString &text) {
        if (problems) {
            *problems << text;
        }
    };
    if (!value.is_object()) {
        problem(QStringLiteral("\"StatusFeed\" is not an object"));
        return s;
    }
    // An absent key leaves its default silently; a key of the wrong type is reported and also left
    // at its default.
    auto boolean = [&](const char *key, bool &out) {
        if (const auto it = value.find(key); it != value.end()) {
            if (it->is_boolean()) {
                out = it->get<bool>();
            } else {
                problem(QStringLiteral("\"StatusFeed\".\"%1\" is not true or false").arg(QLatin1String(key)));
            }
        }
    };
    auto text = [&](const char *key, QString &out) {
        if (const auto it = value.find(key); it != value.end()) {
            if (it->is_string()) {
                out = QString::fromStdString(it->get<std::string>());
            } else {
                problem(QStringLiteral("\"StatusFeed\".\"%1\" is not text").arg(QLatin1String(key)));
            }
        }
    };
    boolean("enabled", s.enabled);
    boolean("control", s.control);
    text("listen", s.listen);
    text("tokenFile", s.tokenFile);
    text("controlTokenFile", s.controlTokenFile);
    if (const auto it = value.find("allowedOrigins"); it != value.end()) {
        if (it->is_array()) {
            for (const auto &origin : *it) {
                // Entries that are not strings are skipped without a report; only a non-array
                // value is reported.
                if (origin.is_string()) {
                    s.allowedOrigins << QString::fromStdString(origin.get<std::string>());
                }
            }
        } else {
            problem(QStringLiteral("\"StatusFeed\".\"allowedOrigins\" is not a list of origins"));
        }
    }
    return s;
}

QString feedDefaultTokenFile()
{
    // An unknown data folder gives an empty path, which loadOrCreate refuses with its own message.
    const QString folder = DataFolder::path();
    return folder.isEmpty() ? QString() : DataFolder::join(folder, QStringLiteral("status-feed.token"));
}

QString feedDefaultControlTokenFile()
{
    const QString folder = DataFolder::path();
    return folder.isEmpty() ? QString() : DataFolder::join(folder, QStringLiteral("status-feed-control.token"));
}

std::optional<FeedConfig> feedConfigFrom(const FeedSettings &settings, QString *error)
{
    FeedConfig config;
    if (!settings.listen.isEmpty()) {
        const std::optional<FeedListen> listen = parseFeedListen(settings.listen, error);
        if (!listen) {
            return std::nullopt;
        }
        config.address = listen->address;
        config.port = listen->port;
    } else {
        // Only the port is set here; the address keeps FeedConfig's own default.
        config.port = StatusFeedServer::kDefaultPort;
    }
    // The folder is made only when a default file will be used and the folder is known.
    if ((settings.tokenFile.isEmpty() || (settings.control && settings.controlTokenFile.isEmpty())) &&
        !DataFolder::path().isEmpty()) {
        // The default files live in the data folder, which may not have been made yet.
        QDir().mkpath(DataFolder::path());
    }
    const QString tokenFile = settings.tokenFile.isEmpty() ? feedDefaultTokenFile() : settings.tokenFile;
    const std::optional<QByteArray> token = FeedToken::loadOrCreate(tokenFile, error);
    if (!token) {
        return std::nullopt;
    }
    config.statusToken = *token;
    if (settings.control) {
        const QString controlFile =
            settings.controlTokenFile.isEmpty() ? feedDefaultControlTokenFile() : settings.controlTokenFile;
        // Absolute paths make "a.token" and "./a.token" count as the same file; the check runs
        // before loading, so no control file is created there.
        if (QFileInfo(controlFile).absoluteFilePath() == QFileInfo(tokenFile).absoluteFilePath()) {
            if (error) {
                *error = QStringLiteral("the control token needs a file of its own, not %1").arg(tokenFile);
            }
            return std::nullopt;
        }
        const std::optional<QByteArray> control = FeedToken::loadOrCreate(controlFile, error);
        if (!control) {
            return std::nullopt;
        }
        // Two files that hold the same token, such as a copy, are refused too, so the status token
        // never grants control.
        if (*control == *token) {
            if (error) {
                *error = QStringLiteral("the control token must differ from the status token");
            }
            return std::nullopt;
        }
        config.controlToken = *control;
    }
    config.allowedOrigins = settings.allowedOrigins;
    return config;
}

} // namespace airdeck
