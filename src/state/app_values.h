#pragma once

#include "state/observable_value.h"

// The result lines of an analysis: free in blue, interference in red, both apart from the green
// of the spectrum trace (and from the squelch line's pure red by their alpha and hue).
inline constexpr quint32 kDefaultPassChLineColor = 0xC840A9FF;
inline constexpr quint32 kDefaultNoPassChLineColor = 0xC8E71717;

// The application-wide observable values, owned by the application context (a process default
// without one). The g…Provider() accessors reach the ones of the current context.
struct GlobalProviders {
    XoIntProvider homeTab{0};                               // index of the main window's current tab
    XoIntProvider frAnTab{0};                               // current tab of the frequency analysis page
    XoIntProvider selectedAddress{0};                       // address chosen in the single-select scanner; 0 = none
    XoIntProvider busyAddress{0};                           // address of the channel an exclusive operation runs on
    XoIntProvider ctrlDialogAddress{0};                     // address whose control dialog is open; 0 = none
    XoColorProvider passColor{kDefaultPassChLineColor};     // chart colour of analysis results that pass
    XoColorProvider noPassColor{kDefaultNoPassChLineColor}; // chart colour of analysis results that fail
};

XoIntProvider &gHomeTabProvider();
XoIntProvider &gFrAnTabProvider();
XoIntProvider &gSelectedAddressProvider();
XoIntProvider &gBusyAddressProvider();
XoIntProvider &gCtrlDialogAddressProvider();
XoColorProvider &gPassChLineColorProvider();
XoColorProvider &gNoPassChLineColorProvider();

// Replaces the values of the current context with fresh ones at their initial values.
void resetGlobalProvidersForTest();
