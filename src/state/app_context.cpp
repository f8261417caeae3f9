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
        _registry->disposeAll();
    }
    if (_wireless) {
        if (const auto connection = _wireless->keptConnection()) {
            connection->close();
        }
    }
    _install(current());
    // The members go now, the registry first (declared last).
}

AppContext *AppContext::current()
{
    const auto &list = contexts();
    return list.empty() ? nullptr : list.back();
}

AppContext *AppContext::installed()
{
    return s_installed;
}

void AppContext::_install(AppContext *c)
{
    s_installed = c;
    CurrentInstance<SettingsStore>::install(c ? &c->_settings : nullptr);
    CurrentInstance<VokraWirelessSystem>::install(c ? &c->_wireless : nullptr);
    CurrentInstance<AppValues>::install(c ? &c->_values : nullptr);
    CurrentInstance<MonitorSelection>::install(c ? &c->_monitor : nullptr);
    CurrentInstance<RackManager>::install(c ? &c->_rackManager : nullptr);
    CurrentInstance<TvReference>::install(c ? &c->_tvReference : nullptr);
}

VokraWirelessSystem &AppContext::wireless()
{
    return CurrentInstance<VokraWirelessSystem>::in(_wireless);
}

StateRegistry &AppContext::registry()
{
    if (!_registry) {
        _registry = _makeRegistry();
    }
    return *_registry;
}

void AppContext::resetRegistryForTest()
{
    if (_registry) {
        _registry->disposeAll();
    }
    _registry = _makeRegistry();
}

std::unique_ptr<StateRegistry> AppContext::_makeRegistry()
{
    exclusiveOperations();
    channelTiming();
    return std::make_unique<StateRegistry>(wireless(), monitor(), ChannelEnvironment{&wireless(), _exclusive, _timing});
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
    if (!_exclusive) {
        _exclusive = std::make_shared<ExclusiveOperations>();
    }
    return *_exclusive;
}

ChannelTiming &AppContext::channelTiming()
{
    if (!_timing) {
        _timing = std::make_shared<ChannelTiming>();
    }
    return *_timing;
}

} // namespace airdeck
