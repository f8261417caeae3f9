// airdeck-cli watch ADDR...: a live table of channels' levels, kept current by the channel
// states' own level polling (every 100 ms per channel, offline channels every 3 s).

#include "cli/cli_bus.h"
#include "cli/cli_command.h"
#include "cli/cli_interrupt.h"
#include "providers/vokra_channel_notifier.h"
#include "providers/vokra_providers.h"
#include "utils/async_task.h"
#include "utils/vokra_helper.h"
#include "vokra_connect/vokra_wireless_system.h"

#include <QElapsedTimer>

#include <cmath>
#include <cstdio>
#include <limits>
#include <unistd.h>

namespace {

// Model, firmware, group/channel, frequency and the group count, as discovery reads them.
QCoro::Task<bool> readAsDiscovery(std::shared_ptr<VokraChannel> channel)
{
    const bool model = co_await channel->readModel();
    if (!model) {
        co_return false;
    }
    bool firmware = false;
    bool groupChannel = false;
    bool frequency = false;
    for (int round = 0; round < 5 && !(firmware && groupChannel && frequency); ++round) {
        if (!firmware) {
            firmware = co_await channel->readFirmwareVersion();
        }
        if (!groupChannel) {
            groupChannel = co_await channel->readGroupAndChannel();
        }
        if (!frequency) {
            frequency = co_await channel->readFrequency();
        }
    }
    if (!(firmware && groupChannel && frequency)) {
        co_return false;
    }
    const bool groups = co_await channel->readMaxGroupOnly(false);
    Q_UNUSED(groups);
    co_return true;
}

QString antennaText(const VokraChannelNotifier &n)
{
    switch (n.antennaPhase) {
    case VokraAntenna::a:
        return QStringLiteral("A");
    case VokraAntenna::b:
        return QStringLiteral("B");
    case VokraAntenna::phase:
        break;
    }
    return QStringLiteral("-");
}

QString dbuvText(double value)
{
    return std::isfinite(value) ? QString::number(value, 'f', 1) : QStringLiteral("-");
}

nlohmann::ordered_json dbuvJson(double value)
{
    return std::isfinite(value) ? nlohmann::ordered_json(std::round(value * 100) / 100) : nlohmann::ordered_json();
}

QString header()
{
    return QStringLiteral("   time  ADDR  NAME    AF  BA  RF-A  dBuV-A  RF-B  dBuV-B  ANT");
}

QString row(double seconds, const VokraChannelNotifier &n, const QString &address)
{
    if (n.isOffline) {
        return QStringLiteral("%1  %2    %3  OFFLINE").arg(seconds, 7, 'f', 1).arg(address).arg(n.name, -6);
    }
    return QStringLiteral("%1  %2    %3  %4  %5  %6  %7  %8  %9  %10")
        .arg(seconds, 7, 'f', 1)
        .arg(address)
        .arg(n.name, -6)
        .arg(n.afLevel, 2)
        .arg(n.batteryLevel, 2)
        .arg(n.rfLevelA, 4)
        .arg(dbuvText(n.dBuVA), 6)
        .arg(n.rfLevelB, 4)
        .arg(dbuvText(n.dBuVB), 6)
        .arg(antennaText(n), -3);
}

void writeRaw(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

struct Watched {
    int address = 0;
    QString text; // two digits
    std::shared_ptr<VokraChannelNotifier> state;
    bool everOnline = false;
};

QCoro::Task<int> runWatch(CliContext &ctx)
{
    if (ctx.args.isEmpty()) {
        co_return ctx.usageError(QStringLiteral("give one or more addresses 01..64"));
    }
    QList<int> addresses;
    for (const QString &arg : ctx.args) {
        const int address = cliParseAddress(arg);
        if (address == 0) {
            co_return ctx.usageError(QStringLiteral("'%1' is not an address 01..64").arg(arg));
        }
        if (!addresses.contains(address)) {
            addresses << address;
        }
    }
    int seconds = 0; // 0 = until interrupted
    if (ctx.isSet(QStringLiteral("seconds"))) {
        bool ok = false;
        seconds = ctx.value(QStringLiteral("seconds")).toInt(&ok);
        if (!ok || seconds < 1 || seconds > 86400) {
            co_return ctx.usageError(QStringLiteral("--seconds: not a number 1..86400"));
        }
    }
    int interval = 1000;
    if (ctx.isSet(QStringLiteral("interval"))) {
        bool ok = false;
        interval = ctx.value(QStringLiteral("interval")).toInt(&ok);
        if (!ok || interval < 100 || interval > 60000) {
            co_return ctx.usageError(QStringLiteral("--interval: not a number of milliseconds 100..60000"));
        }
    }

    auto fail = [&ctx](const QString &message) {
        if (ctx.json) {
            ctx.printJson({{"error", message.toStdString()}});
        }
        return ctx.failure(message);
    };

    QString error;
    std::optional<CliBus> opened = co_await cliOpenBus(ctx, 0, &error);
    if (!opened) {
        co_return fail(error);
    }
    CliBus bus = *opened;
    QList<std::shared_ptr<VokraChannel>> channels;
    for (int address : addresses) {
        auto channel = std::make_shared<VokraChannel>(VokraHelper::toStringAddress(address),
                                                      std::weak_ptr<VokraConnect>(bus.connection));
        const bool found = co_await readAsDiscovery(channel);
        if (!found) {
            co_await cliCloseBus(bus);
            co_return fail(QStringLiteral("%1: no channel answers at address %2")
                               .arg(bus.portName, VokraHelper::toStringAddress(address)));
        }
        channels << channel;
    }
    VokraWirelessSystem::adoptChannels(bus.connection, channels);

    QList<Watched> watched;
    for (int address : addresses) {
        auto holder = VokraProviders::getChannelProvider(address);
        if (!holder) {
            co_await cliCloseBus(bus);
            co_return fail(QStringLiteral("address %1 is gone").arg(VokraHelper::toStringAddress(address)));
        }
        Watched w{address, VokraHelper::toStringAddress(address), holder->read(), false};
        // The monitor tile's registration: reads model, name and flags, then polls.
        co_await w.state->startMonitoring(VokraChannelNotifier::kMonitorChannelWidget);
        watched << w;
    }

    const bool tty = !ctx.json && isatty(fileno(stdout));
    if (!ctx.json) {
        ctx.printLine(
            QStringLiteral("%1: watching %2 channel(s)%3")
                .arg(bus.portName)
                .arg(watched.size())
                .arg(seconds > 0 ? QStringLiteral(" for %1 s").arg(seconds) : QStringLiteral(", Ctrl+C to stop")));
        ctx.printLine(header());
    }

    CliInterrupt interrupt;
    QElapsedTimer clock;
    clock.start();
    nlohmann::ordered_json frames = nlohmann::ordered_json::array();
    bool drawn = false;
    qint64 nextFrame = interval;
    while (true) {
        const qint64 end = seconds > 0 ? qint64(seconds) * 1000 : std::numeric_limits<qint64>::max();
        const qint64 due = std::min(nextFrame, end);
        while (clock.elapsed() < due && !interrupt.isRequested()) {
            co_await sleepMs(int(std::min<qint64>(50, due - clock.elapsed())));
        }
        if (interrupt.isRequested() && clock.elapsed() < due) {
            break;
        }
        const double t = double(clock.elapsed()) / 1000.0;
        nlohmann::ordered_json levels = nlohmann::ordered_json::array();
        QStringList lines;
        for (Watched &w : watched) {
            const VokraChannelNotifier &n = *w.state;
            w.everOnline = w.everOnline || (!n.isOffline && n.adcFailureCount() == 0);
            if (ctx.json) {
                nlohmann::ordered_json l;
                l["address"] = w.text.toStdString();
                l["offline"] = n.isOffline;
                if (!n.isOffline) {
                    l["af"] = n.afLevel;
                    l["battery"] = n.batteryLevel;
                    l["rfA"] = n.rfLevelA;
                    l["dBuVA"] = dbuvJson(n.dBuVA);
                    l["rfB"] = n.rfLevelB;
                    l["dBuVB"] = dbuvJson(n.dBuVB);
                    l["antenna"] = antennaText(n).toStdString();
                }
                levels.push_back(l);
            } else {
                lines << row(t, n, w.text);
            }
        }
        if (ctx.json) {
            frames.push_back({{"t", std::round(t * 10) / 10}, {"levels", levels}});
        } else if (tty) {
            // Redraw the rows in place.
            QString text;
            if (drawn) {
                text += QStringLiteral("\x1b[%1A").arg(lines.size());
            }
            for (const QString &line : lines) {
                text += QStringLiteral("\x1b[2K") + line + QLatin1Char('\n');
            }
            writeRaw(text);
            drawn = true;
        } else {
            for (const QString &line : lines) {
                ctx.printLine(line);
            }
        }
        nextFrame += interval;
        if ((seconds > 0 && clock.elapsed() >= qint64(seconds) * 1000) || interrupt.isRequested()) {
            break;
        }
    }
    const double elapsed = double(clock.elapsed()) / 1000.0;

    bool anyOnline = false;
    nlohmann::ordered_json channelDocs = nlohmann::ordered_json::array();
    for (const Watched &w : watched) {
        anyOnline = anyOnline || w.everOnline;
        channelDocs.push_back({{"address", w.text.toStdString()},
                               {"model", modelLabel(w.state->model).toStdString()},
                               {"name", w.state->name.toStdString()},
                               {"offline", w.state->isOffline}});
        VokraProviders::disposeChannelProvider(w.address);
    }
    co_await cliCloseBus(bus);

    if (ctx.json) {
        nlohmann::ordered_json doc;
        doc["port"] = bus.portName.toStdString();
        doc["seconds"] = std::round(elapsed * 10) / 10;
        doc["interrupted"] = interrupt.isRequested();
        doc["channels"] = channelDocs;
        doc["frames"] = frames;
        if (!anyOnline) {
            doc["error"] = "no channel answered a level poll";
        }
        ctx.printJson(doc);
    }
    if (!anyOnline) {
        co_return ctx.failure(QStringLiteral("no channel answered a level poll"));
    }
    co_return kCliOk;
}

const CliRegistration registerWatch{{
    .name = QStringLiteral("watch"),
    .arguments = QStringLiteral("ADDR..."),
    .summary = QStringLiteral("A live table of channels' levels until Ctrl+C or --seconds."),
    .description =
        QStringLiteral("The channels are polled every 100 ms (offline ones every 3 s) as the Monitor tab does;\n"
                       "the table shows AF and battery bars, RF bars and dBuV per antenna and the antenna in\n"
                       "use, refreshed every --interval ms (in place on a terminal, as new rows otherwise).\n"
                       "A channel that missed three polls in a row is shown as OFFLINE."),
    .options = {QCommandLineOption(QStringLiteral("seconds"), QStringLiteral("Stop after S seconds."),
                                   QStringLiteral("S")),
                QCommandLineOption(QStringLiteral("interval"), QStringLiteral("Refresh of the table (default 1000)."),
                                   QStringLiteral("MS"))},
    .run = runWatch,
}};

} // namespace
