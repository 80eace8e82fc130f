// Both scripts run on KWin 5 (clients: clientList, activeClient, clientActivated) and KWin 6
// (windows: windowList, activeWindow, windowActivated). Values cross callDBus as strings only:
// KWin turns JavaScript numbers into doubles, which would not match an integer argument.
#include "platform/shell/kwin_scripts.hpp"

#include <cstdio>

namespace quorell {
namespace {

// What both reporting scripts share: our bus address, the shim and idOf().
std::string prelude() {
  std::string out;
  out += "var service = " + javaScriptStringLiteral(kKWinFocusBusName) + ";\n";
  out += "var path = " + javaScriptStringLiteral(kKWinFocusPath) + ";\n";
  out += "var iface = " + javaScriptStringLiteral(kKWinFocusInterface) + ";\n";
  out += kwinScriptShim();
  out += R"JS(function idOf(w) {
    var id = text(w.desktopFileName);
    var suffix = ".desktop";
    if (id.length > suffix.length && id.slice(-suffix.length) === suffix) {
        id = id.slice(0, -suffix.length);
    }
    return id;
}
)JS";
  return out;
}

}  // namespace

std::string kwinScriptShim() {
  return R"JS(var six = typeof workspace.windowList === "function";
function text(value) {
    if (value === undefined || value === null) return "";
    if (typeof value === "string") return value;
    if (typeof ArrayBuffer !== "undefined" && value instanceof ArrayBuffer) {
        var bytes = new Uint8Array(value);
        var out = "";
        for (var i = 0; i < bytes.length; ++i) out += String.fromCharCode(bytes[i]);
        return out;
    }
    return String(value);
}
function windows() { return six ? workspace.windowList() : workspace.clientList(); }
)JS";
}

std::string javaScriptStringLiteral(std::string_view utf8) {
  std::string out = "\"";
  for (size_t i = 0; i < utf8.size(); ++i) {
    // Unsigned, because plain char may be signed: 0xE2 would then not match, and the bytes of
    // non-ASCII text would pass for control characters below 0x20.
    const auto c = static_cast<unsigned char>(utf8[i]);
    // U+2028 and U+2029 end a line inside a literal for older engines.
    if (c == 0xE2 && i + 2 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(utf8[i + 2]) == 0xA8 ||
         static_cast<unsigned char>(utf8[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(utf8[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      // Moves to the third byte of the sequence; the loop's own ++i then steps past it.
      i += 2;
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

std::string kwinWatchScript() {
  std::string out = "// Quorell: tells Quorell which window is active and which windows exist.\n";
  out += "(function () {\n";
  out += prelude();
  // The handlers are connected first and both reports sent right after, so the state at load time
  // is covered too. removed() passes its window on so that it is left out even if KWin still lists
  // it at that moment. With no active window "", "" and "0" are sent, which State::activated() in
  // kwin_workspace.cpp reads as no front application.
  out += R"JS(function describe(w) {
    return {id: idOf(w), "class": text(w.resourceClass), pid: Number(w.pid) || 0,
            regular: !!w.normalWindow && !w.skipTaskbar};
}
function reportWindows(gone) {
    var list = windows();
    var out = [];
    for (var i = 0; i < list.length; ++i) {
        if (list[i] !== gone) out.push(describe(list[i]));
    }
    callDBus(service, path, iface, "Windows", JSON.stringify(out));
}
function reportActive(w) {
    if (!w) {
        callDBus(service, path, iface, "Activated", "", "", "0");
        return;
    }
    var d = describe(w);
    callDBus(service, path, iface, "Activated", d.id, d["class"], String(d.pid));
}
function added() { reportWindows(null); }
function removed(w) { reportWindows(w); }
if (six) {
    workspace.windowActivated.connect(reportActive);
    workspace.windowAdded.connect(added);
    workspace.windowRemoved.connect(removed);
    reportWindows(null);
    reportActive(workspace.activeWindow);
} else {
    workspace.clientActivated.connect(reportActive);
    workspace.clientAdded.connect(added);
    workspace.clientRemoved.connect(removed);
    reportWindows(null);
    reportActive(workspace.activeClient);
}
})();
)JS";
  return out;
}

// A non-empty desktopFileName decides alone; the class is compared only when that name is empty.
// When both are empty, no window matches.
std::string kwinActivationScript(const std::string& desktopFileName,
                                 const std::string& resourceClass, int32_t pid) {
  std::string out = "// Quorell: brings one application's window to the front, once.\n";
  out += "(function () {\n";
  out += prelude();
  out += "var wanted = " + javaScriptStringLiteral(desktopFileName) + ";\n";
  out += "var wantedClass = " + javaScriptStringLiteral(resourceClass) + ";\n";
  // A pid that is not positive becomes 0, which the script takes as any process.
  out += "var wantedPid = " + std::to_string(pid > 0 ? pid : 0) + ";\n";
  // The first match is kept as a fallback while the loop looks for the wanted process: with
  // windows of pids 10 and 20, wantedPid 20 picks the second and wantedPid 30 the first.
  // ActivationDone is sent even when nothing matched, because the unloading of the script and the
  // removal of its file hang on it.
  out += R"JS(function matches(w) {
    if (wanted !== "") return idOf(w) === wanted;
    return wantedClass !== "" && text(w.resourceClass) === wantedClass;
}
var list = windows();
var target = null;
for (var i = 0; i < list.length; ++i) {
    if (!matches(list[i])) continue;
    if (wantedPid === 0 || Number(list[i].pid) === wantedPid) {
        target = list[i];
        break;
    }
    if (target === null) target = list[i];
}
if (target !== null) {
    if (target.minimized) target.minimized = false;
    if (six) {
        workspace.activeWindow = target;
    } else {
        workspace.activeClient = target;
    }
}
callDBus(service, path, iface, "ActivationDone");
})();
)JS";
  return out;
}

}  // namespace quorell
