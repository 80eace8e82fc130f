#!/bin/sh
# Windows the user put away come back when asked for, on a private Xvfb display with openbox and
# a tray host: the settings window minimised through the window manager returns in front from
# the icon's "Настройки…"; the first-start wizard, minimised, returns from the icon's
# "Продолжить настройку…"; Escape in it puts the introduction off rather than ending it: the
# same entry opens it again, and so does a second start of the program. Once the introduction
# is done, a start that finds the setup unfinished opens the settings on the tab with what is
# missing. Keys and clicks go
# through XTest as a user's do. Screenshots go to BUILD_DIR/screenshots. Every process started
# here is stopped and waited for.
set -u

build=${1:?usage: desktop_windows.sh BUILD_DIR}
. "$(dirname "$0")/lib/common.sh"
receiver="$build/quorell"
need_tools Xvfb openbox trayer xdotool xprop xwininfo import
[ -x "$receiver" ] || fail "$receiver is missing"

make_work quorell-windows
. "$(dirname "$0")/lib/private_x.sh"
. "$(dirname "$0")/lib/private_pulse.sh"
shots="$build/screenshots"
mkdir -p "$shots"
trayer_pid= app_pid= again_pid=
at_exit 'stop_process "$again_pid"' 'stop_process "$app_pid"' 'stop_process "$trayer_pid"' \
  x_stop pulse_stop
failure_shot() { import -window root "$shots/windows_x_failure.png" 2>/dev/null; }
fail_runs failure_shot
fail_runs show_logs "$work" .log .out
# The waits below allow 20 s: a loaded machine starts Qt slowly.
mkdir -p "$work/home" "$work/config" "$work/data" "$work/cache"
pulse_start "$work" || fail "no private PulseAudio"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
export XDG_CACHE_HOME="$work/cache"
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
export QT_QPA_PLATFORM=xcb
QUORELL_HTTP_PORT=$(free_port)
export QUORELL_HTTP_PORT
settings="$XDG_CONFIG_HOME/quorell/quorell.json"

x_start "$work" || fail "no private X display"
trayer --edge top --align right --widthtype pixel --width 120 --height 24 >"$work/trayer.log" 2>&1 &
trayer_pid=$!
until_true 200 0.1 xdotool search --class trayer || fail "trayer did not start"

shot() { import -window root "$shots/windows_x_$1.png" 2>/dev/null || fail "no screenshot $1"; }
# The program's mapped window named exactly $1; fails when there is none.
visible() {
  found=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1)
  [ -n "$found" ] && echo "$found"
}
iconic() { xprop -id "$1" WM_STATE 2>/dev/null | grep -q 'window state: Iconic'; }
# Shown as the user wants it: mapped, not minimised, and the window with the keyboard.
in_front() {
  w=$(visible "$1")
  [ -n "$w" ] || return 1
  iconic "$w" && return 1
  [ "$(xdotool getactivewindow 2>/dev/null)" = "$w" ]
}
icon_in_tray() {
  xwininfo -root -tree | grep -A 4 '"panel": ("panel" "trayer")' | grep -q '"quorell"'
}
# The tray menu's entries, top to bottom, while the introduction is not done.
entry_index() {
  case $1 in
    panel) echo 1 ;;
    intro) echo 2 ;;
    settings) echo 3 ;;
  esac
}
# Opens the icon's menu with a right click and takes entry $1 with the keyboard, as a user of
# the keyboard does: the menu holds the keyboard while it is open.
menu_entry() {
  geometry=$(xwininfo -root -tree | grep '"quorell"' | grep '22x22' | head -n 1)
  icon_x=$(echo "$geometry" | sed -n 's/.* +\([0-9]*\)+\([0-9]*\)$/\1/p')
  icon_y=$(echo "$geometry" | sed -n 's/.* +\([0-9]*\)+\([0-9]*\)$/\2/p')
  [ -n "$icon_x" ] || fail "no icon position in: $geometry"
  until_true 200 0.1 menu_closed || fail "the icon's menu stayed open"
  # A press that comes while the window manager still handles the previous change can be
  # lost: clicked again, a few times, until the menu is there.
  tries=0
  until xdotool mousemove $((icon_x + 8)) $((icon_y + 8)) click 3 && until_true 20 0.1 menu_open; do
    tries=$((tries + 1))
    [ "$tries" -lt 5 ] || fail "a right click on the icon opened no menu"
  done
  n=$(entry_index "$1")
  while [ "$n" -gt 0 ]; do
    xdotool key Down
    n=$((n - 1))
  done
  xdotool key Return
}
# The icon's menu: the program's only viewable "Quorell" window that is not the 22x22 icon,
# the 300 wide panel or the 780 wide wizard.
menu_open() {
  xwininfo -root -tree |
    sed -n 's/^ *\(0x[0-9a-f]*\) "Quorell": ("quorell" "quorell")  \([0-9]*\)x[0-9]*+.*/\1 \2/p' |
    while read -r id width; do
      [ "$width" = 22 ] || [ "$width" = 300 ] && continue
      xwininfo -id "$id" | grep -q IsViewable && echo "$id"
    done | grep -q .
}
menu_closed() { ! menu_open; }
minimise() {
  xdotool windowminimize --sync "$1" || fail "could not minimise $2"
  until_true 200 0.1 iconic "$1" || fail "$2 did not become minimised"
}

# A first start: the icon and the wizard.
"$receiver" >"$work/app.out" 2>&1 &
app_pid=$!
until_true 200 0.1 icon_in_tray || fail "no tray icon"
until_true 200 0.1 visible 'Добро пожаловать в Quorell' >/dev/null ||
  fail "the wizard did not open at the first start"
wizard=$(visible 'Добро пожаловать в Quorell')

# "Настройки…" opens the settings; minimised, the same entry brings them back in front.
menu_entry settings
until_true 200 0.1 in_front 'Настройки' || fail "«Настройки…» did not open the settings in front"
window=$(visible 'Настройки')
minimise "$window" "the settings window"
menu_entry settings
until_true 200 0.1 in_front 'Настройки' || {
  iconic "$window" && fail "a minimised settings window stayed minimised after «Настройки…»"
  fail "a minimised settings window did not come back in front"
}
sleep 0.5
shot settings_back

# The wizard, minimised, comes back in front from "Продолжить настройку…".
minimise "$wizard" "the wizard"
menu_entry intro
until_true 200 0.1 in_front 'Добро пожаловать в Quorell' || {
  iconic "$wizard" && fail "a minimised wizard stayed minimised after «Продолжить настройку…»"
  fail "a minimised wizard did not come back in front"
}
[ "$(visible 'Добро пожаловать в Quorell')" = "$wizard" ] || fail "another wizard window opened"

# Escape puts the introduction off: the wizard goes, the introduction is not done, and the
# icon's menu opens it again.
intro_done() { grep -q '"introDone": *true' "$settings" 2>/dev/null; }
escape_wizard() {
  xdotool windowactivate --sync "$wizard" >/dev/null 2>&1
  xdotool key Escape
  until_true 200 0.1 sh -c "! xdotool search --onlyvisible --name '^Добро пожаловать в Quorell\$' >/dev/null" ||
    fail "Escape did not put the wizard away"
  intro_done && fail "Escape ended the introduction: $(cat "$settings")"
  sleep 0.3
}
escape_wizard
shot wizard_put_off
menu_entry intro
until_true 200 0.1 in_front 'Добро пожаловать в Quorell' ||
  fail "«Продолжить настройку…» did not open the wizard put off with Escape"
sleep 0.5
shot wizard_continued

# Put off again, a second start of the program brings the wizard back, not only the panel.
escape_wizard
"$receiver" >"$work/again.out" 2>&1 &
again_pid=$!
until_true 200 0.1 in_front 'Добро пожаловать в Quorell' ||
  fail "a second start did not bring back the wizard put off with Escape"
wait "$again_pid" || fail "the second start ended with an error"
again_pid=
kill -0 "$app_pid" 2>/dev/null || fail "the program ended"
stop_process "$app_pid"
app_pid=

# A start after the introduction with the setup unfinished opens the settings on the tab with
# what is missing (no device to send the voice to: the microphone), not on the one looked at
# last. The window takes the height of the tab it shows: 380 for the microphone, 300 for the
# devices, and the tab bar.
python3 - "$settings" <<'PY'
import json, os, sys
path = sys.argv[1]
values = json.load(open(path)) if os.path.exists(path) else {}
values.update({"introDone": True, "settingsPane": "devices"})
json.dump(values, open(path, "w"))
PY
"$receiver" >"$work/app3.out" 2>&1 &
app_pid=$!
until_true 200 0.1 visible 'Настройки' >/dev/null || fail "an unfinished setup opened no settings at the start"
eval "$(xdotool getwindowgeometry --shell "$(visible 'Настройки')")"
[ "$HEIGHT" -gt 380 ] && [ "$HEIGHT" -lt 440 ] ||
  fail "the settings opened at the start are $HEIGHT high: not on the microphone tab"
sleep 0.5
shot settings_at_start
echo "desktop_windows: minimised and put-off windows come back; screenshots in $shots"
