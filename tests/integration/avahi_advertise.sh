#!/bin/sh
# Publishes and finds the receiver's DNS-SD service through a real avahi-daemon on a private
# system bus, confined to the loopback interface so no packet leaves the machine.
# The advertiser is started before the daemon (it must publish once the daemon appears) and
# survives a daemon restart. Every process started here is killed and waited for.
set -u

build=${1:?usage: avahi_advertise.sh BUILD_DIR}
. "$(dirname "$0")/lib/common.sh"
tests="$build/tests/platform_tests"
[ -x "$tests" ] || fail "$tests is missing; build the platform_tests target"
need_tools dbus-daemon avahi-daemon avahi-browse unshare mount

make_work quorell-avahi
bus_pid=
avahi_pid=
hold_pid=
bus2_pid=
avahi2_pid=
publish_pid=
# Runs of this script at the same time share the loopback network: this run's port and
# service type for the live tests are its own.
port=$((40000 + $$ % 20000))
live_type="_qtest-$$._tcp"

at_exit 'stop_process "$hold_pid"' 'stop_process "$publish_pid"' 'stop_process "$avahi2_pid"' \
  'stop_process "$bus2_pid"' 'stop_process "$avahi_pid"' 'stop_process "$bus_pid"' wait
fail_runs show_logs "$work" .log

. "$(dirname "$0")/lib/private_avahi.sh"
start_bus "$work/system_bus"
bus_pid=$started_pid
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/system_bus"

# Prints the resolved entries of _quorell._tcp as "interface;protocol;name;address;port;txt",
# with the browser's escapes (\DDD and \X) undone in the name.
resolved() {
  avahi-browse -rpt _quorell._tcp 2>/dev/null | awk '
    function unescape(s,   out, i, c) {
      out = ""
      for (i = 1; i <= length(s); i++) {
        c = substr(s, i, 1)
        if (c == "\\" && substr(s, i + 1, 3) ~ /^[0-9][0-9][0-9]$/) {
          out = out sprintf("%c", substr(s, i + 1, 3) + 0); i += 3
        } else if (c == "\\") {
          out = out substr(s, i + 1, 1); i++
        } else {
          out = out c
        }
      }
      return out
    }
    /^=/ {
      n = split($0, f, ";")
      txt = f[10]
      for (i = 11; i <= n; i++) txt = txt ";" f[i]
      print f[2] ";" f[3] ";" unescape(f[4]) ";" f[8] ";" f[9] ";" txt
    }'
}

# Whether an entry for this run's port is there; sets $entry to it.
published() {
  entry=$(resolved | grep ";$port;" | head -n 1)
  [ -n "$entry" ]
}

# Waits until an entry for this run's port appears, and checks it.
expect_published() {
  until_true 40 0.5 published || fail "$1: the service was not published"
  echo "published ($1): $entry"
  case "$entry" in
    # Another run at the same time may hold the same name; then ours carries " #N".
    "lo;IPv4;$name;127.0.0.1;$port;"* | "lo;IPv4;$name #"*";127.0.0.1;$port;"*) ;;
    *) fail "$1: expected lo, IPv4, name '$name', 127.0.0.1, port $port; got: $entry" ;;
  esac
  case "$entry" in *'"direct=127.0.0.1:47800"'*) ;; *) fail "$1: TXT lacks direct" ;; esac
  case "$entry" in *'"name=Test"'*) ;; *) fail "$1: TXT lacks name" ;; esac
}

# 1. The advertiser starts while no daemon is there, and publishes once one starts.
mkdir "$work/hold"
QUORELL_AVAHI_TEST=1 QUORELL_AVAHI_HOLD="$work/hold" QUORELL_AVAHI_PORT=$port "$tests" \
  --gtest_filter='AvahiLiveTest.HoldsUntilStopped' >"$work/hold.log" 2>&1 &
hold_pid=$!
until_alive "$hold_pid" 100 0.1 test -f "$work/hold/ready" || fail "the advertiser did not start"
name=$(cat "$work/hold/ready")
[ -n "$name" ] || fail "the advertiser has no service name"

start_avahi "$work/avahi.log" "$DBUS_SYSTEM_BUS_ADDRESS"
avahi_pid=$started_pid
expect_published "daemon started after the advertiser"

# 2. The daemon goes away and comes back: the service is published again.
stop_process "$avahi_pid"
avahi_pid=
start_avahi "$work/avahi-again.log" "$DBUS_SYSTEM_BUS_ADDRESS"
avahi_pid=$started_pid
expect_published "daemon restarted"

# 3. The advertiser finds its own service, then goes away and takes the service with it.
touch "$work/hold/stop"
wait "$hold_pid"
status=$?
hold_pid=
cat "$work/hold.log"
[ "$status" -eq 0 ] || fail "the holding test failed"
grep -q '^\[  PASSED  \] 1 test\.' "$work/hold.log" || fail "the holding test did not run"
withdrawn() { ! published; }
until_true 20 0.5 withdrawn || fail "the service stayed published after the advertiser was gone"

# 4. The other live tests: browsing, republishing, withdrawal, name conflicts.
QUORELL_AVAHI_TEST=1 QUORELL_AVAHI_TYPE="$live_type" "$tests" \
  --gtest_filter='AvahiLiveTest.*:-AvahiLiveTest.HoldsUntilStopped:AvahiLiveTest.RenamesOnANetworkConflict' \
  >"$work/tests.log" 2>&1
status=$?
cat "$work/tests.log"
[ "$status" -eq 0 ] || fail "live tests failed"
if grep -q '^\[  SKIPPED \]' "$work/tests.log"; then
  fail "tests were skipped although the daemon was running"
fi
grep -q '^\[  PASSED  \] [1-9][0-9]* tests\?\.' "$work/tests.log" || fail "no test ran"

# 5. A second daemon on its own bus, on the same loopback network, already publishes the name
# our advertiser wants: the conflict shows while our daemon probes, and ours is renamed.
start_bus "$work/system_bus2"
bus2_pid=$started_pid
start_avahi "$work/avahi2.log" "unix:path=$work/system_bus2"
avahi2_pid=$started_pid
DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/system_bus2" \
  avahi-publish -s "Quorell Clash" "$live_type" 1111 >"$work/publish.log" 2>&1 &
publish_pid=$!
until_alive "$publish_pid" 100 0.1 grep -q 'Established' "$work/publish.log" ||
  fail "avahi-publish did not establish its service"
QUORELL_AVAHI_TEST=1 QUORELL_AVAHI_TYPE="$live_type" QUORELL_AVAHI_CLASH="Quorell Clash" \
  "$tests" --gtest_filter='AvahiLiveTest.RenamesOnANetworkConflict' >"$work/clash.log" 2>&1
status=$?
cat "$work/clash.log"
[ "$status" -eq 0 ] || fail "the conflict test failed"
grep -q '^\[  PASSED  \] 1 test\.' "$work/clash.log" || fail "the conflict test did not run"
exit 0
