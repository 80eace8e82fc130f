#!/bin/sh
# The device catalog, the default input, recording programs and the driver installer against a
# private PulseAudio daemon that carries the virtual microphone's two devices (loaded from the
# bundled drop-in), a sine source as the computer's microphone, a "built-in" microphone and a
# BlackHole-like loopback sink. Usage: pulse_devices.sh BUILD_DIR
set -u
build=${1:?usage: pulse_devices.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
. "$here/lib/common.sh"
. "$here/lib/private_pulse.sh"

make_work quorell-pulse-devices
at_exit pulse_stop

# The same two modules the drop-in loads, taken from the drop-in itself.
dropin_modules "$source_dir" || fail "the drop-in has no feed or microphone module"

pulse_start "$work" "$feed" "$mic" \
  "module-sine-source source_name=MacMic" \
  "module-remap-source source_name=BuiltinMic master=MacMic source_properties=device.form_factor=internal" \
  "module-null-sink sink_name=BlackHole_Test sink_properties=device.description=BlackHole-2ch" ||
  exit 1

status=0
# Runs one test binary's filter; fails on a failure, on a skip, or when nothing ran.
run() {
  binary=$1
  filter=$2
  log="$work/$(basename "$binary").log"
  if [ ! -x "$binary" ]; then
    echo "pulse_devices: $binary is not built" >&2
    status=1
    return
  fi
  "$binary" --gtest_filter="$filter" >"$log" 2>&1
  code=$?
  cat "$log"
  if [ "$code" -ne 0 ]; then
    echo "pulse_devices: $filter failed" >&2
    status=1
  elif grep -q '^\[  SKIPPED \]' "$log"; then
    echo "pulse_devices: $filter skipped tests although the daemon runs" >&2
    status=1
  elif ! grep -q '^\[  PASSED  \] [1-9]' "$log"; then
    echo "pulse_devices: $filter ran no tests" >&2
    status=1
  fi
}

run "$build/tests/platform_tests" 'PulseAudioSystemTest.*:PulseAudioSystemRestart.*:ContextThreadDaemonTest.*'
run "$build/tests/devices_tests" 'PulseDriverInstaller*'
run "$build/tests/app_tests" 'PulseMicCommand*'

# The daemon must have stayed up through all of it.
if ! pactl info >/dev/null 2>&1; then
  echo "pulse_devices: the daemon died:" >&2
  cat "$work/pulse.log" >&2
  status=1
fi
exit "$status"
