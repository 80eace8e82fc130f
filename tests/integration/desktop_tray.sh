#!/bin/sh
# The windowed receiver on a private Xvfb display with openbox: without a tray host the panel
# opens as a window at launch, and a tray host started later gets the icon while the window goes
# away; with trayer there from the start only the icon appears, a click drops the panel down,
# the switch starts reception, and a simulator pairing over HTTP brings up the prompt without
# taking the focus from the window that had it; Return accepts. A right click opens the icon's
# menu, whose first entry opens the panel. Screenshots go to BUILD_DIR/screenshots. Every
# process started here is killed and waited for.
set -u

build=${1:?usage: desktop_tray.sh BUILD_DIR}
. "$(dirname "$0")/lib/common.sh"
receiver="$build/quorell"
device="$build/quorell-device"
need_tools Xvfb openbox trayer xdotool xprop xwininfo xmessage import
for program in "$receiver" "$device"; do
  [ -x "$program" ] || fail "$program is missing"
done

make_work quorell-desktop
. "$(dirname "$0")/lib/private_x.sh"
. "$(dirname "$0")/lib/private_pulse.sh"
shots="$build/screenshots"
mkdir -p "$shots"
trayer_pid= app_pid= test_pid= pair_pid=
at_exit 'stop_process "$pair_pid"' 'stop_process "$app_pid"' 'stop_process "$test_pid"' \
  'stop_process "$trayer_pid"' x_stop pulse_stop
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

x_start "$work" || fail "no private X display"

visible() { xdotool search --onlyvisible --name "$1"; }
shot() { import -window root "$shots/$1.png" 2>/dev/null || fail "no screenshot $1"; }

# No tray host: the panel is an ordinary window from the start.
"$receiver" >"$work/app.out" 2>&1 &
app_pid=$!
until_true 200 0.1 visible "^Quorell$" || { xwininfo -root -tree >&2; fail "without a tray the panel did not open as a window"; }
panel=$(visible '^Quorell$' | head -n 1)
xprop -id "$panel" _NET_WM_WINDOW_TYPE | grep -q NORMAL || fail "the panel window is not a normal window"
shot panel_window

icon_in_tray() {
  xwininfo -root -tree | grep -A 4 '"panel": ("panel" "trayer")' | grep -q '"quorell"'
}
# A tray host that comes up later (a login race) gets the icon, and the panel window gives way.
trayer --edge top --align right --widthtype pixel --width 120 --height 24 >"$work/trayer.log" 2>&1 &
trayer_pid=$!
until_true 200 0.1 xdotool search --class trayer || fail "trayer did not start"
until_true 200 0.1 icon_in_tray || fail "a tray that came up later got no icon"
until_true 200 0.1 sh -c "! xdotool search --onlyvisible --name '^Quorell\$'" ||
  fail "the panel window stayed open after the icon appeared"
shot late_tray
stop_process "$app_pid"
app_pid=
until_true 200 0.1 sh -c '! xwininfo -root -tree | grep -q "\"quorell\""' ||
  fail "the icon outlived the program"

# With a tray host: only the icon appears (reception off after the first launch's onboarding).
"$receiver" >"$work/app.out" 2>&1 &
app_pid=$!
until_true 200 0.1 icon_in_tray || fail "no tray icon"
sleep 0.5
visible '^Quorell$' && fail "the panel opened at launch although a tray exists"
geometry=$(xwininfo -root -tree | grep '"quorell"' | grep -A0 '22x22\|[0-9]x[0-9]' | head -n 1)
icon_x=$(echo "$geometry" | sed -n 's/.* +\([0-9]*\)+\([0-9]*\)$/\1/p')
icon_y=$(echo "$geometry" | sed -n 's/.* +\([0-9]*\)+\([0-9]*\)$/\2/p')
[ -n "$icon_x" ] || fail "no icon position in: $geometry"
xdotool mousemove $((icon_x + 8)) $((icon_y + 8)) click 1
until_true 200 0.1 visible '^Quorell$' || fail "a click on the icon did not show the panel"
panel=$(visible '^Quorell$' | head -n 1)
eval "$(xdotool getwindowgeometry --shell "$panel")"
[ "$WIDTH" = 300 ] || fail "the panel is $WIDTH wide"
[ "$Y" -ge 24 ] || fail "the panel covers the tray (y $Y)"
shot panel_off
# The switch sits at the header's right end.
xdotool mousemove $((X + WIDTH - 22)) $((Y + 28)) click 1
sleep 0.5
shot panel_waiting

# A window the user works in has the focus; the prompt must leave it there.
xmessage -name quorelltest "test window" >/dev/null 2>&1 &
test_pid=$!
until_true 200 0.1 xdotool search --class Xmessage || fail "no test window"
test_window=$(xdotool search --class Xmessage | head -n 1)
xdotool windowactivate --sync "$test_window"
active=$(xprop -root _NET_ACTIVE_WINDOW)
"$device" --http "127.0.0.1:$QUORELL_HTTP_PORT" --identity "$work/identity.json" pair \
  --name "Часы Анны" >"$work/pair.out" 2>&1 &
pair_pid=$!
until_true 200 0.1 visible 'Подключить «Часы Анны»' || fail "no pairing prompt"
prompt=$(visible 'Подключить «Часы Анны»' | head -n 1)
sleep 0.3
[ "$(xprop -root _NET_ACTIVE_WINDOW)" = "$active" ] || fail "the prompt took the focus"
xprop -id "$prompt" _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE || fail "the prompt is not above"
xprop -id "$prompt" _NET_WM_DESKTOP | grep -q 4294967295 || fail "the prompt is not on every desktop"
shot prompt
xdotool key --window "$prompt" Return
wait "$pair_pid"
pair_rc=$?
pair_pid=
[ "$pair_rc" = 0 ] || fail "pairing failed ($pair_rc)"
grep -q "Сопряжено" "$work/pair.out" || fail "the simulator did not pair"
until_true 200 0.1 sh -c "! xdotool search --onlyvisible --name 'Подключить «'" ||
  fail "the prompt stayed open after pairing"

# A linked device streaming a tone: green status and a moving level meter.
"$device" --http "127.0.0.1:$QUORELL_HTTP_PORT" --identity "$work/identity.json" stream \
  --tone 440 --seconds 3 >"$work/stream.out" 2>&1 &
pair_pid=$!
sleep 1
# The route a device reports in its pings is the link the panel shows.
"$device" --http "127.0.0.1:$QUORELL_HTTP_PORT" --identity "$work/identity.json" ping \
  --route http >"$work/ping.out" 2>&1 || fail "ping failed"
xdotool mousemove $((icon_x + 8)) $((icon_y + 8)) click 1
until_true 200 0.1 visible '^Quorell$' || fail "the panel did not open again"
sleep 0.5
shot panel_linked
wait "$pair_pid"
pair_pid=

# A right click opens the icon's menu; its first entry, "Открыть Quorell", drops the panel down.
# The menu is the program's only viewable "Quorell" window then that is neither the 22x22 icon
# nor the 300 wide panel.
quorell_windows() {
  xwininfo -root -tree |
    sed -n 's/^ *\(0x[0-9a-f]*\) "Quorell": ("quorell" "quorell")  \([0-9]*\)x[0-9]*+.*/\1 \2/p' |
    while read -r id width; do
      xwininfo -id "$id" | grep -q IsViewable && echo "$id $width"
    done
}
popup_menu() {
  quorell_windows | awk '$2 != 22 && $2 != 300 { print $1; found = 1 } END { exit !found }'
}
panel_open() { quorell_windows | awk '$2 == 300 { found = 1 } END { exit !found }'; }
# A click on the bare desktop first closes the open panel (the click that closes a drop-down
# goes no further).
xdotool mousemove 10 750 click 1
until_true 200 0.1 sh -c "! xdotool search --onlyvisible --name '^Quorell\$' >/dev/null" ||
  fail "the panel stayed open after a click elsewhere"
popup_menu && fail "a menu is open before the right click"
xdotool mousemove $((icon_x + 8)) $((icon_y + 8)) click 3
until_true 200 0.1 popup_menu >/dev/null || fail "a right click on the icon opened no menu"
menu=$(popup_menu | head -n 1)
sleep 0.3
shot tray_menu
eval "$(xdotool getwindowgeometry --shell "$menu")"
[ "$HEIGHT" -gt 40 ] || fail "the menu is $HEIGHT high: not three entries"
panel_open && fail "the panel opened with the menu"
xdotool mousemove $((X + 20)) $((Y + HEIGHT / 6)) click 1
until_true 200 0.1 panel_open || fail "«Открыть Quorell» did not show the panel"
until_true 200 0.1 sh -c "! xwininfo -id $menu | grep -q IsViewable" || fail "the menu stayed open"
sleep 0.3
shot panel_from_menu
echo "desktop_tray: screenshots in $shots"
