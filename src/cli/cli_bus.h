#pragma once

// Reaching the receivers from a command: the port (given with --port, or DEMO with --demo, or
// every port in discovery order), remote control switched on first as discovery does, and
// switched off again before the command ends.

#include "cli/cli_command.h"
#include "link/vokra_connect_serial.h"
#include "protocol/vokra_channel.h"

#include "protocol/vokra_wireless_system.h"

#include <QCoroTask>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace airdeck {

// Watches the wireless system's link errors while a command works on the bus, as the console's
// scanner view does: the first link error (the adapter pulled, the port gone) marks the link as
// lost and emits lost() once, so that the command stops its work at once instead of going on
// against a dead port. Every instance alive hears the errors (the link is lost for all of them).
class CliLink : public QObject {
    Q_OBJECT
public:
    explicit CliLink(VokraWirelessSystem &wireless);
    ~CliLink() override;
    CliLink(const CliLink &) = delete;
    CliLink &operator=(const CliLink &) = delete;

    bool isLost() const { return _error.has_value(); }
    // The one-line error for the user: "'PORT' was removed." for a failed serial link (the port
    // named by the record, or `portName` when the record has none), else the record's message.
    QString message(const QString &portName) const;

    // Takes a link error (the first one counts).
    void report(const VokraError &error);

Q_SIGNALS:
    void lost();

private:
    std::optional<VokraError> _error;
};

struct CliBus {
    std::shared_ptr<VokraConnectSerial> connection;
    VokraWirelessSystem *wireless = nullptr; // whose scan result the bus's channel is, if any
    QString portName;
    std::shared_ptr<VokraChannel> channel; // the channel the command is about, if any
    std::shared_ptr<CliLink> link;         // lost once the port failed
    bool leaveRemoteOn = false;            // `remote on` keeps remote control on at the end

    bool linkLost() const { return link && link->isLost(); }
    QString linkMessage() const { return link ? link->message(portName) : QString(); }
};

// The ports a command tries: --port, else DEMO with --demo, else all in discovery order.
QStringList cliPortsToTry(const CliContext &ctx);

// Parses a bus address "1".."64" or "01".."64"; 0 when it is not one.
int cliParseAddress(const QString &text);

// The ADDR argument of a command about one channel ("1".."64" or "01".."64"). Nothing after a
// usage error was reported, with the exit status in *exitCode; `role` follows the request for an
// address in that error (": the receiver that analyses").
std::optional<int> cliAddressArgument(const CliContext &ctx, int *exitCode, const QString &role = {});

// The report of a command about one channel: a JSON document that starts with the address and
// gets the port and the model once the bus is open.
class ChannelState;
class CliInterrupt;

class CliChannelReport {
public:
    CliChannelReport(const CliContext &ctx, int address);

    nlohmann::ordered_json doc;

    // Reports a failure: its one line on stderr and, with --json, the document with the error.
    int fail(const QString &message);
    // cliOpenBus for the address, the port and the model noted in the document. On failure,
    // nothing: fail() was called and *exitCode holds the status.
    QCoro::Task<std::optional<CliBus>> openBus(int *exitCode);
    // The channel state of the address on the open bus. Null when it is gone: the bus is then
    // closed, the failure reported and its status in *exitCode.
    QCoro::Task<std::shared_ptr<ChannelState>> channelState(CliBus &bus, int *exitCode);
    // openBus, then channelState: the state, with the open bus in *bus; null on failure (reported,
    // the bus closed, the status in *exitCode).
    QCoro::Task<std::shared_ptr<ChannelState>> openChannelState(CliBus *bus, int *exitCode);

    // A command's work on its one channel. withChannel owns the rest: it opens the bus for the
    // address (the failure reported, its status in *exitCode, false, and the work not run), runs
    // the work, and however the work ends (done, the link lost, an exception) disposes the
    // address's channel state and closes the bus (remote control off unless the link is lost or
    // the work set leaveRemoteOn). The closed bus stays in *bus for the report: its port,
    // whether the link was lost and the message for it. With `discoverWith`, the bus is found by
    // a scan of every channel, as the console finds it (cliOpenDiscoveredBus, which that
    // interrupt can stop), instead of asking the one address directly.
    using ChannelWork = std::function<QCoro::Task<void>(CliBus &bus)>;
    QCoro::Task<bool> withChannel(CliBus *bus, int *exitCode, ChannelWork work,
                                  const CliInterrupt *discoverWith = nullptr);
    // withChannel with the address's channel state as well (a state gone right after opening is
    // reported as a failure).
    using ChannelStateWork = std::function<QCoro::Task<void>(CliBus &bus, std::shared_ptr<ChannelState> state)>;
    QCoro::Task<bool> withChannelState(CliBus *bus, int *exitCode, ChannelStateWork work);

private:
    const CliContext &_ctx;
    int _address;
};

// Opens the first port on which remote control is acknowledged. With address > 0, keeps only a
// port on which that address answers the model query (no sweep of the other addresses), reads
// its firmware, group/channel, frequency and group count as discovery does, and registers the
// connection and channel as the scan result so that the channel's state objects work.
// On failure: nothing, with the reason in *error.
QCoro::Task<std::optional<CliBus>> cliOpenBus(const CliContext &ctx, int address, QString *error);

// Switches remote control off (unless leaveRemoteOn or the link is lost) and closes the port.
QCoro::Task<void> cliCloseBus(CliBus &bus);

// Model, then firmware, group/channel and frequency as discovery reads them (its follow-up
// queries, up to five rounds), then the group count. Whether the channel answered all of them.
QCoro::Task<bool> cliReadAsDiscovery(std::shared_ptr<VokraChannel> channel);

// Where a receiver is tuned, for messages: "03-01 (472.375 MHz)", or "559.350 MHz, a user frequency".
QString cliTunedText(const VokraChannel &channel);

// Where a receiver was tuned before a command retuned it.
struct CliTuning {
    double frequency = 0;
    bool userFrequency = false;
    int group = 0;
    int channel = 0;
};

// Notes where the receiver is tuned now (its last read values), for cliRestoreTuning.
CliTuning cliNoteTuning(VokraChannel &channel);

// Reads where a receiver is tuned now (status flags, group and channel, frequency).
QCoro::Task<bool> cliReadTuning(std::shared_ptr<VokraChannel> channel);

// Puts a receiver back where it was noted and reads back where it is: whether it is there again.
QCoro::Task<bool> cliRestoreTuning(std::shared_ptr<VokraChannel> channel, CliTuning tuning);

// Waits for an exclusive operation of a channel state (transmitter sync, location blink) that has
// been started, calling `tick` every 50 ms meanwhile. Ctrl+C, or the loss of the bus's port,
// disposes the state, which ends the operation at once. Whether it was interrupted (by Ctrl+C).
QCoro::Task<bool> cliAwaitExclusive(std::shared_ptr<ChannelState> state, QCoro::Task<void> operation, const char *what,
                                    std::shared_ptr<CliLink> link, std::function<void()> tick = {});

} // namespace airdeck
