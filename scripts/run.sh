#!/bin/sh
# Builds the receiver and runs it: in the system tray with a display; headless without one (or
# with --headless): status lines on standard output, the pairing prompt answered with y or n.
set -eu
cd "$(dirname "$0")/.."
if [ "$(id -u)" = 0 ]; then ./scripts/install-deps.sh >/dev/null; else ./scripts/install-deps.sh; fi
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build/release quorell quorell-device >/dev/null
exec ./build/release/quorell "$@"
