#!/bin/sh
# Posts keys and wheel clicks through XTest into test windows on a private Xvfb display run by
# openbox, and follows window activation through the X11 workspace. Every process started here
# is killed and waited for.
set -u

build=${1:?usage: xtest_input.sh BUILD_DIR}
. "$(dirname "$0")/lib/common.sh"
for binary in platform_tests control_tests; do
  [ -x "$build/tests/$binary" ] || fail "$build/tests/$binary is missing; build the $binary target"
done
need_tools Xvfb openbox xdpyinfo xprop

make_work quorell-xtest
. "$(dirname "$0")/lib/private_x.sh"
at_exit x_stop
fail_runs show_logs "$work" .log

# openbox with no key bindings, so that no shortcut the tests press is taken by the window
# manager; its environment has no session bus.
cat >"$work/rc.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>
  <keyboard></keyboard>
  <mouse></mouse>
</openbox_config>
XML
x_start "$work" "$work/rc.xml" || fail "no private X display"
xdpyinfo >/dev/null 2>&1 || fail "display $DISPLAY does not answer"

status=0
run() {
  name=$1
  shift
  QUORELL_X11_TEST=1 "$@" >"$work/$name.out" 2>&1
  result=$?
  cat "$work/$name.out"
  [ "$result" -eq 0 ] || { echo "xtest_input: $name failed" >&2; status=1; }
  if grep -q '^\[  SKIPPED \]' "$work/$name.out"; then
    echo "xtest_input: $name skipped tests although the display was up" >&2
    status=1
  fi
  grep -q '^\[  PASSED  \] [1-9][0-9]* tests\?\.' "$work/$name.out" || {
    echo "xtest_input: $name ran no test" >&2
    status=1
  }
}
run platform "$build/tests/platform_tests" --gtest_filter='X11DesktopTest.*' --gtest_repeat=2
run control "$build/tests/control_tests" --gtest_filter='KeyPresserX11.*'
[ "$status" -eq 0 ] || fail "tests failed"
exit 0
