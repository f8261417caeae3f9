#pragma once

// How the status feed is set up: the listening address ("--listen ADDRESS:PORT" or the settings
// file's "StatusFeed" object), the token files and the switches, turned into a server
// configuration with its tokens loaded (or made on first use).

#include "feed/status_feed_server.h"

#include <nlohmann/json_fwd.hpp>

#include <QHostAddress>
#include <QString>
#include <QStringList>

#include <optional>

namespace airdeck {

struct FeedListen {
    QHostAddress address = QHostAddress(QHostAddress::LocalHost);
    quint16 port = StatusFeedServer::kDefaultPort;
};

// "ADDRESS:PORT", "[IPv6]:PORT" or "PORT" alone (on 127.0.0.1); ADDRESS is a numeric address or
// "localhost". Port 0 lets the system choose. Nothing, with the reason in *error, otherwise.
std::optional<FeedListen> parseFeedListen(const QString &text, QString *error);
QString feedListenText(const QHostAddress &address, quint16 port);

// The settings file's "StatusFeed" object.
struct FeedSettings {
    bool enabled = false;
    QString listen;    // "" = 127.0.0.1 and the default port
    QString tokenFile; // "" = the default file in the data folder
    bool control = false;
    QString controlTokenFile; // "" = the default file in the data folder
    QStringList allowedOrigins;
};

// Reads the object; a member of the wrong type is reported in *problems and left at its default.
FeedSettings feedSettingsFrom(const nlohmann::ordered_json &value, QStringList *problems);

// The default token files, in the data folder.
QString feedDefaultTokenFile();
QString feedDefaultControlTokenFile();

// A server configuration: the address, the status token (and, with control, the control token)
// from their files, made when missing. Nothing, with the reason in *error, when the address is
// not one or a token cannot be had.
std::optional<FeedConfig> feedConfigFrom(const FeedSettings &settings, QString *error);

} // namespace airdeck
