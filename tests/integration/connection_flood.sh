#!/bin/sh
# A receiver limited to 1,024 open files, flooded by hostile peers on the local network: 10,000
# silent TCP connections, 200 HTTP connections sending their header one byte every 100 ms and
# 100 connections pouring random bytes, all reconnecting when closed. Meanwhile a paired
# quorell-device streams over TCP and pings over fresh HTTP connections, and the coding agent's
# hook is answered from loopback. The receiver plays the voice into the virtual microphone of a
# private PulseAudio daemon. Every frame must be acknowledged and none of the voice lost in the
# ring; the peak resident size is reported.
#
#   connection_flood.sh BUILD_DIR [STREAM_SECONDS]
set -u

here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: connection_flood.sh BUILD_DIR [STREAM_SECONDS]}
seconds=${2:-10}
. "$here/lib/common.sh"
make_work quorell-flood-peers
flood_pid=
stream_pid=
at_exit 'stop_process "$flood_pid"' 'stop_process "$stream_pid"' receiver_stop pulse_stop
fail_shows "receiver output" "$work/receiver.out"
fail_shows "hostile peers" "$work/flood.out"

# The hard limit too, so the receiver cannot raise its way out of the flood.
receiver_wrapper="prlimit --nofile=1024"
. "$here/lib/headless_receiver.sh"
. "$here/lib/private_pulse.sh"
dropin_modules "$here/../.." || fail "the drop-in has no feed or microphone module"
pulse_start "$work" "$feed" "$mic" || fail "the sound server did not start"
receiver_start
wait_for "^output: Quorell" "$work/receiver.out" || fail "the receiver did not play into the feed"
identity="$work/device/identity.json"
# The hooks' secret token, which the hook request below sends as the agent's command does.
"$receiver" hooks install >"$work/hooks.out" 2>&1 || fail "hooks install failed: $(cat "$work/hooks.out")"
pair "$identity" y
[ "$pair_rc" -eq 0 ] || fail "pairing failed: $(cat "$work/pair.out")"

python3 "$here/lib/hostile_peers.py" --tcp-port "$tcp_port" --http-port "$http_port" \
  --seconds $((seconds + 25)) --ready "$work/flood.ready" >"$work/flood.out" 2>&1 &
flood_pid=$!
wait_for ready "$work/flood.ready" || fail "the hostile peers did not start"
# Let the first wave of connections land before the device starts.
sleep 3

frames=$((seconds * 50))
"$device" --identity "$identity" $tcp command dictationStart >"$work/command.out" 2>&1 \
  || fail "dictationStart failed: $(cat "$work/command.out")"
"$device" --identity "$identity" $tcp stream --tone 440 --seconds "$seconds" \
  >"$work/stream.out" 2>&1 &
stream_pid=$!

pings=0
hook_answered=no
started=$(date +%s)
while [ $(($(date +%s) - started)) -lt "$seconds" ]; do
  "$device" --identity "$identity" $http ping >"$work/ping.out" 2>&1 \
    || fail "an HTTP ping failed during the flood: $(cat "$work/ping.out")"
  grep -q "Подтверждение: статус" "$work/ping.out" \
    || fail "an HTTP ping was not acknowledged: $(cat "$work/ping.out")"
  pings=$((pings + 1))
  if [ "$hook_answered" = no ]; then
    code=$(curl -sS -o /dev/null -w '%{http_code}' --max-time 10 -X POST \
      -H 'Content-Type: application/json' -H "@$XDG_CONFIG_HOME/quorell/claude-hook-token" \
      --data '{"hook_event_name":"Stop"}' \
      "http://127.0.0.1:$http_port/claude-hook") || fail "the hook request failed: $code"
    [ "$code" = 200 ] || fail "the hook request got $code"
    hook_answered=yes
  fi
  sleep 0.2
done

wait "$stream_pid"
stream_rc=$?
stream_pid=
[ "$stream_rc" -eq 0 ] || fail "the stream failed: $(cat "$work/stream.out")"
grep -q "Отправлено кадров: $frames, подтверждений: $frames" "$work/stream.out" \
  || fail "not every frame was acknowledged: $(cat "$work/stream.out")"
[ "$hook_answered" = yes ] || fail "no hook request was made"
# The watch stops being the voice 3 s after its last frame, once the ring has played out; the
# receiver then says how much voice its ring dropped.
until_true 150 0.1 grep -q "^ring: " "$work/receiver.out" ||
  fail "the watch voice did not end after the stream"
grep -q "^voice: watch" "$work/receiver.out" || fail "the streamed voice was never played"
lost=$(sed -n 's/^ring: \([0-9]*\) samples lost$/\1/p' "$work/receiver.out" | tail -n 1)
[ "$lost" = 0 ] || fail "the ring dropped ${lost:-an unknown number of} voice samples"
[ "$(sed -n 's/^Max open files *\([0-9]*\).*/\1/p' "/proc/$receiver_pid/limits")" = 1024 ] \
  || fail "the receiver did not run under the 1,024 limit"
peak_kib=$(awk '/^VmHWM:/ { print $2 }' "/proc/$receiver_pid/status")
kill -0 "$flood_pid" 2>/dev/null || fail "the hostile peers stopped early: $(cat "$work/flood.out")"
stop_process "$flood_pid"
flood_pid=

cat "$work/flood.out"
echo "connection_flood: $frames frames over TCP acknowledged and played without loss, $pings HTTP pings on fresh connections acknowledged, hook answered"
echo "connection_flood: receiver peak RSS $((peak_kib / 1024)) MiB ($peak_kib KiB) under the 1,024 open-file limit"
