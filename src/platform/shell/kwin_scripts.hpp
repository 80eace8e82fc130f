// The JavaScript we hand to KWin: one script that stays and reports the windows and the active
// one to our bus object, and one-shot scripts that activate a window. Anything of ours put into
// a script's text goes in as a string or number literal, so no value can change the code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorell {

inline constexpr const char* kKWinFocusBusName = "org.quorell.KWinFocus";
inline constexpr const char* kKWinFocusPath = "/org/quorell/KWinFocus";
inline constexpr const char* kKWinFocusInterface = "org.quorell.KWinFocus";

// A double-quoted JavaScript string literal of UTF-8 text: quotes, backslashes, control and
// line-separator characters are escaped. The text must be valid UTF-8.
std::string javaScriptStringLiteral(std::string_view utf8);

// What every script of ours starts with to run on KWin 5 and 6 alike: `six` (KWin 6's names),
// text() for KWin 5's byte-array properties, which reach JavaScript as ArrayBuffers, and
// windows(), the list of every window.
std::string kwinScriptShim();

// Calls Windows(s json) with the window list when it starts and whenever a window comes or
// goes, and Activated(s desktopFileName, s resourceClass, s pid) when one is activated.
std::string kwinWatchScript();

// Activates the first window whose desktopFileName (without ".desktop") is `desktopFileName`
// or, when that is empty, whose resourceClass is `resourceClass`; a window of process `pid`
// (when not 0) is preferred. Calls ActivationDone() once it has run.
std::string kwinActivationScript(const std::string& desktopFileName,
                                 const std::string& resourceClass, int32_t pid);

}  // namespace quorell
