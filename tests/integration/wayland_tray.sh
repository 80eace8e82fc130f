#!/bin/sh
# The tray on Wayland: the desktop application on a private headless sway, with a private
# session bus on which a stand-in StatusNotifierWatcher (lib/sni_watcher_standin.py) plays the
# panel's tray host. The icon registers itself with its own bus name; its properties, tooltip and
# menu are read the way a host reads them (lib/sni_item_probe.py). A click on the icon (Activate)
# opens the panel as an ordinary window, since a Wayland client cannot place a drop-down under
# an icon whose position nobody tells it, and a second click hides it; the menu's "Настройки…"
# opens the settings and "Выйти" ends the program cleanly. Last, a tray host that comes up
# after the program gets the icon. The panel's screenshot goes to
# BUILD_DIR/screenshots. Every process started here is stopped and waited for.
set -u

build=${1:?usage: wayland_tray.sh BUILD_DIR}
here=$(dirname "$0")
. "$here/lib/common.sh"
. "$here/lib/private_bus.sh"
receiver="$build/quorell"
[ -x "$receiver" ] || fail "$receiver is missing"
need_tools sway swaymsg grim wtype dbus-daemon /usr/bin/python3
/usr/bin/python3 -c 'import dbus, gi' 2>/dev/null || fail "python3-dbus or python3-gi is missing"

make_work quorell-wltray
. "$here/lib/private_sway.sh"
. "$here/lib/private_pulse.sh"
shots="$build/screenshots"
mkdir -p "$shots"
watcher_pid= app_pid=
at_exit 'stop_process "$app_pid"' 'stop_process "$watcher_pid"' bus_stop \
  sway_stop pulse_stop
fail_runs show_logs "$work" .log .out
mkdir -p "$work/home" "$work/config" "$work/data" "$work/cache"
pulse_start "$work" || fail "no private PulseAudio"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
export XDG_CACHE_HOME="$work/cache"
unset DISPLAY WAYLAND_DISPLAY XDG_CURRENT_DESKTOP XDG_SESSION_TYPE DESKTOP_SESSION
sway_qt_clients
QUORELL_HTTP_PORT=$(free_port)
export QUORELL_HTTP_PORT
sway_start "$work" || fail "no private sway"

bus_start "$work" || fail "no private bus"

start_watcher() {
  /usr/bin/python3 "$here/lib/sni_watcher_standin.py" "$@" >"$work/watcher.log" 2>&1 &
  watcher_pid=$!
  until_alive "$watcher_pid" 100 0.1 grep -q '^ready' "$work/watcher.log" ||
    fail "the stand-in watcher did not start"
}
probe() { /usr/bin/python3 "$here/lib/sni_item_probe.py" "$item" "$@"; }
# The app_ids of the mapped windows, one a line, with their titles after a tab.
windows() {
  swaymsg -t get_tree 2>/dev/null | /usr/bin/python3 -c '
import json, sys
def walk(node):
    if node.get("pid") and node.get("visible") is not False and node.get("type") in ("con", "floating_con"):
        print("%s\t%s" % (node.get("app_id"), node.get("name")))
    for child in node.get("nodes", []) + node.get("floating_nodes", []):
        walk(child)
walk(json.load(sys.stdin))'
}
has_window() { windows | grep "^quorell	$1\$" >/dev/null; }
no_window() { ! windows | grep "^quorell	$1\$" >/dev/null; }
# Whether the focused window is the program's one of that title.
focused_is() {
  swaymsg -t get_tree 2>/dev/null | /usr/bin/python3 -c '
import json, sys
def walk(node):
    if node.get("focused") and node.get("pid"):
        return node.get("app_id") == "quorell" and node.get("name") == sys.argv[1]
    return any(walk(child) for child in node.get("nodes", []) + node.get("floating_nodes", []))
sys.exit(0 if walk(json.load(sys.stdin)) else 1)' "$1"
}
# Whether a child has ended (a zombie not yet waited for counts).
ended() { ! kill -0 "$1" 2>/dev/null || [ "$(ps -o stat= -p "$1" | cut -c1)" = Z ]; }
shot() { grim "$shots/$1.png" 2>/dev/null || fail "no screenshot $1"; }

# Past the introduction, so reception starts with the receiver and no wizard opens.
mkdir -p "$XDG_CONFIG_HOME/quorell"
echo '{"introDone": true}' >"$XDG_CONFIG_HOME/quorell/quorell.json"

# The waits below allow 20 s: a loaded machine starts Qt slowly.
start_watcher
"$receiver" >"$work/app.out" 2>&1 &
app_pid=$!
until_alive "$app_pid" 200 0.1 grep -q '^item ' "$work/watcher.log" ||
  fail "the icon was not registered with the watcher"
registration=$(grep '^item ' "$work/watcher.log" | head -n 1)
set -- $registration
item=$2 sender=$4 owner=$6
[ "$sender" = "$owner" ] || fail "the icon registered a name it does not own: $registration"
echo "wayland_tray: $registration"

probe describe >"$work/describe.out" || fail "the icon's properties could not be read"
cat "$work/describe.out"
check() {
  /usr/bin/python3 -c "
import json, sys
d = json.load(open('$work/describe.out'))
p = d['properties']
sys.exit(0 if ($1) else 1)" || fail "the icon does not have: $1"
}
check "p['Status'] == 'Active'"
# Qt names the item after the application's name, which is also its configuration folder's.
check "p['Title'].lower() == 'quorell' and p['Id'] == 'quorell'"
check "p['IconPixmap'] or p['IconName']"
check "p['Category'] == 'ApplicationStatus'"
# (icon name, pixmaps, title, text): reception is on, no watch yet.
check "'Quorell — приём включён, ждёт часы' in p['ToolTip'][2:4]"
check "d['menu'] == ['Открыть Quorell', 'Настройки…', 'Выйти']"

# Setup is incomplete (no microphone chosen), so the settings open at launch; the panel does not,
# the icon stands for it.
until_alive "$app_pid" 200 0.1 has_window "Настройки — Quorell" ||
  { windows >&2; fail "the settings did not open at launch"; }
has_window Quorell && { windows >&2; fail "the panel opened at launch although a tray exists"; }
# The user has typed into the settings: Qt would attach a popup to the window that last had
# input, placed against it and with a grab the compositor may refuse.
until_true 50 0.1 focused_is "Настройки — Quorell" || fail "the settings do not have the focus"
wtype -k Tab || fail "wtype could not type"

# A click on the icon: the panel, as a window of its own (nobody tells a Wayland client where
# the icon is), with the focus.
probe activate 1000 10 || fail "Activate failed"
until_alive "$app_pid" 200 0.1 has_window Quorell || { windows >&2; fail "a click on the icon did not show the panel"; }
until_true 50 0.1 focused_is Quorell ||
  fail "the panel did not take the focus"
sleep 0.5
shot wayland_tray_panel
# An ordinary window stays open while the user looks at another one; a drop-down would close.
swaymsg '[app_id="^quorell$" title="^Настройки"] focus' >/dev/null || fail "could not focus the settings"
until_true 50 0.1 focused_is "Настройки — Quorell" || fail "the settings did not take the focus"
sleep 0.5
has_window Quorell || fail "the panel closed when another window took the focus"
# A click while it is under another window brings it forward; the next one, with the panel in
# front, hides it.
probe activate 1000 10 || fail "the second Activate failed"
until_true 50 0.1 focused_is Quorell || { windows >&2; fail "a click did not bring the buried panel forward"; }
has_window Quorell || fail "a click hid the panel the user could not see"
probe activate 1000 10 || fail "the second Activate failed"
until_alive "$app_pid" 200 0.1 no_window Quorell || { windows >&2; fail "a click on the panel in front did not hide it"; }
probe activate 1000 10 || fail "the third Activate failed"
until_alive "$app_pid" 200 0.1 has_window Quorell || { windows >&2; fail "a third click did not show the panel again"; }

# The menu's entries, as a host's menu sends them: "Открыть Quorell" shows the hidden panel.
probe activate 1000 10 || fail "the fourth Activate failed"
until_alive "$app_pid" 200 0.1 no_window Quorell || fail "the panel did not hide again"
probe click "Открыть Quorell" || fail "no «Открыть Quorell» entry to click"
until_alive "$app_pid" 200 0.1 has_window Quorell || fail "«Открыть Quorell» did not show the panel"
# Closing the settings leaves the program running, and "Настройки…" opens them again.
swaymsg '[app_id="^quorell$" title="^Настройки"] kill' >/dev/null || fail "could not close the settings"
until_alive "$app_pid" 200 0.1 no_window "Настройки — Quorell" || fail "the settings did not close"
probe click "Настройки…" || fail "no «Настройки…» entry to click"
until_alive "$app_pid" 200 0.1 has_window "Настройки — Quorell" ||
  { windows >&2; fail "«Настройки…» did not open the settings"; }
probe click "Выйти" || fail "no «Выйти» entry to click"
until_true 200 0.1 ended "$app_pid" || fail "«Выйти» did not end the program"
wait "$app_pid"
status=$?
app_pid=
[ "$status" = 0 ] || fail "the program ended with status $status after «Выйти»"
until_true 100 0.1 grep -q '^gone ' "$work/watcher.log" || fail "the icon outlived the program"

# A tray host that comes up after the program (both started at login). Without one at launch
# the panel opens as a window. Qt decides once, at its first look, whether icons go on the bus,
# so the program must not let it look before a host is there: first a watcher comes up without
# a host (the panel that shows icons is still starting), and a stranger on the bus claims a host
# registered; only when the watcher itself announces one does the icon appear, and the panel
# window gives way to it.
stop_process "$watcher_pid"
watcher_pid=
"$receiver" >"$work/app-late.out" 2>&1 &
app_pid=$!
until_alive "$app_pid" 200 0.1 has_window Quorell ||
  { windows >&2; fail "without a tray the panel did not open as a window"; }
start_watcher --host-later
dbus-send --session --type=signal /StatusNotifierWatcher \
  org.kde.StatusNotifierWatcher.StatusNotifierHostRegistered || fail "could not send the forged signal"
# Long enough for the program to have read the watcher's answer and the forged signal: an icon
# put on the bus now would be registered within a few milliseconds.
sleep 1.5
grep -q '^item ' "$work/watcher.log" &&
  fail "the icon was put on the bus before a host was there (the program believed a stranger or asked Qt too early)"
has_window Quorell || fail "the panel window went away although no tray is there"
dbus-send --session --type=method_call --print-reply --dest=org.kde.StatusNotifierWatcher \
  /StatusNotifierWatcher org.kde.StatusNotifierWatcher.RegisterStatusNotifierHost \
  string:org.kde.StatusNotifierHost-1 >/dev/null || fail "could not register a host"
until_alive "$app_pid" 200 0.1 grep -q '^item ' "$work/watcher.log" ||
  fail "a tray host that came up after the program never got the icon"
item=$(sed -n 's/^item \([^ ]*\) .*/\1/p' "$work/watcher.log" | head -n 1)
probe describe >"$work/describe-late.out" || fail "the late icon's properties could not be read"
grep -q 'Открыть Quorell' "$work/describe-late.out" || fail "the late icon has no menu"
until_alive "$app_pid" 200 0.1 no_window Quorell ||
  fail "the panel window stayed open after the icon appeared"
probe activate 1000 10 || fail "Activate on the late icon failed"
until_alive "$app_pid" 200 0.1 has_window Quorell || fail "a click on the late icon did not show the panel"
sleep 0.5
shot wayland_tray_late_panel
echo "wayland_tray: a tray host that came up after the program got the icon"
exit 0
