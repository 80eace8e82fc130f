// KWin 5 names windows clients (clientList, clientAdded, clientActivated, activeClient), KWin 6
// windows (windowList, windowAdded, windowActivated, activeWindow). KWin 5 hands resourceClass
// to scripts as an ArrayBuffer.
#include "platform/shell/kwin_prompt_script.hpp"

#include "platform/shell/kwin_scripts.hpp"

namespace quorell {

std::string kwinPromptKeeperScript(const PromptWindowMatch& match) {
  std::string out = "// Quorell: keeps the pairing prompt above other windows, unfocused.\n";
  out += "(function () {\n";
  out += "var wantedClass = " + javaScriptStringLiteral(match.appId) + ";\n";
  out += "var wantedPrefix = " + javaScriptStringLiteral(match.titlePrefix) + ";\n";
  out += "var graceMs = " + std::to_string(kPromptFocusGraceMs) + ";\n";
  out += kwinScriptShim();
  out += R"JS(function activeNow() { return six ? workspace.activeWindow : workspace.activeClient; }
function activate(w) {
    if (six) {
        workspace.activeWindow = w;
    } else {
        workspace.activeClient = w;
    }
}
function isPrompt(w) {
    return !!w && text(w.resourceClass) === wantedClass &&
        text(w.caption).indexOf(wantedPrefix) === 0;
}
function keep(w) {
    w.keepAbove = true;
    w.onAllDesktops = true;
    w.skipTaskbar = true;
    w.skipSwitcher = true;
}
// Our windows added lately that have not been active yet, with the time they came.
var fresh = [];
// The window the user was in: the last one activated that was not a fresh prompt.
var userWindow = activeNow();
function watchCaption(w) {
    // A window may be titled after it came (or retitled into a prompt later).
    if (w.captionChanged) {
        w.captionChanged.connect(function () { if (isPrompt(w)) keep(w); });
    }
}
function added(w) {
    if (!w || text(w.resourceClass) !== wantedClass) return;
    watchCaption(w);
    if (isPrompt(w)) keep(w);
    fresh.push({window: w, added: Date.now()});
}
function activated(w) {
    var now = Date.now();
    var stillFresh = [];
    var taken = false;
    for (var i = 0; i < fresh.length; ++i) {
        var entry = fresh[i];
        if (now - entry.added > graceMs) continue;
        if (entry.window === w) {
            taken = isPrompt(w);
        } else {
            stillFresh.push(entry);
        }
    }
    fresh = stillFresh;
    if (taken && userWindow && userWindow !== w) {
        activate(userWindow);
        return;
    }
    if (w) userWindow = w;
}
function removed(w) {
    if (w === userWindow) userWindow = null;
    fresh = fresh.filter(function (entry) { return entry.window !== w; });
}
var list = windows();
for (var i = 0; i < list.length; ++i) {
    if (text(list[i].resourceClass) !== wantedClass) continue;
    watchCaption(list[i]);
    if (isPrompt(list[i])) keep(list[i]);
}
if (six) {
    workspace.windowAdded.connect(added);
    workspace.windowActivated.connect(activated);
    workspace.windowRemoved.connect(removed);
} else {
    workspace.clientAdded.connect(added);
    workspace.clientActivated.connect(activated);
    workspace.clientRemoved.connect(removed);
}
})();
)JS";
  return out;
}

}  // namespace quorell
