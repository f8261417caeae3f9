#include "state/app_values.h"

#include "platform/current_instance.h"

namespace {
GlobalProviders &globals()
{
    return XoCurrent<GlobalProviders>::get();
}
} // namespace

XoIntProvider &gHomeTabProvider()
{
    return globals().homeTab;
}
XoIntProvider &gFrAnTabProvider()
{
    return globals().frAnTab;
}
XoIntProvider &gSelectedAddressProvider()
{
    return globals().selectedAddress;
}
XoIntProvider &gBusyAddressProvider()
{
    return globals().busyAddress;
}
XoIntProvider &gCtrlDialogAddressProvider()
{
    return globals().ctrlDialogAddress;
}
XoColorProvider &gPassChLineColorProvider()
{
    return globals().passColor;
}
XoColorProvider &gNoPassChLineColorProvider()
{
    return globals().noPassColor;
}

void resetGlobalProvidersForTest()
{
    XoCurrent<GlobalProviders>::replace();
}
