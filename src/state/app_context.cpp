#include "state/app_context.h"

#include "platform/current_instance.h"
#include "platform/settings_store.h"
#include "protocol/vokra_wireless_system.h"
#include "state/app_values.h"
#include "state/channel_state.h"
#include "state/monitor_selection.h"
#include "state/racks_model.h"
#include "state/state_registry.h"
#include "state/tv_reference.h"

#include <algorithm>
#include <vector>

namespace airdeck {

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
        StateRegistry::disposeAll();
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
    CurrentInstance<SettingsStore>::install(c ? &c->_settings : nullptr);
    CurrentInstance<VokraWirelessSystemState>::install(c ? &c->_wireless : nullptr);
    CurrentInstance<AppValues>::install(c ? &c->_values : nullptr);
    CurrentInstance<ExclusiveOperations>::install(c ? &c->_exclusive : nullptr);
    CurrentInstance<ChannelTiming>::install(c ? &c->_timing : nullptr);
    CurrentInstance<MonitorSelection>::install(c ? &c->_monitor : nullptr);
    CurrentInstance<RackManager>::install(c ? &c->_rackManager : nullptr);
    CurrentInstance<TvReference>::install(c ? &c->_tvReference : nullptr);
    CurrentInstance<StateRegistryData>::install(c ? &c->_registry : nullptr);
}

AppValues &AppContext::values()
{
    return CurrentInstance<AppValues>::in(_values);
}

MonitorSelection &AppContext::monitor()
{
    return CurrentInstance<MonitorSelection>::in(_monitor);
}

RackManager &AppContext::rackManager()
{
    return CurrentInstance<RackManager>::in(_rackManager);
}

TvReference &AppContext::tvReference()
{
    return CurrentInstance<TvReference>::in(_tvReference);
}

SettingsStore &AppContext::settings()
{
    return CurrentInstance<SettingsStore>::in(_settings);
}

ExclusiveOperations &AppContext::exclusiveOperations()
{
    return CurrentInstance<ExclusiveOperations>::in(_exclusive);
}

ChannelTiming &AppContext::channelTiming()
{
    return CurrentInstance<ChannelTiming>::in(_timing);
}

} // namespace airdeck
