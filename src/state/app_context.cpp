/*
 * Owns the application-wide objects and builds each one the first time its accessor is called. An
 * accessor calls the accessors of the objects it depends on, so asking for registry() also creates
 * the wireless system, monitor selection, values, settings and the shared exclusive-operation and
 * timing objects. The exclusive-operation and timing objects are held by shared_ptr so that the
 * same instances back both the context's accessors and the ChannelEnvironment given to the
 * registry.
 */
#include "state/app_context.h"

#include "platform/settings_store.h"
#include "protocol/vokra_wireless_system.h"
#include "state/app_values.h"
#include "state/channel_state.h"
#include "state/monitor_selection.h"
#include "state/racks_model.h"
#include "state/state_registry.h"
#include "state/tv_reference.h"

namespace airdeck {

AppContext::AppContext() = default;

AppContext::~AppContext()
{
    // Channel states are disposed with every other object still in place (their last
    // notifications land here), then the kept port closes and the found channels lose their
    // connection.
    if (_registry) {
        _registry->disposeAll();
    }
    if (_wireless) {
        // A port is closed only if the wireless system was created and still keeps a connection.
        if (const auto connection = _wireless->keptConnection()) {
            connection->close();
        }
    }
    // The members go now, the registry first (declared last).
}

VokraWirelessSystem &AppContext::wireless()
{
    if (!_wireless) {
        _wireless = std::make_unique<VokraWirelessSystem>();
    }
    return *_wireless;
}

StateRegistry &AppContext::registry()
{
    if (!_registry) {
        _registry = std::make_unique<StateRegistry>(
            wireless(), monitor(), settings(), ChannelEnvironment{&wireless(), _exclusiveShared(), _timingShared()});
    }
    return *_registry;
}

AppValues &AppContext::values()
{
    if (!_values) {
        _values = std::make_unique<AppValues>();
    }
    return *_values;
}

MonitorSelection &AppContext::monitor()
{
    if (!_monitor) {
        // The monitor selection is built on the application values, so values() is created first.
        _monitor = std::make_unique<MonitorSelection>(values());
    }
    return *_monitor;
}

RackManager &AppContext::racks()
{
    if (!_racks) {
        _racks = std::make_unique<RackManager>();
    }
    return *_racks;
}

TvReference &AppContext::tvReference()
{
    if (!_tvReference) {
        // The TV channel reference reads and writes through the settings store.
        _tvReference = std::make_unique<TvReference>(settings());
    }
    return *_tvReference;
}

SettingsStore &AppContext::settings()
{
    if (!_settings) {
        _settings = std::make_unique<SettingsStore>();
    }
    return *_settings;
}

ExclusiveOperations &AppContext::exclusiveOperations()
{
    return *_exclusiveShared();
}

ChannelTiming &AppContext::channelTiming()
{
    return *_timingShared();
}

std::shared_ptr<ExclusiveOperations> AppContext::_exclusiveShared()
{
    if (!_exclusive) {
        // Created once. Every later call returns the same instance, so channel states and callers
        // of exclusiveOperations() share its bookkeeping.
        _exclusive = std::make_shared<ExclusiveOperations>();
    }
    return _exclusive;
}

std::shared_ptr<ChannelTiming> AppContext::_timingShared()
{
    if (!_timing) {
        // Same as _exclusiveShared(): one instance, shared with the registry's channel
        // environment.
        _timing = std::make_shared<ChannelTiming>();
    }
    return _timing;
}

} // namespace airdeck
