#!/bin/sh
# Runs the GNOME Shell and KWin workspace tests against stand-ins of our Shell extension and of
# KWin's scripting interface on a private session bus. The KWin stand-in runs our scripts in
# node against a pretend KWin; node also parses the Shell extension.
set -u

build=${1:?usage: shell_workspace.sh BUILD_DIR}
here=$(dirname "$0")
. "$here/lib/common.sh"
tests="$build/tests/platform_tests"
[ -x "$tests" ] || fail "$tests is missing; build the platform_tests target"
need_tools dbus-daemon dbus-send node
python=/usr/bin/python3
"$python" -c 'import dbus, gi' 2>/dev/null || fail "python3-dbus or python3-gi is missing"

make_work quorell-shell
bus_pid=
shell_pid=
kwin_pid=
at_exit 'stop_process "$shell_pid"' 'stop_process "$kwin_pid"' 'stop_process "$bus_pid"' wait

mkdir -p "$work/runtime"
chmod 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"
# Nothing here may reach the user's own display or bus.
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

bus="$work/runtime/bus"
dbus-daemon --session --nofork --nopidfile --address="unix:path=$bus" \
  >"$work/bus.log" 2>&1 &
bus_pid=$!
until_alive "$bus_pid" 100 0.1 test -S "$bus" ||
  fail "the session bus did not start: $(cat "$work/bus.log")"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$bus"

"$python" "$here/lib/shell_focus_standin.py" >"$work/shell.log" 2>&1 &
shell_pid=$!
"$python" "$here/lib/kwin_standin.py" >"$work/kwin.log" 2>&1 &
kwin_pid=$!
fail_shows "extension stand-in" "$work/shell.log"
fail_shows "KWin stand-in" "$work/kwin.log"
until_alive "$shell_pid" 100 0.1 grep -q '^ready' "$work/shell.log" ||
  fail "the extension stand-in did not start"
until_alive "$kwin_pid" 100 0.1 grep -q '^ready' "$work/kwin.log" ||
  fail "the KWin stand-in did not start"

QUORELL_SHELL_WORKSPACE_TEST=1 "$tests" \
  --gtest_filter='GnomeShellWorkspace*:KWinWorkspace*:KWinScripts*:KWinPrompt*:WindowIdentity*' \
  >"$work/tests.log" 2>&1
status=$?
cat "$work/tests.log"
[ "$status" -eq 0 ] || exit "$status"
# The tests skip themselves without the stand-ins; here every one of them must really have run.
if grep -q '^\[  SKIPPED \]' "$work/tests.log"; then
  fail "tests were skipped although the stand-ins were running"
fi
grep -q '^\[  PASSED  \] [1-9][0-9]* tests\?\.' "$work/tests.log" || fail "no test ran"
grep -q '^\[       OK \] GnomeShellWorkspaceTest\.' "$work/tests.log" || fail "no GNOME Shell test ran"
grep -q '^\[       OK \] KWinWorkspaceTest\.' "$work/tests.log" || fail "no KWin test ran"

# The extension's two generations parse in any JavaScript engine: GNOME 43 and 44 load a plain
# script (imports.gi), 45 and later an ES module.
for generation in 43 45; do
  extension="$here/../../resources/gnome-shell/$generation/quorell-focus@quorell.org"
  if [ "$generation" = 45 ]; then
    cp "$extension/extension.js" "$work/extension.mjs"
    node --check "$work/extension.mjs" || fail "the $generation extension.js does not parse as a module"
  else
    node --check "$extension/extension.js" || fail "the $generation extension.js does not parse"
  fi
  "$python" -c 'import json, sys; m = json.load(open(sys.argv[1])); assert m["uuid"] == "quorell-focus@quorell.org", m' \
    "$extension/metadata.json" || fail "the $generation metadata.json is not the extension's"
done
exit 0
