#pragma once

#include <memory>

namespace airdeck {

// Where the static entry points of an application-wide object (the wireless system, the registry,
// the settings store, …) find their instance. The application context (AppContext) owns one
// instance of each and installs its slots for its lifetime; with no context installed, a process
// default is made on first use (the command-line tools and the lower-layer tests need none).
//
// A class whose constructor is private names CurrentInstance<T> a friend.
template <typename T> class CurrentInstance {
public:
    // The instance in use, created in the slot in use on first access.
    static T &get() { return in(slot()); }
    // The instance in use, or null when it has not been created yet (creates nothing).
    static T *peek() { return slot().get(); }
    // Puts a fresh instance in the slot in use; the old one is destroyed after the new one exists.
    static void replace() { slot() = make(); }
    // Drops the instance in use; the next get() creates a fresh one.
    static void drop() { slot().reset(); }

    // The instance held by an owner's slot, created there on first access.
    static T &in(std::unique_ptr<T> &owned)
    {
        if (!owned) {
            owned = make();
        }
        return *owned;
    }
    static std::unique_ptr<T> make() { return std::unique_ptr<T>(new T()); }

    // Makes an owner's slot the one in use (null: back to the process default).
    static void install(std::unique_ptr<T> *owned) { s_installed = owned; }

private:
    static std::unique_ptr<T> &slot() { return s_installed ? *s_installed : s_default; }

    static inline std::unique_ptr<T> *s_installed = nullptr;
    static inline std::unique_ptr<T> s_default;
};

} // namespace airdeck
