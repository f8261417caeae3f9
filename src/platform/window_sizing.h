#pragma once

#include <QRect>
#include <QSize>

#include <optional>

namespace airdeck {

// The main window's size rule, as a pure function of the screen.
struct ScreenInfo {
    QRect frame;        // the whole screen, in device pixels
    QRect visibleFrame; // without task bars, in device pixels
    double scaleFactor = 1.0;
};

struct WindowSizing {
    QSize frame;   // the window frame the rule asks for (device pixels)
    QSize minimum; // 1000 x 750, never scaled
};

// No screen: 1400 x 830. Otherwise 1000 wide when the screen frame is narrower than 1400, else
// 1400; 750 high when it is lower than 830, else 830; both multiplied by the scale factor.
WindowSizing computeWindowSize(const std::optional<ScreenInfo> &screen);

// The same rule in Qt's logical pixels: the device-pixel size divided by the scale factor and
// limited to the screen's available area, so the window never opens larger than its screen.
// The minimum size is limited the same way.
struct LogicalWindowSize {
    QSize size;
    QSize minimum;
};
LogicalWindowSize toLogicalWindowSize(const WindowSizing &sizing, const QSize &availableLogical,
                                      double devicePixelRatio);

} // namespace airdeck
