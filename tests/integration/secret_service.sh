#!/bin/sh
# Runs the Secret Service keychain tests against a real gnome-keyring on a private session bus,
# with HOME and the XDG directories in a scratch directory.
# The bus daemon is started here rather than through dbus-run-session, which leaves its bus
# daemon to be reaped by PID 1; every process started here is killed and waited for.
set -u

build=${1:?usage: secret_service.sh BUILD_DIR}
. "$(dirname "$0")/lib/common.sh"
tests="$build/tests/platform_tests"
[ -x "$tests" ] || fail "$tests is missing; build the platform_tests target"
need_tools dbus-daemon dbus-send gnome-keyring-daemon

make_work quorell-secret
bus_pid=
keyring_pid=
at_exit 'stop_process "$keyring_pid"' 'stop_process "$bus_pid"' wait

mkdir -p "$work/home" "$work/config" "$work/data" "$work/cache" "$work/runtime"
chmod 700 "$work/runtime"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
export XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/runtime"
# Nothing here may reach the user's own display or bus.
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

bus="$work/runtime/bus"
dbus-daemon --session --nofork --nopidfile --address="unix:path=$bus" \
  >"$work/bus.log" 2>&1 &
bus_pid=$!
until_alive "$bus_pid" 100 0.1 test -S "$bus" ||
  fail "the session bus did not start: $(cat "$work/bus.log")"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$bus"

# --unlock reads the login keyring's password from standard input and creates that keyring,
# unlocked, as the default collection.
printf 'test' >"$work/password"
gnome-keyring-daemon --foreground --unlock --components=secrets \
  <"$work/password" >"$work/keyring.log" 2>&1 &
keyring_pid=$!

has_owner() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
    grep -q 'boolean true'
}
until_alive "$keyring_pid" 100 0.1 has_owner ||
  fail "gnome-keyring-daemon did not take the Secret Service name: $(cat "$work/keyring.log")"

QUORELL_SECRET_SERVICE_TEST=1 "$tests" --gtest_filter='SecretServiceKeychain*' \
  >"$work/tests.log" 2>&1
status=$?
cat "$work/tests.log"
if [ "$status" -ne 0 ]; then
  exit "$status"
fi
# The tests skip themselves without a service; here every one of them must really have run.
if grep -q '^\[  SKIPPED \]' "$work/tests.log"; then
  fail "tests were skipped although the service was running"
fi
grep -q '^\[  PASSED  \] [1-9][0-9]* tests\?\.' "$work/tests.log" || fail "no test ran"
exit 0
