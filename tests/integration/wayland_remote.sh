#!/bin/sh
# The remote control on a Wayland desktop with no X server: a receiver without a window on a
# private headless sway, driven by the device simulator. The profile follows the focused native
# window, picking a profile brings its running window forward and never starts another copy,
# "send" arrives as Return and the crown as smooth scrolling in the focused window. Every
# process started here is killed and waited for.
set -u

build=${1:?usage: wayland_remote.sh BUILD_DIR}
. "$(dirname "$0")/lib/common.sh"
need_tools sway swaymsg foot wev stdbuf python3 setpriv

make_work quorell-wayland-remote
. "$(dirname "$0")/lib/private_sway.sh"
. "$(dirname "$0")/lib/headless_receiver.sh"
at_exit receiver_stop sway_stop
fail_shows "receiver output" "$work/receiver.out" 40
fail_shows "wev output" "$work/wev.out" 40

sway_start "$work" || fail "no private sway"
# The session as a sway login declares it; DISPLAY stays unset (no Xwayland either).
export XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=sway
unset DISPLAY

# Two applications the user dictates into, installed as desktop entries; each runs as a foot
# window whose app_id is its entry's ID.
mkdir -p "$XDG_DATA_HOME/applications"
for app in Notes Editor; do
  cat >"$XDG_DATA_HOME/applications/org.quorell.$app.desktop" <<EOF
[Desktop Entry]
Type=Application
Name=$app
Exec=foot --app-id=org.quorell.$app sleep 600
EOF
done

# Their profiles (⌃D in each), stored as the receiver stores them.
mkdir -p "$XDG_CONFIG_HOME/quorell"
python3 - "$XDG_CONFIG_HOME/quorell/quorell.json" <<'PY'
import base64, json, sys
profiles = [
    {"id": "11111111-1111-4111-8111-111111111111", "name": "Notes", "mode": "tap",
     "shortcut": {"keyCode": 2, "flags": 0x40000, "label": "⌃D"}, "appBundleID": "org.quorell.Notes"},
    {"id": "22222222-2222-4222-8222-222222222222", "name": "Editor", "mode": "tap",
     "shortcut": {"keyCode": 2, "flags": 0x40000, "label": "⌃D"}, "appBundleID": "org.quorell.Editor"},
]
data = base64.b64encode(json.dumps(profiles).encode()).decode()
json.dump({"dictationProfiles": {"type": "data", "base64": data}}, open(sys.argv[1], "w"))
PY

app_pids=
for app in Notes Editor; do
  foot --app-id="org.quorell.$app" sleep 600 >"$work/foot-$app.log" 2>&1 &
  app_pids="$app_pids $!"
done
at_exit 'for p in $app_pids; do stop_process "$p"; done'
front_is() { test "$(sway_focused_app_id)" = "$1"; }
# Windows of an app_id in sway's tree.
windows_of() {
  swaymsg -t get_tree | python3 -c '
import json, sys
def walk(node):
    own = 1 if node.get("app_id") == sys.argv[1] else 0
    return own + sum(walk(c) for c in node.get("nodes", []) + node.get("floating_nodes", []))
print(walk(json.load(sys.stdin)))' "$1"
}
app_open() { [ "$(windows_of "$1")" = 1 ]; }
# wev opens last, so that it has the focus once every window is up.
until_true 100 0.1 app_open org.quorell.Notes || fail "the Notes window did not open"
until_true 100 0.1 app_open org.quorell.Editor || fail "the Editor window did not open"
# Line-buffered, or the checks below would read nothing until wev exits.
stdbuf -oL wev -f wl_keyboard:key -f wl_pointer:axis -f wl_pointer:axis_source \
  -f wl_pointer:axis_stop >"$work/wev.out" 2>&1 &
wev_pid=$!
at_exit 'stop_process "$wev_pid"'
until_true 100 0.1 front_is wev || fail "wev's window never took the focus ($(sway_focused_app_id))"

receiver_start
grep -q "^input: wlroots$" "$work/receiver.out" || fail "keys do not go through the virtual keyboard"
grep -q "^windows: seen (wayland, wlroots)$" "$work/receiver.out" ||
  fail "the receiver does not see the compositor's windows"

pair "$work/watch.id" y
[ "$pair_rc" -eq 0 ] || fail "pairing failed: $(cat "$work/pair.out")"
watch() { "$device" --identity "$work/watch.id" $tcp "$@"; }

# The profile follows the focused window.
selected_is() { watch profiles 2>/dev/null | grep -q "^ *\* [0-9]*\. $1$"; }
swaymsg '[app_id=org.quorell.Editor] focus' >/dev/null
until_true 50 0.1 selected_is Editor || fail "the profile did not follow Editor: $(watch profiles 2>&1)"
swaymsg '[app_id=org.quorell.Notes] focus' >/dev/null
until_true 50 0.1 selected_is Notes || fail "the profile did not follow Notes: $(watch profiles 2>&1)"

# Picking a profile brings its running window forward, three times over, and starts nothing.
for round in 1 2 3; do
  swaymsg '[app_id=wev] focus' >/dev/null
  until_true 50 0.1 front_is wev || fail "wev did not come back to the front"
  watch command selectProfile 1 >/dev/null 2>&1 || fail "selectProfile failed"
  until_true 50 0.1 front_is org.quorell.Editor ||
    fail "round $round: Editor was not brought forward ($(sway_focused_app_id))"
done
[ "$(windows_of org.quorell.Editor)" = 1 ] ||
  fail "Editor was started again: $(windows_of org.quorell.Editor) windows"

# Keys and scrolling reach the focused native window.
swaymsg '[app_id=wev] focus' >/dev/null
until_true 50 0.1 front_is wev || fail "wev did not come back to the front"
watch command send >/dev/null 2>&1 || fail "send failed"
# wev prints each key event's state, then the key's symbol on the next line.
return_seen() { grep -A1 "state: $1" "$work/wev.out" | grep -q "sym: Return"; }
until_true 50 0.1 return_seen "1 (pressed)" || fail "no Return press reached wev"
until_true 50 0.1 return_seen "0 (released)" || fail "no Return release reached wev"

# Scrolling goes to the window under the pointer, as a wheel's does: wev fills the screen.
swaymsg '[app_id=wev] fullscreen enable' >/dev/null
watch command up >/dev/null 2>&1 || fail "up failed"
until_true 50 0.1 grep -q "axis: 0 (vertical), value: -" "$work/wev.out" ||
  fail "no upward vertical axis event reached wev"
until_true 50 0.1 grep -q "axis_stop" "$work/wev.out" || fail "the scroll never ended"
watch command down >/dev/null 2>&1 || fail "down failed"
until_true 50 0.1 grep -Eq "axis: 0 \(vertical\), value: [0-9]" "$work/wev.out" ||
  fail "no downward vertical axis event reached wev"
watch profiles
echo "wayland_remote: profile follows focus, selectProfile activates without launching, keys and scrolling arrive"
exit 0
