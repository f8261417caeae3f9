#pragma once

#include "feed/feed_settings.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class QLabel;
class QMainWindow;
class QTimer;

namespace airdeck {

class AppContext;
class StatusFeedServer;

// The console's status feed: switched on by the settings file ("StatusFeed": {"enabled": true,
// ...}), it serves the channels the last scan found, through the same channel states the screens
// use, and says in the main window's status bar where it listens (or why it could not). It never
// stops the console: a port in use or a bad token file is shown and the feed stays off.
class StatusFeedSwitch : public QObject {
    Q_OBJECT
public:
    // The window gets a status bar when there is something to say (the feed is on, or failed).
    StatusFeedSwitch(AppContext &context, QMainWindow *window, QObject *parent = nullptr);
    ~StatusFeedSwitch() override;

    // Starts the feed with these settings (nothing when they do not switch it on).
    void start(const FeedSettings &settings);
    // Reads the settings file's "StatusFeed" and starts the feed when it is switched on.
    void startFromSettings();

    StatusFeedServer *server() const { return _server.get(); }
    // The text the status bar shows ("" while the feed is off and nothing went wrong).
    QString statusText() const;

private:
    void _serveScanResult();
    void _show(const QString &text);
    void _showListening();

    AppContext &_context;
    QPointer<QMainWindow> _window;
    QLabel *_label = nullptr;
    QTimer *_rowsSettle;
    std::unique_ptr<StatusFeedServer> _server;
    QString _text;
};

} // namespace airdeck
