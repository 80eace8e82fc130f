#!/bin/sh
# Hostile peers pipeline requests and never read the answers, on a receiver limited to 1,024
# open files: 60 HTTP connections pipeline `GET /` and 60 TCP connections a pairing request,
# as fast as the receiver takes them, reconnecting when ended. A paired quorell-device pings
# over TCP and HTTP throughout and must be answered every time; the receiver's resident size
# must stay within its listeners' budgets and come back once the peers are gone. Prints the
# resident sizes before, at the peak and after, and the pings' times.
#
#   pipeline_flood.sh BUILD_DIR [FLOOD_SECONDS]
set -u

here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: pipeline_flood.sh BUILD_DIR [FLOOD_SECONDS]}
seconds=${2:-8}
. "$here/lib/common.sh"
make_work quorell-pipeline-flood
flood_pid=
fail_shows "receiver output" "$work/receiver.out"
fail_shows "peers" "$work/flood.out"

receiver_wrapper="prlimit --nofile=1024"
. "$here/lib/headless_receiver.sh"
at_exit 'stop_process "$flood_pid"' receiver_stop

rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$receiver_pid/status"; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }

sanitized=no
grep -q "^QUORELL_SANITIZE:[A-Z]*=..*" "$build/CMakeCache.txt" 2>/dev/null && sanitized=yes

receiver_start
identity="$work/device.json"
pair "$identity" y
[ "$pair_rc" -eq 0 ] || fail "pairing failed: $(cat "$work/pair.out")"
# Warm up every path the flood takes, so that the level before includes their lasting state.
for _ in 1 2 3; do
  "$device" --identity "$identity" $http ping >/dev/null 2>&1 || fail "a warm-up ping failed"
  "$device" --identity "$identity" $tcp ping >/dev/null 2>&1 || fail "a warm-up ping failed"
done
python3 "$here/lib/hostile_peers.py" --tcp-port "$tcp_port" --http-port "$http_port" \
  --pipeline 8 --seconds 1 >"$work/warm.out" 2>&1 || fail "the warm-up peers failed: $(cat "$work/warm.out")"
before=$(rss_kib)

python3 "$here/lib/hostile_peers.py" --tcp-port "$tcp_port" --http-port "$http_port" \
  --pipeline 120 --seconds "$seconds" --ready "$work/flood.ready" >"$work/flood.out" 2>&1 &
flood_pid=$!
wait_for ready "$work/flood.ready" || fail "the pipelining peers did not start"

# Pings alternate between the links until the peers end; each is timed from start to answer.
: >"$work/times"
pings=0
while kill -0 "$flood_pid" 2>/dev/null; do
  for link in tcp http; do
    eval "options=\$$link"
    started=$(now_ms)
    "$device" --identity "$identity" $options ping >"$work/ping.out" 2>&1 ||
      fail "a $link ping failed among the pipelining peers: $(cat "$work/ping.out")"
    grep -q "Подтверждение: статус" "$work/ping.out" ||
      fail "a $link ping was not acknowledged: $(cat "$work/ping.out")"
    echo $(($(now_ms) - started)) >>"$work/times"
    pings=$((pings + 1))
  done
done
wait "$flood_pid" || fail "the pipelining peers failed"
flood_pid=
peak=$(awk '/^VmHWM:/ { print $2 }' "/proc/$receiver_pid/status")
[ "$pings" -ge 4 ] || fail "only $pings pings were made during the flood"

# The memory goes back a moment after the connections close.
limit=$((before + before / 10))
back_to_limit() {
  after=$(rss_kib)
  [ "$after" -le "$limit" ]
}
until_true 100 0.1 back_to_limit || :
latency=$(sort -n "$work/times" | awk '{ t[NR] = $1 } END {
  p50 = t[int((NR + 1) / 2)]; p99 = t[int(NR * 0.99 + 0.999)]
  printf "p50 %d ms, p99 %d ms, max %d ms", p50, p99, t[NR] }')
echo "pipeline_flood: $(cat "$work/flood.out")"
echo "pipeline_flood: $pings pings answered during the flood ($latency, each a fresh quorell-device process)"
echo "pipeline_flood: resident before $((before / 1024)) MiB, peak $((peak / 1024)) MiB, settled $((after / 1024)) MiB ($before -> $peak -> $after KiB)"
kill -0 "$receiver_pid" 2>/dev/null || fail "the receiver ended"
[ "$(sed -n 's/^Max open files *\([0-9]*\).*/\1/p' "/proc/$receiver_pid/limits")" = 1024 ] ||
  fail "the receiver did not run under the 1,024 limit"
if [ "$sanitized" = yes ]; then
  echo "pipeline_flood: sanitized build: the resident sizes are reported, not judged"
  exit 0
fi
# Two listeners' budgets (32 MiB each) bound what the peers can make it hold.
[ "$peak" -le $((before + 80 * 1024)) ] || fail "the pipelining peers took $(((peak - before) / 1024)) MiB"
[ "$after" -le "$limit" ] || fail "the resident size stayed at $after KiB after the flood (before: $before KiB)"
