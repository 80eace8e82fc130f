#!/bin/sh
# Kills a process 1,000 times at random moments while it saves the settings file and the file
# keychain: after every kill both files must parse and hold a whole record no older than
# before, and a clean save afterwards leaves no temporary file behind.
set -u

build=${1:?usage: store_crash.sh BUILD_DIR}
. "$(dirname "$0")/lib/common.sh"
program="$build/tests/store_crash_test"
[ -x "$program" ] || fail "$program is missing; build the store_crash_test target"
make_work quorell-crash

"$program" "$work" "${STORE_CRASH_KILLS:-1000}" || fail "failed"
