#!/bin/sh
# Builds the receiver and runs it. Without a windowed build every run is headless: status lines
# on standard output, the pairing prompt answered with y or n on standard input.
set -eu
cd "$(dirname "$0")/.."
if [ "$(id -u)" = 0 ]; then ./scripts/install-deps.sh >/dev/null; else ./scripts/install-deps.sh; fi
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build/release quorell quorell-device >/dev/null
exec ./build/release/quorell --headless "$@"
