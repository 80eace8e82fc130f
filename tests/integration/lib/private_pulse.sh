# Sourced by integration scripts after common.sh: starts a private PulseAudio daemon with no
# hardware.
#
#   . "$(dirname "$0")/lib/private_pulse.sh"
#   pulse_start "$workdir" "module-null-sink sink_name=X" ...   # extra modules, one per argument
#   ... pactl / programs under test see the daemon through XDG_RUNTIME_DIR ...
#   pulse_stop
#
# Shared memory is off unless PULSE_DISABLE_SHM=no (benchmarks measure the desktop's setting).
# The daemon lives in "$workdir/pulse-runtime" (XDG_RUNTIME_DIR and HOME for the daemon), never
# exits on idle and is killed and waited for by pulse_stop. Returns non-zero if it does not answer
# within 10 s.

pulse_pid=

pulse_start() {
  pulse_dir=$1
  shift
  mkdir -p "$pulse_dir/pulse-runtime" "$pulse_dir/pulse-home"
  chmod 700 "$pulse_dir/pulse-runtime"
  export XDG_RUNTIME_DIR="$pulse_dir/pulse-runtime"
  export PULSE_SERVER="unix:$pulse_dir/pulse-runtime/pulse/native"
  set -- "module-native-protocol-unix auth-anonymous=1" "$@"
  count=$#
  for module; do
    set -- "$@" -L "$module"
  done
  shift "$count"
  # The daemon refuses D-Bus and a cookie in this setting and says so; its log is kept for failures.
  HOME="$pulse_dir/pulse-home" pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit \
    --disable-shm="${PULSE_DISABLE_SHM:-yes}" --log-target=stderr "$@" >"$pulse_dir/pulse.log" 2>&1 &
  pulse_pid=$!
  until_alive "$pulse_pid" 100 0.1 pactl info || {
    echo "private_pulse: the daemon did not start:" >&2
    cat "$pulse_dir/pulse.log" >&2
    return 1
  }
}

# Sets $feed and $mic to the feed and microphone modules of the shipped drop-in in the source
# tree $1, as a desktop with the virtual microphone installed loads them; fails when either is
# missing.
dropin_modules() {
  feed=$(sed -n 's/^load-module \(module-null-sink .*\)$/\1/p' "$1/resources/pulse/quorell.pa")
  mic=$(sed -n 's/^load-module \(module-remap-source .*\)$/\1/p' "$1/resources/pulse/quorell.pa")
  [ -n "$feed" ] && [ -n "$mic" ]
}

pulse_stop() {
  stop_process "$pulse_pid"
  pulse_pid=
}
