#!/bin/sh
# One receiver per user, and the windowed receiver's end on a signal. A second `quorell
# --headless` next to a running one exits 0 after the first says another start was asked for;
# the subcommands still run. On a private Xvfb display (no tray host, so the panel is a window)
# a second `quorell` brings the minimised panel back and exits 0; SIGTERM ends the windowed
# receiver promptly with status 0 and hands the default input of a private PulseAudio back to
# the real microphone. Every process started here is killed and waited for.
set -u

build=${1:?usage: desktop_instance.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
. "$here/lib/common.sh"
receiver="$build/quorell"
need_tools Xvfb openbox xdotool xprop pulseaudio pactl
[ -x "$receiver" ] || fail "$receiver is missing"

make_work quorell-instance
. "$here/lib/private_x.sh"
. "$here/lib/private_pulse.sh"
first_pid=
at_exit 'stop_process "$first_pid"' x_stop pulse_stop
fail_runs show_logs "$work" .log .out
# The waits below allow 20 s: a loaded machine starts Qt slowly.
dropin_modules "$source_dir" || fail "the drop-in has no feed or microphone module"
mkdir -p "$work/home" "$work/config" "$work/data" "$work/cache"
pulse_start "$work" "$feed" "$mic" "module-null-sink sink_name=MicLine" \
  "module-remap-source source_name=BuiltinMic master=MicLine.monitor source_properties=device.form_factor=internal" ||
  fail "no private PulseAudio"
# The lock and the socket live in the daemon's private runtime folder set by pulse_start.
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
export XDG_CACHE_HOME="$work/cache"
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS DISPLAY
export QT_QPA_PLATFORM=xcb
QUORELL_HTTP_PORT=$(free_port)
export QUORELL_HTTP_PORT

# Headless: the second start leaves the first alone.
"$receiver" --headless </dev/null >"$work/first.out" 2>&1 &
first_pid=$!
until_true 200 0.1 grep -q "^listening: tcp" "$work/first.out" || fail "the first receiver did not start"
"$receiver" --headless </dev/null >"$work/second.out" 2>&1
[ $? = 0 ] || fail "the second headless start did not exit 0"
grep -q "^quorell: already running; its panel was raised$" "$work/second.out" ||
  fail "the second start did not say the first is running"
until_true 200 0.1 grep -q "^another start of quorell was asked for" "$work/first.out" ||
  fail "the first receiver did not hear of the second start"
grep -q "^listening: tcp" "$work/second.out" && fail "the second start listened too"
kill -0 "$first_pid" 2>/dev/null || fail "the first receiver died"
"$receiver" hooks status >"$work/hooks.out" 2>&1
[ $? -le 1 ] || fail "the hooks subcommand did not run next to a receiver"
grep -q "already running" "$work/hooks.out" && fail "the hooks subcommand was taken for a second start"
kill "$first_pid"
wait "$first_pid"
rc=$?
first_pid=
[ "$rc" = 0 ] || fail "the headless receiver exited with $rc on SIGTERM"

# The windowed receiver on a display without a tray host.
x_start "$work" || fail "no private X display"
visible() { xdotool search --onlyvisible --name '^Quorell$'; }

"$receiver" >"$work/app.out" 2>&1 &
first_pid=$!
until_true 200 0.1 visible || fail "the panel did not open as a window"
xdotool windowminimize --sync "$(visible | head -n 1)"
until_true 200 0.1 sh -c "! xdotool search --onlyvisible --name '^Quorell$'" || fail "the panel did not minimise"
"$receiver" >"$work/second.out" 2>&1
[ $? = 0 ] || fail "the second windowed start did not exit 0"
grep -q "already running" "$work/second.out" || fail "the second start did not say the first is running"
until_true 200 0.1 visible || fail "the second start did not bring the panel back"

# SIGTERM while the virtual microphone is the default input: the real one gets it back.
until_true 200 0.1 pactl set-default-source Quorell_UID || fail "could not make Quorell the default input"
kill -TERM "$first_pid"
ended() { ! kill -0 "$1" 2>/dev/null; }
until_true 50 0.1 ended "$first_pid" || fail "the windowed receiver did not end within 5 s of SIGTERM"
wait "$first_pid"
rc=$?
first_pid=
[ "$rc" = 0 ] || fail "the windowed receiver exited with $rc on SIGTERM"
[ "$(pactl get-default-source)" = BuiltinMic ] ||
  fail "SIGTERM left the default input at $(pactl get-default-source)"
exit 0
