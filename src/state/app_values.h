#pragma once

#include "state/observable_value.h"

namespace airdeck {

// The result lines of an analysis: free in blue, interference in red, both apart from the green
// of the spectrum trace (and from the squelch line's pure red by their alpha and hue).
inline constexpr quint32 kDefaultPassChLineColor = 0xC840A9FF;
inline constexpr quint32 kDefaultNoPassChLineColor = 0xC8E71717;

// The application-wide observable values, owned by the application context; everything that
// reads or sets one receives them (context.values()).
struct AppValues {
    ObservableInt homeTab{0};                               // index of the main window's current tab
    ObservableInt analysisTab{0};                           // current tab of the frequency analysis page
    ObservableInt selectedAddress{0};                       // address chosen in the single-select scanner; 0 = none
    ObservableInt busyAddress{0};                           // address of the channel an exclusive operation runs on
    ObservableInt ctrlDialogAddress{0};                     // address whose control dialog is open; 0 = none
    ObservableColor passColor{kDefaultPassChLineColor};     // chart colour of analysis results that pass
    ObservableColor noPassColor{kDefaultNoPassChLineColor}; // chart colour of analysis results that fail
};

} // namespace airdeck
