#!/bin/sh
# The application on a real Wayland compositor (headless sway, no X server): the pairing prompt
# appears above the window the user types in, on every workspace, without taking the focus from
# it; a click on the prompt gives it the keyboard, and a real Return then pairs the simulator
# (Escape refuses the next one). On a private session bus a stand-in notification server
# (lib/notification_standin.py) shows the prompt's notice: it is withdrawn when the window is
# answered, and its "Подключить" alone pairs a third device. After a reload of sway's
# configuration the last prompt is still kept above. Every process started here is stopped and
# waited for.
set -u

build=${1:?usage: wayland_prompt.sh BUILD_DIR}
here=$(dirname "$0")
. "$here/lib/common.sh"
receiver="$build/quorell"
device="$build/quorell-device"
need_tools sway swaymsg foot grim wtype dbus-daemon dbus-send /usr/bin/python3
/usr/bin/python3 -c 'import dbus, gi' 2>/dev/null || fail "python3-dbus or python3-gi is missing"
for program in "$receiver" "$device"; do
  [ -x "$program" ] || fail "$program is missing"
done
[ -e /usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqwayland-generic.so ] ||
  [ -n "$(find /usr/lib -path '*qt6/plugins/platforms/libqwayland-generic.so' 2>/dev/null)" ] ||
  fail "Qt's Wayland platform (qt6-wayland) is missing"

make_work quorell-wayland-prompt
. "$here/lib/private_sway.sh"
. "$here/lib/private_pulse.sh"
. "$here/lib/private_bus.sh"
shots="$build/screenshots"
mkdir -p "$shots"
app_pid= editor_pid= pair_pid=
at_exit 'stop_process "$pair_pid"' 'stop_process "$app_pid"' 'stop_process "$editor_pid"' \
  bus_stop sway_stop pulse_stop
failure_shot() { grim "$shots/wayland_prompt_failure.png" 2>/dev/null; }
fail_runs failure_shot
fail_runs show_logs "$work" .log .out
mkdir -p "$work/home" "$work/config" "$work/data" "$work/cache"
pulse_start "$work" || fail "no private PulseAudio"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
export XDG_CACHE_HOME="$work/cache" XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=sway
sway_qt_clients
QUORELL_HTTP_PORT=$(free_port)
export QUORELL_HTTP_PORT
# Past the introduction, so reception starts with the receiver.
mkdir -p "$XDG_CONFIG_HOME/quorell"
echo '{"introDone": true}' >"$XDG_CONFIG_HOME/quorell/quorell.json"

sway_start "$work" || fail "no private sway"
bus_start "$work" || fail "no private bus"
bus_standin "$here/lib/notification_standin.py" "$work/notices.log" ||
  fail "the stand-in notification server did not start"
notices="$work/notices.log"
# The id of the notice for device $1, once it was shown.
notice_id() {
  grep -F "summary=Подключить «Часы $1»? " "$notices" | grep -F \
    'actions=accept,Подключить,refuse,Отклонить' | sed -n 's/.* -> \([0-9]*\)$/\1/p' | tail -n 1
}
notice_shown() { [ -n "$(notice_id "$1")" ]; }
notice_closed() { grep -q "^CloseNotification $(notice_id "$1")\$" "$notices"; }

tree() { swaymsg -t get_tree 2>/dev/null; }
focused() { tree | python3 "$here/lib/sway_windows.py" focused; }
focused_is() { [ "$(focused)" = "$1" ]; }
# Sets win_* for the first window of app_id $1 whose title starts with $2.
find_window() { eval "$(tree | python3 "$here/lib/sway_windows.py" find "$1" "$2")"; }
has_window() { tree | python3 "$here/lib/sway_windows.py" find "$1" "$2" >/dev/null; }

"$receiver" >"$work/app.out" 2>&1 &
app_pid=$!
# Without a tray the panel opens as a window.
until_alive "$app_pid" 200 0.1 has_window quorell "" || fail "the receiver opened no window"

# The window the user types in.
foot --app-id=editor sleep 600 >"$work/editor.log" 2>&1 &
editor_pid=$!
until_true 200 0.1 has_window editor "" || fail "no editor window"

# One pairing answered with key $1 (Return or Escape); the simulator's exit status is left in
# pair_rc.
answer_with() {
  swaymsg '[app_id="^editor$"] focus' >/dev/null
  until_true 100 0.1 focused_is editor || fail "the editor did not take the focus"
  "$device" --http "127.0.0.1:$QUORELL_HTTP_PORT" --identity "$work/identity-$1.json" pair \
    --name "Часы $1" >"$work/pair-$1.out" 2>&1 &
  pair_pid=$!
  until_true 200 0.1 has_window quorell "Подключить «Часы $1»" || fail "no pairing prompt ($1)"
  until_true 100 0.1 notice_shown "$1" || fail "no notification of the prompt ($1)"
  sleep 0.3
  find_window quorell "Подключить «Часы $1»"
  focused_is editor || fail "the prompt took the focus when it appeared ($1; focus on $(focused))"
  [ "$win_floating" = 1 ] || fail "the prompt is tiled beside the editor instead of above it ($1)"
  [ "$win_sticky" = 1 ] || fail "the prompt is not on every workspace ($1)"
  if [ "$1" = Return ]; then
    grim "$shots/wayland_prompt.png" 2>/dev/null
    # Another workspace still shows it.
    swaymsg workspace 2 >/dev/null
    grim "$shots/wayland_prompt_other_workspace.png" 2>/dev/null
    [ "$(tree | python3 "$here/lib/sway_windows.py" workspace quorell "Подключить «Часы $1»")" = 2 ] ||
      fail "the prompt is not shown on the other workspace"
    swaymsg workspace 1 >/dev/null
    swaymsg '[app_id="^editor$"] focus' >/dev/null
    until_true 100 0.1 focused_is editor || fail "the editor did not take the focus back"
    find_window quorell "Подключить «Часы $1»"
  fi
  # Its top margin: background, away from the buttons and the code.
  swaymsg "seat seat0 cursor set $((win_x + win_width / 2)) $((win_y + 6))" >/dev/null
  swaymsg 'seat seat0 cursor press button1' >/dev/null
  swaymsg 'seat seat0 cursor release button1' >/dev/null
  until_true 100 0.1 focused_is quorell ||
    fail "a click on the prompt did not give it the keyboard ($1; focus on $(focused))"
  # A real key to whatever has the keyboard, through the compositor's virtual keyboard.
  wtype -k "$1"
  wait "$pair_pid"
  pair_rc=$?
  pair_pid=
  until_true 200 0.1 sh -c "! swaymsg -t get_tree | grep -q 'Подключить «Часы $1»'" ||
    fail "the prompt stayed open after $1"
  until_true 100 0.1 notice_closed "$1" || fail "the notification stayed after $1 in the window"
}

answer_with Return
[ "$pair_rc" = 0 ] || fail "Return did not pair ($pair_rc): $(cat "$work/pair-Return.out")"
grep -q "Сопряжено" "$work/pair-Return.out" || fail "the simulator did not pair"

# Answered on the notification alone: the window follows and the device pairs.
"$device" --http "127.0.0.1:$QUORELL_HTTP_PORT" --identity "$work/identity-notice.json" pair \
  --name "Часы notice" >"$work/pair-notice.out" 2>&1 &
pair_pid=$!
until_true 200 0.1 notice_shown notice || fail "no notification of the prompt answered there"
dbus-send --session --print-reply --dest=org.freedesktop.Notifications /org/quorell/standin \
  org.quorell.NotificationStandin.Invoke "uint32:$(notice_id notice)" string:accept >/dev/null ||
  fail "the stand-in did not send the action"
wait "$pair_pid"
pair_rc=$?
pair_pid=
[ "$pair_rc" = 0 ] || fail "the notification's Подключить did not pair: $(cat "$work/pair-notice.out")"
until_true 200 0.1 sh -c "! swaymsg -t get_tree | grep -q 'Подключить «Часы notice»'" ||
  fail "the prompt window stayed open after the notification was answered"

# A reload of sway's configuration drops the prompt's rules; the application sets them again,
# and the last prompt appears above, unfocused, as the first did.
swaymsg -q reload || fail "sway did not reload"
until_alive "$app_pid" 100 0.1 grep -q "rules are set again" "$work/app.out" ||
  fail "the application did not set the prompt's rules again after sway reloaded"

# Last: a refusal holds further pairings back for a while.
answer_with Escape
[ "$pair_rc" != 0 ] || fail "Escape paired the simulator"
grep -q "Сопряжение отклонено" "$work/pair-Escape.out" ||
  fail "Escape did not refuse: $(cat "$work/pair-Escape.out")"
echo "wayland_prompt: screenshots in $shots"
