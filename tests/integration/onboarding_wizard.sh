#!/bin/sh
# A new user's first start on a private Xvfb display with openbox and a tray host: the wizard
# opens by itself; its microphone step installs the virtual microphone through the password
# prompt (a stand-in pkexec that runs the command, /etc in an overlay) into a private PulseAudio
# that has none; the apps step adds a profile from a quick pick; the device step moves on by
# itself when the simulator pairs through the real pairing prompt; the simulator's tone is heard
# on the test step; "Готово" and "Закрыть" end the introduction for good, so a second start opens
# no window. Every page goes to BUILD_DIR/screenshots. Runs as root (mount namespaces).
set -u

build=${1:?usage: onboarding_wizard.sh BUILD_DIR}
. "$(dirname "$0")/lib/common.sh"
receiver="$build/quorell"
device="$build/quorell-device"
need_tools Xvfb openbox trayer xdotool xwininfo import pactl unshare
for program in "$receiver" "$device"; do
  [ -x "$program" ] || fail "$program is missing"
done
[ "$(id -u)" = 0 ] || fail "needs root for its mount namespace"

make_work quorell-wizard
. "$(dirname "$0")/lib/private_x.sh"
. "$(dirname "$0")/lib/private_pulse.sh"
shots="$build/screenshots"
mkdir -p "$shots"
trayer_pid= app_pid= side_pid=
at_exit 'stop_process "$side_pid"' 'stop_process "$app_pid"' 'stop_process "$trayer_pid"' \
  x_stop pulse_stop
failure_shot() { import -window root "$shots/onboarding_x_failure.png" 2>/dev/null; }
fail_runs failure_shot
fail_runs show_logs "$work" .log .out
# The waits below allow 20 s: a loaded machine starts Qt slowly.

mkdir -p "$work/home" "$work/config" "$work/data/applications" "$work/cache"
pulse_start "$work" || fail "no private PulseAudio"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
export XDG_CACHE_HOME="$work/cache"
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
export QT_QPA_PLATFORM=xcb
QUORELL_HTTP_PORT=$(free_port)
export QUORELL_HTTP_PORT
settings="$XDG_CONFIG_HOME/quorell/quorell.json"
# Whether the stored dictation profiles (data, base64 in the settings file) mention $1.
profiles_mention() {
  python3 - "$settings" "$1" <<'PY'
import base64, json, sys
value = json.load(open(sys.argv[1])).get("dictationProfiles", {})
sys.exit(0 if sys.argv[2].encode() in base64.b64decode(value.get("base64", "")) else 1)
PY
}
# An installed application the apps step offers as a quick pick.
cat >"$XDG_DATA_HOME/applications/antigravity.desktop" <<'EOF'
[Desktop Entry]
Type=Application
Name=Antigravity
Exec=true
EOF

# The password prompt's stand-in runs the command as it is (we are root already); /etc takes
# the drop-in in an overlay kept under $work.
mkdir -p "$work/admin/upper" "$work/admin/work" "$work/admin/bin"
printf '#!/bin/sh\nexec "$@"\n' >"$work/admin/bin/pkexec"
chmod 755 "$work/admin/bin/pkexec"
# Starts the receiver in the background with /etc and /usr/bin overlaid, output to $1; its
# process (the exec chain keeps one PID) becomes app_pid.
receiver_start() {
  (exec unshare --mount --propagation private sh -c '
    mount -t overlay quorell-etc -o "lowerdir=/etc,upperdir=$1/upper,workdir=$1/work" /etc &&
      mount -t overlay quorell-bin -o "ro,lowerdir=$1/bin:/usr/bin" /usr/bin &&
      shift && exec "$@"' \
    sh "$work/admin" "$receiver") >"$1" 2>&1 &
  app_pid=$!
}

x_start "$work" || fail "no private X display"
trayer --edge top --align right --widthtype pixel --width 120 --height 24 >"$work/trayer.log" 2>&1 &
trayer_pid=$!
until_true 200 0.1 xdotool search --class trayer || fail "trayer did not start"

visible() { xdotool search --onlyvisible --name "$1"; }
# Time a page takes to follow a key press (sanitized builds draw slowly).
settle=1.5
shot() { import -window root "$shots/onboarding_x_$1.png" 2>/dev/null || fail "no screenshot $1"; }
wizard() { visible '^Добро пожаловать в Quorell$' | head -n 1; }
wizard_shown() { [ -n "$(wizard)" ]; }
# Presses a key in the wizard, which has the focus as the window the user works in.
press() {
  w=$(wizard)
  [ -n "$w" ] || fail "the wizard is gone before $1"
  xdotool windowactivate --sync "$w" >/dev/null 2>&1
  xdotool key --window "$w" "$1"
  sleep "$settle"
}
feed_present() { pactl list short sinks | cut -f 2 | grep -qx QuorellFeed_UID; }
# Waits for the pairing prompt of device $1 and clicks "Подключить" (at the right end of the row
# under the code), as the user does: the prompt does not take the focus from the wizard. With
# $2, a picture of the prompt is taken first.
accept_prompt() {
  until_true 200 0.1 visible "Подключить «$1»" || fail "no pairing prompt for $1"
  prompt=$(visible "Подключить «$1»" | head -n 1)
  sleep 0.3
  [ -z "${2:-}" ] || shot "$2"
  eval "$(xdotool getwindowgeometry --shell "$prompt")"
  xdotool mousemove --window "$prompt" $((WIDTH - 85)) 199 click 1
}

# First start: the wizard opens by itself. This machine can post keys already (XTest), so it
# starts at the first step not done: the microphone.
feed_present && fail "the private sound server already has the feed"
receiver_start "$work/app.out"
until_true 200 0.1 wizard_shown || { xwininfo -root -tree >&2; fail "the wizard did not open at the first start"; }
w=$(wizard)
eval "$(xdotool getwindowgeometry --shell "$w")"
[ "$WIDTH" = 780 ] && [ "$HEIGHT" = 540 ] || fail "the wizard is ${WIDTH}x$HEIGHT"
sleep "$settle"
shot microphone

# "Установить микрофон…": the password prompt runs the install; the step ticks once the feed
# appears.
press Return
until_true 200 0.1 feed_present || fail "the microphone step did not install the feed"
# The install ends once the model has seen the feed; then the step ticks.
sleep 3
shot microphone_installed
press Return  # "Продолжить" to the buttons step
shot buttons
press Return  # "Продолжить": keys can be posted
shot apps

# The quick pick (its place on the apps page) gives the known shortcut; "Продолжить" adds the
# profile.
w=$(wizard)
xdotool mousemove --window "$w" 308 212 click 1
sleep "$settle"
shot apps_chosen
press Return
until_true 200 0.1 profiles_mention antigravity || fail "the apps step added no profile"
shot device

# The simulator pairs through the pairing prompt; the wizard moves to the test step by itself.
"$device" --http "127.0.0.1:$QUORELL_HTTP_PORT" --identity "$work/identity.json" pair \
  --name "Часы Анны" >"$work/pair.out" 2>&1 &
side_pid=$!
accept_prompt "Часы Анны" prompt
wait "$side_pid"
pair_rc=$?
side_pid=
[ "$pair_rc" = 0 ] || fail "pairing failed ($pair_rc)"
sleep 1
shot test_waiting

# The tone makes the level move: "Звук дошёл…", and "Готово" becomes available.
"$device" --http "127.0.0.1:$QUORELL_HTTP_PORT" --identity "$work/identity.json" stream \
  --tone 440 --seconds 4 >"$work/stream.out" 2>&1 &
side_pid=$!
sleep 1
# A device reports its link in its pings; the level counts only while a link is known.
"$device" --http "127.0.0.1:$QUORELL_HTTP_PORT" --identity "$work/identity.json" ping \
  --route http >"$work/ping.out" 2>&1 || fail "ping failed"
sleep 1.5
shot test_heard
wait "$side_pid" || fail "the tone stream failed"
side_pid=
press Return  # "Готово"
shot finish
grep -q '"introDone": *true' "$settings" || fail "finishing did not store introDone: $(cat "$settings")"
press Return  # "Закрыть"
wizard_gone() { ! wizard_shown; }
until_true 200 0.1 wizard_gone ||
  fail "\"Закрыть\" did not close the wizard"

# The closed wizard still follows the paired devices: a pairing after "Закрыть" (the same watch
# under a new name, so the finish page's summary changes) must leave the application running.
"$device" --http "127.0.0.1:$QUORELL_HTTP_PORT" --identity "$work/identity.json" pair \
  --name "Часы Анны II" >"$work/repair.out" 2>&1 &
side_pid=$!
accept_prompt "Часы Анны II"
wait "$side_pid" || fail "the pairing after the wizard failed"
side_pid=
sleep "$settle"
kill -0 "$app_pid" 2>/dev/null || fail "the application ended after a pairing that followed the wizard"
stop_process "$app_pid"
app_pid=

# Second start: the introduction is done and nothing is missing, so only the tray icon shows.
receiver_start "$work/app2.out"
icon_in_tray() {
  xwininfo -root -tree | grep -A 4 '"panel": ("panel" "trayer")' | grep -q '"quorell"'
}
until_true 200 0.1 icon_in_tray || fail "no tray icon at the second start"
sleep 1.5
opened=$(xdotool search --onlyvisible --name '^(Добро пожаловать в Quorell|Настройки|Quorell)$' 2>/dev/null)
[ -z "$opened" ] || fail "the second start opened a window: $(for i in $opened; do xdotool getwindowname "$i"; done)"
shot second_start
echo "onboarding_wizard: first start to dictation through the wizard alone"
