// Where per-user files live: the XDG base directories with their standard fallbacks.
#pragma once

#include <filesystem>

namespace quorell {

// $HOME, or the user's entry in the password database when HOME is unset or empty.
std::filesystem::path homeDirectory();
// $XDG_CONFIG_HOME, or ~/.config when it is unset, empty or not absolute.
std::filesystem::path configHome();
// $XDG_DATA_HOME, or ~/.local/share when it is unset, empty or not absolute.
std::filesystem::path dataHome();

}  // namespace quorell
