/*
 * Keeps the app-wide integer and colour providers together in one Globals object, built on the
 * first call to any accessor; each accessor returns a reference into that object.
 */
#include "providers/global_provider.h"

#include <memory>

namespace {
struct Globals {
    XoIntProvider homeTab{0};
    XoIntProvider frAnTab{0};
    XoIntProvider selectedAddress{0};
    XoIntProvider busyAddress{0};
    XoIntProvider ctrlDialogAddress{0};
    XoColorProvider passColor{kDefaultPassChLineColor};
    XoColorProvider noPassColor{kDefaultNoPassChLineColor};
};

// The unique_ptr is returned by reference so that the reset can swap in a fresh Globals.
std::unique_ptr<Globals> &globals()
{
    static std::unique_ptr<Globals> instance = std::make_unique<Globals>();
    return instance;
}
} // namespace

XoIntProvider &gHomeTabProvider()
{
    return globals()->homeTab;
}
XoIntProvider &gFrAnTabProvider()
{
    return globals()->frAnTab;
}
XoIntProvider &gSelectedAddressProvider()
{
    return globals()->selectedAddress;
}
XoIntProvider &gBusyAddressProvider()
{
    return globals()->busyAddress;
}
XoIntProvider &gCtrlDialogAddressProvider()
{
    return globals()->ctrlDialogAddress;
}
XoColorProvider &gPassChLineColorProvider()
{
    return globals()->passColor;
}
XoColorProvider &gNoPassChLineColorProvider()
{
    return globals()->noPassColor;
}

void resetGlobalProvidersForTest()
{
    // Destroys the old Globals, so references taken before the reset dangle and must be fetched
    // again.
    globals() = std::make_unique<Globals>();
}
