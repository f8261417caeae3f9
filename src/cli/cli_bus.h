#pragma once

// Reaching the receivers from a command: the port (given with --port, or DEMO with --demo, or
// every port in discovery order), remote control switched on first as discovery does, and
// switched off again before the command ends.

#include "cli/cli_command.h"
#include "vokra_connect/vokra_channel.h"
#include "vokra_connect/vokra_connect_serial.h"

#include <QCoroTask>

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

// Opens the first port on which remote control is acknowledged. With address > 0, keeps only a
// port on which that address answers the model query (no sweep of the other addresses), reads
// its firmware, group/channel, frequency and group count as discovery does, and registers the
// connection and channel as the scan result so that the channel's state objects work.
// On failure: nothing, with the reason in *error.
QCoro::Task<std::optional<CliBus>> cliOpenBus(const CliContext &ctx, int address, QString *error);

// Switches remote control off (unless leaveRemoteOn) and closes the port.
QCoro::Task<void> cliCloseBus(CliBus &bus);
