/*
 * Turns a screen into a main-window size in two steps: computeWindowSize picks a device-pixel
 * frame from the fixed 1000/1400 by 750/830 steps times the scale factor, and toLogicalWindowSize
 * divides it back into logical pixels and clips both size and minimum to the available area.
 */
#include "platform/window_sizing.h"

#include <algorithm>
#include <cmath>

namespace airdeck {

WindowSizing computeWindowSize(const std::optional<ScreenInfo> &screen)
{
    WindowSizing sizing;
    sizing.minimum = QSize(1000, 750);
    if (!screen) {
        sizing.frame = QSize(1400, 830);
        return sizing;
    }
    const double width = screen->frame.width() < 1400 ? 1000.0 : 1400.0;
    const double height = screen->frame.height() < 830 ? 750.0 : 830.0;
    sizing.frame = QSize(static_cast<int>(std::lround(width * screen->scaleFactor)),
                         static_cast<int>(std::lround(height * screen->scaleFactor)));
    return sizing;
}

LogicalWindowSize toLogicalWindowSize(const WindowSizing &sizing, const QSize &availableLogical,
                                      double devicePixelRatio)
{
    const double ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    LogicalWindowSize out;
    QSize wanted(static_cast<int>(std::lround(sizing.frame.width() / ratio)),
                 static_cast<int>(std::lround(sizing.frame.height() / ratio)));
    QSize minimum = sizing.minimum;
    if (availableLogical.isValid() && !availableLogical.isEmpty()) {
        wanted = wanted.boundedTo(availableLogical);
        minimum = minimum.boundedTo(availableLogical);
    }
    // Example: a 2000 x 1500 frame at ratio 2 gives 1000 x 750; an available 1280 x 720 clips it
    // and the minimum to 1000 x 720, which is the result.
    out.size = wanted.expandedTo(minimum);
    out.minimum = minimum;
    return out;
}

} // namespace airdeck
