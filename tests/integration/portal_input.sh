#!/bin/sh
# Keys and scrolling through the desktop portal's remote-desktop session, against a stand-in
# portal (lib/portal_standin.py) on a private session bus that can start no real service. Every
# process started here is stopped and waited for.
set -u

build=${1:?usage: portal_input.sh BUILD_DIR}
here=$(dirname "$0")
. "$here/lib/common.sh"
. "$here/lib/private_bus.sh"
[ -x "$build/tests/platform_tests" ] ||
  fail "$build/tests/platform_tests is missing; build the platform_tests target"
need_tools dbus-daemon /usr/bin/python3
/usr/bin/python3 -c 'import dbus, gi' 2>/dev/null || fail "python3-dbus or python3-gi is missing"

make_work quorell-portal
fail_runs show_logs "$work" .log

at_exit bus_stop
bus_start "$work" || fail "no private bus"

bus_standin "$here/lib/portal_standin.py" "$work/standin.log" || fail "the stand-in portal did not start"

out=$work/tests.out
QUORELL_PORTAL_BUS=$DBUS_SESSION_BUS_ADDRESS "$build/tests/platform_tests" \
  --gtest_filter='*Portal*' >"$out" 2>&1
result=$?
cat "$out"
[ "$result" -eq 0 ] || fail "tests failed"
! grep -q '^\[  SKIPPED \]' "$out" || fail "tests skipped although the stand-in portal was up"
grep -q '^\[  PASSED  \] [1-9][0-9]* tests\?\.' "$out" || fail "no test ran"
exit 0
