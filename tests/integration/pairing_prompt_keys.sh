#!/bin/sh
# The pairing prompt answered from the keyboard on a private Xvfb display with openbox: the
# prompt appears over the window the user types in without taking the focus from it; a click on
# its background (not a button) gives it the keyboard without starting a window move, so the
# real key that follows answers: Return pairs the simulator, Escape refuses it. Every process
# started here is killed and waited for.
set -u

build=${1:?usage: pairing_prompt_keys.sh BUILD_DIR}
. "$(dirname "$0")/lib/common.sh"
receiver="$build/quorell"
device="$build/quorell-device"
need_tools Xvfb openbox xdotool xprop xmessage import
for program in "$receiver" "$device"; do
  [ -x "$program" ] || fail "$program is missing"
done

make_work quorell-prompt-keys
. "$(dirname "$0")/lib/private_x.sh"
. "$(dirname "$0")/lib/private_pulse.sh"
shots="$build/screenshots"
mkdir -p "$shots"
app_pid= test_pid= pair_pid=
at_exit 'stop_process "$pair_pid"' 'stop_process "$app_pid"' 'stop_process "$test_pid"' \
  x_stop pulse_stop
failure_shot() { import -window root "$shots/pairing_prompt_keys_failure.png" 2>/dev/null; }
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

# Past the introduction, so reception starts with the receiver.
mkdir -p "$XDG_CONFIG_HOME/quorell"
echo '{"introDone": true}' >"$XDG_CONFIG_HOME/quorell/quorell.json"

x_start "$work" || fail "no private X display"

visible() { xdotool search --onlyvisible --name "$1"; }
focused_is() { [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ]; }

"$receiver" >"$work/app.out" 2>&1 &
app_pid=$!
until_alive "$app_pid" 200 0.1 visible '^Quorell$' || fail "the receiver opened no window"

# The window the user types in; it keeps the focus until the user clicks the prompt.
xmessage -name quorelltest "test window" >/dev/null 2>&1 &
test_pid=$!
until_true 200 0.1 xdotool search --class Xmessage || fail "no test window"
test_window=$(xdotool search --class Xmessage | head -n 1)

# One pairing answered with key $1 ("Return" or "Escape"); the simulator's exit status is
# left in pair_rc.
answer_with() {
  xdotool windowactivate --sync "$test_window" >/dev/null 2>&1
  until_true 100 0.1 focused_is "$test_window" || fail "the test window did not take the focus"
  "$device" --http "127.0.0.1:$QUORELL_HTTP_PORT" --identity "$work/identity-$1.json" pair \
    --name "Часы $1" >"$work/pair-$1.out" 2>&1 &
  pair_pid=$!
  until_true 200 0.1 visible "Подключить «Часы $1»" || fail "no pairing prompt ($1)"
  prompt=$(visible "Подключить «Часы $1»" | head -n 1)
  sleep 0.3
  focused_is "$test_window" || fail "the prompt took the focus when it appeared ($1)"
  # Its top margin: background, above the symbol, away from the buttons and the code.
  eval "$(xdotool getwindowgeometry --shell "$prompt")"
  xdotool mousemove --window "$prompt" $((WIDTH / 2)) 6 click 1
  until_true 100 0.1 focused_is "$prompt" ||
    fail "a click on the prompt did not give it the keyboard ($1; focus on $(xdotool getwindowfocus))"
  shot_name=pairing_prompt_focused_$(echo "$1" | tr 'A-Z' 'a-z')
  import -window root "$shots/$shot_name.png" 2>/dev/null
  # A real key press to whatever has the keyboard, not an event sent to the prompt.
  xdotool key "$1"
  wait "$pair_pid"
  pair_rc=$?
  pair_pid=
  until_true 200 0.1 sh -c "! xdotool search --onlyvisible --name 'Подключить «Часы $1»'" ||
    fail "the prompt stayed open after $1"
}

answer_with Return
[ "$pair_rc" = 0 ] || fail "Return did not pair ($pair_rc): $(cat "$work/pair-Return.out")"
grep -q "Сопряжено" "$work/pair-Return.out" || fail "the simulator did not pair"

answer_with Escape
[ "$pair_rc" != 0 ] || fail "Escape paired the simulator"
grep -q "Сопряжение отклонено" "$work/pair-Escape.out" ||
  fail "Escape did not refuse: $(cat "$work/pair-Escape.out")"
echo "pairing_prompt_keys: screenshots in $shots"
