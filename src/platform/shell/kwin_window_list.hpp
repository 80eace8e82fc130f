// The window list our KWin script reports: a JSON array of {"id", "class", "pid", "regular"}.
// It arrives over the bus, so it is read defensively: bounded in size and count, odd members
// skipped; text that is not UTF-8 refuses the whole list.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/shell/window_identity.hpp"

namespace quorell {

constexpr size_t kLongestKWinWindowList = 1024 * 1024;
constexpr size_t kMostKWinWindows = 1024;

// The windows, at most kMostKWinWindows; nullopt when the text is too long or not an array.
std::optional<std::vector<WindowReport>> parseKWinWindowList(std::string_view text);

}  // namespace quorell
