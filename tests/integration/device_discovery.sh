#!/bin/sh
# The simulator finds the headless receiver through DNS-SD alone: a private system bus and an
# avahi-daemon on the loopback interface carry the receiver's advertisement; pairing and a ping
# then run with no address given. Every process started here is killed and waited for.
set -u

build=${1:?usage: device_discovery.sh BUILD_DIR}
. "$(dirname "$0")/lib/common.sh"
need_tools dbus-daemon avahi-daemon avahi-browse unshare mount
make_work quorell-discovery
bus_pid=
avahi_pid=
fail_runs show_logs "$work" .log
fail_shows "receiver output" "$work/receiver.out"

. "$(dirname "$0")/lib/private_avahi.sh"
. "$(dirname "$0")/lib/headless_receiver.sh"
at_exit receiver_stop 'stop_process "$avahi_pid"' 'stop_process "$bus_pid"'

start_bus "$work/system_bus"
bus_pid=$started_pid
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/system_bus"
start_avahi "$work/avahi.log" "$DBUS_SYSTEM_BUS_ADDRESS"
avahi_pid=$started_pid

receiver_start
# The receiver's own advertisement, as any browser on the network sees it.
advertised() { avahi-browse -rpt _quorell._tcp 2>/dev/null | grep -q "^=.*;$tcp_port;"; }
withdrawn() { ! advertised; }
until_true 40 0.5 advertised || fail "the receiver's service was not published on port $tcp_port"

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
until_true 20 0.5 withdrawn || fail "the service stayed published after the receiver stopped"
if "$device" --identity "$identity" ping >"$work/ping.out" 2>&1; then
  fail "ping succeeded with no receiver"
fi
grep -q "приёмник не найден" "$work/ping.out" || fail "no 'not found' message: $(cat "$work/ping.out")"
exit 0
