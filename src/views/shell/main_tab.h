#pragma once

namespace airdeck {

// The main window's tabs, in the order the tab bar shows them. The context's homeTab value holds
// the index of the one shown (tabIndex()); the layers below the views only compare indexes they
// are given.
enum class MainTab : int { arrangement = 0, analysis = 1, monitor = 2 };

constexpr int tabIndex(MainTab tab)
{
    return static_cast<int>(tab);
}

} // namespace airdeck
