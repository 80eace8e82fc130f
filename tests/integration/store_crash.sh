#!/bin/sh
# Kills a process 1,000 times at random moments while it saves the settings file and the file
# keychain: after every kill both files must parse and hold a whole record no older than
# before, and a clean save afterwards leaves no temporary file behind.
set -u

build=${1:?usage: store_crash.sh BUILD_DIR}
program="$build/tests/store_crash_test"
if [ ! -x "$program" ]; then
  echo "store_crash: $program is missing; build the store_crash_test target" >&2
  exit 1
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/quorell-crash-XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM HUP

"$program" "$work" "${STORE_CRASH_KILLS:-1000}" || { echo "store_crash: failed" >&2; exit 1; }
