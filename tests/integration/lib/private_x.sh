# Sourced by scripts that need an X display, after common.sh: a private Xvfb with openbox as its
# window manager.
#
#   . "$(dirname "$0")/lib/private_x.sh"
#   x_start "$workdir" [OPENBOX_CONFIG]   # exports DISPLAY; non-zero when either did not start
#   ... X clients ...
#   x_stop                                # from the script's cleanup
#
# Xvfb picks a free display number itself and never resets: a reset when the last client leaves
# would refuse whoever connects during it. openbox's start is tried twice; it is taken as started
# once its client list exists, since windows mapped before that may be missed. Logs go to
# "$workdir/xvfb.log" and "$workdir/openbox.log".

x_xvfb_pid=
x_openbox_pid=

x_start_openbox() {
  openbox ${1:+--config-file "$1"} >>"$x_dir/openbox.log" 2>&1 &
  x_openbox_pid=$!
  until_alive "$x_openbox_pid" 100 0.1 x_has_client_list || {
    stop_process "$x_openbox_pid"
    x_openbox_pid=
    return 1
  }
}

x_has_client_list() {
  xprop -root _NET_CLIENT_LIST 2>/dev/null | grep -q 'window id'
}

x_start() {
  x_dir=$1
  exec 3>"$x_dir/display"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset >"$x_dir/xvfb.log" 2>&1 &
  x_xvfb_pid=$!
  exec 3>&-
  until_alive "$x_xvfb_pid" 100 0.1 test -s "$x_dir/display" || {
    echo "private_x: Xvfb did not start" >&2
    return 1
  }
  DISPLAY=":$(head -n 1 "$x_dir/display")"
  export DISPLAY
  x_start_openbox "${2:-}" || x_start_openbox "${2:-}" || {
    echo "private_x: openbox did not start (Xvfb $(kill -0 "$x_xvfb_pid" 2>/dev/null && echo running || echo gone))" >&2
    return 1
  }
}

x_stop() {
  stop_process "$x_openbox_pid"
  stop_process "$x_xvfb_pid"
  x_openbox_pid=
  x_xvfb_pid=
}
