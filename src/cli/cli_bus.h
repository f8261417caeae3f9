#pragma once

// Reaching the receivers from a command: the port (given with --port, or DEMO with --demo, or
// every port in discovery order), remote control switched on first as discovery does, and
// switched off again before the command ends.

#include "cli/cli_command.h"
#include "vokra_connect/vokra_channel.h"
#include "vokra_connect/vokra_connect_serial.h"

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

struct CliBus {
    std::shared_ptr<VokraConnectSerial> connection;
    QString portName;
    std::shared_ptr<VokraChannel> channel; // the channel the command is about, if any
    std::optional<QString> linkError;      // the first error the port reported
    bool leaveRemoteOn = false;            // `remote on` keeps remote control on at the end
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
class VokraChannelNotifier;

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
    QCoro::Task<std::shared_ptr<VokraChannelNotifier>> channelState(CliBus &bus, int *exitCode);
    // openBus, then channelState: the state, with the open bus in *bus; null on failure (reported,
    // the bus closed, the status in *exitCode).
    QCoro::Task<std::shared_ptr<VokraChannelNotifier>> openChannelState(CliBus *bus, int *exitCode);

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

// Switches remote control off (unless leaveRemoteOn) and closes the port.
QCoro::Task<void> cliCloseBus(CliBus &bus);

// Waits for an exclusive operation of a channel state (transmitter sync, location blink) that has
// been started, calling `tick` every 50 ms meanwhile. Ctrl+C disposes the state, which ends the
// operation at once. Whether it was interrupted.
QCoro::Task<bool> cliAwaitExclusive(std::shared_ptr<VokraChannelNotifier> state, QCoro::Task<void> operation,
                                    const char *what, std::function<void()> tick = {});
