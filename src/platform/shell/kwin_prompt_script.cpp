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
// Every window the script knows of: those there when it started and those seen since.
var known = [];
// Windows that came lately (first seen within the grace), until KWin's own activation of
// them has been judged: {window, since, activated, returnTo}. KWin (5.27 and 6) activates a new
// Wayland window before adding it, already listed; the script takes either order.
var fresh = [];
// The window the user was in: the last one activated that was not a fresh prompt.
var userWindow = activeNow();
function watchCaption(w) {
    // A window may be titled after it came (or retitled into a prompt later).
    if (w.captionChanged) {
        w.captionChanged.connect(function () { retitled(w); });
    }
}
function isKnown(w) { return known.indexOf(w) >= 0; }
function meet(w) {
    known.push(w);
    watchCaption(w);
    if (isPrompt(w)) keep(w);
    fresh.push({window: w, since: Date.now(), activated: false, returnTo: null});
}
// The fresh entry of `w` still within the grace, dropping those past it.
function freshEntry(w) {
    var now = Date.now();
    fresh = fresh.filter(function (entry) { return now - entry.since <= graceMs; });
    for (var i = 0; i < fresh.length; ++i) {
        if (fresh[i].window === w) return fresh[i];
    }
    return null;
}
function forget(w) {
    fresh = fresh.filter(function (entry) { return entry.window !== w; });
}
function giveBack(entry) {
    forget(entry.window);
    userWindow = entry.returnTo;
    activate(entry.returnTo);
}
function added(w) {
    if (!w || isKnown(w)) return;
    meet(w);
}
function activated(w) {
    if (w && !isKnown(w)) meet(w);
    var entry = freshEntry(w);
    if (entry && !entry.activated) {
        // The first activation this soon is KWin's own: the user cannot have clicked it yet.
        entry.activated = true;
        entry.returnTo = userWindow && userWindow !== w ? userWindow : null;
        if (isPrompt(w) && entry.returnTo) {
            giveBack(entry);
            return;
        }
        // Not a prompt (yet): it keeps the focus unless titled into one within the grace.
        if (!entry.returnTo) forget(w);
    } else if (w) {
        forget(w);
    }
    if (w) userWindow = w;
}
function retitled(w) {
    if (!isPrompt(w)) return;
    keep(w);
    var entry = freshEntry(w);
    if (entry && entry.activated && entry.returnTo && activeNow() === w) giveBack(entry);
}
function removed(w) {
    if (w === userWindow) userWindow = null;
    forget(w);
    known = known.filter(function (k) { return k !== w; });
    fresh.forEach(function (entry) { if (entry.returnTo === w) entry.returnTo = null; });
}
var list = windows();
for (var i = 0; i < list.length; ++i) {
    known.push(list[i]);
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
