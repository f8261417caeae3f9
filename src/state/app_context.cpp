#include "state/app_context.h"

#include "state/racks_model.h"
#include "state/app_values.h"
#include "state/monitor_selection.h"
#include "state/tv_reference.h"
#include "state/channel_state.h"
#include "state/state_registry.h"
#include "platform/current_instance.h"
#include "platform/settings_store.h"
#include "protocol/vokra_wireless_system.h"

#include <algorithm>
#include <vector>

namespace {
// Contexts alive, oldest first; the last one is current.
std::vector<AppContext *> &contexts()
{
    static std::vector<AppContext *> list;
    return list;
}
} // namespace

AppContext::AppContext()
{
    contexts().push_back(this);
    _install(this);
}

AppContext::~AppContext()
{
    // Wind down with this context's objects in reach of the static entry points (also when a
    // newer context exists): channel states are disposed (their last notifications land here),
    // then the kept port closes and the found channels lose their connection.
    auto &list = contexts();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    _install(this);
    if (_registry) {
        VokraProviders::disposeAll();
    }
    if (_wireless && _wireless->connectSerial) {
        _wireless->connectSerial->close();
    }
    _install(current());
    // The members go now, the registry first (declared last).
}

AppContext *AppContext::current()
{
    const auto &list = contexts();
    return list.empty() ? nullptr : list.back();
}

void AppContext::_install(AppContext *c)
{
    XoCurrent<XoSharedPreferences>::install(c ? &c->_settings : nullptr);
    XoCurrent<VokraWirelessSystemState>::install(c ? &c->_wireless : nullptr);
    XoCurrent<GlobalProviders>::install(c ? &c->_values : nullptr);
    XoCurrent<VokraExclusiveOperations>::install(c ? &c->_exclusive : nullptr);
    XoCurrent<VokraChannelNotifierTiming>::install(c ? &c->_timing : nullptr);
    XoCurrent<MonitorNotifier>::install(c ? &c->_monitor : nullptr);
    XoCurrent<RackManager>::install(c ? &c->_rackManager : nullptr);
    XoCurrent<TvChannelNotifier>::install(c ? &c->_tvReference : nullptr);
    XoCurrent<VokraProvidersState>::install(c ? &c->_registry : nullptr);
}

GlobalProviders &AppContext::values()
{
    return XoCurrent<GlobalProviders>::in(_values);
}

MonitorNotifier &AppContext::monitor()
{
    return XoCurrent<MonitorNotifier>::in(_monitor);
}

RackManager &AppContext::rackManager()
{
    return XoCurrent<RackManager>::in(_rackManager);
}

TvChannelNotifier &AppContext::tvReference()
{
    return XoCurrent<TvChannelNotifier>::in(_tvReference);
}

XoSharedPreferences &AppContext::settings()
{
    return XoCurrent<XoSharedPreferences>::in(_settings);
}

VokraExclusiveOperations &AppContext::exclusiveOperations()
{
    return XoCurrent<VokraExclusiveOperations>::in(_exclusive);
}

VokraChannelNotifierTiming &AppContext::channelTiming()
{
    return XoCurrent<VokraChannelNotifierTiming>::in(_timing);
}
