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
xvfb_pid=
openbox_pid=

stop() {
  if [ -n "$1" ] && kill "$1" 2>/dev/null; then
    wait "$1" 2>/dev/null
  fi
}
cleanup() {
  stop "$openbox_pid"
  stop "$xvfb_pid"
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

# A display number nobody uses: Xvfb picks it and writes it to a descriptor.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
tries=0
while [ ! -s "$work/display" ]; do
  tries=$((tries + 1))
  if [ "$tries" -gt 100 ] || ! kill -0 "$xvfb_pid" 2>/dev/null; then
    fail "Xvfb did not start"
  fi
  sleep 0.1
done
DISPLAY=":$(head -n 1 "$work/display")"
export DISPLAY
xdpyinfo >/dev/null 2>&1 || fail "display $DISPLAY does not answer"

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
start_openbox() {
  openbox --config-file "$work/rc.xml" >>"$work/openbox.log" 2>&1 &
  openbox_pid=$!
  tries=0
  # The client list appears once openbox has finished starting; windows mapped before that
  # may be missed.
  while ! xprop -root _NET_CLIENT_LIST 2>/dev/null | grep -q 'window id'; do
    tries=$((tries + 1))
    if [ "$tries" -gt 100 ] || ! kill -0 "$openbox_pid" 2>/dev/null; then
      return 1
    fi
    sleep 0.1
  done
}
if ! start_openbox; then
  stop "$openbox_pid"
  start_openbox || fail "openbox did not start (Xvfb $(kill -0 "$xvfb_pid" 2>/dev/null && echo running || echo gone))"
fi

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
