#!/bin/sh
# Follows and brings forward foot windows on a private headless sway through the wlroots
# toplevel list, twice over (state one run leaves behind shows in the next). Every process
# started here is killed and waited for; the tests kill the windows they open.
set -u

build=${1:?usage: wayland_workspace.sh BUILD_DIR}
. "$(dirname "$0")/lib/common.sh"
[ -x "$build/tests/platform_tests" ] ||
  fail "$build/tests/platform_tests is missing; build the platform_tests target"
need_tools sway swaymsg foot python3

make_work quorell-wlspace
. "$(dirname "$0")/lib/private_sway.sh"
at_exit sway_stop
fail_runs show_logs "$work" .log
sway_start "$work" || fail "no private sway"
# Nothing may reach an X server instead.
unset DISPLAY

QUORELL_WAYLAND_TEST=1 "$build/tests/platform_tests" --gtest_filter='WlrootsWorkspace*' --gtest_repeat=2 \
  >"$work/tests.out" 2>&1
result=$?
cat "$work/tests.out"
[ "$result" -eq 0 ] || fail "the workspace tests failed"
if grep -q '^\[  SKIPPED \]' "$work/tests.out"; then
  fail "tests were skipped although sway was up"
fi
grep -q '^\[  PASSED  \] [1-9][0-9]* tests\?\.' "$work/tests.out" || fail "no test ran"
exit 0
