// The KWin script that keeps the pairing prompt above: see kwinPromptKeeperScript.
#pragma once

#include <string>

#include "platform/prompt_keeper.hpp"

namespace quorell {

// For every window, those there when it starts and those added later, whose resourceClass (a
// Wayland window's app_id) is `match.appId` and whose caption starts with `match.titlePrefix`
// (when it comes or once it is retitled so): keeps it above the others, on all desktops, out of
// the task bar and the window switcher. When such a window becomes active for the first time
// within kPromptFocusGraceMs of coming (added, or activated before being added, as KWin 5.27
// and 6 both do for a Wayland window), or is titled into a prompt within that time while
// KWin's activation left it active, KWin gave it the focus on its own (the user cannot have
// clicked it yet): the focus goes back to the window that had it. Later activations are the
// user's and stay. Runs on KWin 5 and 6; the match goes in as string literals.
inline constexpr int kPromptFocusGraceMs = 500;
std::string kwinPromptKeeperScript(const PromptWindowMatch& match);

}  // namespace quorell
