#!/bin/sh
# Runs the Secret Service keychain tests against a real gnome-keyring on a private session bus,
# with HOME and the XDG directories in a scratch directory.
# The bus daemon is started here rather than through dbus-run-session, which leaves its bus
# daemon to be reaped by PID 1; every process started here is killed and waited for.
set -u

build=${1:?usage: secret_service.sh BUILD_DIR}
tests="$build/tests/platform_tests"
if [ ! -x "$tests" ]; then
  echo "secret_service: $tests is missing; build the platform_tests target" >&2
  exit 1
fi
for tool in dbus-daemon dbus-send gnome-keyring-daemon; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "secret_service: $tool is missing; run scripts/install-deps.sh" >&2
    exit 1
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/quorell-secret-XXXXXX")
bus_pid=
keyring_pid=

stop() {
  if [ -n "$1" ] && kill "$1" 2>/dev/null; then
    wait "$1" 2>/dev/null
  fi
}

cleanup() {
  stop "$keyring_pid"
  stop "$bus_pid"
  wait
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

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
tries=0
while [ ! -S "$bus" ]; do
  tries=$((tries + 1))
  if [ "$tries" -gt 100 ] || ! kill -0 "$bus_pid" 2>/dev/null; then
    echo "secret_service: the session bus did not start" >&2
    cat "$work/bus.log" >&2
    exit 1
  fi
  sleep 0.1
done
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
tries=0
until has_owner; do
  tries=$((tries + 1))
  if [ "$tries" -gt 100 ] || ! kill -0 "$keyring_pid" 2>/dev/null; then
    echo "secret_service: gnome-keyring-daemon did not take the Secret Service name" >&2
    cat "$work/keyring.log" >&2
    exit 1
  fi
  sleep 0.1
done

QUORELL_SECRET_SERVICE_TEST=1 "$tests" --gtest_filter='SecretServiceKeychain*' \
  >"$work/tests.log" 2>&1
status=$?
cat "$work/tests.log"
if [ "$status" -ne 0 ]; then
  exit "$status"
fi
# The tests skip themselves without a service; here every one of them must really have run.
if grep -q '^\[  SKIPPED \]' "$work/tests.log"; then
  echo "secret_service: tests were skipped although the service was running" >&2
  exit 1
fi
if ! grep -q '^\[  PASSED  \] [1-9][0-9]* tests\?\.' "$work/tests.log"; then
  echo "secret_service: no test ran" >&2
  exit 1
fi
exit 0
