#!/bin/sh
# Hostile peers park almost complete requests on a receiver limited to 1,024 open files: 300 HTTP
# connections each send all but the last byte of the largest request the receiver takes
# (1.3 MB), and 300 TCP connections all but the last byte of the largest frame (256 KB). The
# receiver must hold only a bounded amount meanwhile, keep answering a paired device, and give
# the memory back once the peers are gone: its resident size returns within 10 % of what it
# was before.
#
#   memory_flood.sh BUILD_DIR
set -u

here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: memory_flood.sh BUILD_DIR}
. "$here/lib/common.sh"
make_work quorell-memory-flood
park_pid=
fail_shows "receiver output" "$work/receiver.out"
fail_shows "peers" "$work/park.out"

receiver_wrapper="prlimit --nofile=1024"
. "$here/lib/headless_receiver.sh"
at_exit 'stop_process "$park_pid"' receiver_stop

rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$receiver_pid/status"; }

# A sanitizer's allocator keeps freed memory in quarantine and pads every block, and every copy
# of the parked bytes runs many times slower: there the flood is smaller, the figures are
# reported, not judged, and a ping may take a second try.
parked=300 tries_per_ping=1 sanitized=no
if grep -q "^QUORELL_SANITIZE:[A-Z]*=..*" "$build/CMakeCache.txt" 2>/dev/null; then
  parked=60 tries_per_ping=3 sanitized=yes
fi
ping_over() {  # link options...
  try=1
  until "$device" --identity "$identity" "$@" ping >"$work/ping.out" 2>&1; do
    [ "$try" -lt "$tries_per_ping" ] || return 1
    try=$((try + 1))
  done
}

receiver_start
identity="$work/device.json"
pair "$identity" y
[ "$pair_rc" -eq 0 ] || fail "pairing failed: $(cat "$work/pair.out")"
# Warm up every path the flood takes, so that the level before includes their lasting state.
for _ in 1 2 3; do
  "$device" --identity "$identity" $http ping >/dev/null 2>&1 || fail "a warm-up ping failed"
  "$device" --identity "$identity" $tcp ping >/dev/null 2>&1 || fail "a warm-up ping failed"
done
# A small flood first: the code, the per-thread heaps and the tables the flood touches for the
# first time stay with the process whatever it gives back, so they belong to the level before.
python3 "$here/lib/hostile_peers.py" --tcp-port "$tcp_port" --http-port "$http_port" \
  --park 20 --seconds 1 --ready "$work/warm.ready" >"$work/warm.out" 2>&1 ||
  fail "the warm-up peers failed: $(cat "$work/warm.out")"
sleep 1.5
before=$(rss_kib)

python3 "$here/lib/hostile_peers.py" --tcp-port "$tcp_port" --http-port "$http_port" \
  --park "$parked" --seconds 4 --ready "$work/park.ready" >"$work/park.out" 2>&1 &
park_pid=$!
until_true 600 0.1 test -f "$work/park.ready" || fail "the peers did not park their requests within 60 s"
during=$(rss_kib)
ping_over $http || fail "an HTTP ping failed among the parked requests: $(cat "$work/ping.out")"
ping_over $tcp || fail "a TCP ping failed among the parked requests: $(cat "$work/ping.out")"
wait "$park_pid" || fail "the peers failed"
park_pid=
peak=$(awk '/^VmHWM:/ { print $2 }' "/proc/$receiver_pid/status")

# The memory goes back a moment after the connections close.
limit=$((before + before / 10))
back_to_limit() {
  after=$(rss_kib)
  [ "$after" -le "$limit" ]
}
until_true 50 0.1 back_to_limit || :
echo "memory_flood: $(cat "$work/park.out")"
echo "memory_flood: resident before $((before / 1024)) MiB, with the requests parked $((during / 1024)) MiB (peak $((peak / 1024)) MiB), after $((after / 1024)) MiB ($before -> $during -> $after KiB)"
kill -0 "$receiver_pid" 2>/dev/null || fail "the receiver ended"
if [ "$sanitized" = yes ]; then
  echo "memory_flood: sanitized build: the resident sizes are reported, not judged"
  exit 0
fi
# Two listeners' budgets (32 MiB each) plus what the decoding of the rest costs.
[ "$peak" -le $((before + 96 * 1024)) ] || fail "the parked requests took $(((peak - before) / 1024)) MiB"
[ "$after" -le "$limit" ] || fail "the resident size stayed at $after KiB after the flood (before: $before KiB)"
