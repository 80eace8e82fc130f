#!/bin/sh
# The pairing prompt's window rules on a real (private, headless) sway: once the application has
# set them, a window of app_id quorell titled "Подключить «…" opens floating, sticky and without
# taking the focus from the window the user types in, and stays in sight on another workspace;
# another window of ours is left to sway's usual ways (tiled, focused). A reload of sway's
# configuration drops the rules: while the keeper lives it sets them again, and the next prompt
# opens as the first did.
set -u

build=${1:?usage: wayland_prompt_rules.sh BUILD_DIR}
. "$(dirname "$0")/lib/common.sh"
tool="$build/tests/prompt_keeper_tool"
[ -x "$tool" ] || fail "$tool is missing; build the prompt_keeper_tool target"
need_tools sway swaymsg foot python3

make_work quorell-promptrules
. "$(dirname "$0")/lib/private_sway.sh"
editor_pid=
prompt_pid=
other_pid=
keeper_pid=
at_exit 'stop_process "$other_pid"' 'stop_process "$prompt_pid"' 'stop_process "$editor_pid"' \
  'stop_process "$keeper_pid"' sway_stop
fail_runs show_logs "$work" .log
fail_runs sh -c 'echo "--- sway tree:"; swaymsg -t get_tree'
sway_start "$work" || fail "no private sway"
export XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=sway

prompt_title='Подключить «Часы»? — Quorell'

# One line about the window of app_id $1 titled exactly $2:
# "<floating|tiled> <sticky|unsticky> <focused|unfocused> <workspace>"; nothing when it is not
# mapped.
window_state() {
  swaymsg -r -t get_tree | python3 -c '
import json, sys
app_id, title = sys.argv[1], sys.argv[2]
def walk(node, workspace, floating):
    if node.get("type") == "workspace":
        workspace = node.get("name")
    if node.get("app_id") == app_id and node.get("name") == title:
        print("floating" if floating else "tiled", "sticky" if node.get("sticky") else "unsticky",
              "focused" if node.get("focused") else "unfocused", workspace)
    for child in node.get("nodes", []):
        walk(child, workspace, floating)
    for child in node.get("floating_nodes", []):
        walk(child, workspace, True)
walk(json.load(sys.stdin), None, False)' "$1" "$2"
}
has_state() {
  [ "$(window_state "$1" "$2")" = "$3" ]
}
is_mapped() {
  [ -n "$(window_state "$1" "$2")" ]
}

"$tool" --stay >"$work/keeper.log" 2>&1 &
keeper_pid=$!
until_alive "$keeper_pid" 100 0.1 grep -qx kept "$work/keeper.log" ||
  fail "the keeper did not set sway's rules"

# foot keeps the title it is given while nothing in it sets one (sleep does not).
foot --app-id=editor --title=Editor sleep 120 >"$work/editor.log" 2>&1 &
editor_pid=$!
until_alive "$editor_pid" 100 0.1 has_state editor Editor "tiled unsticky focused 1" ||
  fail "the editor did not open focused: $(window_state editor Editor)"

foot --app-id=quorell --title="$prompt_title" sleep 120 >"$work/prompt.log" 2>&1 &
prompt_pid=$!
until_alive "$prompt_pid" 100 0.1 is_mapped quorell "$prompt_title" || fail "the prompt did not open"
state=$(window_state quorell "$prompt_title")
[ "$state" = "floating sticky unfocused 1" ] || fail "the prompt opened as: $state"
[ "$(sway_focused_app_id)" = editor ] || fail "the focus moved to $(sway_focused_app_id)"

# Another workspace: the prompt comes along.
swaymsg -q workspace 2 || fail "cannot switch to workspace 2"
until_true 50 0.1 has_state quorell "$prompt_title" "floating sticky unfocused 2" ||
  fail "the prompt did not follow to workspace 2: $(window_state quorell "$prompt_title")"
swaymsg -q workspace 1 || fail "cannot switch back to workspace 1"

# After a reload of sway's configuration, once the keeper has set the rules again.
stop_process "$prompt_pid"
prompt_pid=
swaymsg -q reload || fail "sway did not reload"
until_alive "$keeper_pid" 100 0.1 grep -q "rules are set again" "$work/keeper.log" ||
  fail "the keeper did not set the rules again after the reload"
swaymsg -q '[app_id="^editor$"] focus' || fail "cannot focus the editor"
foot --app-id=quorell --title="$prompt_title" sleep 120 >"$work/prompt.log" 2>&1 &
prompt_pid=$!
until_alive "$prompt_pid" 100 0.1 is_mapped quorell "$prompt_title" ||
  fail "the prompt did not open after the reload"
state=$(window_state quorell "$prompt_title")
[ "$state" = "floating sticky unfocused 1" ] || fail "after a reload the prompt opened as: $state"
[ "$(sway_focused_app_id)" = editor ] || fail "after a reload the focus moved to $(sway_focused_app_id)"

# The rules name the prompt only: our other windows are ordinary ones.
foot --app-id=quorell --title=Quorell sleep 120 >"$work/other.log" 2>&1 &
other_pid=$!
until_alive "$other_pid" 100 0.1 is_mapped quorell Quorell || fail "the other window did not open"
state=$(window_state quorell Quorell)
[ "$state" = "tiled unsticky focused 1" ] || fail "our other window opened as: $state"
exit 0
