#!/bin/sh
# Posts keys and wheel clicks through XTest into test windows on a private Xvfb display run by
# openbox, and follows window activation through the X11 workspace. Every process started here
# is killed and waited for.
set -u

build=${1:?usage: xtest_input.sh BUILD_DIR}
for binary in platform_tests control_tests; do
  if [ ! -x "$build/tests/$binary" ]; then
    echo "xtest_input: $build/tests/$binary is missing; build the $binary target" >&2
    exit 1
  fi
done
for tool in Xvfb openbox xdpyinfo xprop; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "xtest_input: $tool is missing; run scripts/install-deps.sh" >&2
    exit 1
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/quorell-xtest-XXXXXX")
. "$(dirname "$0")/lib/private_x.sh"

cleanup() {
  x_stop
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

fail() {
  echo "xtest_input: $*" >&2
  for log in "$work"/*.log; do
    [ -s "$log" ] && { echo "--- $log" >&2; cat "$log" >&2; }
  done
  exit 1
}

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
