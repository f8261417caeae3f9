/*
 * Starts the optional status feed and keeps it supplied. startFromSettings reads the settings in a
 * detached coroutine and calls start, which builds and opens the server and then wires scan-row
 * changes, link losses and client-count changes to it. Scan changes pass through a 100 ms
 * single-shot timer before _serveScanResult hands the server the current channels. Every outcome,
 * listening or failed, goes through _show, which records the text and puts it in a status-bar
 * label.
 */
#include "views/shell/status_feed_switch.h"

#include "feed/status_feed_server.h"
#include "l10n/app_localizations.h"
#include "platform/async_task.h"
#include "platform/settings_store.h"
#include "protocol/vokra_wireless_system.h"
#include "state/app_context.h"
#include "state/app_values.h"
#include "state/state_registry.h"

#include <nlohmann/json.hpp>

#include <QLabel>
#include <QMainWindow>
#include <QStatusBar>
#include <QTimer>

namespace airdeck {

namespace {

const Logger &log()
{
    // Created on first use and shared by every call.
    static const Logger l = Log::getLogger(QStringLiteral("airdeck.feed"));
    return l;
}

QCoro::Task<void> readAndStart(QPointer<StatusFeedSwitch> feedSwitch, SettingsStore *settings)
{
    nlohmann::ordered_json value;
    try {
        value = co_await settings->getJson(QStringLiteral("StatusFeed"));
    } catch (const std::exception &e) {
        // Settings that cannot be read leave the feed off, with only a log warning and nothing in
        // the status bar.
        log().w(QStringLiteral("the settings cannot be read: %1").arg(QString::fromUtf8(e.what())));
        co_return;
    }
    // The switch may be destroyed while the read is awaited; the QPointer then reads null and the
    // feed is not started.
    if (!feedSwitch) {
        co_return;
    }
    QStringList problems;
    const FeedSettings feed = feedSettingsFrom(value, &problems);
    // Problems found in the value are only logged; start still runs with whatever feedSettingsFrom
    // returned.
    for (const QString &problem : problems) {
        log().w(problem);
    }
    feedSwitch->start(feed);
}

} // namespace

StatusFeedSwitch::StatusFeedSwitch(AppContext &context, QMainWindow *window, QObject *parent)
    : QObject(parent), _context(context), _window(window), _rowsSettle(new QTimer(this))
{
    // The scan publishes its rows one by one: the feed takes the list once it has settled.
    _rowsSettle->setSingleShot(true);
    // Each scan-row change restarts the timer, so the channels are served 100 ms after the last
    // change of a burst.
    _rowsSettle->setInterval(100);
    connect(_rowsSettle, &QTimer::timeout, this, &StatusFeedSwitch::_serveScanResult);
}

StatusFeedSwitch::~StatusFeedSwitch() = default;

void StatusFeedSwitch::startFromSettings()
{
    launchDetached(readAndStart(this, &_context.settings()), "status feed settings");
}

void StatusFeedSwitch::start(const FeedSettings &settings)
{
    // Settings that are not enabled are ignored, and so is a second start while a server runs.
    if (!settings.enabled || _server) {
        return;
    }
    const AppLocalizations &l10n = AppLocalizations::of();
    QString error;
    const std::optional<FeedConfig> config = feedConfigFrom(settings, &error);
    if (!config) {
        log().w(QStringLiteral("status feed off: %1").arg(error));
        _show(l10n.statusFeedFailed().arg(error));
        return;
    }
    auto server = std::make_unique<StatusFeedServer>(*config, &_context.values().busyAddress);
    // A server that cannot listen is destroyed on return, so _server is non-null only for a
    // listening server.
    if (!server->listen()) {
        const QString where = feedListenText(config->address, config->port);
        log().w(QStringLiteral("status feed off: cannot listen on %1: %2").arg(where, server->errorString()));
        _show(l10n.statusFeedCannotListen().arg(where, server->errorString()));
        return;
    }
    _server = std::move(server);
    connect(_server.get(), &StatusFeedServer::clientCountChanged, this, &StatusFeedSwitch::_showListening);
    connect(&_context.registry().scanRows(), &ObservableScanRows::changed, this, [this] { _rowsSettle->start(); });
    connect(&_context.wireless().linkEvents(), &VokraLinkEvents::linkLost, _server.get(),
            &StatusFeedServer::reportLinkLost);
    // Serves the rows already found, without waiting for the next scan change.
    _serveScanResult();
    _showListening();
}

void StatusFeedSwitch::_serveScanResult()
{
    if (!_server) {
        return;
    }
    QList<FeedChannel> channels;
    for (const std::shared_ptr<RxChannelInfo> &row : _context.registry().scanRows().value()) {
        const int address = row->address.toInt();
        // Rows whose channel is gone, or whose address has no channel holder, are left out.
        if (row->weakVokraChannel.expired()) {
            continue;
        }
        if (const auto holder = _context.registry().channelHolder(address)) {
            channels << FeedChannel{address, holder->read()};
        }
    }
    _server->setChannels(channels);
}

void StatusFeedSwitch::_showListening()
{
    const AppLocalizations &l10n = AppLocalizations::of();
    const QString where = feedListenText(_server->serverAddress(), _server->serverPort());
    QString text = _server->controlAllowed() ? l10n.statusFeedOnControl().arg(where) : l10n.statusFeedOn().arg(where);
    // The client count is appended, after a middle dot, only when at least one client is
    // connected.
    if (_server->clientCount() > 0) {
        text += QStringLiteral(" · ") + l10n.statusFeedClients().arg(_server->clientCount());
    }
    _show(text);
}

void StatusFeedSwitch::_show(const QString &text)
{
    // The text is kept even without a window, so statusText still reports it. The label is created
    // on first use and added as a permanent status-bar widget.
    _text = text;
    if (!_window) {
        return;
    }
    if (!_label) {
        QStatusBar *bar = _window->statusBar();
        _label = new QLabel(bar);
        _label->setObjectName(QStringLiteral("statusFeedLabel"));
        _label->setAccessibleName(AppLocalizations::of().a11yStatusFeed());
        bar->addPermanentWidget(_label);
    }
    _label->setText(text);
    _label->setAccessibleDescription(text);
}

QString StatusFeedSwitch::statusText() const
{
    return _text;
}

} // namespace airdeck
