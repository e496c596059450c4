#pragma once
// The actions of a feature's status-menu rows, by the rows' action ids (made afresh with the rows).
#include <functional>
#include <map>
#include <string>

namespace murmelo::shell {

using MenuActions = std::map<std::string, std::function<void()>>;

// Runs the row's action; answers whether the id was one of these rows.
inline bool runMenuAction(const MenuActions& actions, const std::string& action) {
    auto it = actions.find(action);
    if (it == actions.end()) return false;
    auto run = it->second; // a copy: the action may rebuild the menu and its actions
    if (run) run();
    return true;
}

} // namespace murmelo::shell
