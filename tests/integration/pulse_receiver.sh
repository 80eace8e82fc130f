#!/bin/sh
# The headless receiver against a private PulseAudio daemon that carries the virtual microphone's
# two devices (loaded from the bundled drop-in): the receiver plays into the feed, a paired
# simulator's tone is heard by a program recording from "Quorell_UID", the voice returns to the
# microphone once the device falls silent, and the receiver outlives the sound server and says
# so. Usage: pulse_receiver.sh BUILD_DIR
set -u

build=${1:?usage: pulse_receiver.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
for tool in pulseaudio pactl parec sox; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "pulse_receiver: $tool is missing; run scripts/install-deps.sh" >&2
    exit 1
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/quorell-pulse-receiver-XXXXXX")
stream_pid=
stop_process() {
  if [ -n "$1" ] && kill "$1" 2>/dev/null; then
    wait "$1" 2>/dev/null
  fi
}
cleanup() {
  stop_process "$stream_pid"
  receiver_stop
  pulse_stop
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

fail() {
  echo "pulse_receiver: $*" >&2
  echo "--- receiver output:" >&2
  cat "$work/receiver.out" >&2 2>/dev/null
  [ -s "$work/pulse.log" ] && { echo "--- daemon log:" >&2; tail -n 30 "$work/pulse.log" >&2; }
  exit 1
}

# The receiver's own folders first; the daemon's runtime folder then wins, and PULSE_SERVER
# points every client (the receiver, parec, pactl) at the private daemon.
. "$here/lib/headless_receiver.sh"
. "$here/lib/private_pulse.sh"

# The same two modules the drop-in loads, taken from the drop-in itself.
feed=$(sed -n 's/^load-module \(module-null-sink .*\)$/\1/p' "$source_dir/resources/pulse/quorell.pa")
mic=$(sed -n 's/^load-module \(module-remap-source .*\)$/\1/p' "$source_dir/resources/pulse/quorell.pa")
[ -n "$feed" ] && [ -n "$mic" ] || fail "the drop-in has no feed or microphone module"
pulse_start "$work" "$feed" "$mic" || fail "the daemon did not start"

receiver_start
wait_for "^output: Quorell" "$work/receiver.out" || fail "the receiver did not play into the feed"
if grep -q "^problem: [^n]" "$work/receiver.out"; then
  fail "the receiver showed a problem with the feed present"
fi

identity="$work/device/identity.json"
pair "$identity" y
[ "$pair_rc" -eq 0 ] || fail "pairing failed: $(cat "$work/pair.out")"

# Records one second from the virtual microphone into $1 as 16-bit mono at 48 kHz. The null
# sink hands its monitor's audio out in bursts, so a recorder stopped by a signal may have
# written nothing yet: parec is instead stopped by its reader once the second has arrived.
record() {
  timeout 15 sh -c 'parec -d Quorell_UID --latency-msec=50 --format=s16le --rate=48000 \
    --channels=1 --raw 2>"$1" | head -c 96000' sh "$work/parec.err" >"$1"
  [ "$(stat -c %s "$1")" = 96000 ] || fail "parec did not record a second: $(cat "$work/parec.err")"
}
# Prints sox's figure named $2 (for example "RMS     amplitude") for the recording $1.
figure() {
  sox -t raw -r 48000 -e signed-integer -b 16 -c 1 "$1" -n stat 2>&1 |
    sed -n "s/^$2: *//p"
}
louder_than() {
  awk -v a="$1" -v b="$2" 'BEGIN { exit !(a + 0 > b + 0) }'
}

# Nobody speaks yet: the microphone is silent (there is no real microphone to pass through).
record "$work/silence.raw"
quiet=$(figure "$work/silence.raw" "RMS     amplitude")
[ -n "$quiet" ] || fail "sox could not read the silent recording"
louder_than "$quiet" 0.001 && fail "the microphone is not silent before the device speaks: RMS $quiet"

# The device starts dictating and streams a 440 Hz tone; a program records it from Quorell_UID.
"$device" --identity "$identity" $tcp command dictationStart >"$work/command.out" 2>&1 ||
  fail "dictationStart failed: $(cat "$work/command.out")"
"$device" --identity "$identity" $tcp stream --tone 440 --seconds 8 >"$work/stream.out" 2>&1 &
stream_pid=$!
wait_for "^voice: watch" "$work/receiver.out" || fail "the watch did not become the voice"
sleep 0.8
record "$work/tone.raw"
wait "$stream_pid" || fail "streaming failed: $(cat "$work/stream.out")"
stream_pid=
level=$(figure "$work/tone.raw" "RMS     amplitude")
frequency=$(figure "$work/tone.raw" "Rough   frequency")
louder_than "$level" 0.02 || fail "the tone was not heard on Quorell_UID: RMS ${level:-none}"
louder_than "$frequency" 400 && louder_than 480 "$frequency" ||
  fail "Quorell_UID carried ${frequency:-no} Hz instead of the 440 Hz tone"
echo "pulse_receiver: heard the tone on Quorell_UID at RMS $level, about $frequency Hz"

# Three seconds after the last frame the watch voice ends and the microphone returns.
wait_for "^voice: microphone" "$work/receiver.out" || fail "the voice did not return to the microphone"
if grep -q "^problem: [^n]" "$work/receiver.out"; then
  fail "the receiver showed a problem while streaming"
fi

# The receiver keeps the virtual microphone as the default input while it runs and hands it
# back when it stops (with no real microphone there is nothing to hand it to).
[ "$(pactl get-default-source)" = Quorell_UID ] ||
  fail "the default input is $(pactl get-default-source), not Quorell_UID"
pactl info >/dev/null 2>&1 || fail "the daemon died"

# The sound server goes away under the running output: the receiver lives on and says so.
pulse_stop
wait_for "^problem: Звук ушёл: звуковой сервер не отвечает" "$work/receiver.out" ||
  fail "no problem line after the sound server went away"
kill -0 "$receiver_pid" 2>/dev/null || fail "the receiver died with the sound server"
"$device" --identity "$identity" $tcp ping >"$work/ping.out" 2>&1 ||
  fail "the receiver stopped answering without a sound server: $(cat "$work/ping.out")"
receiver_stop
[ "$receiver_rc" = 0 ] || fail "the receiver exited with $receiver_rc on SIGTERM"
exit 0
