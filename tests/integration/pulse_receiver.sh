#!/bin/sh
# The headless receiver against a private PulseAudio daemon that carries the virtual microphone's
# two devices (loaded from the bundled drop-in) and a real-time "built-in" microphone playing a
# 1000 Hz sine: a program recording from "Quorell_UID" hears the microphone passed through, then
# a paired simulator's 440 Hz voice once it starts dictating, then the microphone again; the
# receiver keeps the virtual microphone as the default input and yields to a program that keeps
# taking it; it hands the default back when reception stops; it outlives the sound server, says
# so, and plays again once the server is back and reception is turned off and on (SIGUSR1).
# Usage: pulse_receiver.sh BUILD_DIR
set -u

build=${1:?usage: pulse_receiver.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
. "$here/lib/common.sh"
need_tools pulseaudio pactl parec sox

make_work quorell-pulse-receiver
stream_pid=
fail_shows "receiver output" "$work/receiver.out"
fail_shows "daemon log" "$work/pulse.log" 30

# The receiver's own folders first; the daemon's runtime folder then wins, and PULSE_SERVER
# points every client (the receiver, parec, pactl) at the private daemon.
. "$here/lib/headless_receiver.sh"
. "$here/lib/private_pulse.sh"
. "$here/lib/recording.sh"
at_exit 'stop_process "$stream_pid"' receiver_stop pulse_stop

# The same two modules the drop-in loads, taken from the drop-in itself. The microphone is a sine
# played into a null sink and heard through a remap source, which delivers in real time.
dropin_modules "$source_dir" || fail "the drop-in has no feed or microphone module"
start_daemon() {
  pulse_start "$work" "$feed" "$mic" \
    "module-null-sink sink_name=MicLine rate=48000" \
    "module-sine sink=MicLine frequency=1000" \
    "module-remap-source source_name=BuiltinMic master=MicLine.monitor source_properties=device.form_factor=internal"
}
start_daemon || fail "the daemon did not start"

default_source_is() {
  [ "$(pactl get-default-source 2>/dev/null)" = "$1" ]
}
# Waits up to 10 s for the default input to be $1.
wait_for_default() {
  until_true 100 0.1 default_source_is "$1"
}
receiver_start
wait_for "^output: Quorell" "$work/receiver.out" || fail "the receiver did not play into the feed"
if grep -q "^problem: [^n]" "$work/receiver.out"; then
  fail "the receiver showed a problem with the feed present"
fi
wait_for_default Quorell_UID || fail "the receiver did not make Quorell_UID the default input"

identity="$work/device/identity.json"
pair "$identity" y
[ "$pair_rc" -eq 0 ] || fail "pairing failed: $(cat "$work/pair.out")"

# The device learns whether some program records from Quorell_UID (status bit 0x01); the
# microphone is built in, so the external bit (0x02) stays clear.
wait_for_status "$identity" 0x00 || fail "the status byte said recording with no recorder"
parec -d Quorell_UID >/dev/null 2>&1 &
recorder_pid=$!
wait_for_status "$identity" 0x01 || fail "the status byte did not show the recording program"
kill "$recorder_pid"
wait "$recorder_pid" 2>/dev/null
wait_for_status "$identity" 0x00 || fail "the status byte still said recording after it ended"

# Nobody speaks yet: a program recording from Quorell_UID hears the real microphone, passed
# through once the receiver sees the recording (the first second may still be silent).
record "$work/passthrough.raw" 2
expect_tone "$work/passthrough.raw" 1000 "the microphone passed through"
grep -q "^voice: watch" "$work/receiver.out" && fail "the watch was the voice before it spoke"

# The device starts dictating and streams a 440 Hz tone: the recording hears it instead.
"$device" --identity "$identity" $tcp command dictationStart >"$work/command.out" 2>&1 ||
  fail "dictationStart failed: $(cat "$work/command.out")"
"$device" --identity "$identity" $tcp stream --tone 440 --seconds 8 >"$work/stream.out" 2>&1 &
stream_pid=$!
wait_for "^voice: watch" "$work/receiver.out" || fail "the watch did not become the voice"
sleep 0.8
record "$work/tone.raw"
wait "$stream_pid" || fail "streaming failed: $(cat "$work/stream.out")"
stream_pid=
expect_tone "$work/tone.raw" 440 "the device's voice"

# Three seconds after the last frame the watch voice ends and the microphone returns.
wait_for "^voice: microphone" "$work/receiver.out" || fail "the voice did not return to the microphone"
record "$work/back.raw" 2
expect_tone "$work/back.raw" 1000 "the microphone after the voice"
if grep -q "^problem: [^n]" "$work/receiver.out"; then
  fail "the receiver showed a problem while streaming"
fi

# Another program keeps choosing the real microphone as the default input. More than ten seconds
# have passed since the receiver first claimed the default, so it takes the default back three
# times and yields on the fourth.
[ "$(pactl get-default-source)" = Quorell_UID ] ||
  fail "the default input is $(pactl get-default-source), not Quorell_UID"
for attempt in 1 2 3; do
  pactl set-default-source BuiltinMic
  wait_for_default Quorell_UID || fail "the receiver did not take the default back (attempt $attempt)"
done
grep -q "^keeper: " "$work/receiver.out" && fail "the receiver yielded before the fourth change"
pactl set-default-source BuiltinMic
wait_for "^keeper: Другая программа меняет микрофон по умолчанию" "$work/receiver.out" ||
  fail "the receiver did not yield on the fourth change"
[ "$(pactl get-default-source)" = BuiltinMic ] || fail "the receiver took the default after yielding"

# Reception stops while the virtual microphone is the default: the default goes back to the
# real microphone, and the yielded keeper leaves it there when reception starts again.
pactl set-default-source Quorell_UID
restart_reception
grep -q "^restarting reception" "$work/receiver.out" || fail "SIGUSR1 did not restart reception"
[ "$(pactl get-default-source)" = BuiltinMic ] ||
  fail "stopping reception left the default at $(pactl get-default-source)"

# The sound server goes away while the device streams: the receiver lives on, says so, and
# keeps acknowledging every frame.
voices=$(grep -c "^voice: watch" "$work/receiver.out")
"$device" --identity "$identity" $tcp command dictationStart >"$work/command.out" 2>&1 ||
  fail "dictationStart failed: $(cat "$work/command.out")"
"$device" --identity "$identity" $tcp stream --tone 440 --seconds 4 >"$work/stream.out" 2>&1 &
stream_pid=$!
until_true 100 0.1 matches_exceed "^voice: watch" "$work/receiver.out" "$voices" ||
  fail "the watch did not become the voice again"
pulse_stop
wait_for "^problem: Звук ушёл: звуковой сервер не отвечает" "$work/receiver.out" ||
  fail "no problem line after the sound server went away"
wait "$stream_pid" || fail "streaming through the server's death failed: $(cat "$work/stream.out")"
stream_pid=
kill -0 "$receiver_pid" 2>/dev/null || fail "the receiver died with the sound server"
"$device" --identity "$identity" $tcp ping >"$work/ping.out" 2>&1 ||
  fail "the receiver stopped answering without a sound server: $(cat "$work/ping.out")"

# The server comes back; turning reception off and on plays the voice into it again.
start_daemon || fail "the daemon did not start again"
# The receiver looks for a server that went away at most once a second.
sleep 1.5
problems=$(grep -c "^problem: none" "$work/receiver.out")
restart_reception
until_true 100 0.1 matches_exceed "^problem: none" "$work/receiver.out" "$problems" ||
  fail "the problem line stayed after the server came back"
"$device" --identity "$identity" $tcp command dictationStart >"$work/command.out" 2>&1 ||
  fail "dictationStart failed after the restart: $(cat "$work/command.out")"
"$device" --identity "$identity" $tcp stream --tone 440 --seconds 5 >"$work/stream.out" 2>&1 &
stream_pid=$!
sleep 0.8
record "$work/again.raw"
wait "$stream_pid" || fail "streaming after the restart failed: $(cat "$work/stream.out")"
stream_pid=
expect_tone "$work/again.raw" 440 "the device's voice after the server restarted"

# Closing the receiver's terminal (SIGHUP) ends it cleanly and hands the default input back.
pactl set-default-source Quorell_UID
kill -HUP "$receiver_pid"
wait "$receiver_pid"
hangup_rc=$?
receiver_pid=
[ "$hangup_rc" = 0 ] || fail "the receiver exited with $hangup_rc on SIGHUP"
tail -n 1 "$work/receiver.out" | grep -q "^stopped" || fail "the receiver did not stop on SIGHUP"
[ "$(pactl get-default-source)" = BuiltinMic ] ||
  fail "quitting left the default input at $(pactl get-default-source)"
exit 0
