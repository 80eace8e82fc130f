# Sourced by integration scripts after common.sh: starts a private PipeWire (the daemon,
# WirePlumber and the pulse server pipewire-pulse) with no hardware.
#
#   . "$(dirname "$0")/lib/private_pipewire.sh"
#   pipewire_start "$workdir" DROP_IN...   # files for /etc/pipewire/pipewire-pulse.conf.d
#   ... pactl / programs under test see pipewire-pulse through XDG_RUNTIME_DIR and PULSE_SERVER ...
#   pipewire_etc COMMAND...                # runs a command that sees the same /etc
#   pipewire_stop
#
# pipewire-pulse runs in a private mount namespace whose /etc is the machine's own with the given
# drop-ins laid over it read-only, so it reads them from /etc/pipewire/pipewire-pulse.conf.d as
# an installed system would, and nothing is written to the real /etc. The daemons keep their
# runtime folder, home, configuration, state and a D-Bus of their own (WirePlumber wants a
# session bus; it stands in for the system bus too) under "$workdir"; WirePlumber looks for no
# ALSA, camera or Bluetooth devices. Everything started is killed and waited for by
# pipewire_stop. pipewire_start returns non-zero, having printed the daemons' logs, if they do
# not come up within 10 s each.

pipewire_pids=
pipewire_dir=

# The daemons' logs, for a failure message.
pipewire_logs() {
  for log in pw-dbus pipewire wireplumber pipewire-pulse; do
    if [ -s "$pipewire_dir/$log.log" ]; then
      echo "--- $log log:"
      tail -n 30 "$pipewire_dir/$log.log"
    fi
  done
}

# Runs a daemon with the private environment; the remaining arguments are the command. Without
# CAP_SYS_NICE the daemons cannot raise their own priority (they would, being root), so they
# share the processor fairly with the programs under test and with other tests.
pipewire_daemon() {
  log=$1
  shift
  env -u DISPLAY -u WAYLAND_DISPLAY -u PIPEWIRE_REMOTE -u PIPEWIRE_RUNTIME_DIR \
    -u PIPEWIRE_CONFIG_DIR -u PULSE_SERVER \
    XDG_RUNTIME_DIR="$pipewire_dir/pw-runtime" HOME="$pipewire_dir/pw-home" \
    XDG_CONFIG_HOME="$pipewire_dir/pw-config" XDG_STATE_HOME="$pipewire_dir/pw-state" \
    XDG_DATA_HOME="$pipewire_dir/pw-data" \
    DBUS_SESSION_BUS_ADDRESS="unix:path=$pipewire_dir/pw-runtime/bus" \
    DBUS_SYSTEM_BUS_ADDRESS="unix:path=$pipewire_dir/pw-runtime/bus" \
    setpriv --inh-caps=-sys_nice --bounding-set=-sys_nice "$@" >"$pipewire_dir/$log.log" 2>&1 &
  pipewire_pids="$! $pipewire_pids"
  started=$!
}

# Waits up to 10 s for command $2... to succeed while process $1 lives; $what names the step.
pipewire_wait() {
  pid=$1
  shift
  until_alive "$pid" 100 0.1 "$@" || {
    echo "private_pipewire: $what" >&2
    pipewire_logs >&2
    return 1
  }
}

# WirePlumber has set a default sink: it runs and has seen the pulse server's sinks.
pipewire_has_default_sink() {
  sink=$(pactl get-default-sink 2>/dev/null) && [ -n "$sink" ] && [ "$sink" != "@DEFAULT_SINK@" ]
}

# Writes WirePlumber's "no hardware" setting into its configuration folder $1, in the form the
# installed version reads: Lua scripts up to 0.4, SPA-JSON fragments from 0.5 on (which ignores
# the Lua ones and warns about them).
pipewire_no_hardware() {
  wireplumber_version=$(wireplumber --version 2>/dev/null |
    sed -n 's/^Linked with libwireplumber \([0-9]*\.[0-9]*\).*/\1/p')
  case $wireplumber_version in
    "")
      echo "private_pipewire: cannot tell WirePlumber's version" >&2
      return 1
      ;;
    0.[0-4])
      mkdir -p "$1/main.lua.d" "$1/bluetooth.lua.d"
      # Read after WirePlumber's own 50-*-config.lua and before its 90-enable-all.lua.
      cat >"$1/main.lua.d/60-no-hardware.lua" <<'LUA'
alsa_monitor.enabled = false
v4l2_monitor.enabled = false
libcamera_monitor.enabled = false
LUA
      echo 'bluez_monitor.enabled = false' >"$1/bluetooth.lua.d/60-no-hardware.lua"
      ;;
    *)
      mkdir -p "$1/wireplumber.conf.d"
      cat >"$1/wireplumber.conf.d/60-no-hardware.conf" <<'CONF'
wireplumber.profiles = {
  main = {
    hardware.audio = disabled
    hardware.bluetooth = disabled
    hardware.video-capture = disabled
    monitor.alsa = disabled
    monitor.alsa-midi = disabled
    monitor.bluez = disabled
    monitor.bluez-midi = disabled
    monitor.v4l2 = disabled
    monitor.libcamera = disabled
  }
}
CONF
      ;;
  esac
}

pipewire_start() {
  pipewire_dir=$1
  shift
  for tool in pipewire wireplumber pipewire-pulse dbus-daemon unshare setpriv pactl; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "private_pipewire: $tool is missing; run scripts/install-deps.sh" >&2
      return 1
    fi
  done
  runtime="$pipewire_dir/pw-runtime"
  mkdir -p "$runtime" "$pipewire_dir/pw-home" "$pipewire_dir/pw-state" "$pipewire_dir/pw-data" \
    "$pipewire_dir/pw-config/wireplumber" "$pipewire_dir/pw-etc/pipewire/pipewire-pulse.conf.d"
  chmod 700 "$runtime"
  for drop_in; do
    cp "$drop_in" "$pipewire_dir/pw-etc/pipewire/pipewire-pulse.conf.d/" || return 1
  done
  pipewire_no_hardware "$pipewire_dir/pw-config/wireplumber" || return 1
  # A session bus that activates nothing, so no service outlives the test.
  cat >"$pipewire_dir/pw-bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$runtime/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
  export XDG_RUNTIME_DIR="$runtime"
  export PULSE_SERVER="unix:$runtime/pulse/native"

  pipewire_daemon pw-dbus dbus-daemon --config-file="$pipewire_dir/pw-bus.conf" --nofork --nopidfile
  what="the private session bus did not start"
  pipewire_wait "$started" test -S "$runtime/bus" || return 1

  pipewire_daemon pipewire pipewire
  what="pipewire did not start"
  pipewire_wait "$started" test -S "$runtime/pipewire-0" || return 1

  pipewire_daemon wireplumber wireplumber
  wireplumber_pid=$started
  # unshare and sh exec into pipewire-pulse, so $! is the pulse server itself.
  pipewire_daemon pipewire-pulse unshare --mount --propagation private sh -c \
    'mount -t overlay quorell-etc -o ro,lowerdir="$1":/etc /etc && exec pipewire-pulse' \
    sh "$pipewire_dir/pw-etc"
  what="pipewire-pulse did not answer"
  pipewire_wait "$started" sh -c 'pactl info | grep -q "^Server Name: .*PipeWire"' || return 1
  what="WirePlumber did not set a default sink"
  pipewire_wait "$wireplumber_pid" pipewire_has_default_sink || return 1
}

# Runs a command in a private mount namespace that sees the same /etc as pipewire-pulse.
pipewire_etc() {
  unshare --mount --propagation private sh -c \
    'mount -t overlay quorell-etc -o ro,lowerdir="$1":/etc /etc && shift && exec "$@"' \
    sh "$pipewire_dir/pw-etc" "$@"
}

pipewire_stop() {
  # Newest first: the pulse server, WirePlumber, the daemon, the bus.
  for pid in $pipewire_pids; do
    stop_process "$pid"
  done
  pipewire_pids=
}
