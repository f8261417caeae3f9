#pragma once

#include "providers/observable_value.h"

// The application-wide observable values. Each accessor returns the one instance of the process;
// resetGlobalProvidersForTest() replaces them all with fresh instances at their initial values.

XoIntProvider &gHomeTabProvider();             // index of the main window's current tab
XoIntProvider &gFrAnTabProvider();             // current tab of the frequency analysis page
XoIntProvider &gSelectedAddressProvider();     // address chosen in the single-select scanner; 0 = none
XoIntProvider &gBusyAddressProvider();         // address of the channel an exclusive operation runs on
XoIntProvider &gCtrlDialogAddressProvider();   // address whose control dialog is open; 0 = none
XoColorProvider &gPassChLineColorProvider();   // chart colour of analysis results that pass
XoColorProvider &gNoPassChLineColorProvider(); // chart colour of analysis results that fail

inline constexpr quint32 kDefaultPassChLineColor = 0xC813EF1D;
inline constexpr quint32 kDefaultNoPassChLineColor = 0xC8E71717;

void resetGlobalProvidersForTest();
