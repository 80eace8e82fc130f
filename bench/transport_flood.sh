#!/bin/sh
# Measures the TCP transport end to end: a paired quorell-device floods sealed audio frames into
# a real `quorell --headless` over one connection. Reports frames per second, the receiver's CPU
# time per frame next to the in-process FrameRouter::handle cost measured in the same run (their
# ratio is what the transport adds), and the receiver's peak resident size while a device streams
# at real-time pace and while it floods.
#
#   bench/transport_flood.sh [BUILD_DIR] [AUDIO_SECONDS]
#
# BUILD_DIR defaults to build/release (an optimised build with benchmarks); AUDIO_SECONDS (default
# 2000, i.e. 100000 frames of 20 ms) is how much audio the flood carries.
set -u

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build/release}
audio_seconds=${2:-2000}
. "$here/../tests/integration/lib/common.sh"
make_work quorell-flood
fail_shows "receiver output" "$work/receiver.out"

[ -x "$build/bench/link_bench" ] || fail "$build/bench/link_bench is missing; build with benchmarks"
. "$here/../tests/integration/lib/headless_receiver.sh"
at_exit receiver_stop

. "$here/../tests/integration/lib/process_stats.sh"
peak_kib() {
  awk '/^VmHWM:/ { print $2 }' "/proc/$1/status"
}

receiver_start
identity="$work/device/identity.json"
pair "$identity" y
[ "$pair_rc" -eq 0 ] || fail "pairing failed: $(cat "$work/pair.out")"

# Resident size while one device streams 10 s at real-time pace.
"$device" --identity "$identity" $tcp stream --tone 440 --seconds 10 >"$work/stream.out" 2>&1 \
  || fail "the real-time stream failed: $(cat "$work/stream.out")"
streaming_kib=$(peak_kib "$receiver_pid")

frames=$((audio_seconds * 50))
before=$(cpu_seconds "$receiver_pid")
"$device" --identity "$identity" $tcp stream --flood --tone 440 --seconds "$audio_seconds" \
  >"$work/flood.out" 2>&1 || fail "the flood failed: $(cat "$work/flood.out"); receiver alive: $(kill -0 "$receiver_pid" && echo yes || echo no)"
after=$(cpu_seconds "$receiver_pid")
flood_kib=$(peak_kib "$receiver_pid")
grep -q "Отправлено кадров: $frames, подтверждений: $frames" "$work/flood.out" \
  || fail "not every frame was acknowledged: $(cat "$work/flood.out")"
rate=$(sed -n 's/^Скорость: \([0-9]*\).*/\1/p' "$work/flood.out")

"$build/bench/link_bench" --benchmark_filter='^BM_SinkHandleSealedAudio$' \
  --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_out="$work/handle.json" --benchmark_out_format=json >/dev/null 2>&1
handle_ns=$(awk -F: '/"name": "BM_SinkHandleSealedAudio_median"/ { found = 1 }
  found && /"cpu_time"/ { gsub(/[ ,]/, "", $2); print $2; exit }' "$work/handle.json")
[ -n "$handle_ns" ] || fail "link_bench gave no figure"

# Heap bytes one idle connection holds in each transport (bench/connection_memory_bench.cpp).
memory="$build/bench/connection_memory_bench"
per_connection=unmeasured
if [ -x "$memory" ]; then
  per_connection=$("$memory" 2>/dev/null | awk '/^BM_IdleConnectionHeap/ {
    for (i = 1; i <= NF; i++) if ($i ~ /^bytes_per_connection=/) {
      v = $i; sub(/.*=/, "", v); printf "%s%s %s B", sep, ($1 ~ /HTTP/ ? "HTTP" : "TCP"), v; sep = ", "
    } }')
  [ -n "$per_connection" ] || per_connection=unmeasured
fi

awk -v frames="$frames" -v cpu="$(echo "$after $before" | awk '{ print $1 - $2 }')" \
    -v rate="$rate" -v handle="$handle_ns" -v streaming="$streaming_kib" -v flood="$flood_kib" 'BEGIN {
  per_frame = cpu / frames * 1e9
  printf "frames flooded over one TCP connection: %d, all acknowledged\n", frames
  printf "throughput seen by the device:          %d frames/s\n", rate
  printf "receiver CPU per frame:                 %.0f ns (%.0f frames per CPU second)\n", per_frame, frames / cpu
  printf "in-process FrameRouter::handle per frame: %.0f ns\n", handle
  printf "the transport adds:                     %.2f x the in-process cost   (goal: at most 1.5 x)\n", (per_frame - handle) / handle
  printf "receiver peak RSS, streaming real time: %.1f MB\n", streaming / 1024
  printf "receiver peak RSS, after the flood:     %.1f MB   (goal: under 16 MB)\n", flood / 1024
}'
echo "heap per idle connection:               $per_connection   (goal: at most 2 KiB)"
