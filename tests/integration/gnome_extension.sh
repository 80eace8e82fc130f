#!/bin/sh
# Our GNOME Shell extension in the real GNOME Shell, and what the receiver says about it: the
# generation `quorell gnome-extension install` picks for the running Shell, the advice of
# `quorell --headless` before the next login, once it runs, disabled, out of date and failing; the
# focused application following real focus changes both ways, the running applications listed
# once each, Activate bringing a running application forward without a second window, and
# anything not running refused, never launched.
#
#   gnome_extension.sh BUILD_DIR
#
# With QUORELL_GNOME_ROOT set to a Debian chroot holding another GNOME Shell (for example
# /work/d13/root with GNOME 48), the Shell and the applications run there and the receiver here,
# through the sockets. Exits 77 (skipped) when gnome-shell is not installed.
set -u

build=${1:?usage: gnome_extension.sh BUILD_DIR}
. "$(dirname "$0")/lib/common.sh"
root=${QUORELL_GNOME_ROOT:-}
if [ ! -x "$root/usr/bin/gnome-shell" ]; then
  echo "gnome_extension: skipped: gnome-shell is not installed${root:+ in $root} (scripts/install-deps.sh)"
  exit 77
fi
[ -x "$build/quorell" ] || fail "$build/quorell is missing; build the quorell target"
need_tools gdbus dbus-daemon /usr/bin/python3
for tool in gtk4-demo foot gnome-extensions gsettings; do
  [ -x "$root/usr/bin/$tool" ] || fail "$tool is missing${root:+ in $root}; run scripts/install-deps.sh"
done

uuid=quorell-focus@quorell.org
[ -n "$root" ] && TMPDIR=$root/tmp
make_work quorell-gnome-ext
# The receiver, as a user of this session runs it (its folders are the session's).
. "$(dirname "$0")/lib/headless_receiver.sh"
. "$(dirname "$0")/lib/private_gnome.sh"
monitor_pid=
at_exit receiver_stop 'stop_process "$monitor_pid"' gnome_stop
fail_runs show_logs "$work" .log .out
gnome_prepare "$work" "quorell-gnome-$$" "$root" || fail "the session's buses did not start"

# Two applications as users start them: GTK's demo with its own desktop entry, and a terminal
# with an app ID of ours; a third entry is installed but never started.
mkdir -p "$XDG_DATA_HOME/applications"
for id in quorell.test.Terminal quorell.test.Idle; do
  cat >"$XDG_DATA_HOME/applications/$id.desktop" <<EOF
[Desktop Entry]
Type=Application
Name=$id
Exec=foot --app-id=$id
EOF
done

gnome_start || fail "GNOME Shell did not start"
echo "gnome_extension: GNOME Shell $gnome_shell_version${root:+ in $root}"
major=${gnome_shell_version%%.*}
if [ "$major" -ge 45 ]; then generation=45 other=43 on="ACTIVE"; else generation=43 other=45 on="ENABLED"; fi

windows_line_count() { grep -c '^windows: ' "$work/receiver.out"; }
# Waits for a windows line matching $1 printed after the first $2 ones.
windows_line_after() {
  until_true 100 0.1 sh -c "grep '^windows: ' '$work/receiver.out' | tail -n +$(($2 + 1)) | grep -q -- \"\$1\"" _ "$1"
}

# 1. Installed while the Shell runs: the Shell has not seen it, and says so.
"$build/quorell" gnome-extension install >"$work/install.out" 2>&1 || fail "the install failed"
cat "$work/install.out"
grep -q "for GNOME Shell $generation" "$work/install.out" ||
  fail "the install did not pick the generation for GNOME Shell $gnome_shell_version"
cmp -s "$XDG_DATA_HOME/gnome-shell/extensions/$uuid/extension.js" \
  "$(dirname "$0")/../../resources/gnome-shell/$generation/$uuid/extension.js" ||
  fail "the installed extension.js is not the $generation one"
grep -q "next login" "$work/install.out" || fail "the install did not say a new login is needed"
[ -z "$(gnome_extension_state "$uuid")" ] || fail "the Shell knew the new folder at once"
receiver_start
windows_line_after "looks for new extensions only when it starts: log out and in again" 0 ||
  fail "no new-login advice while the Shell has not seen the extension"

# 2. The next login: the Shell loads it, and the receiver sees the windows without a restart.
seen_before=$(windows_line_count)
gnome_stop_shell
gnome_start || fail "GNOME Shell did not start again"
state=$(gnome_extension_state "$uuid")
echo "gnome_extension: state after login: $state ($on expected: 1)"
[ "$state" = 1 ] || fail "the extension is not $on: state $state; $(gnome_run gnome-extensions info $uuid 2>&1)"
windows_line_after "^windows: seen (wayland, gnome)" "$seen_before" ||
  fail "the receiver did not print the windows line again once the extension answered"

# 3. Focus, both ways, as the Shell sees it and as the extension tells it.
call() {
  gdbus call --session --dest org.quorell.ShellFocus --object-path /org/quorell/ShellFocus \
    --method "org.quorell.ShellFocus.$@"
}
gdbus monitor --session --dest org.quorell.ShellFocus >"$work/signals.out" 2>&1 &
monitor_pid=$!
until_true 50 0.1 grep -q . "$work/signals.out"
focused_is() { [ "$(gnome_focused_app)" = "$1" ]; }
gnome_spawn "$work/demo.log" gtk4-demo
demo_pid=$gnome_spawned
until_alive "$demo_pid" 100 0.1 focused_is org.gtk.Demo4.desktop || fail "gtk4-demo never had the focus"
gnome_spawn "$work/terminal.log" foot --app-id=quorell.test.Terminal
until_alive "$gnome_spawned" 100 0.1 focused_is quorell.test.Terminal.desktop ||
  fail "the terminal never had the focus"
focused=$(call FocusedApp)
case $focused in "('quorell.test.Terminal', 'quorell.test.Terminal', "*) ;;
  *) fail "FocusedApp says $focused while the terminal has the focus" ;; esac
running=$(call RunningApps)
echo "gnome_extension: running: $running"
for id in org.gtk.Demo4 quorell.test.Terminal; do
  [ "$(printf '%s\n' "$running" | grep -o "('$id'," | wc -l)" -eq 1 ] ||
    fail "RunningApps does not list $id exactly once: $running"
done

windows_of() {
  gnome_eval "Shell.AppSystem.get_default().lookup_app('$1.desktop').get_windows().length"
}
rounds=3 activated=0
for round in $(seq "$rounds"); do
  for id in org.gtk.Demo4 quorell.test.Terminal; do
    [ "$(call Activate "$id")" = "(true,)" ] || fail "Activate $id was refused while it runs"
    until_true 50 0.1 focused_is "$id.desktop" || fail "Activate $id did not give it the focus (round $round)"
    case $(call FocusedApp) in "('$id', "*) ;; *) fail "FocusedApp does not follow Activate $id" ;; esac
    [ "$(windows_of "$id")" = 1 ] || fail "Activate $id opened another window"
    activated=$((activated + 1))
  done
done
echo "gnome_extension: activations that gave the focus: $activated/$((rounds * 2))"
# A click on the terminal, as a user gives it the focus: the two windows side by side first.
[ "$(gnome_eval "(() => {
    const windows = global.get_window_actors().map(actor => actor.meta_window);
    const of = id => windows.find(w => Shell.WindowTracker.get_default()
      .get_window_app(w)?.get_id() === id + '.desktop');
    of('quorell.test.Terminal').move_frame(true, 0, 40);
    of('org.gtk.Demo4').move_frame(true, 640, 40);
    return true; })()")" = true ] || fail "could not place the windows side by side"
[ "$(call Activate org.gtk.Demo4)" = "(true,)" ] && until_true 50 0.1 focused_is org.gtk.Demo4.desktop ||
  fail "gtk4-demo did not come forward before the click"
gnome_click 200 300 || fail "the click did not happen"
until_true 50 0.1 focused_is quorell.test.Terminal.desktop || fail "a click on the terminal did not focus it"
case $(call FocusedApp) in "('quorell.test.Terminal', "*) ;; *) fail "FocusedApp does not follow a click" ;; esac
for id in org.gtk.Demo4 quorell.test.Terminal; do
  until_true 50 0.1 grep -q "FocusChanged ('$id'," "$work/signals.out" ||
    fail "no FocusChanged signal for $id"
done
[ "$(call Activate org.gtk.Demo4)" = "(true,)" ] && until_true 50 0.1 focused_is org.gtk.Demo4.desktop ||
  fail "gtk4-demo did not come forward for the picture"
mkdir -p "$build/screenshots"
gnome_screenshot "$work/activated.png" || fail "no screenshot"
cp "$work/activated.png" "$build/screenshots/gnome_extension_$major.png"

# 4. Not running, or no application at all: refused, and nothing starts.
for id in quorell.test.Idle no.such.App ../quorell.test.Idle ""; do
  [ "$(call Activate "$id")" = "(false,)" ] || fail "Activate '$id' was not refused"
done
[ "$(gnome_eval "Shell.AppSystem.get_default().lookup_app('quorell.test.Idle.desktop').get_state() === Shell.AppState.STOPPED")" = true ] ||
  fail "Activate launched an application that was not running"
! pgrep -f "app-id=quorell.test.Idle" >/dev/null || fail "a terminal of quorell.test.Idle was started"

# 5. Disabled and enabled again: the advice, then the windows, each printed as it changes.
count=$(windows_line_count)
gnome_run gnome-extensions disable "$uuid" || fail "gnome-extensions disable failed"
windows_line_after "extension is disabled: gnome-extensions enable $uuid" "$count" ||
  fail "no enable advice once the extension was disabled"
count=$(windows_line_count)
gnome_run gnome-extensions enable "$uuid" || fail "gnome-extensions enable failed"
windows_line_after "^windows: seen (wayland, gnome)" "$count" || fail "not seen again once enabled"

# 6. The other generation's files: the Shell refuses them at its next start, and the receiver
# says what to do; after 7, the install command puts the right ones back.
gnome_kill "$demo_pid"
cp "$(dirname "$0")/../../resources/gnome-shell/$other/$uuid/"* "$XDG_DATA_HOME/gnome-shell/extensions/$uuid/"
count=$(windows_line_count)
gnome_stop_shell
gnome_start || fail "GNOME Shell did not start with the other generation"
state=$(gnome_extension_state "$uuid")
echo "gnome_extension: state with the files for $other: $state"
windows_line_after "GNOME Shell $gnome_shell_version does not load the installed version of the extension: run \`quorell gnome-extension install\`" "$count" ||
  fail "no out-of-date advice for the other generation's files (state $state)"

# 7. Files that throw when the Shell starts them: the Shell's own error, and what to do.
target=$XDG_DATA_HOME/gnome-shell/extensions/$uuid
cp "$(dirname "$0")/../../resources/gnome-shell/$generation/$uuid/metadata.json" "$target/"
if [ "$generation" = 45 ]; then
  echo "export default class Broken { constructor() { throw new Error('broken on purpose'); } }"
else
  echo "function init() { throw new Error('broken on purpose'); }"
fi >"$target/extension.js"
count=$(windows_line_count)
gnome_stop_shell
gnome_start || fail "GNOME Shell did not start with a broken extension"
state=$(gnome_extension_state "$uuid")
echo "gnome_extension: state of an extension that throws: $state"
windows_line_after "GNOME Shell $gnome_shell_version could not start the extension (.*broken on purpose.*): run \`quorell gnome-extension install\`" "$count" ||
  fail "no advice with the Shell's error for an extension that throws (state $state)"

"$build/quorell" gnome-extension install >"$work/reinstall.out" 2>&1 || fail "the second install failed"
grep -q "for GNOME Shell $generation" "$work/reinstall.out" || fail "the second install chose wrongly"
gnome_stop_shell
gnome_start || fail "GNOME Shell did not start after the second install"
[ "$(gnome_extension_state "$uuid")" = 1 ] || fail "the reinstalled extension is not $on"
receiver_stop
grep '^windows: ' "$work/receiver.out"
exit 0
