#!/bin/sh
# Routing without the virtual microphone, against a private PulseAudio daemon: with only the
# speakers and a loopback device the headless receiver plays nowhere and says what to install,
# also after reception is turned off and on (SIGUSR1); once the virtual microphone's devices
# appear (as `quorell mic install` makes them appear), the next restart plays into the feed.
# Usage: pulse_routing.sh BUILD_DIR
set -u

build=${1:?usage: pulse_routing.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
. "$here/lib/common.sh"
need_tools pulseaudio pactl

make_work quorell-pulse-routing
fail_shows "receiver output" "$work/receiver.out"

. "$here/lib/headless_receiver.sh"
. "$here/lib/private_pulse.sh"
at_exit receiver_stop pulse_stop

pulse_start "$work" "module-null-sink sink_name=Speakers" \
  "module-null-sink sink_name=Loopback sink_properties=device.description=Loopback" ||
  fail "the daemon did not start"

# Without the virtual microphone nothing is chosen for the user: a loopback device is an output
# like the speakers, and the receiver says what to install.
receiver_start
wait_for "^output: none" "$work/receiver.out" || fail "the receiver chose an output by itself"
wait_for "^problem: Установите микрофон Quorell в настройках\.$" "$work/receiver.out" ||
  fail "no problem line without an output device"
wait_for "^hint: run \`quorell mic install\`$" "$work/receiver.out" ||
  fail "the problem line does not name the command that installs the microphone"

identity="$work/device/identity.json"
pair "$identity" y
[ "$pair_rc" -eq 0 ] || fail "pairing failed: $(cat "$work/pair.out")"
"$device" --identity "$identity" $tcp ping >"$work/ping.out" 2>&1 ||
  fail "the receiver stopped answering without an output: $(cat "$work/ping.out")"
# Nothing plays, so the watch never becomes the voice of a mix.
"$device" --identity "$identity" $tcp stream --tone 440 --seconds 1 >"$work/stream.out" 2>&1 ||
  fail "streaming failed: $(cat "$work/stream.out")"
grep -q "^voice: watch" "$work/receiver.out" && fail "the watch voice was switched on without the driver"

# Reception turned off and on (SIGUSR1) looks again and still finds nothing to play into.
restart_reception
"$device" --identity "$identity" $tcp ping >"$work/ping.out" 2>&1 ||
  fail "the receiver stopped answering after a restart: $(cat "$work/ping.out")"
[ "$(grep "^output: " "$work/receiver.out" | tail -n 1)" = "output: none" ] ||
  fail "the restart chose an output by itself"

# The virtual microphone's two modules, as the drop-in loads them, appear: the next start plays
# into the feed and the problem clears.
for module in module-null-sink module-remap-source; do
  arguments=$(sed -n "s/^load-module $module //p" "$source_dir/resources/pulse/quorell.pa")
  [ -n "$arguments" ] || fail "the drop-in has no $module"
  pactl load-module "$module" $arguments >/dev/null || fail "could not load $module"
done
restart_reception
wait_for "^output: Quorell" "$work/receiver.out" || fail "the receiver did not take the feed"
[ "$(grep "^problem: " "$work/receiver.out" | tail -n 1)" = "problem: none" ] ||
  fail "a problem was left with the feed present"

receiver_stop
[ "$receiver_rc" = 0 ] || fail "the receiver exited with $receiver_rc on SIGTERM"
exit 0
