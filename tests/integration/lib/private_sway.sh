# Sourced by scripts that need a Wayland compositor, after common.sh: a private headless sway
# (wlroots) with no X server beside it.
#
#   . "$(dirname "$0")/lib/private_sway.sh"
#   sway_start "$workdir" [CONFIG_LINES]  # exports WAYLAND_DISPLAY (an absolute socket path) and
#                                         # SWAYSOCK, unsets DISPLAY; non-zero when sway did not start
#   sway_focused_app_id                   # prints the app_id of the focused window
#   ... Wayland clients, swaymsg ...
#   sway_stop                             # from the script's cleanup
#
# sway refuses to run as root, so it runs as the unprivileged user "quorell-sway" (created here
# once, with no login shell). Its runtime directory is private to that user; root clients reach
# the compositor by the socket's absolute path. Its configuration lives in that directory too,
# since the script's own work folder is closed to other users. The renderer is pixman and the backend headless,
# so no GPU or input device is needed. The log goes to "$workdir/sway.log".

sway_user=quorell-sway
sway_pid=
sway_runtime=

sway_ensure_user() {
  id -u "$sway_user" >/dev/null 2>&1 && return 0
  useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin \
    "$sway_user" 2>/dev/null || id -u "$sway_user" >/dev/null 2>&1
}

sway_start() {
  sway_dir=$1
  [ "$(id -u)" = 0 ] || { echo "private_sway: must run as root (to start sway as $sway_user)" >&2; return 1; }
  sway_ensure_user || { echo "private_sway: cannot create the user $sway_user" >&2; return 1; }
  sway_runtime=$(mktemp -d /tmp/quorell-sway-run.XXXXXX) || return 1
  chown "$sway_user" "$sway_runtime" && chmod 700 "$sway_runtime" || return 1
  # No bar, no borders to guess at; new windows take the focus, as on a user's desktop.
  {
    echo "output HEADLESS-1 resolution 1024x768"
    echo "default_border none"
    echo "xwayland disable"
    echo "focus_on_window_activation focus"
    printf '%s\n' "${2:-}"
  } >"$sway_runtime/sway.config"
  chmod 644 "$sway_runtime/sway.config"
  setpriv --reuid="$sway_user" --regid="$(id -g "$sway_user")" --clear-groups \
    env -i PATH=/usr/bin:/bin XDG_RUNTIME_DIR="$sway_runtime" \
    WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman WLR_XWAYLAND= \
    sway --config "$sway_runtime/sway.config" >"$sway_dir/sway.log" 2>&1 &
  sway_pid=$!
  until_alive "$sway_pid" 100 0.1 sway_sockets_up || {
    echo "private_sway: sway did not start; its log:" >&2
    tail -n 20 "$sway_dir/sway.log" >&2
    return 1
  }
  unset DISPLAY
  WAYLAND_DISPLAY=$(sway_socket)
  SWAYSOCK=$(ls "$sway_runtime"/sway-ipc.*.sock 2>/dev/null | head -n 1)
  export WAYLAND_DISPLAY SWAYSOCK
  # Root's own runtime directory for clients that want one (foot, wev).
  if [ -z "${XDG_RUNTIME_DIR:-}" ] || [ ! -d "${XDG_RUNTIME_DIR:-}" ]; then
    XDG_RUNTIME_DIR="$sway_dir/runtime"
    mkdir -p -m 700 "$XDG_RUNTIME_DIR"
    export XDG_RUNTIME_DIR
  fi
  swaymsg -t get_version >/dev/null 2>&1 || {
    echo "private_sway: sway does not answer on $SWAYSOCK" >&2
    return 1
  }
}

# Qt applications started after this are the compositor's clients. Qt's Wayland platform opens
# Mesa's EGL, whose driver keeps a block from its one-time set-up and is unloaded at exit, so
# LeakSanitizer sees that block orphaned. Frames of an unloaded library cannot be walked by frame
# pointers: allocations are unwound fully, so that the suppression (tests/lsan.supp) finds
# libEGL_mesa below it.
sway_qt_clients() {
  QT_QPA_PLATFORM=wayland
  export QT_QPA_PLATFORM
  [ -z "${LSAN_OPTIONS:-}" ] || LSAN_OPTIONS="$LSAN_OPTIONS:fast_unwind_on_malloc=0"
}

sway_socket() {
  for sway_candidate in "$sway_runtime"/wayland-*; do
    case $sway_candidate in *.lock) continue ;; esac
    [ -S "$sway_candidate" ] && { echo "$sway_candidate"; return 0; }
  done
  return 1
}

sway_sockets_up() {
  sway_socket >/dev/null && ls "$sway_runtime"/sway-ipc.*.sock >/dev/null 2>&1
}

sway_focused_app_id() {
  swaymsg -t get_tree 2>/dev/null | python3 -c '
import json, sys
def walk(node):
    if node.get("focused") and node.get("app_id"):
        print(node["app_id"]); return True
    return any(walk(child) for child in node.get("nodes", []) + node.get("floating_nodes", []))
walk(json.load(sys.stdin))'
}

sway_stop() {
  stop_process "$sway_pid"
  sway_pid=
  [ -z "$sway_runtime" ] || rm -rf "$sway_runtime"
  sway_runtime=
}
