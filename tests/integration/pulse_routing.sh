#!/bin/sh
# Routing without the virtual microphone, against a private PulseAudio daemon: with a loopback
# device whose name contains "BlackHole" the headless receiver plays the device's voice into it;
# once that device is gone, reception turned off and on (SIGUSR1) plays nowhere and says so; and
# once the virtual microphone's devices appear (as `quorell mic install` makes them appear), the
# next restart plays into the feed. Usage: pulse_routing.sh BUILD_DIR
set -u

build=${1:?usage: pulse_routing.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
. "$here/lib/common.sh"
need_tools pulseaudio pactl parec sox

make_work quorell-pulse-routing
stream_pid=
fail_shows "receiver output" "$work/receiver.out"

. "$here/lib/headless_receiver.sh"
. "$here/lib/private_pulse.sh"
. "$here/lib/recording.sh"
at_exit 'stop_process "$stream_pid"' receiver_stop pulse_stop

pulse_start "$work" "module-null-sink sink_name=Speakers" \
  "module-null-sink sink_name=Loopback sink_properties=device.description=BlackHole-2ch" ||
  fail "the daemon did not start"

receiver_start
wait_for "^output: BlackHole-2ch" "$work/receiver.out" || fail "the loopback device was not chosen"
if grep -q "^problem: [^n]" "$work/receiver.out"; then
  fail "the receiver showed a problem with a loopback device present"
fi

identity="$work/device/identity.json"
pair "$identity" y
[ "$pair_rc" -eq 0 ] || fail "pairing failed: $(cat "$work/pair.out")"

# The device's voice is heard on the loopback's monitor, the way a recorder of BlackHole hears it.
"$device" --identity "$identity" $tcp stream --tone 440 --seconds 5 >"$work/stream.out" 2>&1 &
stream_pid=$!
sleep 0.8
record "$work/loopback.raw" 1 Loopback.monitor
wait "$stream_pid" || fail "streaming failed: $(cat "$work/stream.out")"
stream_pid=
expect_tone "$work/loopback.raw" 440 "the device's voice on the loopback device"
# A program recording the loopback's monitor records what plays into the loopback: the device
# is told so (status bit 0x01).
parec -d Loopback.monitor >/dev/null 2>&1 &
recorder_pid=$!
wait_for_status "$identity" 0x01 || fail "the status byte did not show the loopback's recorder"
kill "$recorder_pid"
wait "$recorder_pid" 2>/dev/null
wait_for_status "$identity" 0x00 || fail "the status byte still said recording after it ended"
# Without the own driver the watch never becomes the voice of a mix: there is nothing to mix.
grep -q "^voice: watch" "$work/receiver.out" && fail "the watch voice was switched on without the driver"

# The loopback goes away: the next start finds nothing to play into.
pactl unload-module "$(pactl list short modules | awk '/sink_name=Loopback/ { print $1 }')" ||
  fail "could not unload the loopback"
restart_reception
wait_for "^output: none" "$work/receiver.out" || fail "the receiver still names an output"
wait_for "^problem: Установите микрофон Quorell в настройках\.$" "$work/receiver.out" ||
  fail "no problem line without an output device"
wait_for "^hint: run \`quorell mic install\`$" "$work/receiver.out" ||
  fail "the problem line does not name the command that installs the microphone"
"$device" --identity "$identity" $tcp ping >"$work/ping.out" 2>&1 ||
  fail "the receiver stopped answering without an output: $(cat "$work/ping.out")"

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
