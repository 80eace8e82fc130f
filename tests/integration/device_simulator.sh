#!/bin/sh
# Runs quorell-device against a real headless receiver on 127.0.0.1: pairing with the code
# answered on the receiver's terminal, then pings, commands, profiles and voice over TCP, the
# phone's TCP and HTTP, a restart of the receiver that keeps the pairing, and a declined pairing.
# Every process started here is killed and waited for.
set -u

build=${1:?usage: device_simulator.sh BUILD_DIR}
. "$(dirname "$0")/lib/common.sh"
make_work quorell-device
fail_shows "receiver output" "$work/receiver.out"

. "$(dirname "$0")/lib/headless_receiver.sh"
at_exit receiver_stop
receiver_start
# This machine has no Bluetooth stack: the status says so and TCP/HTTP below work regardless.
wait_for "^bluetooth: недоступен$" "$work/receiver.out" || fail "no Bluetooth status line"

identity="$work/device/identity.json"
pair "$identity" y
[ "$pair_rc" -eq 0 ] || fail "pairing failed: $(cat "$work/pair.out")"
grep -q "Сопряжено" "$work/pair.out" || fail "no success line: $(cat "$work/pair.out")"
mode=$(stat -c %a "$identity")
[ "$mode" = 600 ] || fail "identity file mode $mode"

run() {
  expect=$1
  shift
  if ! "$device" --identity "$identity" "$@" >"$work/run.out" 2>&1; then
    fail "quorell-device $* failed: $(cat "$work/run.out")"
  fi
  grep -q "$expect" "$work/run.out" || fail "quorell-device $*: no '$expect' in: $(cat "$work/run.out")"
}

run "Подтверждение: статус" $tcp ping
run "Подтверждение: статус" $tcp --phone ping
run "Подтверждение: статус" $http ping
run "Профили (версия" $http profiles
run "Подтверждение: статус" $tcp command down 10
run "Отправлено кадров: 25, подтверждений: 25" $tcp stream --tone 440 --seconds 0.5
run "Отправлено кадров: 100, подтверждений: 100" $http stream --flood --adpcm --seconds 2
sox -n -r 44100 -c 2 -b 24 "$work/voice.wav" synth 1 sine 300 vol 0.5 2>/dev/null || fail "sox failed"
run "Отправлено кадров: 50, подтверждений: 50" $tcp --phone stream --flood --wav "$work/voice.wav"

# The receiver stops cleanly on SIGTERM and, started again, knows the device without a new pairing.
receiver_stop
[ "$receiver_rc" = 0 ] || fail "the receiver exited with $receiver_rc on SIGTERM"
grep -q "^stopped" "$work/receiver.out" || fail "the receiver did not report stopping"
grep -q "^bluetooth: выключен$" "$work/receiver.out" ||
  fail "the Bluetooth status did not go off with reception"
receiver_start
grep -q "1 paired" "$work/receiver.out" || fail "the restarted receiver lost the pairing"
run "Отправлено кадров: 25, подтверждений: 25" $tcp stream --tone 440 --seconds 0.5
run "Подтверждение: статус" $http ping

# A device the receiver declines is told so and keeps no keys.
other="$work/other/identity.json"
pair "$other" n
[ "$pair_rc" -eq 1 ] || fail "a declined pairing exited with $pair_rc"
grep -q "отклонено" "$work/pair.out" || fail "no decline line: $(cat "$work/pair.out")"
grep -q '"keys"' "$other" && fail "a declined device stored keys"
if "$device" --identity "$other" $tcp ping >"$work/run.out" 2>&1; then
  fail "an unpaired device could ping"
fi
grep -q "не сопряжено" "$work/run.out" || fail "no 'not paired' message: $(cat "$work/run.out")"
exit 0
