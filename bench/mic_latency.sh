#!/bin/sh
# Measures the virtual microphone end to end against a private PulseAudio daemon that carries
# its two devices: how long a click takes from the paired simulator sealing it to a program
# recording "Quorell_UID" receiving it, and the receiver's CPU use while a device streams and
# while it passes a real microphone through (a sine played into a second null sink, heard through
# a remap source on that sink's monitor).
#
#   bench/mic_latency.sh [BUILD_DIR] [CLICKS]
#
# BUILD_DIR defaults to build/release (an optimised build with benchmarks); CLICKS (default 20)
# is how many clicks, about one a second, the latency is measured over. Latency is given twice:
# to the moment the click entered the source (the recorder's read time less the record latency
# the server reports) and to the moment the recording program received it. The recorder asks
# for 5 ms fragments, like a low-latency program; CPU figures are over 10 s windows in clock
# ticks (0.1 % resolution) and are shown next to the receiver's idle cost. The goals are printed
# next to the figures, never enforced: the exit status is non-zero only when the measurement
# itself fails (no daemon, a click not heard, ...).
set -u

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/.." && pwd)
build=${1:-$source_dir/build/release}
clicks=${2:-20}
case $clicks in
  '' | *[!0-9]*) echo "usage: mic_latency.sh [BUILD_DIR] [CLICKS]: CLICKS is 1 to 1000" >&2; exit 2 ;;
esac
if [ "$clicks" -lt 1 ] || [ "$clicks" -gt 1000 ]; then
  echo "usage: mic_latency.sh [BUILD_DIR] [CLICKS]: CLICKS is 1 to 1000" >&2
  exit 2
fi
. "$source_dir/tests/integration/lib/common.sh"
need_tools pulseaudio pactl
recorder="$build/bench/click_recorder"
[ -x "$recorder" ] || fail "$recorder is missing; build the click_recorder target"

make_work quorell-mic-latency
recorder_pid=
stream_pid=
fail_shows "receiver output" "$work/receiver.out"
fail_shows "daemon log" "$work/pulse.log" 30

# The receiver's own folders first; the daemon's runtime folder then wins, and PULSE_SERVER
# points every client at the private daemon.
. "$source_dir/tests/integration/lib/headless_receiver.sh"
. "$source_dir/tests/integration/lib/private_pulse.sh"
at_exit 'stop_process "$recorder_pid"' 'stop_process "$stream_pid"' receiver_stop pulse_stop

dropin_modules "$source_dir" || fail "the drop-in has no feed or microphone module"
# Shared memory on, as a desktop's sound server runs (PULSE_DISABLE_SHM=yes measures without).
PULSE_DISABLE_SHM=${PULSE_DISABLE_SHM:-no}
pulse_start "$work" "$feed" "$mic" || fail "the daemon did not start"

receiver_start
wait_for "^output: Quorell" "$work/receiver.out" || fail "the receiver did not play into the feed"
identity="$work/device/identity.json"
pair "$identity" y
[ "$pair_rc" -eq 0 ] || fail "pairing failed: $(cat "$work/pair.out")"

# Starts click_recorder on Quorell_UID for $1 seconds, writing to $2; waits for its first block.
record_start() {
  "$recorder" Quorell_UID "$1" >"$2" 2>"$work/recorder.err" &
  recorder_pid=$!
  wait_for "^recording" "$2" || fail "the recorder did not start: $(cat "$work/recorder.err")"
}
record_wait() {
  wait "$recorder_pid" || fail "the recorder failed: $(cat "$work/recorder.err")"
  recorder_pid=
}
# Waits until the receiver has printed "voice: microphone" after its first $1 lines: the device
# voice ends 3 s after the last frame.
voice_back_since() {
  until_true 100 0.1 voice_back_after "$1" || fail "the voice did not return to the microphone"
}
voice_back_after() {
  tail -n "+$(($1 + 1))" "$work/receiver.out" | grep -q "^voice: microphone"
}
dictation_start() {
  "$device" --identity "$identity" $tcp command dictationStart >"$work/command.out" 2>&1 ||
    fail "dictationStart failed: $(cat "$work/command.out")"
}
. "$source_dir/tests/integration/lib/process_stats.sh"
# Seconds since boot.
uptime_seconds() {
  cut -d ' ' -f 1 /proc/uptime
}
# Percent of one core the receiver uses over the next $1 seconds.
receiver_cpu() {
  cpu_before=$(cpu_seconds "$receiver_pid")
  wall_before=$(uptime_seconds)
  sleep "$1"
  cpu_after=$(cpu_seconds "$receiver_pid")
  wall_after=$(uptime_seconds)
  awk -v c0="$cpu_before" -v c1="$cpu_after" -v w0="$wall_before" -v w1="$wall_after" \
    'BEGIN { printf "%.2f", (c1 - c0) / (w1 - w0) * 100 }'
}

# 0. For reference: the receiver's own cost with no device and nobody recording.
sleep 2
idle_cpu=$(receiver_cpu 10)

# 1. Latency. The recorder runs through the whole stream: a one-second lead, the clicks about a
# second apart, and a tail.
record_seconds=$(awk -v n="$clicks" 'BEGIN { printf "%d", n * 1.013 + 5 }')
record_start "$record_seconds" "$work/onsets.out"
mark=$(wc -l <"$work/receiver.out")
dictation_start
"$device" --identity "$identity" $tcp stream --clicks "$clicks" --click-log "$work/clicks.log" \
  >"$work/stream.out" 2>&1 || fail "the click stream failed: $(cat "$work/stream.out")"
record_wait
[ "$(grep -c . "$work/clicks.log")" -eq "$clicks" ] ||
  fail "the simulator logged $(grep -c . "$work/clicks.log") of $clicks clicks"

# Each sealed click is matched to the first onset heard within 2 s after it.
grep -v '^recording' "$work/onsets.out" >"$work/onsets"
awk '
  NR == FNR { sealed[NR] = $1 + $2; n = NR; next }
  { onset[++m] = $1; delivered[m] = $2; peak[m] = $3 }
  END {
    j = 1; used = 0
    for (i = 1; i <= n; ++i) {
      while (j <= m && onset[j] < sealed[i]) ++j
      if (j > m || onset[j] > sealed[i] + 2) {
        printf "mic_latency: click %d (sealed at %.6f) was not heard\n", i, sealed[i] > "/dev/stderr"
        exit 1
      }
      at[i] = onset[j] - sealed[i]; got[i] = delivered[j] - sealed[i]; level[i] = peak[j]
      ++j; ++used
    }
    sort(at, n); sort(got, n); sort(level, n)
    median = n % 2 ? at[(n + 1) / 2] : (at[n / 2] + at[n / 2 + 1]) / 2
    gmedian = n % 2 ? got[(n + 1) / 2] : (got[n / 2] + got[n / 2 + 1]) / 2
    printf "clicks heard on Quorell_UID:            %d of %d (%d other onsets)\n", used, n, m - used
    printf "click level as recorded (peak):         %.3f to %.3f (sent at 1.000)\n", level[1], level[n]
    printf "sealed -> in the source (pulse latency corrected):\n"
    printf "  latency median / worst:               %.1f / %.1f ms   (goal: at most 195 / 200 ms: %s)\n",
      median * 1000, at[n] * 1000, median <= 0.195 && at[n] <= 0.200 ? "goal met" : "goal missed"
    printf "  best:                                 %.1f ms\n", at[1] * 1000
    printf "sealed -> handed to the recording program:\n"
    printf "  latency median / worst:               %.1f / %.1f ms\n", gmedian * 1000, got[n] * 1000
  }
  function sort(a, count,    i, k, v) {
    for (i = 2; i <= count; ++i) {
      v = a[i]
      for (k = i - 1; k >= 1 && a[k] > v; --k) a[k + 1] = a[k]
      a[k + 1] = v
    }
  }' "$work/clicks.log" "$work/onsets" || fail "the clicks could not be matched: $(cat "$work/onsets.out")"

# 2. CPU while one device streams at real-time pace and a program records.
voice_back_since "$mark"
mark=$(wc -l <"$work/receiver.out")
record_start 16 "$work/streaming.out"
dictation_start
"$device" --identity "$identity" $tcp stream --tone 440 --seconds 14 >"$work/tone.out" 2>&1 &
stream_pid=$!
sleep 2
streaming_cpu=$(receiver_cpu 10)
wait "$stream_pid" || fail "the tone stream failed: $(cat "$work/tone.out")"
stream_pid=
record_wait

# 3. CPU while the receiver passes a real microphone through to a program recording. The voice
# returns to the microphone 3 s after the device's last frame.
voice_back_since "$mark"
pactl load-module module-null-sink sink_name=QuorellMicFeed_B rate=48000 >/dev/null &&
  pactl load-module module-sine sink=QuorellMicFeed_B frequency=1000 >/dev/null &&
  pactl load-module module-remap-source source_name=QuorellSteadyMic_B \
    master=QuorellMicFeed_B.monitor >/dev/null || fail "the real microphone could not be loaded"
record_start 14 "$work/passthrough.out"
sleep 2
passthrough_cpu=$(receiver_cpu 10)
record_wait
passthrough_level=$(awk '$1 != "recording" && $3 > peak { peak = $3 } END { printf "%.3f", peak }' \
  "$work/passthrough.out")
awk -v level="$passthrough_level" 'BEGIN { exit !(level > 0.05) }' ||
  fail "the real microphone was not passed through to Quorell_UID (peak $passthrough_level)"
grep -q "^problem: [^n]" "$work/receiver.out" && fail "the receiver showed a problem"

awk -v i="$idle_cpu" -v s="$streaming_cpu" -v p="$passthrough_cpu" -v level="$passthrough_level" 'BEGIN {
  printf "receiver CPU, idle:                     %.2f %% of one core   (goal: under 0.3 %%: %s)\n",
    i, i < 0.3 ? "goal met" : "goal missed"
  printf "receiver CPU, device streaming:         %.2f %% of one core   (goal: under 1 %%: %s)\n",
    s, s < 1 ? "goal met" : "goal missed"
  printf "receiver CPU, pass-through:             %.2f %% of one core   (goal: under 1.5 %%: %s; mic peak %.3f)\n",
    p, p < 1.5 ? "goal met" : "goal missed", level
}'
