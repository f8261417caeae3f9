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

// The application's composition root: one object, built in each program's main(), that owns the
// application-wide objects: the wireless system's state, the registry of state objects, the
// monitor selection, the rack arrangement, the TV channel reference, the settings store, the
// exclusive-operation bookkeeping and timing of the channel states, and the g…Provider values.
// Each is created on first use. Pages and widgets receive what they use through their
// constructors; the static entry points (currentHomeTab(), StateRegistry::…,
// VokraWirelessSystem::…, rackManager(), currentTvReference(), SettingsStore::shared(), …)
// reach the objects of the current context.
//
// The newest context alive is the current one. Its end disposes every channel state, closes the
// kept port and hands the static entry points back to the context before it (or to a process
// default when there is none), so a test that makes a fresh context starts from nothing:
//
//     AppContext context; // everything the previous test touched is out of reach
class AppContext {
public:
    AppContext();
    ~AppContext();
    AppContext(const AppContext &) = delete;
    AppContext &operator=(const AppContext &) = delete;

    // The current context, or null when no program or test has built one.
    static AppContext *current();
    // The context whose objects the code without a context of its own reaches: the current one,
    // or one that is ending (its objects wind down in reach).
    static AppContext *installed();

    VokraWirelessSystem &wireless();
    StateRegistry &registry();
    AppValues &values();
    MonitorSelection &monitor();
    RackManager &rackManager();
    TvReference &tvReference();
    SettingsStore &settings();
    ExclusiveOperations &exclusiveOperations();
    ChannelTiming &channelTiming();

    // Tests: disposes every channel state and starts over with an empty registry.
    void resetRegistryForTest();

private:
    std::unique_ptr<StateRegistry> _makeRegistry();

private:
    // Makes a context's objects the ones the static entry points reach (null: process defaults).
    static void _install(AppContext *context);
    static inline AppContext *s_installed = nullptr;

    std::unique_ptr<SettingsStore> _settings;
    std::unique_ptr<VokraWirelessSystem> _wireless;
    std::unique_ptr<AppValues> _values;
    std::shared_ptr<ExclusiveOperations> _exclusive;
    std::shared_ptr<ChannelTiming> _timing;
    std::unique_ptr<MonitorSelection> _monitor;
    std::unique_ptr<RackManager> _rackManager;
    std::unique_ptr<TvReference> _tvReference;
    std::unique_ptr<StateRegistry> _registry;
};

} // namespace airdeck
