#!/bin/sh
# Pairing attacked from other addresses of the local network while a genuine device pairs with a
# headless receiver:
#  1. a stream of pairing requests under random device IDs (20 per second over TCP, one per
#     second over HTTP) must not keep the genuine device out;
#  2. the same stream with device keys must show one prompt, not one per request, and the
#     prompt must go when the attacking connection closes;
#  3. one HTTP post of 2,000 request and key pairs shows one prompt; a genuine device that comes
#     meanwhile is told to wait, keeps asking, and pairs once the user refuses the stranger;
#  4. the same post made by a web page in a browser (an Origin, a text type) is not taken at all.
#
#   pairing_flood.sh BUILD_DIR
set -u

here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: pairing_flood.sh BUILD_DIR}
. "$here/lib/common.sh"
make_work quorell-pairing-flood
attack_pid=
pair_pid=
fail_shows "receiver output" "$work/receiver.out"
fail_shows attack.out "$work/attack.out"
fail_shows pair.out "$work/pair.out"

. "$here/lib/headless_receiver.sh"
at_exit 'stop_process "$attack_pid"' 'stop_process "$pair_pid"' receiver_stop

prompts() { grep -c "^pairing: Код " "$work/receiver.out"; }

attack() {  # mode, source, further options
  mode=$1 source=$2
  shift 2
  python3 "$here/lib/hostile_peers.py" --tcp-port "$tcp_port" --http-port "$http_port" \
    --pairing "$mode" --source "$source" "$@" >"$work/attack.out" 2>&1
}

receiver_start

# 1. Requests that hold the pairing place.
attack requests 127.0.0.2 --seconds 12 &
attack_pid=$!
sleep 2
pair "$work/genuine.json" y
[ "$pair_rc" -eq 0 ] || fail "the genuine device did not pair during a request stream: $(cat "$work/pair.out")"
wait "$attack_pid" || fail "the request stream failed"
attack_pid=
echo "pairing_flood: request stream: $(cat "$work/attack.out"); the genuine device paired"
mac_keys=$(sed -n 's/^mac keys \([0-9]*\),.*/\1/p' "$work/attack.out")
# One pairing start per 3 s from one address; a few more for timing at the edges.
[ "${mac_keys:-999}" -le 6 ] || fail "one address started $mac_keys pairings in 12 s"

# 2. Requests with keys: every one taken would show a prompt with a new code.
before=$(prompts)
closed_before=$(grep -c "^pairing: prompt closed" "$work/receiver.out")
attack prompts 127.0.0.3 --seconds 8 --hold 1 &
attack_pid=$!
wait "$attack_pid" || fail "the prompt stream failed"
attack_pid=
shown=$(($(prompts) - before))
echo "pairing_flood: prompt stream: $(cat "$work/attack.out"); prompts shown: $shown"
[ "$shown" -eq 1 ] || fail "the prompt stream showed $shown prompts"
# The attacker's connection is closed now: its pairing and prompt end with it.
until_true 30 0.1 matches_exceed "^pairing: prompt closed" "$work/receiver.out" "$closed_before" ||
  fail "the prompt stayed after its connection closed"

# 3. One post with many pairings, then a genuine device that must wait for the user.
before=$(prompts)
attack post 127.0.0.4 --count 2000 || fail "the post failed"
shown=$(($(prompts) - before))
echo "pairing_flood: one post of 2000 pairings: $(cat "$work/attack.out"); prompts shown: $shown"
[ "$shown" -eq 1 ] || fail "the post showed $shown prompts"
: >"$work/pair.out"
"$device" --identity "$work/second.json" $tcp pair --name "Вторые часы" >"$work/pair.out" 2>&1 &
pair_pid=$!
wait_for "занят" "$work/pair.out" || fail "the genuine device was not told to wait"
echo n >&3
wait_for "Код: " "$work/pair.out" || fail "the genuine device did not pair after the refusal"
code=$(sed -n 's/^Код: //p' "$work/pair.out")
wait_for "$code" "$work/receiver.out" || fail "the receiver did not show the code $code"
echo y >&3
wait "$pair_pid"
pair_rc=$?
pair_pid=
[ "$pair_rc" -eq 0 ] || fail "the second genuine device did not pair: $(cat "$work/pair.out")"
grep -q "Вторые часы" "$work/receiver.out" || fail "the second device is not listed"
kill -0 "$receiver_pid" 2>/dev/null || fail "the receiver ended"
echo "pairing_flood: a device told to wait paired once the stranger was refused"

# 4. A web page's post.
before=$(prompts)
attack post 127.0.0.5 --count 20 --origin https://evil.example || fail "the page's post failed"
grep -q "^mac keys 0, busy 0," "$work/attack.out" || fail "a web page's post was answered: $(cat "$work/attack.out")"
[ "$(prompts)" -eq "$before" ] || fail "a web page's post showed a prompt"
echo "pairing_flood: a web page's post of 20 pairings: $(cat "$work/attack.out"); no prompt"
