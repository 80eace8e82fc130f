# Sourced by scripts that need a session bus of their own, after common.sh:
#
#   . "$(dirname "$0")/lib/private_bus.sh"
#   bus_start "$workdir"   # exports DBUS_SESSION_BUS_ADDRESS; non-zero when it did not start
#   bus_standin SCRIPT LOG # starts python stand-in SCRIPT on it, logging to LOG, and waits
#                          # for its "ready" line; non-zero when it did not come up
#   ... the program under test ...
#   bus_stop               # from the script's cleanup: stops the stand-ins, then the bus
#
#   bus_standin_gtests BUILD_DIR STANDIN WHAT VARIABLE FILTER
#                          # all of the above for a test of one of our bus clients, in $work
#                          # (make_work first): a bus, stand-in STANDIN (WHAT names it in
#                          # failures) logging to "$work/standin.log", then
#                          # BUILD_DIR/tests/platform_tests' tests matching FILTER with the
#                          # bus's address in VARIABLE; fails unless some ran and all passed
#
# The bus has no service directories: a name nobody owns stays unowned instead of starting a
# real service of this machine. Its log goes to "$workdir/bus.log".

bus_pid=
bus_standin_pids=

bus_start() {
  bus_dir=$1
  cat >"$bus_dir/bus.conf" <<XML
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$bus_dir/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="false"/>
    <allow receive_sender="*"/>
    <allow own="*"/>
  </policy>
</busconfig>
XML
  dbus-daemon --config-file="$bus_dir/bus.conf" --nofork --nopidfile >"$bus_dir/bus.log" 2>&1 &
  bus_pid=$!
  until_alive "$bus_pid" 100 0.1 test -S "$bus_dir/bus" || {
    echo "private_bus: the bus did not start" >&2
    return 1
  }
  DBUS_SESSION_BUS_ADDRESS="unix:path=$bus_dir/bus"
  export DBUS_SESSION_BUS_ADDRESS
}

bus_standin() {
  /usr/bin/python3 "$1" >"$2" 2>&1 &
  bus_standin_pids="$bus_standin_pids $!"
  until_alive "$!" 100 0.1 grep -q '^ready' "$2" || {
    echo "private_bus: the stand-in $(basename "$1") did not start" >&2
    return 1
  }
}

bus_stop() {
  for bus_standin_pid in $bus_standin_pids; do stop_process "$bus_standin_pid"; done
  bus_standin_pids=
  stop_process "$bus_pid"
  bus_pid=
}

bus_standin_gtests() {
  bus_tests=$1/tests/platform_tests
  [ -x "$bus_tests" ] || fail "$bus_tests is missing; build the platform_tests target"
  need_tools dbus-daemon /usr/bin/python3
  /usr/bin/python3 -c 'import dbus, gi' 2>/dev/null || fail "python3-dbus or python3-gi is missing"
  fail_runs show_logs "$work" .log
  at_exit bus_stop
  bus_start "$work" || fail "no private bus"
  bus_standin "$2" "$work/standin.log" || fail "$3 did not start"
  bus_out=$work/tests.out
  env "$4=$DBUS_SESSION_BUS_ADDRESS" "$bus_tests" --gtest_filter="$5" >"$bus_out" 2>&1
  bus_result=$?
  cat "$bus_out"
  [ "$bus_result" -eq 0 ] || fail "tests failed"
  # A client test skips itself when its bus is not there: here it must be.
  ! grep -q '^\[  SKIPPED \]' "$bus_out" || fail "tests skipped although $3 was up"
  grep -q '^\[  PASSED  \] [1-9][0-9]* tests\?\.' "$bus_out" || fail "no test ran"
}
