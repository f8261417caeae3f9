#pragma once

#include <memory>

namespace airdeck {

struct AppValues;
struct ChannelTiming;
struct ExclusiveOperations;
class MonitorSelection;
class StateRegistry;
class VokraWirelessSystem;
class RackManager;
class TvReference;
class SettingsStore;

// The application's composition root: one object, built in each program's main() (the console,
// the command-line tool, the gallery; a test makes its own), that owns the application-wide
// objects: the wireless system, the registry of state objects, the monitor selection, the rack
// arrangement, the TV channel reference, the settings store, the exclusive-operation bookkeeping
// and timing of the channel states, and the application values. Each is created on first use,
// with the other objects it needs. Screens, dialogs, state objects and commands receive what they
// use, from the context or from the object that made them; nothing reaches these objects through
// a static entry point.
//
// Contexts are independent: a test that makes a fresh context starts from nothing. The end of a
// context disposes every channel state (their last notifications land while the other objects
// are still there), then closes the kept port.
class AppContext {
public:
    AppContext();
    ~AppContext();
    AppContext(const AppContext &) = delete;
    AppContext &operator=(const AppContext &) = delete;

    VokraWirelessSystem &wireless();
    StateRegistry &registry();
    AppValues &values();
    MonitorSelection &monitor();
    RackManager &racks();
    TvReference &tvReference();
    SettingsStore &settings();
    ExclusiveOperations &exclusiveOperations();
    ChannelTiming &channelTiming();

private:
    std::shared_ptr<ExclusiveOperations> _exclusiveShared();
    std::shared_ptr<ChannelTiming> _timingShared();

    std::unique_ptr<SettingsStore> _settings;
    std::unique_ptr<VokraWirelessSystem> _wireless;
    std::unique_ptr<AppValues> _values;
    std::shared_ptr<ExclusiveOperations> _exclusive;
    std::shared_ptr<ChannelTiming> _timing;
    std::unique_ptr<MonitorSelection> _monitor;
    std::unique_ptr<RackManager> _racks;
    std::unique_ptr<TvReference> _tvReference;
    std::unique_ptr<StateRegistry> _registry;
};

} // namespace airdeck
