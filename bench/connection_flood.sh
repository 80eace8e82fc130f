#!/bin/sh
# The connection flood at full length: a receiver limited to 1,024 open files holds out against
# 10,000 silent TCP connections, 200 slow-header HTTP connections and 100 connections pouring
# random bytes while a paired device streams 30 s over TCP and pings over fresh HTTP
# connections and a hook is answered; prints the receiver's peak resident size. The test suite
# runs the same script for 10 s (tests/integration/connection_flood.sh).
#
#   bench/connection_flood.sh [BUILD_DIR] [STREAM_SECONDS]
here=$(cd "$(dirname "$0")" && pwd)
exec sh "$here/../tests/integration/connection_flood.sh" "${1:-$here/../build/release}" "${2:-30}"
