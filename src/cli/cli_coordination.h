#pragma once

// Shared by the coordination commands (intermod, plan, guards) and the intermodulation check of
// analyze and upload: the guard rules from the settings with the command line's overrides, the
// frequencies in use on the bus, and their JSON.

#include "cli/cli_bus.h"
#include "cli/cli_command.h"
#include "cli/cli_interrupt.h"
#include "coordination/guard_rules.h"
#include "coordination/intermodulation.h"

#include <QCommandLineOption>
#include <QCoroTask>

#include <optional>
#include <vector>

namespace airdeck {

// --family, --spacing, --guard3, --guard3x, --guard5 and --fifth.
QList<QCommandLineOption> cliGuardOptions();
// The same without --family (analyze and upload take the family of the analysing receiver).
QList<QCommandLineOption> cliGuardOverrideOptions();

// A family as typed ("qav-7", "QAV7", "other") in the table's spelling; empty when it is none.
QString cliFamilyName(const QString &text);

// The rules of a family (--family, else `family`, else the other row) from the table in the
// settings, with --spacing, --guard3, --guard3x, --guard5 and --fifth applied. A stored value that
// cannot be used is reported on stderr as a warning. Nothing after a usage error was reported
// (the status in *exitCode); the family used in *familyUsed.
QCoro::Task<std::optional<airdeck::GuardRules>> cliGuardRules(const CliContext &ctx, QString family,
                                                              QString *familyUsed, int *exitCode);

// {"spacingKHz": 350, "guard3KHz": 100, "guard3xKHz": 50, "guard5KHz": 0, "fifthOrder": false}
nlohmann::ordered_json cliRulesJson(const airdeck::GuardRules &rules);

// A whole-kHz frequency as a JSON number in MHz.
nlohmann::ordered_json cliKhzAsMHz(qint64 khz);

// One conflict as JSON: its kind ("spacing", "3rd-2tx", "3rd-3tx", "5th"), the frequency hit, the
// other frequency or the product and its transmitters, the distance and the limit.
nlohmann::ordered_json cliConflictJson(const airdeck::Conflict &conflict, const std::vector<qint64> &frequencies);

// Discovery as `scan` runs it, on the ports of --port / --demo (every port otherwise), with
// progress on a terminal; Ctrl+C and a lost port stop it. The port used ("" when none answered).
QCoro::Task<QString> cliDiscoverBus(const CliContext &ctx, const CliLink &link, const CliInterrupt &interrupt);
// Switches remote control off (not on a port that is gone) and forgets the scan (closes the port).
QCoro::Task<void> cliEndDiscovery(const CliContext &ctx, const CliLink &link);
// The frequency of every channel found, in kHz (channels without one are left out).
std::vector<qint64> cliFoundFrequencies(const CliContext &ctx);

// The bus of a command about one channel, found by a discovery of every address (cliDiscoverBus)
// instead of a query of that one address: every channel on the bus is known afterwards. Nothing
// when the port was lost, Ctrl+C came, or the address is not on the bus: the discovery is ended,
// the failure reported through `out` and its status in *exitCode.
QCoro::Task<std::optional<CliBus>> cliOpenDiscoveredBus(const CliContext &ctx, CliChannelReport &out, int address,
                                                        const CliInterrupt &interrupt, int *exitCode);

// --in-use of analyze: "auto" (also when not given; nothing in *list) or frequencies in MHz. False after a
// usage error was reported (the status in *exitCode).
bool cliInUseOption(const CliContext &ctx, bool *automatic, std::vector<qint64> *list, int *exitCode);

} // namespace airdeck
