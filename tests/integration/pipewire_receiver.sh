#!/bin/sh
# The virtual microphone on PipeWire: a private PipeWire whose pulse server reads the bundled
# drop-in from /etc/pipewire/pipewire-pulse.conf.d carries the feed and the microphone, wired
# together; `quorell mic status` recognises PipeWire and its installed drop-in; `quorell mic
# remove` and `install` take the devices out of the running server and bring them back; the
# headless receiver plays into the feed, a program recording from "Quorell_UID" hears a "built-in"
# microphone (a 1000 Hz sine played into a null sink in real time) passed through, then a
# paired simulator's 440 Hz voice once it dictates, then the microphone again.
# Usage: pipewire_receiver.sh BUILD_DIR
set -u

build=${1:?usage: pipewire_receiver.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
. "$here/lib/common.sh"
need_tools pipewire wireplumber pipewire-pulse pactl parec paplay pw-link sox unshare

make_work quorell-pipewire-receiver
stream_pid=
mic_pid=

# The receiver's own folders first; PipeWire's runtime folder then wins, and PULSE_SERVER points
# every client (the receiver, parec, pactl) at the private pipewire-pulse.
. "$here/lib/headless_receiver.sh"
. "$here/lib/private_pipewire.sh"
. "$here/lib/recording.sh"
at_exit 'stop_process "$stream_pid"' 'stop_process "$mic_pid"' receiver_stop pipewire_stop
fail_shows "receiver output" "$work/receiver.out"
fail_runs pipewire_logs

drop_in="$source_dir/resources/pipewire/quorell.conf"
installed=/etc/pipewire/pipewire-pulse.conf.d/quorell.conf
# pipewire_start has printed the daemons' logs when it fails.
if ! pipewire_start "$work" "$drop_in"; then
  echo "pipewire_receiver: PipeWire did not start" >&2
  exit 1
fi

# The drop-in's two modules are loaded, with the drop-in's own arguments.
grep -o 'args = "[^"]*"' "$drop_in" | sed 's/^args = "//; s/"$//' >"$work/dropin.modules"
[ "$(wc -l <"$work/dropin.modules")" -eq 2 ] || fail "the drop-in does not load two modules"
pactl list short modules | cut -f 2,3 | tr '\t' ' ' | sed 's/ *$//' >"$work/loaded.modules"
while read -r module; do
  grep -qxF "$module" "$work/loaded.modules" ||
    fail "pipewire-pulse did not load \"$module\"; it has: $(cat "$work/loaded.modules")"
done <"$work/dropin.modules"

# The feed is a mono 48 kHz sink and the microphone a mono source.
pactl list short sinks | cut -f 2,4 | grep -qx "QuorellFeed_UID	float32le 1ch 48000Hz" ||
  fail "no mono 48 kHz sink QuorellFeed_UID: $(pactl list short sinks)"
pactl list short sources | cut -f 2,4 | grep -q "^Quorell_UID	.* 1ch " ||
  fail "no mono source Quorell_UID: $(pactl list short sources)"
# WirePlumber wires the microphone to the feed's monitor.
wired() {
  pw-link -l 2>/dev/null | grep -A 1 '^QuorellFeed_UID:monitor_' | grep -q -- '-> input.Quorell_UID:'
}
wait_for_wiring() {
  until_true 100 0.1 wired || fail "Quorell_UID was not linked to the feed's monitor: $(pw-link -l)"
}
wait_for_wiring

# The installer sees PipeWire, looks in its folder and finds the bundled drop-in installed.
pipewire_etc "$receiver" mic status >"$work/status.out" 2>&1 ||
  fail "quorell mic status failed: $(cat "$work/status.out")"
for line in "sound server: PipeWire" "drop-in: $installed (installed)" "bundled: $drop_in" \
  "feed: QuorellFeed_UID present" "microphone: Quorell_UID present"; do
  grep -qxF "$line" "$work/status.out" ||
    fail "quorell mic status did not say \"$line\": $(cat "$work/status.out")"
done
# Outside that /etc the same server's microphone is present but not installed (unless this
# machine has it installed for real).
if [ ! -e "$installed" ]; then
  "$receiver" mic status >"$work/status.out" 2>&1
  grep -qxF "drop-in: $installed (not installed)" "$work/status.out" ||
    fail "quorell mic status found a drop-in that is not there: $(cat "$work/status.out")"
fi
# An older drop-in in the same place is told apart from this version's.
sed 's/Quorell-Feed/Quorell-Old/' "$drop_in" >"$work/old.conf"
cp "$work/old.conf" "$work/pw-etc/pipewire/pipewire-pulse.conf.d/quorell.conf"
pipewire_etc "$receiver" mic status >"$work/status.out" 2>&1
cp "$drop_in" "$work/pw-etc/pipewire/pipewire-pulse.conf.d/quorell.conf"
grep -qxF "drop-in: $installed (installed, differs from this version: run quorell mic install)" \
  "$work/status.out" || fail "quorell mic status missed an older drop-in: $(cat "$work/status.out")"

# Removing and installing as the user would, against the running server: /etc takes the writes
# in an overlay kept under $work, and pkexec runs the command as it is (we are root already).
mkdir -p "$work/admin/upper/pipewire/pipewire-pulse.conf.d" "$work/admin/work" "$work/admin/bin"
cp "$drop_in" "$work/admin/upper/pipewire/pipewire-pulse.conf.d/"
printf '#!/bin/sh\nexec "$@"\n' >"$work/admin/bin/pkexec"
chmod 755 "$work/admin/bin/pkexec"
as_admin() {
  unshare --mount --propagation private sh -c '
    mount -t overlay quorell-etc -o "lowerdir=/etc,upperdir=$1/upper,workdir=$1/work" /etc &&
      mount -t overlay quorell-bin -o "ro,lowerdir=$1/bin:/usr/bin" /usr/bin &&
      shift && exec "$@"' \
    sh "$work/admin" "$@"
}
count_feeds() {
  pactl list short sinks | cut -f 2 | grep -cx QuorellFeed_UID
}
as_admin "$receiver" mic remove >"$work/mic.out" 2>&1 ||
  fail "quorell mic remove failed: $(cat "$work/mic.out")"
grep -qx "mic: removed" "$work/mic.out" || fail "quorell mic remove said: $(cat "$work/mic.out")"
[ "$(count_feeds)" -eq 0 ] || fail "the feed stayed after removal: $(pactl list short sinks)"
pactl list short sources | cut -f 2 | grep -qx Quorell_UID &&
  fail "the microphone stayed after removal: $(pactl list short sources)"
as_admin test -e "$installed" && fail "quorell mic remove left $installed"
for round in 1 2; do
  # The second round installs over an installed microphone, as an update does.
  as_admin "$receiver" mic install >"$work/mic.out" 2>&1 ||
    fail "quorell mic install failed (round $round): $(cat "$work/mic.out")"
  grep -qxF "mic: installed ($installed)" "$work/mic.out" ||
    fail "quorell mic install said: $(cat "$work/mic.out")"
  [ "$(count_feeds)" -eq 1 ] || fail "not one feed after installing: $(pactl list short sinks)"
  [ "$(pactl list short sources | cut -f 2 | grep -cx Quorell_UID)" -eq 1 ] ||
    fail "not one microphone after installing: $(pactl list short sources)"
  as_admin cmp -s "$installed" "$drop_in" || fail "quorell mic install did not install the drop-in"
  wait_for_wiring
done

# The computer's own microphone: a 1000 Hz sine played in real time into a null sink and heard
# through a remap source (pipewire-pulse has no sine module).
pactl load-module module-null-sink sink_name=MicLine rate=48000 channels=1 channel_map=mono \
  >/dev/null || fail "could not load the microphone's null sink"
pactl load-module module-remap-source source_name=BuiltinMic master=MicLine.monitor \
  source_properties=device.form_factor=internal >/dev/null ||
  fail "could not load the microphone's remap source"
sox -n -r 48000 -c 1 -b 16 "$work/mic.wav" synth 60 sine 1000 vol 0.5 ||
  fail "sox could not make the microphone's sine"
paplay -d MicLine "$work/mic.wav" 2>"$work/mic.err" &
mic_pid=$!

receiver_start
wait_for "^output: Quorell" "$work/receiver.out" || fail "the receiver did not play into the feed"
if grep -q "^problem: [^n]" "$work/receiver.out"; then
  fail "the receiver showed a problem with the feed present"
fi

identity="$work/device/identity.json"
pair "$identity" y
[ "$pair_rc" -eq 0 ] || fail "pairing failed: $(cat "$work/pair.out")"

# Nobody speaks yet: a program recording from Quorell_UID hears the microphone passed through
# once the receiver sees the recording (the first second may still be silent).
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
wait_for "^voice: microphone" "$work/receiver.out" ||
  fail "the voice did not return to the microphone"
record "$work/back.raw" 2
expect_tone "$work/back.raw" 1000 "the microphone after the voice"
if grep -q "^problem: [^n]" "$work/receiver.out"; then
  fail "the receiver showed a problem while streaming"
fi
kill -0 "$mic_pid" 2>/dev/null || fail "the microphone's player stopped: $(cat "$work/mic.err")"

receiver_stop
[ "$receiver_rc" = 0 ] || fail "the receiver exited with $receiver_rc on SIGTERM"
exit 0
