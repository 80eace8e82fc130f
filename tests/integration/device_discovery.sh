#!/bin/sh
# The simulator finds the headless receiver through DNS-SD alone: a private system bus and an
# avahi-daemon on the loopback interface carry the receiver's advertisement; pairing and a ping
# then run with no address given. Every process started here is killed and waited for.
set -u

build=${1:?usage: device_discovery.sh BUILD_DIR}
for tool in dbus-daemon avahi-daemon avahi-browse unshare mount; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "device_discovery: $tool is missing; run scripts/install-deps.sh" >&2
    exit 1
  fi
done
work=$(mktemp -d "${TMPDIR:-/tmp}/quorell-discovery-XXXXXX")
bus_pid=
avahi_pid=

stop() {
  if [ -n "$1" ] && kill "$1" 2>/dev/null; then
    wait "$1" 2>/dev/null
  fi
}

cleanup() {
  receiver_stop
  stop "$avahi_pid"
  stop "$bus_pid"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

fail() {
  echo "device_discovery: $*" >&2
  for log in "$work"/*.log "$work/receiver.out"; do
    [ -s "$log" ] && { echo "--- $log" >&2; cat "$log" >&2; }
  done
  exit 1
}

. "$(dirname "$0")/lib/private_avahi.sh"
. "$(dirname "$0")/lib/headless_receiver.sh"

start_bus "$work/system_bus"
bus_pid=$started_pid
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/system_bus"
start_avahi "$work/avahi.log" "$DBUS_SYSTEM_BUS_ADDRESS"
avahi_pid=$started_pid

receiver_start
# The receiver's own advertisement, as any browser on the network sees it.
tries=0
until avahi-browse -rpt _quorell._tcp 2>/dev/null | grep -q "^=.*;$tcp_port;"; do
  tries=$((tries + 1))
  [ "$tries" -le 40 ] || fail "the receiver's service was not published on port $tcp_port"
  sleep 0.5
done

identity="$work/device/identity.json"
# No address: the simulator browses for the receiver.
pair "$identity" y --phone
[ "$pair_rc" -eq 0 ] || fail "pairing through DNS-SD failed: $(cat "$work/pair.out")"
grep -q "Найден приёмник" "$work/pair.out" || fail "the simulator did not say where it found the receiver"
grep -q ":$tcp_port" "$work/pair.out" || fail "the simulator found another port: $(cat "$work/pair.out")"
"$device" --identity "$identity" ping >"$work/ping.out" 2>&1 || fail "ping through DNS-SD failed: $(cat "$work/ping.out")"
grep -q "Подтверждение: статус" "$work/ping.out" || fail "no acknowledgement: $(cat "$work/ping.out")"

# Without the advertisement the simulator says how to give the address instead.
receiver_stop
tries=0
while avahi-browse -rpt _quorell._tcp 2>/dev/null | grep -q "^=.*;$tcp_port;"; do
  tries=$((tries + 1))
  [ "$tries" -le 20 ] || fail "the service stayed published after the receiver stopped"
  sleep 0.5
done
if "$device" --identity "$identity" ping >"$work/ping.out" 2>&1; then
  fail "ping succeeded with no receiver"
fi
grep -q "приёмник не найден" "$work/ping.out" || fail "no 'not found' message: $(cat "$work/ping.out")"
exit 0
