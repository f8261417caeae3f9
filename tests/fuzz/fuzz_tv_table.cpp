// The TV channel table reader on any text: rows that do not meet the format are skipped, every
// row kept holds three positive integers, and a lookup finds the first row containing it.

#include "state/tv_channel_table.h"

#include <cstdint>
#include <cstdlib>

using namespace airdeck;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const TvChannelTable table = TvChannelTable::parse(text);
    for (const ChannelRange &range : table.ranges()) {
        if (range.channel <= 0 || range.start <= 0 || range.end <= 0) {
            std::abort();
        }
        for (const double mhz : {double(range.start), double(range.end) - 0.5, double(range.start) - 0.5}) {
            const int channel = table.queryChannel(mhz);
            if (channel < 0) {
                std::abort();
            }
        }
    }
    (void)table.queryChannel(0);
    (void)table.queryChannel(-1e300);
    (void)table.queryChannel(1e300);
    return 0;
}
