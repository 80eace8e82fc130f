#!/bin/sh
# Posts keys and smooth scrolling through wlroots' virtual keyboard and pointer into wev's window
# on a private headless sway, and reads back what the window received. No X server is involved.
# Every process started here is killed and waited for.
set -u

build=${1:?usage: wayland_input.sh BUILD_DIR}
. "$(dirname "$0")/lib/common.sh"
[ -x "$build/tests/platform_tests" ] || fail "$build/tests/platform_tests is missing; build platform_tests"
need_tools sway swaymsg wev stdbuf python3

make_work quorell-wayland-input
. "$(dirname "$0")/lib/private_sway.sh"
at_exit sway_stop
fail_shows "sway log" "$work/sway.log" 30
fail_shows "wev" "$work/wev.log" 80
sway_start "$work" || fail "no private sway"

# wev's output goes to a file, so its buffer is flushed by line or the tests would read nothing.
stdbuf -oL wev -f wl_keyboard -f wl_pointer >"$work/wev.log" 2>&1 &
wev_pid=$!
at_exit 'stop_process "$wev_pid"'
wev_focused() { [ "$(sway_focused_app_id)" = wev ]; }
until_alive "$wev_pid" 100 0.1 wev_focused || fail "wev's window did not take the focus"

QUORELL_WAYLAND_TEST=1 QUORELL_WEV_LOG="$work/wev.log" \
  "$build/tests/platform_tests" --gtest_filter='WlrootsInput*' >"$work/tests.out" 2>&1
result=$?
cat "$work/tests.out"
[ "$result" -eq 0 ] || fail "tests failed"
if grep -q '^\[  SKIPPED \]' "$work/tests.out"; then
  fail "tests were skipped although sway and wev were up"
fi
grep -q '^\[  PASSED  \] [1-9][0-9]* tests\?\.' "$work/tests.out" || fail "no test ran"
exit 0
