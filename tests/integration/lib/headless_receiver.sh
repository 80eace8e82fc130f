# Sourced by integration scripts after common.sh: runs `quorell --headless` in a temp HOME and
# pairs `quorell-device` with it by answering the terminal prompt.
#
# The sourcing script sets $build and $work; it registers receiver_stop with at_exit.
# receiver_start may be called again after receiver_stop (a restart keeps HOME).

receiver="$build/quorell"
device="$build/quorell-device"
receiver_pid=
for program in "$receiver" "$device"; do
  [ -x "$program" ] || fail "$program is missing; build the quorell and quorell-device targets"
done

mkdir -p "$work/home" "$work/config" "$work/data" "$work/cache" "$work/runtime"
chmod 700 "$work/runtime"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
export XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/runtime"
# A free port for the HTTP receiver, so parallel runs do not collide on 47800.
http_port=$(free_port)
export QUORELL_HTTP_PORT="$http_port"

# Starts the receiver with its terminal answers coming from descriptor 3; sets $tcp_port and the
# device options $tcp and $http. A script may set $receiver_wrapper to a command that runs the
# receiver in place (for example `prlimit --nofile=1024`).
receiver_start() {
  rm -f "$work/answers"
  # A restart writes a fresh file: waiting on the old one would find the previous run's
  # "listening" line before the new process has truncated it. The old output is kept aside.
  [ -f "$work/receiver.out" ] && mv "$work/receiver.out" "$work/receiver.previous.out"
  mkfifo "$work/answers"
  ${receiver_wrapper:-} "$receiver" --headless <"$work/answers" >"$work/receiver.out" 2>&1 &
  receiver_pid=$!
  exec 3>"$work/answers"
  wait_for "listening: tcp [0-9]" "$work/receiver.out" || fail "the receiver did not start listening"
  tcp_port=$(sed -n 's/.*listening: tcp \([0-9]*\).*/\1/p' "$work/receiver.out" | head -n 1)
  tcp="--connect 127.0.0.1:$tcp_port"
  http="--http 127.0.0.1:$http_port"
}

# Stops the receiver with SIGTERM and leaves its exit status in $receiver_rc.
receiver_stop() {
  exec 3>&-
  receiver_rc=
  # Not stop_process: the exit status is wanted.
  if [ -n "$receiver_pid" ] && kill "$receiver_pid" 2>/dev/null; then
    wait "$receiver_pid" 2>/dev/null
    receiver_rc=$?
  fi
  receiver_pid=
}

# Sends SIGUSR1 (reception off and on) and waits for reception to come back; the TCP port may
# change, so $tcp_port and $tcp are set again.
restart_reception() {
  listening=$(grep -c "^listening: " "$work/receiver.out")
  kill -USR1 "$receiver_pid"
  until_true 100 0.1 matches_exceed "^listening: " "$work/receiver.out" "$listening" ||
    fail "reception did not come back after SIGUSR1"
  tcp_port=$(sed -n 's/.*listening: tcp \([0-9]*\).*/\1/p' "$work/receiver.out" | tail -n 1)
  tcp="--connect 127.0.0.1:$tcp_port"
}

# Pings with identity file $1 until the receiver's status byte reads $2 (e.g. 0x01: a program
# records from the watched microphone); the receiver re-reads it every 0.3 s. Gives up after 10 s.
wait_for_status() {
  until_true 50 0.2 status_reads "$1" "$2"
}
status_reads() {
  "$device" --identity "$1" $tcp ping 2>&1 | grep -q "статус $2"
}

# Pairs with identity file $1, answering $2 on the receiver's terminal; further arguments go to
# quorell-device before the command (default: $tcp). Leaves the exit status in $pair_rc.
pair() {
  identity_file=$1
  answer=$2
  shift 2
  [ $# -gt 0 ] || set -- $tcp
  : >"$work/pair.out"
  "$device" --identity "$identity_file" "$@" pair --name "Тестовые часы" >"$work/pair.out" 2>&1 &
  pair_pid=$!
  wait_for "Код: " "$work/pair.out" || fail "the simulator showed no code: $(cat "$work/pair.out")"
  code=$(sed -n 's/^Код: //p' "$work/pair.out")
  wait_for "$code" "$work/receiver.out" || fail "the receiver did not show the code $code"
  echo "$answer" >&3
  wait "$pair_pid"
  pair_rc=$?
}
