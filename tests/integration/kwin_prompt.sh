#!/bin/sh
# The application on a real KWin (kwin_wayland --virtual: KWin 6 on Debian 13, KWin 5.27 on
# Debian 12), as seen through KWin's own scripting: the workspace follows the window in front,
# lists the running applications once each and brings one forward; then, QUORELL_KWIN_ROUNDS
# times (3 unless set), a device asks to pair while the user types in a real window (wev, which
# prints each keyboard focus it is given and loses), and that window stays active, keeping the
# keyboard, with the prompt kept above it; activated afterwards, as a click does, the prompt
# keeps the focus; answered on its notification (a stand-in server), the device pairs. Every
# round is counted before the script fails, so that a run says "took the focus K of N times".
#
# KWin may run in a chroot (QUORELL_KWIN_ROOT=/path/to/root: KWin and the clients from there,
# this build from here): the script then runs in a mount namespace of its own in which the
# runtime folder, made inside the root, has the same path as KWin sees, since our scripts reach
# KWin by their path. Without kwin_wayland the script says so and exits 77, which ctest counts
# as a skip. Every process started here is stopped and waited for.
set -u

build=${1:?usage: kwin_prompt.sh BUILD_DIR}
root=${QUORELL_KWIN_ROOT:-}
if [ -n "$root" ] && [ -z "${QUORELL_KWIN_UNSHARED:-}" ]; then
  QUORELL_KWIN_UNSHARED=1 exec unshare --mount --propagation private /bin/sh "$0" "$@"
fi
here=$(dirname "$0")
. "$here/lib/common.sh"
rounds=${QUORELL_KWIN_ROUNDS:-3}

# A command run where KWin is installed: in the root, or here.
in_kwin_root() {
  if [ -n "$root" ]; then chroot "$root" "$@"; else "$@"; fi
}
# The same for a process started in the background ("start_in_kwin_root ... &"): the subshell
# becomes the process, so that $! is the pid to stop.
start_in_kwin_root() {
  if [ -n "$root" ]; then exec chroot "$root" "$@"; else exec "$@"; fi
}
in_kwin_root sh -c 'command -v kwin_wayland' >/dev/null 2>&1 || {
  echo "$script_name: skipped: kwin_wayland (kwin-wayland) is not installed${root:+ in $root}"
  exit 77
}
in_kwin_root sh -c 'command -v wev && command -v stdbuf' >/dev/null 2>&1 ||
  fail "wev is missing${root:+ in $root}"
in_kwin_root /usr/bin/python3 -c 'import gi; gi.require_version("Gtk", "4.0")' 2>/dev/null ||
  fail "GTK 4 for python3 (python3-gi, gir1.2-gtk-4.0) is missing${root:+ in $root}"
need_tools dbus-daemon dbus-send pulseaudio pactl unshare /usr/bin/python3
/usr/bin/python3 -c 'import dbus, gi' 2>/dev/null || fail "python3-dbus or python3-gi is missing"
receiver="$build/quorell"
device="$build/quorell-device"
tool="$build/tests/workspace_tool"
for program in "$receiver" "$device" "$tool"; do
  [ -x "$program" ] || fail "$program is missing"
done
[ -n "$(find /usr/lib -path '*qt6/plugins/platforms/libqwayland-generic.so' 2>/dev/null)" ] ||
  fail "Qt's Wayland platform (qt6-wayland) is missing"

make_work quorell-kwin-prompt
rt= rt_inside= kwin_pid= editor_pid= other_pid= typing_pid= app_pid= tool_pid= pair_pid=
unbind() {
  [ -n "$rt_inside" ] || return 0
  umount "$rt" 2>/dev/null
  rmdir "$rt" 2>/dev/null
  rm -rf "$rt_inside"
}
at_exit 'stop_process "$pair_pid"' 'stop_process "$tool_pid"' 'exec 3>&-' \
  'stop_process "$app_pid"' 'stop_process "$typing_pid"' 'stop_process "$other_pid"' \
  'stop_process "$editor_pid"' 'stop_process "$kwin_pid"' bus_stop pulse_stop unbind
. "$here/lib/private_pulse.sh"
. "$here/lib/private_bus.sh"
fail_runs show_logs "$work" .log .out
shots="$build/screenshots"
mkdir -p "$shots"

if [ -n "$root" ]; then
  rt_inside=$(mktemp -d "$root/tmp/quorell-kwin-XXXXXX") || fail "no runtime folder in $root"
  rt="/tmp/${rt_inside##*/}"
  mkdir "$rt" && mount --bind "$rt_inside" "$rt" || fail "could not bind $rt_inside to $rt"
else
  rt="$work/runtime"
  mkdir "$rt"
fi
chmod 700 "$rt"

mkdir -p "$work/home" "$work/config/quorell" "$work/data" "$work/cache"
pulse_start "$work" || fail "no private PulseAudio"
export XDG_RUNTIME_DIR="$rt" HOME="$work/home" XDG_CONFIG_HOME="$work/config"
export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_SESSION_TYPE=wayland
export XDG_CURRENT_DESKTOP=KDE QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY=quorell-kwin
# Qt's Wayland client unwinds through Mesa, whose leaks the suppressions know only fully unwound.
[ -z "${LSAN_OPTIONS:-}" ] || export LSAN_OPTIONS="$LSAN_OPTIONS:fast_unwind_on_malloc=0"
unset DISPLAY
QUORELL_HTTP_PORT=$(free_port)
export QUORELL_HTTP_PORT
# Past the introduction, so reception starts with the receiver.
echo '{"introDone": true}' >"$XDG_CONFIG_HOME/quorell/quorell.json"
bus_start "$rt" || fail "no private bus"
bus_standin "$here/lib/notification_standin.py" "$work/notices.log" ||
  fail "the stand-in notification server did not start"

# KWin's own environment, the same in a root and here; the installed binary may carry file
# capabilities, which this sandbox refuses to exec: a copy has none.
in_kwin_root sh -c 'cp "$(command -v kwin_wayland)" "$1"' sh "$rt/kwin_wayland" ||
  fail "could not copy kwin_wayland"
mkdir -p "$rt/kwin-home" "$rt/client-home" "$rt/share/applications"
# The test windows' applications, for KWin and for us alike.
for id in org.quorell.KWinEditor org.quorell.KWinOther; do
  printf '[Desktop Entry]\nType=Application\nName=%s\nExec=gtk_window.py %s\n' "$id" "$id" \
    >"$rt/share/applications/$id.desktop"
done
cp "$here/lib/gtk_window.py" "$rt/gtk_window.py"
export XDG_DATA_DIRS="$rt/share:/usr/local/share:/usr/share"
start_in_kwin_root env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$rt/kwin-home" \
  XDG_DATA_DIRS="$XDG_DATA_DIRS" \
  XDG_RUNTIME_DIR="$rt" DBUS_SESSION_BUS_ADDRESS="unix:path=$rt/bus" \
  QT_LOGGING_RULES='kwin_scripting.debug=true' KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1 \
  "$rt/kwin_wayland" --virtual --socket quorell-kwin --width 1280 --height 800 \
  >"$work/kwin.log" 2>&1 &
kwin_pid=$!
kwin_call() {
  dbus-send --session --print-reply --dest=org.kde.KWin "$@"
}
until_alive "$kwin_pid" 200 0.1 kwin_call /Scripting org.freedesktop.DBus.Peer.Ping ||
  fail "KWin did not start"
until_alive "$kwin_pid" 100 0.1 test -S "$rt/quorell-kwin" || fail "KWin has no Wayland socket"

# Our own probes in KWin: script $1 runs the text on standard input after a prelude that finds
# windows and names them; its print() lines land in KWin's log.
kwin_script() {
  {
    cat <<'JS'
var six = typeof workspace.windowList === "function";
function text(value) {
    if (value === undefined || value === null) return "";
    if (typeof value === "string") return value;
    if (typeof ArrayBuffer !== "undefined" && value instanceof ArrayBuffer) {
        var bytes = new Uint8Array(value);
        var out = "";
        for (var i = 0; i < bytes.length; ++i) out += String.fromCharCode(bytes[i]);
        return out;
    }
    return String(value);
}
function windows() { return six ? workspace.windowList() : workspace.clientList(); }
function activeNow() { return six ? workspace.activeWindow : workspace.activeClient; }
function label(w) { return w ? text(w.resourceClass) + "|" + w.caption : "none"; }
function find(wantedClass, prefix) {
    var list = windows();
    for (var i = 0; i < list.length; ++i) {
        if (text(list[i].resourceClass) === wantedClass && list[i].caption.indexOf(prefix) === 0) {
            return list[i];
        }
    }
    return null;
}
JS
    cat
  } >"$rt/$1.js"
  kwin_call /Scripting org.kde.kwin.Scripting.unloadScript "string:$1" >/dev/null &&
    kwin_call /Scripting org.kde.kwin.Scripting.loadScript "string:$rt/$1.js" "string:$1" \
      >/dev/null &&
    kwin_call /Scripting org.kde.kwin.Scripting.start >/dev/null
}

# Every activation and every window that comes, as KWin tells its scripts, for the log.
kwin_script quorell-kwin-observer <<'JS' || fail "KWin did not take the observing script"
function seen(what) { return function (w) { print("quorell-kwin: " + what + " " + label(w)); }; }
if (six) {
    workspace.windowActivated.connect(seen("activated"));
    workspace.windowAdded.connect(seen("added"));
} else {
    workspace.clientActivated.connect(seen("activated"));
    workspace.clientAdded.connect(seen("added"));
}
print("quorell-kwin: observing");
JS
wait_for 'quorell-kwin: observing' "$work/kwin.log" || fail "KWin's log shows no script output"

queries=0
# Sets $state to what KWin says now: "active=CLASS|CAPTION prompt=KEEPABOVE,ONALLDESKTOPS,
# SKIPTASKBAR,SKIPSWITCHER above=yes|no|unknown", the last whether the prompt is stacked over
# the typing window (unknown where KWin's scripts see no stacking order, as on 5.27).
kwin_state() {
  queries=$((queries + 1))
  kwin_script "quorell-kwin-query-$queries" <<JS || fail "KWin did not take a query"
var prompt = find("quorell", "Подключить «");
var editor = find("wev", "");
var flags = prompt ? [prompt.keepAbove, prompt.onAllDesktops, prompt.skipTaskbar,
                      prompt.skipSwitcher].join(",") : "none";
var above = "unknown";
var order = workspace.stackingOrder;
if (prompt && editor && order && order.indexOf) {
    above = order.indexOf(prompt) > order.indexOf(editor) ? "yes" : "no";
}
print("quorell-kwin-query $queries active=" + label(activeNow()) + " prompt=" + flags +
      " above=" + above);
JS
  until_true 100 0.05 grep -q "quorell-kwin-query $queries " "$work/kwin.log" ||
    fail "KWin did not answer query $queries"
  state=$(sed -n "s/.*quorell-kwin-query $queries //p" "$work/kwin.log" | tail -n 1)
  kwin_call /Scripting org.kde.kwin.Scripting.unloadScript "string:quorell-kwin-query-$queries" \
    >/dev/null
}
active_is() {
  kwin_state
  case "$state" in "active=$1|"*) return 0 ;; esac
  return 1
}
# Activates the first window of class $1 whose caption starts with $2, as a click on it does.
kwin_activate() {
  queries=$((queries + 1))
  kwin_script "quorell-kwin-query-$queries" <<JS || fail "KWin did not take an activation"
var w = find("$1", "$2");
if (w) {
    if (six) workspace.activeWindow = w; else workspace.activeClient = w;
}
print("quorell-kwin-query $queries " + (w ? "activated" : "missing"));
JS
  until_true 100 0.05 grep -q "quorell-kwin-query $queries " "$work/kwin.log" ||
    fail "KWin did not run activation $queries"
}

# A real GTK window of application $1; its pid is left in $window_pid. (Not foot: Debian 12's
# foot 1.13 dies of a division by zero on KWin's virtual output, which has no physical size.)
open_window() {
  start_in_kwin_root env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$rt/client-home" \
    XDG_RUNTIME_DIR="$rt" WAYLAND_DISPLAY=quorell-kwin GDK_BACKEND=wayland GSK_RENDERER=cairo \
    DBUS_SESSION_BUS_ADDRESS="unix:path=$rt/bus" \
    /usr/bin/python3 "$rt/gtk_window.py" "$1" >"$work/$1.log" 2>&1 &
  window_pid=$!
  until_alive "$window_pid" 200 0.1 grep -q "quorell-kwin: added $1|" "$work/kwin.log" ||
    fail "no $1 window in KWin"
}
open_window org.quorell.KWinEditor
editor_pid=$window_pid
open_window org.quorell.KWinOther
other_pid=$window_pid

# The workspace of the application, through our watching script in KWin.
mkfifo "$work/tool.in"
"$tool" <"$work/tool.in" >"$work/tool.out" 2>"$work/tool.log" &
tool_pid=$!
exec 3>"$work/tool.in"
asked=0
# Sends command $1 to the tool and sets $answer to its reply.
ask() {
  asked=$((asked + 1))
  echo "$1" >&3
  until_alive "$tool_pid" 100 0.05 \
    sh -c "[ \$(grep -cv '^heard ' '$work/tool.out') -ge $asked ]" ||
    fail "the workspace tool did not answer \"$1\""
  answer=$(grep -v '^heard ' "$work/tool.out" | sed -n "${asked}p")
}
sees() { ask sees; [ "$answer" = "sees yes" ]; }
until_alive "$tool_pid" 100 0.1 sees || fail "the workspace does not see KWin's windows ($answer)"
ask front
[ "$answer" = "front org.quorell.KWinOther" ] ||
  fail "the front application is not the newest window: $answer"
kwin_activate org.quorell.KWinEditor ""
until_true 100 0.1 grep -q '^heard org.quorell.KWinEditor$' "$work/tool.out" ||
  fail "the workspace did not hear the editor come to the front"
ask front
[ "$answer" = "front org.quorell.KWinEditor" ] ||
  fail "the front application did not follow: $answer"
ask list
for id in org.quorell.KWinEditor org.quorell.KWinOther; do
  [ "$(echo "$answer" | tr ' ' '\n' | grep -cx "$id")" = 1 ] ||
    fail "$id is not listed once among the running applications: $answer"
done
ask "activate org.quorell.KWinOther"
[ "$answer" = "activate org.quorell.KWinOther yes" ] ||
  fail "the workspace refused to activate: $answer"
until_true 100 0.1 active_is org.quorell.KWinOther ||
  fail "activating a running application did nothing: $state"
last_heard_is() { grep '^heard ' "$work/tool.out" | tail -n 1 | grep -qx "heard $1"; }
until_true 100 0.1 last_heard_is org.quorell.KWinOther ||
  fail "the workspace did not hear the activated application come to the front"
echo "kwin_prompt: front application, list and activation work on KWin"

# The window the user types in: wev prints each keyboard focus it gets and loses.
start_in_kwin_root env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$rt/client-home" \
  XDG_RUNTIME_DIR="$rt" WAYLAND_DISPLAY=quorell-kwin \
  stdbuf -oL wev -f wl_keyboard:enter -f wl_keyboard:leave >"$work/typing.out" 2>&1 &
typing_pid=$!
until_alive "$typing_pid" 200 0.1 grep -q "quorell-kwin: added wev|" "$work/kwin.log" ||
  fail "no wev window in KWin"
# Whether the typing window has the keyboard now, as the client is told.
typing_has_keys() {
  grep -o 'wl_keyboard\] \(enter\|leave\)' "$work/typing.out" | tail -n 1 | grep -q enter
}
keys_lost() { grep -c 'wl_keyboard\] leave' "$work/typing.out"; }

"$receiver" >"$work/app.out" 2>&1 &
app_pid=$!
# Without a tray the panel opens as a window.
until_alive "$app_pid" 200 0.1 grep -q "quorell-kwin: added quorell|" "$work/kwin.log" ||
  fail "the receiver opened no window"
prompt_script_loaded() {
  kwin_call /Scripting org.kde.kwin.Scripting.isScriptLoaded string:quorell-prompt |
    grep -q 'boolean true'
}
until_alive "$app_pid" 100 0.1 prompt_script_loaded ||
  fail "the receiver did not load its prompt script into KWin"

notices="$work/notices.log"
notice_shown() { grep -qF "summary=Подключить «Часы $1»? " "$notices"; }
taken=0
flickers=0
round=1
while [ "$round" -le "$rounds" ]; do
  kwin_activate wev ""
  until_true 100 0.1 active_is wev ||
    fail "the typing window did not take the focus: $state"
  until_true 100 0.1 typing_has_keys || fail "the typing window was not given the keyboard"
  lost_before=$(keys_lost)
  "$device" --http "127.0.0.1:$QUORELL_HTTP_PORT" --identity "$work/identity-$round.json" pair \
    --name "Часы $round" >"$work/pair-$round.out" 2>&1 &
  pair_pid=$!
  until_alive "$pair_pid" 200 0.1 \
    grep -qF "quorell-kwin: added quorell|Подключить «Часы $round»" "$work/kwin.log" ||
    fail "no pairing prompt in round $round"
  until_true 100 0.1 notice_shown "$round" || fail "no notification of the prompt in round $round"
  # Past the keeper's grace: what KWin and the keeper do about a new window is done by then.
  sleep 1
  kwin_state
  lost=$(($(keys_lost) - lost_before))
  echo "kwin_prompt: round $round: $state; the typing window lost the keyboard $lost times"
  case "$state" in
    "active=wev|"*)
      typing_has_keys ||
        fail "round $round: KWin says the typing window is active, but it has no keyboard"
      [ "$lost" = 0 ] || flickers=$((flickers + 1))
      ;;
    "active=quorell|Подключить «Часы $round»"*) taken=$((taken + 1)) ;;
    *) fail "round $round: neither the typing window nor the prompt is active: $state" ;;
  esac
  case "$state" in
    *" prompt=true,true,true,true above="[yu]*) ;;
    *) fail "round $round: the prompt is not kept above, on every desktop, unlisted: $state" ;;
  esac
  case "$state" in
    *" above=no") fail "round $round: the prompt is stacked below the typing window" ;;
  esac
  if [ "$round" = 1 ]; then
    /usr/bin/python3 "$here/lib/kwin_screenshot.py" "$shots/kwin_prompt.png" \
      >"$work/shot.out" 2>&1 ||
      echo "kwin_prompt: KWin took no screenshot: $(tail -n 1 "$work/shot.out")"
  fi
  # The user turns to the prompt: it keeps the focus then (the keeper would give it back at once,
  # inside KWin's activation).
  kwin_activate quorell "Подключить «Часы $round»"
  until_true 20 0.1 active_is quorell ||
    fail "round $round: a click did not give the prompt the focus: $state"
  dbus-send --session --print-reply --dest=org.freedesktop.Notifications /org/quorell/standin \
    org.quorell.NotificationStandin.Invoke uint32:0 string:accept >/dev/null ||
    fail "the stand-in did not send the action"
  wait "$pair_pid"
  pair_rc=$?
  pair_pid=
  [ "$pair_rc" = 0 ] ||
    fail "round $round: the notice's Подключить did not pair: $(cat "$work/pair-$round.out")"
  round=$((round + 1))
done
echo "kwin_prompt: the prompt took the focus $taken of $rounds times;" \
  "the typing window lost the keyboard for a moment in $flickers"
[ "$taken" = 0 ] || fail "the pairing prompt took the keyboard focus $taken of $rounds times"
exit 0
