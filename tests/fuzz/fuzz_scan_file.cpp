// The scan-file readers on any bytes (JSON scan files and the CSV forms): a file is refused with
// its problem or read into points that are each a frequency above 0 and a finite level, ascending
// and each frequency once; a file read is written and read back to the same points.

#include "coordination/scan_file.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

using namespace airdeck;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), qsizetype(size));
    ScanFileProblem problem;
    ScanFileForm form = ScanFileForm::json;
    const std::optional<Scan> scan = parseScanText(text, QStringLiteral("fuzz"), &problem, &form);
    if (!scan) {
        if (problem.message.isEmpty() || problem.line < 0) {
            std::abort();
        }
        return 0;
    }
    qint64 previous = 0;
    for (const ScanPoint &p : scan->points) {
        if (p.frequencyKhz <= previous || p.frequencyKhz > kMaxFrequencyKhz || !std::isfinite(p.levelDbuv)) {
            std::abort();
        }
        previous = p.frequencyKhz;
    }
    const std::optional<Scan> back =
        parseScanText(formatScanFile(*scan, ScanFileForm::json), QStringLiteral("back"), &problem);
    if (!back || back->points.size() != scan->points.size()) {
        std::abort();
    }
    for (size_t i = 0; i < back->points.size(); ++i) {
        if (back->points[i].frequencyKhz != scan->points[i].frequencyKhz ||
            std::abs(back->points[i].levelDbuv - scan->points[i].levelDbuv) > 0.0051) {
            std::abort();
        }
    }
    return 0;
}
