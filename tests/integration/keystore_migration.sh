#!/bin/sh
# Pairings survive a change of the key store between starts, with the headless receiver, the
# quorell-device simulator and a real gnome-keyring on a private session bus:
#  1. paired while no Secret Service answers (file store), restarted with the keyring running:
#     the device is still paired and its keys moved into the keyring and out of keychain.json;
#  2. paired in the keyring, restarted while the keyring is not there yet: once it answers, the
#     running receiver knows the device again, and the device is never told it was forgotten.
# Every process started here is killed and waited for.
set -u

build=${1:?usage: keystore_migration.sh BUILD_DIR}
. "$(dirname "$0")/lib/common.sh"
need_tools dbus-daemon dbus-send gnome-keyring-daemon secret-tool python3
make_work quorell-keystore
bus_pid=
keyring_pid=
fail_shows "receiver output" "$work/receiver.out"

. "$(dirname "$0")/lib/headless_receiver.sh"
at_exit receiver_stop 'stop_process "$keyring_pid"' 'stop_process "$bus_pid"' wait
# Nothing here may reach the user's own display or bus.
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
bus="$work/bus"
keychain_file="$XDG_DATA_HOME/quorell/keychain.json"

# A session bus at $bus with the login keyring unlocked on it.
keyring_start() {
  dbus-daemon --session --nofork --nopidfile --address="unix:path=$bus" >"$work/bus.log" 2>&1 &
  bus_pid=$!
  until_alive "$bus_pid" 100 0.1 test -S "$bus" || fail "the session bus did not start"
  printf 'test' >"$work/password"
  DBUS_SESSION_BUS_ADDRESS="unix:path=$bus" gnome-keyring-daemon --foreground --unlock \
    --components=secrets <"$work/password" >"$work/keyring.log" 2>&1 &
  keyring_pid=$!
  until_alive "$keyring_pid" 100 0.1 secrets_owned ||
    fail "gnome-keyring-daemon did not take the Secret Service name: $(cat "$work/keyring.log")"
}

secrets_owned() {
  DBUS_SESSION_BUS_ADDRESS="unix:path=$bus" dbus-send --session --print-reply \
    --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner \
    string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'
}

keyring_stop() {
  stop_process "$keyring_pid"
  stop_process "$bus_pid"
  keyring_pid=
  bus_pid=
  rm -f "$bus"
}

# Whether the keyring holds the paired list naming device $1; the keys themselves are only
# counted, never printed.
keyring_holds() {
  [ "$(DBUS_SESSION_BUS_ADDRESS="unix:path=$bus" secret-tool lookup service Quorell \
    account macDevices 2>/dev/null | grep -c "$1")" -gt 0 ]
}

# Whether keychain.json holds a paired list naming device $1 (its items are Base64 text).
file_holds() {
  python3 - "$keychain_file" "$1" <<'PY'
import base64, json, sys
try:
    items = json.load(open(sys.argv[1])).get("Quorell", {})
except (OSError, ValueError):
    sys.exit(1)
sys.exit(0 if sys.argv[2] in base64.b64decode(items.get("macDevices", "")).decode() else 1)
PY
}

device_id() {
  python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["deviceID"])' "$1"
}

ping_acknowledged() {
  "$device" --identity "$1" $tcp ping >"$work/ping.out" 2>&1 &&
    grep -q "Подтверждение: статус" "$work/ping.out"
}

# 1. File store, then the keyring.
identity="$work/device/first.json"
receiver_start
pair "$identity" y
[ "$pair_rc" -eq 0 ] || fail "pairing without a keyring failed: $(cat "$work/pair.out")"
id=$(device_id "$identity")
# The receiver stores from a writer thread: the file follows the pairing shortly.
until_true 100 0.1 file_holds "$id" || fail "the pairing did not reach the file store"
[ "$(stat -c %a "$keychain_file")" = 600 ] || fail "keychain.json is not owner-only"
receiver_stop

keyring_start
export DBUS_SESSION_BUS_ADDRESS="unix:path=$bus"
receiver_start
grep -q "1 paired" "$work/receiver.out" || fail "the pairing was lost when the keyring came back"
ping_acknowledged "$identity" || fail "the paired device's ping was not acknowledged: $(cat "$work/ping.out")"
keyring_holds "$id" || fail "the pairing did not move into the keyring"
grep -q "macDevices" "$keychain_file" && fail "the pairing stayed in keychain.json"
[ "$(cat "$XDG_DATA_HOME/quorell/keychain-store")" = secret-service ] ||
  fail "the marker does not name the keyring"
receiver_stop

# 2. A second device paired in the keyring; the next start finds no keyring at first.
second="$work/device/second.json"
receiver_start
pair "$second" y
[ "$pair_rc" -eq 0 ] || fail "pairing with the keyring failed: $(cat "$work/pair.out")"
second_id=$(device_id "$second")
receiver_stop
keyring_holds "$second_id" || fail "the second pairing is not in the keyring"
file_holds "$second_id" && fail "the second pairing went to keychain.json"
keyring_stop

# The bus address is set but nothing listens there yet: the start falls back to the file store,
# and the keyring answers a little later.
receiver_start
grep -q "0 paired" "$work/receiver.out" || fail "the receiver did not start without the keyring"
keyring_start
wait_for "2 paired" "$work/receiver.out" ||
  { sleep 15; grep -q "2 paired" "$work/receiver.out"; } ||
  fail "the keyring's devices did not join the running receiver"
ping_acknowledged "$identity" || fail "the first device is unknown: $(cat "$work/ping.out")"
ping_acknowledged "$second" || fail "the second device is unknown: $(cat "$work/ping.out")"
grep -q "забыл" "$work/ping.out" && fail "a stored device was told it was forgotten"
receiver_stop
keyring_holds "$id" && keyring_holds "$second_id" || fail "the keyring lost a pairing"
exit 0
