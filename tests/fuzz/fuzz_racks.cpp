// The rack file reader on any bytes: it refuses with a RackFileError or yields racks; what it
// yields is written and read back to the same text.

#include "platform/json_text.h"
#include "state/racks_model.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>

using namespace airdeck;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), qsizetype(size));
    std::vector<std::shared_ptr<Rack>> racks;
    try {
        racks = RackManager::parseRacks(text);
    } catch (const RackFileError &) {
        return 0;
    }
    (void)RackManager::hardwareWarnings(racks);
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto &rack : racks) {
        list.push_back(rack->toJson());
    }
    const QByteArray written = dumpCompactJson(list);
    try {
        const auto again = RackManager::parseRacks(written);
        nlohmann::ordered_json back = nlohmann::ordered_json::array();
        for (const auto &rack : again) {
            back.push_back(rack->toJson());
        }
        if (dumpCompactJson(back) != written) {
            std::abort(); // a saved arrangement must load back unmodified
        }
    } catch (const RackFileError &) {
        std::abort(); // what was read must be readable once written
    }
    return 0;
}
