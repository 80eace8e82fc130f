#!/bin/sh
# The audio path against a private PulseAudio daemon: a null sink as the virtual microphone's
# feed with a remap source on its monitor (the microphone other programs record from), a second
# null sink to move streams to, and a sine source as the real microphone. The sine source hands
# out its tone in 2-second bursts, so a second microphone that runs in real time (a sine played
# into a null sink, heard through a remap source) shows steady capture. The Pulse* tests of
# audio_tests play, capture and move streams there; skipping any of them fails this script.
set -u

build=${1:?usage: pulse_audio_path.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib/common.sh"
tests="$build/tests/audio_tests"
[ -x "$tests" ] || fail "$tests is missing; build the audio_tests target"
need_tools pulseaudio pactl

. "$here/lib/private_pulse.sh"

make_work quorell-pulse
restart_pid=
at_exit 'stop_process "$restart_pid"' pulse_stop
fail_shows "daemon log" "$work/pulse.log" 50

start_daemon() {
  pulse_start "$work" \
  "module-null-sink sink_name=QuorellFeed_T format=float32le rate=48000 channels=1 channel_map=mono" \
  "module-remap-source source_name=Quorell_T master=QuorellFeed_T.monitor channels=1 channel_map=mono" \
  "module-null-sink sink_name=QuorellOther_T" \
  "module-sine-source source_name=QuorellSine_T frequency=1000 rate=44100" \
  "module-null-sink sink_name=QuorellMicFeed_T rate=48000" \
  "module-sine sink=QuorellMicFeed_T frequency=1000" \
  "module-remap-source source_name=QuorellSteadyMic_T master=QuorellMicFeed_T.monitor"
}
start_daemon || fail "the daemon did not start"

# Prints the server's index of the sink or source named $2 ($1: sinks or sources).
index_of() {
  pactl list short "$1" | awk -v name="$2" '$2 == name { print $1 }'
}
QUORELL_TEST_FEED_SINK=$(index_of sinks QuorellFeed_T)
QUORELL_TEST_OTHER_SINK=$(index_of sinks QuorellOther_T)
QUORELL_TEST_MIC_SOURCE=$(index_of sources Quorell_T)
QUORELL_TEST_SINE_SOURCE=$(index_of sources QuorellSine_T)
QUORELL_TEST_STEADY_SOURCE=$(index_of sources QuorellSteadyMic_T)
for value in "$QUORELL_TEST_FEED_SINK" "$QUORELL_TEST_OTHER_SINK" "$QUORELL_TEST_MIC_SOURCE" \
  "$QUORELL_TEST_SINE_SOURCE" "$QUORELL_TEST_STEADY_SOURCE"; do
  [ -n "$value" ] || fail "a test device is missing: $(pactl list short sinks; pactl list short sources)"
done
export QUORELL_TEST_FEED_SINK QUORELL_TEST_OTHER_SINK QUORELL_TEST_MIC_SOURCE \
  QUORELL_TEST_SINE_SOURCE QUORELL_TEST_STEADY_SOURCE

"$tests" --gtest_filter='Pulse*' >"$work/tests.log" 2>&1
status=$?
cat "$work/tests.log"
[ "$status" -eq 0 ] || fail "the real-daemon tests failed"
if grep -q '^\[  SKIPPED \]' "$work/tests.log"; then
  fail "tests were skipped although the daemon was running"
fi
grep -q '^\[  PASSED  \] [1-9][0-9]* tests\?\.' "$work/tests.log" || fail "no test ran"

# The server dies under a running output and capture and comes back.
# Waits up to 30 s for the restart test to make file $1.
wait_for_step() {
  until_alive "$restart_pid" 300 0.1 test -f "$1" || {
    cat "$work/restart.log" >&2
    fail "the restart test stopped waiting for $(basename "$1")"
  }
}
mkdir "$work/restart"
QUORELL_TEST_RESTART_DIR="$work/restart" "$tests" --gtest_filter='SoundServerRestart.*' \
  >"$work/restart.log" 2>&1 &
restart_pid=$!
wait_for_step "$work/restart/ready"
pulse_stop
touch "$work/restart/killed"
wait_for_step "$work/restart/checked"
start_daemon || fail "the daemon did not start again"
[ "$(index_of sinks QuorellFeed_T)" = "$QUORELL_TEST_FEED_SINK" ] &&
  [ "$(index_of sources QuorellSteadyMic_T)" = "$QUORELL_TEST_STEADY_SOURCE" ] &&
  [ "$(index_of sources Quorell_T)" = "$QUORELL_TEST_MIC_SOURCE" ] ||
  fail "the restarted daemon numbered its devices differently"
touch "$work/restart/restarted"
wait "$restart_pid"
status=$?
restart_pid=
cat "$work/restart.log"
[ "$status" -eq 0 ] || fail "the restart test failed"
grep -q '^\[  PASSED  \] 1 test\.' "$work/restart.log" || fail "the restart test did not run"
exit 0
