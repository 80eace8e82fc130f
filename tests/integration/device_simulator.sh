#!/bin/sh
# Runs quorell-device against a real headless receiver on 127.0.0.1: pairing with the code
# answered on the receiver's terminal, then pings, commands, profiles and voice over TCP, the
# phone's TCP and HTTP, and a declined pairing. Every process started here is killed and waited for.
set -u

build=${1:?usage: device_simulator.sh BUILD_DIR}
receiver="$build/quorell"
device="$build/quorell-device"
for program in "$receiver" "$device"; do
  if [ ! -x "$program" ]; then
    echo "device_simulator: $program is missing; build the quorell and quorell-device targets" >&2
    exit 1
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/quorell-device-XXXXXX")
receiver_pid=

cleanup() {
  exec 3>&- 2>/dev/null
  if [ -n "$receiver_pid" ] && kill "$receiver_pid" 2>/dev/null; then
    wait "$receiver_pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

fail() {
  echo "device_simulator: $*" >&2
  echo "--- receiver output:" >&2
  cat "$work/receiver.out" >&2
  exit 1
}

mkdir -p "$work/home" "$work/config" "$work/data" "$work/cache" "$work/runtime"
chmod 700 "$work/runtime"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
export XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/runtime"
# A free port for the HTTP receiver, so parallel runs do not collide on 47800.
http_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
export QUORELL_HTTP_PORT="$http_port"

mkfifo "$work/answers"
"$receiver" --headless <"$work/answers" >"$work/receiver.out" 2>&1 &
receiver_pid=$!
exec 3>"$work/answers"

# Waits up to 10 s for a pattern in a file.
wait_for() {
  tries=0
  until grep -q "$1" "$2" 2>/dev/null; do
    tries=$((tries + 1))
    [ "$tries" -le 100 ] || return 1
    sleep 0.1
  done
}

wait_for "listening: tcp [0-9]" "$work/receiver.out" || fail "the receiver did not start listening"
tcp_port=$(sed -n 's/.*listening: tcp \([0-9]*\).*/\1/p' "$work/receiver.out" | head -n 1)
tcp="--connect 127.0.0.1:$tcp_port"
http="--http 127.0.0.1:$http_port"

# Pairs with identity file $1, answering $2 on the receiver's terminal; leaves the exit status in $pair_rc.
pair() {
  : >"$work/pair.out"
  "$device" --identity "$1" $tcp pair --name "Тестовые часы" >"$work/pair.out" 2>&1 &
  pair_pid=$!
  wait_for "Код: " "$work/pair.out" || fail "the simulator showed no code: $(cat "$work/pair.out")"
  code=$(sed -n 's/^Код: //p' "$work/pair.out")
  wait_for "$code" "$work/receiver.out" || fail "the receiver did not show the code $code"
  echo "$2" >&3
  wait "$pair_pid"
  pair_rc=$?
}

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
