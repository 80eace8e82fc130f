# Sourced by scripts that need the real GNOME Shell, after common.sh: a headless Shell on a
# Wayland display of its own, with a private system bus (logind from dbusmock) and a private
# session bus, optionally inside a Debian chroot (another GNOME generation).
#
#   . "$(dirname "$0")/lib/private_gnome.sh"
#   gnome_prepare DIR NAME [ROOT]  # the buses and the session's folders, no Shell yet. DIR is
#                              # a new folder for everything; NAME the Wayland display the Shell
#                              # will make (use a name of your own): the session bus starts with
#                              # it and the session's variables, so that what it activates (the
#                              # portal and its GNOME backend) inherits them. With ROOT (a chroot such as
#                              # /work/d13/root) DIR must lie inside ROOT and the Shell, the buses
#                              # and gnome_run's programs run from ROOT. Exports, as seen from
#                              # this script (under ROOT when given): HOME XDG_RUNTIME_DIR
#                              # XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME
#                              # DBUS_SESSION_BUS_ADDRESS DBUS_SYSTEM_BUS_ADDRESS, and
#                              # XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=GNOME; sets
#                              # gnome_root (ROOT or empty) and gnome_dir (DIR as the Shell sees
#                              # it). Non-zero when a bus did not start.
#   gnome_install_extension FOLDER  # copies an extension folder (named by its UUID) into
#                              # $XDG_DATA_HOME/gnome-shell/extensions/
#   gnome_enable_extension UUID     # lists UUID in org.gnome.shell enabled-extensions
#   gnome_start                # starts `gnome-shell --headless` on Wayland display NAME at
#                              # 1280x800, in a network namespace of its own
#                              # (no extension update checks), waits until Eval answers and hides
#                              # the overview. Exports WAYLAND_DISPLAY (an absolute socket path);
#                              # sets gnome_shell_version ("43.9"). Non-zero when it did not come
#                              # up (its log: DIR/gnome-shell.log).
#   gnome_stop_shell           # stops the Shell alone (the buses stay): gnome_start may follow,
#                              # as a new login would
#   gnome_eval JS              # runs JS in the Shell (org.gnome.Shell.Eval); prints its result as
#                              # JSON ("true", "\"text\""); non-zero when the script threw
#   gnome_run COMMAND [ARG...] # runs COMMAND in the session (inside ROOT when given), in the
#                              # foreground, with the session's environment
#   gnome_spawn LOG COMMAND [ARG...]  # the same in the background, output to LOG; sets
#                              # gnome_spawned (its PID, stopped by gnome_stop or gnome_kill)
#   gnome_kill PID             # stops one process of gnome_spawn and waits for it
#   gnome_focused_app          # prints the focused application's ID ("org.gtk.Demo4.desktop"),
#                              # empty when none
#   gnome_activate DESKTOP_ID  # focuses a running application as a user's click on it would
#   gnome_click X Y            # clicks the left button at X,Y with a virtual pointer kept in the
#                              # Shell; returns once the release was sent
#   gnome_screenshot FILE      # a PNG of the whole screen (FILE as this script sees it)
#   gnome_extension_state UUID # prints the Shell's state of UUID (GetExtensionInfo's "state" as
#                              # a whole number; empty when the Shell does not know it)
#   gnome_stop                 # from the script's cleanup: everything above, in reverse order,
#                              # each process waited for
#
# A script outside tests/integration sets gnome_lib to this folder before sourcing it.
# Every process runs under subreaper.py, so what a bus activates (the portal, dconf) or the Shell
# spawns is reaped too. Logs: DIR/*.log.

# This folder: beside a script in tests/integration, or named by the sourcing script in
# $gnome_lib (a script elsewhere, such as bench/).
gnome_here=$(cd "${gnome_lib:-$(dirname "$0")/lib}" && pwd)
gnome_root=
gnome_dir=
gnome_host=
gnome_display=
gnome_system_pid=
gnome_logind_pid=
gnome_session_pid=
gnome_shell_pid=
gnome_spawned=
gnome_spawned_all=
gnome_shell_version=

# The session's environment as the Shell's side sees it, as assignments for a shell there.
gnome_env_text() {
  printf '%s ' "export HOME='$gnome_dir/home' XDG_RUNTIME_DIR='$gnome_dir/run'" \
    "XDG_DATA_HOME='$gnome_dir/data' XDG_CONFIG_HOME='$gnome_dir/config'" \
    "XDG_CACHE_HOME='$gnome_dir/cache' XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=GNOME" \
    "DBUS_SESSION_BUS_ADDRESS='unix:path=$gnome_dir/session_bus'" \
    "DBUS_SYSTEM_BUS_ADDRESS='unix:path=$gnome_dir/system_bus'" \
    "WAYLAND_DISPLAY='${gnome_display:-}' NO_AT_BRIDGE=1 GSETTINGS_BACKEND=dconf;"
}

# COMMAND with the session's environment only, inside ROOT when there is one, under a subreaper
# on this side (always started in the background: it replaces the subshell, so $! is its PID).
gnome_reaped() {
  exec /usr/bin/python3 "$gnome_here/subreaper.py" ${gnome_root:+chroot "$gnome_root"} \
    /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin /bin/sh -c \
    "$(gnome_env_text) exec \"\$@\"" gnome "$@"
}

gnome_prepare() {
  gnome_host=$1
  gnome_display=$2
  gnome_root=${3:-}
  if [ -n "$gnome_root" ]; then
    case $gnome_host in
      "$gnome_root"/*) gnome_dir=${gnome_host#"$gnome_root"} ;;
      *) echo "private_gnome: $gnome_host is not inside $gnome_root" >&2; return 1 ;;
    esac
  else
    gnome_dir=$gnome_host
  fi
  for gnome_sub in home run data config cache; do mkdir -p "$gnome_host/$gnome_sub"; done
  chmod 700 "$gnome_host/run"
  cat >"$gnome_host/system_bus.conf" <<XML
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$gnome_dir/system_bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow receive_sender="*"/>
    <allow own="*"/>
    <allow user="*"/>
  </policy>
</busconfig>
XML
  gnome_reaped dbus-daemon --config-file="$gnome_dir/system_bus.conf" --nofork \
    --nopidfile >"$gnome_host/system_bus.log" 2>&1 &
  gnome_system_pid=$!
  until_alive "$gnome_system_pid" 100 0.1 test -S "$gnome_host/system_bus" ||
    { echo "private_gnome: the system bus did not start" >&2; return 1; }
  gnome_reaped /usr/bin/python3 -m dbusmock --system --template logind \
    >"$gnome_host/logind.log" 2>&1 &
  gnome_logind_pid=$!
  # The session bus is the desktop's usual one, so that the portal and dconf are activated on
  # it; they inherit the Wayland session's variables from it.
  gnome_reaped dbus-daemon --session --address="unix:path=$gnome_dir/session_bus" \
    --nofork --nopidfile >"$gnome_host/session_bus.log" 2>&1 &
  gnome_session_pid=$!
  until_alive "$gnome_session_pid" 100 0.1 test -S "$gnome_host/session_bus" ||
    { echo "private_gnome: the session bus did not start" >&2; return 1; }
  HOME=$gnome_host/home XDG_RUNTIME_DIR=$gnome_host/run XDG_DATA_HOME=$gnome_host/data
  XDG_CONFIG_HOME=$gnome_host/config XDG_CACHE_HOME=$gnome_host/cache
  DBUS_SESSION_BUS_ADDRESS=unix:path=$gnome_host/session_bus
  DBUS_SYSTEM_BUS_ADDRESS=unix:path=$gnome_host/system_bus
  XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=GNOME
  export HOME XDG_RUNTIME_DIR XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME \
    DBUS_SESSION_BUS_ADDRESS DBUS_SYSTEM_BUS_ADDRESS XDG_SESSION_TYPE XDG_CURRENT_DESKTOP
  unset DISPLAY
  until_alive "$gnome_logind_pid" 100 0.1 gdbus introspect --system \
    --dest org.freedesktop.login1 --object-path /org/freedesktop/login1 ||
    { echo "private_gnome: the logind stand-in did not start" >&2; return 1; }
}

gnome_install_extension() {
  mkdir -p "$XDG_DATA_HOME/gnome-shell/extensions" &&
    cp -r "$1" "$XDG_DATA_HOME/gnome-shell/extensions/"
}

gnome_enable_extension() {
  gnome_run gsettings set org.gnome.shell enabled-extensions "['$1']"
}

gnome_run() {
  ${gnome_root:+chroot "$gnome_root"} /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
    /bin/sh -c "$(gnome_env_text) exec \"\$@\"" gnome "$@"
}

gnome_spawn() {
  gnome_spawn_log=$1
  shift
  gnome_reaped "$@" >"$gnome_spawn_log" 2>&1 &
  gnome_spawned=$!
  gnome_spawned_all="$gnome_spawned_all $gnome_spawned"
}

gnome_kill() {
  stop_process "$1"
}

gnome_start() {
  gnome_reaped unshare --net gnome-shell --headless --wayland --no-x11 --unsafe-mode \
    --virtual-monitor 1280x800 --wayland-display "$gnome_display" \
    >"$gnome_host/gnome-shell.log" 2>&1 &
  gnome_shell_pid=$!
  WAYLAND_DISPLAY=$gnome_host/run/$gnome_display
  export WAYLAND_DISPLAY
  until_alive "$gnome_shell_pid" 300 0.1 gnome_eval_true 'Main.layoutManager._startingUp === false' ||
    { echo "private_gnome: the Shell did not start; its log:" >&2
      tail -n 30 "$gnome_host/gnome-shell.log" >&2; return 1; }
  gnome_shell_version=$(gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell \
    --method org.freedesktop.DBus.Properties.Get org.gnome.Shell ShellVersion |
    sed -n "s/^(<'\([^']*\)'>,)\$/\1/p")
  gnome_eval 'Main.overview.hide(); true' >/dev/null &&
    until_alive "$gnome_shell_pid" 100 0.1 gnome_eval_true '!Main.overview.visible'
}

gnome_eval() {
  gnome_reply=$(gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell \
    --method org.gnome.Shell.Eval "$1" 2>&1) || return 1
  case $gnome_reply in
    "(true, "*) ;;
    *) return 1 ;;
  esac
  gnome_reply=${gnome_reply#"(true, '"}
  printf '%s\n' "${gnome_reply%"')"}"
}

gnome_eval_true() {
  [ "$(gnome_eval "$1")" = true ]
}

gnome_focused_app() {
  gnome_eval '(() => { const app = Shell.WindowTracker.get_default().focus_app;
    return app ? app.get_id() : ""; })()' | sed 's/^"\(.*\)"$/\1/'
}

gnome_activate() {
  gnome_eval "(() => { const app = Shell.AppSystem.get_default().lookup_app('$1');
    if (!app) return false;
    app.activate_full(-1, global.display.get_current_time_roundtrip()); return true; })()"
}

# A click at the same moment as the pointer's first motion is dropped: the pointer moves, then
# one pixel on, then clicks, each step a little after the last, all inside the Shell.
gnome_click() {
  gnome_eval "(() => {
    const {Clutter, GLib} = imports.gi;
    if (!global._gnomeTestPointer) {
      global._gnomeTestPointer = Clutter.get_default_backend().get_default_seat()
        .create_virtual_device(Clutter.InputDeviceType.POINTER_DEVICE);
    }
    const pointer = global._gnomeTestPointer;
    const now = () => GLib.get_monotonic_time();
    global._gnomeTestClicked = false;
    pointer.notify_absolute_motion(now(), $1 - 1, $2);
    GLib.timeout_add(GLib.PRIORITY_DEFAULT, 300, () => {
      pointer.notify_absolute_motion(now(), $1, $2);
      GLib.timeout_add(GLib.PRIORITY_DEFAULT, 300, () => {
        pointer.notify_button(now(), Clutter.BUTTON_PRIMARY, Clutter.ButtonState.PRESSED);
        pointer.notify_button(now(), Clutter.BUTTON_PRIMARY, Clutter.ButtonState.RELEASED);
        global._gnomeTestClicked = true;
        return GLib.SOURCE_REMOVE;
      });
      return GLib.SOURCE_REMOVE;
    });
    return true; })()" >/dev/null &&
    until_alive "$gnome_shell_pid" 50 0.1 gnome_eval_true 'global._gnomeTestClicked === true'
}

gnome_screenshot() {
  gnome_shot=$1
  if [ -n "$gnome_root" ]; then
    case $gnome_shot in
      "$gnome_root"/*) gnome_shot=${gnome_shot#"$gnome_root"} ;;
      *) echo "private_gnome: $1 is not inside $gnome_root" >&2; return 1 ;;
    esac
  fi
  gdbus call --session --dest org.gnome.Shell.Screenshot --object-path /org/gnome/Shell/Screenshot \
    --method org.gnome.Shell.Screenshot.Screenshot false false "$gnome_shot" | grep -q '^(true,'
}

gnome_extension_state() {
  gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell \
    --method org.gnome.Shell.Extensions.GetExtensionInfo "$1" |
    sed -n "s/.*'state': <\([0-9]*\)\(\.0\)\{0,1\}>.*/\1/p"
}

gnome_stop_shell() {
  stop_process "$gnome_shell_pid"
  gnome_shell_pid=
}

gnome_stop() {
  for gnome_pid in $gnome_spawned_all; do stop_process "$gnome_pid"; done
  gnome_spawned_all=
  stop_process "$gnome_shell_pid"
  gnome_shell_pid=
  stop_process "$gnome_session_pid"
  gnome_session_pid=
  stop_process "$gnome_logind_pid"
  gnome_logind_pid=
  stop_process "$gnome_system_pid"
  gnome_system_pid=
}
