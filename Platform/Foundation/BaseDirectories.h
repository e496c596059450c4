#pragma once
// The user's base folders after the XDG base-directory rules: a variable that is unset, empty or not
// an absolute path is ignored and the usual folder under the home folder is used instead.
#include <filesystem>

namespace platform::foundation {

// $HOME, else the password database's entry for the current user.
std::filesystem::path homeDirectory();
// $XDG_CONFIG_HOME, else ~/.config.
std::filesystem::path configHome();
// $XDG_STATE_HOME, else ~/.local/state.
std::filesystem::path stateHome();
// $XDG_DATA_HOME, else ~/.local/share.
std::filesystem::path dataHome();

} // namespace platform::foundation
