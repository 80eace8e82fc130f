#!/bin/sh
# Soak: one paired quorell-device streams voice at real-time pace into a real `quorell --headless`
# for a long time, against a private PulseAudio daemon carrying the virtual microphone, while a
# program records "Quorell_UID". Samples the receiver's resident size every 10 s and reports its
# growth after the first minute (goal: under 1 MB), the CPU it used, and whether every frame was
# acknowledged. Not part of the test command.
#
#   bench/soak.sh [BUILD_DIR] [SECONDS]
#
# BUILD_DIR defaults to build/release; SECONDS (default 3600) is how long the device streams. The
# resident-size samples are kept in $SOAK_LOG when it is set. The exit status is non-zero when the
# run itself fails: the receiver dies, a frame is not acknowledged, the recording stops.
set -u

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/.." && pwd)
build=${1:-$source_dir/build/release}
seconds=${2:-3600}
case $seconds in
  '' | *[!0-9]*) echo "usage: soak.sh [BUILD_DIR] [SECONDS]: SECONDS is a whole number, at least 90" >&2; exit 2 ;;
esac
[ "$seconds" -ge 90 ] || { echo "usage: soak.sh [BUILD_DIR] [SECONDS]: SECONDS is at least 90" >&2; exit 2; }
. "$source_dir/tests/integration/lib/common.sh"
need_tools pulseaudio pactl parec

make_work quorell-soak
stream_pid=
record_pid=
fail_shows "receiver output" "$work/receiver.out" 30

. "$source_dir/tests/integration/lib/headless_receiver.sh"
. "$source_dir/tests/integration/lib/private_pulse.sh"
at_exit 'stop_process "$stream_pid"' 'stop_process "$record_pid"' receiver_stop pulse_stop \
  '[ -n "${SOAK_LOG:-}" ] && cp "$work/rss.log" "$SOAK_LOG" 2>/dev/null'

dropin_modules "$source_dir" || fail "the drop-in has no feed or microphone module"
PULSE_DISABLE_SHM=${PULSE_DISABLE_SHM:-no}
pulse_start "$work" "$feed" "$mic" || fail "the daemon did not start"

receiver_start
wait_for "^output: Quorell" "$work/receiver.out" || fail "the receiver did not play into the feed"
identity="$work/device/identity.json"
pair "$identity" y
[ "$pair_rc" -eq 0 ] || fail "pairing failed: $(cat "$work/pair.out")"

. "$source_dir/tests/integration/lib/process_stats.sh"
rss_kib() {
  awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"
}

# A program records the microphone through the whole run, so the receiver plays as it would
# for a dictation program.
parec -d Quorell_UID --raw >/dev/null 2>"$work/parec.err" &
record_pid=$!
"$device" --identity "$identity" $tcp command dictationStart >"$work/command.out" 2>&1 ||
  fail "dictationStart failed: $(cat "$work/command.out")"
"$device" --identity "$identity" $tcp stream --tone 440 --seconds "$seconds" >"$work/stream.out" 2>&1 &
stream_pid=$!

start=$(cut -d ' ' -f 1 /proc/uptime)
cpu_start=$(cpu_seconds "$receiver_pid")
: >"$work/rss.log"
while kill -0 "$stream_pid" 2>/dev/null; do
  kill -0 "$receiver_pid" 2>/dev/null || fail "the receiver died while the device streamed"
  kill -0 "$record_pid" 2>/dev/null || fail "the recording stopped: $(cat "$work/parec.err")"
  now=$(cut -d ' ' -f 1 /proc/uptime)
  echo "$now $start $(rss_kib "$receiver_pid")" | awk '{ printf "%.0f %d\n", $1 - $2, $3 }' >>"$work/rss.log"
  sleep 10
done
wait "$stream_pid"
stream_rc=$?
stream_pid=
cpu_used=$(echo "$(cpu_seconds "$receiver_pid") $cpu_start" | awk '{ print $1 - $2 }')
[ "$stream_rc" -eq 0 ] || fail "the stream failed: $(cat "$work/stream.out")"
frames=$((seconds * 50))
grep -q "Отправлено кадров: $frames, подтверждений: $frames" "$work/stream.out" ||
  fail "not every frame was acknowledged: $(cat "$work/stream.out")"
kill -0 "$record_pid" 2>/dev/null || fail "the recording stopped: $(cat "$work/parec.err")"
grep -q "^problem: [^n]" "$work/receiver.out" && fail "the receiver showed a problem"

awk -v frames="$frames" -v seconds="$seconds" -v cpu="$cpu_used" '
  $1 < 60 { next }
  !base { base = $2; base_t = $1 }
  { last = $2; if ($2 > peak) peak = $2; n++ }
  END {
    if (!n) { print "soak: no resident-size sample after the first minute" > "/dev/stderr"; exit 1 }
    growth = (peak - base) / 1024
    printf "streamed at real time:                  %d s, %d frames, all acknowledged\n", seconds, frames
    printf "receiver RSS at %d s / at the end / peak: %.1f / %.1f / %.1f MB (%d samples)\n",
      base_t, base / 1024, last / 1024, peak / 1024, n
    printf "RSS growth after the first minute:      %.2f MB   (goal: under 1 MB: %s)\n",
      growth, growth < 1 ? "goal met" : "goal missed"
    printf "receiver CPU while streaming:           %.2f %% of one core\n", cpu / seconds * 100
  }' "$work/rss.log"
