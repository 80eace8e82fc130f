#!/bin/sh
# Builds the receiver and runs it: in the system tray with a display; headless without one (or
# with --headless): status lines on standard output, the pairing prompt answered with y or n.
set -eu
cd "$(dirname "$0")/.."
if [ "$(id -u)" = 0 ]; then ./scripts/install-deps.sh >/dev/null; else ./scripts/install-deps.sh; fi
# The build stays quiet while it works; when it fails, its whole output says why.
mkdir -p build/release
log=build/release/run-build.log
if ! { cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
  ninja -C build/release quorell quorell-device; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "run.sh: the build failed (its output is above and in $log)" >&2
  exit 1
fi
exec ./build/release/quorell "$@"
