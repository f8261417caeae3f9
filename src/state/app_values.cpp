/*
 * Free accessors that hand out references to each observable field of the AppValues that
 * CurrentInstance holds. Code without an application context can reach the same shared values
 * through them. Each call looks the instance up again through globals().
 */
#include "state/app_values.h"

#include "platform/current_instance.h"

namespace airdeck {

namespace {
AppValues &globals()
{
    return CurrentInstance<AppValues>::get();
}
} // namespace

ObservableInt &currentHomeTab()
{
    return globals().homeTab;
}
ObservableInt &currentAnalysisTab()
{
    return globals().analysisTab;
}
ObservableInt &currentSelectedAddress()
{
    return globals().selectedAddress;
}
ObservableInt &currentBusyAddress()
{
    return globals().busyAddress;
}
ObservableInt &currentCtrlDialogAddress()
{
    return globals().ctrlDialogAddress;
}
ObservableColor &currentPassColor()
{
    return globals().passColor;
}
ObservableColor &currentNoPassColor()
{
    return globals().noPassColor;
}

void resetAppValuesForTest()
{
    CurrentInstance<AppValues>::replace();
}

} // namespace airdeck
