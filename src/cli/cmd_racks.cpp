// airdeck-cli racks show|check FILE: a rack arrangement file as a tree, or what is wrong with it.

#include "cli/cli_command.h"
#include "state/racks_model.h"

#include <QSet>

namespace airdeck {

namespace {

// Slot addresses are shown as two zero-padded digits, e.g. 6 gives "06"; zero or negative means an
// empty slot and gives "--".
QString slotText(int address)
{
    return address > 0 ? QStringLiteral("%1").arg(address, 2, 10, QLatin1Char('0')) : QStringLiteral("--");
}

QCoro::Task<int> runRacks(CliContext &ctx)
{
    // Exactly two arguments are needed, the first being show or check; anything else is a usage
    // error.
    if (ctx.args.size() != 2 || (ctx.args[0] != QLatin1String("show") && ctx.args[0] != QLatin1String("check"))) {
        co_return ctx.usageError(QStringLiteral("give show FILE or check FILE"));
    }
    const bool show = ctx.args[0] == QLatin1String("show");
    const QString path = ctx.args[1];
    std::vector<std::shared_ptr<Rack>> racks;
    // Any std::exception from reading or parsing makes the file invalid; nothing after this block
    // runs then.
    try {
        racks = RackManager::parseRacks(RackManager::readRackFile(path));
    } catch (const std::exception &e) {
        const QString reason = QString::fromUtf8(e.what());
        // JSON mode prints a document with valid false before the failure, so scripts get the
        // reason in both streams.
        if (ctx.json) {
            ctx.printJson({{"file", path.toStdString()}, {"valid", false}, {"error", reason.toStdString()}});
        }
        // The reader's reasons name the file already, or not at all.
        co_return ctx.failure(reason.contains(path) ? reason : QStringLiteral("%1: %2").arg(path, reason));
    }
    // Every receiver is counted, but only slots with an address above 0 count as assigned and take
    // part in the duplicate check.
    int receivers = 0;
    int assigned = 0;
    QSet<int> seen;
    QStringList duplicates;
    for (const auto &rack : racks) {
        for (const auto &rx : rack->receivers) {
            ++receivers;
            for (int a : rx->addressOfChannels()) {
                if (a > 0) {
                    ++assigned;
                    // Each repeat is listed again, so an address in three slots appears twice
                    // among the duplicates.
                    if (seen.contains(a)) {
                        duplicates << slotText(a);
                    }
                    seen.insert(a);
                }
            }
        }
    }
    // Warnings are worked out from the parsed racks, whichever of show or check was asked for.
    const std::vector<RackManager::HardwareWarning> warnings = RackManager::hardwareWarnings(racks);
    if (ctx.json) {
        nlohmann::ordered_json doc;
        doc["file"] = path.toStdString();
        doc["valid"] = true;
        doc["racks"] = int(racks.size());
        doc["receivers"] = receivers;
        doc["assignedChannels"] = assigned;
        // The duplicate and warning keys appear only when there is something to list.
        if (!duplicates.isEmpty()) {
            nlohmann::ordered_json d = nlohmann::ordered_json::array();
            for (const QString &a : duplicates) {
                d.push_back(a.toStdString());
            }
            doc["addressesInTwoSlots"] = d;
        }
        if (!warnings.empty()) {
            nlohmann::ordered_json w = nlohmann::ordered_json::array();
            for (const auto &warning : warnings) {
                w.push_back({{"path", warning.path.toStdString()}, {"message", warning.message.toStdString()}});
            }
            doc["warnings"] = w;
        }
        // The JSON tree keeps raw address lists, so empty slots appear as their stored numbers
        // rather than as "--".
        if (show) {
            nlohmann::ordered_json tree = nlohmann::ordered_json::array();
            for (const auto &rack : racks) {
                nlohmann::ordered_json r;
                r["name"] = rack->name.toStdString();
                r["receivers"] = nlohmann::ordered_json::array();
                for (const auto &rx : rack->receivers) {
                    r["receivers"].push_back({{"name", rx->name.toStdString()},
                                              {"channelType", rx->channelType()},
                                              {"address_list", rx->addressOfChannels()}});
                }
                tree.push_back(r);
            }
            doc["tree"] = tree;
        }
        ctx.printJson(doc);
    } else {
        if (show) {
            for (const auto &rack : racks) {
                // Names from the file pass through cliPrintable before printing, while the path is
                // printed as given.
                ctx.printLine(cliPrintable(rack->name));
                for (const auto &rx : rack->receivers) {
                    QStringList cells;
                    for (int a : rx->addressOfChannels()) {
                        cells << slotText(a);
                    }
                    ctx.printLine(QStringLiteral("  %1 (%2 ch): %3")
                                      .arg(cliPrintable(rx->name))
                                      .arg(rx->channelType())
                                      .arg(cells.join(QLatin1Char(' '))));
                }
            }
        }
        // This summary is printed for both show and check, after the tree when one was printed.
        ctx.printLine(QStringLiteral("%1: valid, %2 rack(s), %3 receiver(s), %4 channel(s) assigned")
                          .arg(path)
                          .arg(racks.size())
                          .arg(receivers)
                          .arg(assigned));
        // Duplicate addresses are only a note and leave the exit status unchanged; warnings do
        // not.
        if (!duplicates.isEmpty()) {
            ctx.printLine(QStringLiteral("note: address(es) in more than one slot: %1")
                              .arg(duplicates.join(QStringLiteral(", "))));
        }
        for (const auto &warning : warnings) {
            ctx.printLine(QStringLiteral("warning: %1: %2").arg(warning.path, warning.message));
        }
    }
    // The failure follows the full report, so with warnings the JSON still says valid true and the
    // exit status is still the failure one.
    if (!warnings.empty()) {
        co_return ctx.failure(
            QStringLiteral("%1: %2 value(s) that no receiver can have").arg(path).arg(warnings.size()));
    }
    co_return kCliOk;
}

const CliRegistration registerRacks{{
    .name = QStringLiteral("racks"),
    .arguments = QStringLiteral("show|check FILE"),
    .summary = QStringLiteral("Print a rack arrangement file as a tree, or check it."),
    .description =
        QStringLiteral("Reads the file with the same checks as the console's Load. 'check' prints whether it is\n"
                       "valid (exit status 1 and the reason when not); 'show' also prints racks, receivers and\n"
                       "the address of every channel slot (\"--\" for an empty slot). Values that the file may hold\n"
                       "but no receiver can have (a slot address outside 1..64, a channel count other than 1, 2\n"
                       "or 4) are printed as warnings with their place in the file, and the exit status is 1."),
    .examples = {QStringLiteral("airdeck-cli racks show stage-left.json"),
                 QStringLiteral("airdeck-cli --json racks check rackConf.json")},
    .options = {},
    .run = runRacks,
}};

} // namespace

} // namespace airdeck
