#!/bin/sh
# What the tray application costs on a private Xvfb display with openbox and trayer as the tray
# host, against a private PulseAudio carrying the virtual microphone, with reception on and no
# device: the time from launch until the tray icon is embedded, and the CPU (percent of one
# core, over 10 s windows) and resident size with the panel closed and with it open.
#
#   bench/desktop_cost.sh [BUILD_DIR]
#
# The goals are printed next to the figures, never enforced; the exit status is non-zero only
# when the measurement itself fails. Every process started here is killed and waited for.
set -u

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/.." && pwd)
build=${1:-$source_dir/build/release}
. "$source_dir/tests/integration/lib/common.sh"
receiver="$build/quorell"
need_tools Xvfb openbox trayer xdotool xwininfo
[ -x "$receiver" ] || fail "$receiver is missing"

make_work quorell-desktop-cost
. "$source_dir/tests/integration/lib/private_x.sh"
. "$source_dir/tests/integration/lib/private_pulse.sh"
trayer_pid= app_pid=
at_exit 'stop_process "$app_pid"' 'stop_process "$trayer_pid"' x_stop pulse_stop
# The waits below poll every 20 ms for up to 20 s, so that the start-up time is measured finely.
dropin_modules "$source_dir" || fail "the drop-in has no feed or microphone module"
pulse_start "$work" "$feed" "$mic" || fail "no private PulseAudio"
mkdir -p "$work/home" "$work/config/quorell" "$work/data" "$work/cache"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
export XDG_CACHE_HOME="$work/cache"
# The onboarding was finished: reception starts at launch and no window opens.
echo '{"introDone": true}' >"$work/config/quorell/quorell.json"
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
export QT_QPA_PLATFORM=xcb
QUORELL_HTTP_PORT=$(free_port)
export QUORELL_HTTP_PORT

x_start "$work" || fail "no private X display"
trayer --edge top --align right --widthtype pixel --width 120 --height 24 >"$work/trayer.log" 2>&1 &
trayer_pid=$!
until_true 1000 0.02 xdotool search --class trayer || fail "trayer did not start"

icon_in_tray() {
  xwininfo -root -tree | grep -A 4 '"panel": ("panel" "trayer")' | grep -q '"quorell"'
}
# Start-up: launch to the icon in the tray (polled every 20 ms).
started=$(date +%s.%N)
"$receiver" >"$work/app.out" 2>&1 &
app_pid=$!
until_true 1000 0.02 icon_in_tray || fail "no tray icon: $(cat "$work/app.out")"
shown=$(date +%s.%N)

. "$source_dir/tests/integration/lib/process_stats.sh"
# Percent of one core over the next $1 seconds.
app_cpu() {
  c0=$(cpu_seconds "$app_pid")
  w0=$(cut -d ' ' -f 1 /proc/uptime)
  sleep "$1"
  c1=$(cpu_seconds "$app_pid")
  w1=$(cut -d ' ' -f 1 /proc/uptime)
  awk -v c0="$c0" -v c1="$c1" -v w0="$w0" -v w1="$w1" 'BEGIN { printf "%.2f", (c1 - c0) / (w1 - w0) * 100 }'
}
rss_mb() {
  awk '/^VmRSS:/ { printf "%.1f", $2 / 1024 }' "/proc/$app_pid/status"
}

sleep 3
closed_cpu=$(app_cpu 10)
closed_rss=$(rss_mb)

geometry=$(xwininfo -root -tree | grep '"quorell"' | head -n 1)
icon_x=$(echo "$geometry" | sed -n 's/.* +\([0-9]*\)+\([0-9]*\)$/\1/p')
icon_y=$(echo "$geometry" | sed -n 's/.* +\([0-9]*\)+\([0-9]*\)$/\2/p')
[ -n "$icon_x" ] || fail "no icon position in: $geometry"
xdotool mousemove $((icon_x + 8)) $((icon_y + 8)) click 1
until_true 1000 0.02 xdotool search --onlyvisible --name '^Quorell$' || fail "the panel did not open"
sleep 1
open_cpu=$(app_cpu 10)
open_rss=$(rss_mb)

awk -v s0="$started" -v s1="$shown" -v cc="$closed_cpu" -v oc="$open_cpu" -v cr="$closed_rss" \
  -v orss="$open_rss" 'BEGIN {
  printf "tray application start-up to the icon:  %.2f s              (goal: under 1 s)\n", s1 - s0
  printf "tray application CPU, panel closed:     %.2f %% of one core   (goal: under 1 %%)\n", cc
  printf "tray application CPU, panel open:       %.2f %% of one core   (goal: under 3 %%)\n", oc
  printf "tray application resident size:         %.1f MB closed, %.1f MB open\n", cr, orss
}'
