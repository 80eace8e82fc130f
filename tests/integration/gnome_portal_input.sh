#!/bin/sh
# The remote control through the real desktop portal on the real GNOME Shell: a receiver
# without a window, driven by the device simulator, asks the portal for remote control at the
# first command; the consent dialog is clicked through as a user would; then every "send" and
# every tap of a Ctrl+F dictation shortcut must reach wev's window in order, each press followed
# by its release, the press that opened the dialog included. A receiver started again with the
# portal's restore token (portal version 2) gets its first press through without a dialog.
# Figures: how many bursts arrived whole and in order. Every process started here is stopped
# and waited for.
set -u

build=${1:?usage: gnome_portal_input.sh BUILD_DIR}
. "$(dirname "$0")/lib/common.sh"
# QUORELL_GNOME_ROOT runs the Shell, the portal and wev from a chroot holding another GNOME
# generation; the receiver stays on this side.
root=${QUORELL_GNOME_ROOT:-}
[ -n "$root" ] && TMPDIR=$root/tmp
need_tools gnome-shell gdbus wev stdbuf python3 unshare /usr/libexec/xdg-desktop-portal

make_work quorell-gnome-portal
. "$(dirname "$0")/lib/private_gnome.sh"
at_exit gnome_stop
fail_shows "Shell log" "$work/gnome/gnome-shell.log" 30
gnome_prepare "$work/gnome" "quorell-portal-$$" "$root" || fail "the private buses did not start"
. "$(dirname "$0")/lib/headless_receiver.sh"
at_exit receiver_stop
fail_shows "receiver output" "$work/receiver.out" 30
fail_shows "wev output" "$work/wev.out" 60

gnome_start || fail "the Shell did not start"
echo "gnome_portal_input: GNOME Shell $gnome_shell_version"

# The login keyring, unlocked as a login does, so that storing the pairing asks nothing.
gnome_spawn "$work/keyring.log" sh -c \
  'printf quorell | exec gnome-keyring-daemon --foreground --unlock --components=secrets'
keyring_up() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets | grep -q true
}
until_true 100 0.1 keyring_up || fail "the keyring did not start"

# A headless Shell's seat has no keyboard until the portal makes its virtual one, and a window
# hears of a keyboard only after that first key; a desktop with a real keyboard has one from the
# start, so the test plugs one in first (it never types).
gnome_eval '(() => { const {Clutter} = imports.gi;
  global._quorellTestKeyboard = Clutter.get_default_backend().get_default_seat()
    .create_virtual_device(Clutter.InputDeviceType.KEYBOARD_DEVICE); return true; })()' \
  >/dev/null || fail "could not plug in a keyboard"

# wev's output goes to a file, so it must be flushed by line.
gnome_spawn "$work/wev.out" stdbuf -oL wev -f wl_keyboard:key
wev_pid=$gnome_spawned
focus_class() {
  gnome_eval '(() => { const w = global.display.focus_window;
    return w ? (w.get_wm_class() || "") : ""; })()' | sed 's/^"\(.*\)"$/\1/'
}
wev_focused() { [ "$(focus_class)" = wev ]; }
until_alive "$wev_pid" 100 0.1 wev_focused || fail "wev's window did not take the focus ($(focus_class))"

# One custom profile, selected, whose shortcut is Ctrl+F: dictation taps it in place.
mkdir -p "$XDG_CONFIG_HOME/quorell"
python3 - "$XDG_CONFIG_HOME/quorell/quorell.json" <<'PY'
import base64, json, sys
profile_id = "33333333-3333-4333-8333-333333333333"
profiles = [{"id": profile_id, "name": "Find", "mode": "tap",
             "shortcut": {"keyCode": 3, "flags": 0x40000, "label": "⌃F"}}]
data = base64.b64encode(json.dumps(profiles).encode()).decode()
json.dump({"dictationProfiles": {"type": "data", "base64": data},
           "dictationProfileSelected": profile_id}, open(sys.argv[1], "w"))
PY

receiver_start
grep -q "^input: none — allow remote control in the desktop's dialog" "$work/receiver.out" ||
  fail "the receiver does not offer the portal's consent"
pair "$work/watch.id" y
[ "$pair_rc" -eq 0 ] || fail "pairing failed: $(cat "$work/pair.out")"
watch() { "$device" --identity "$work/watch.id" $tcp "$@" >/dev/null 2>&1; }

# The consent dialog's title and where its controls are at 1280x800, per Shell generation (the
# 43 dialog has no "remember" choice: the portal there gives no restore token).
case $gnome_shell_version in
  43.*|44.*) dialog_title="Remote desktop" switch_at="820 340" share_at="843 289" ;;
  *) dialog_title="Remote Desktop" switch_at="944 383" share_at="982 249" ;;
esac
dialog_up() {
  gnome_eval_true "global.get_window_actors().some(a => a.meta_window.get_title() === '$dialog_title')"
}
dialog_gone() { ! dialog_up; }
allow_in_dialog() {
  until_true 100 0.1 dialog_up || { gnome_screenshot "$work/no-dialog.png"; fail "no consent dialog"; }
  gnome_screenshot "$work/dialog.png" || true
  # shellcheck disable=SC2086
  gnome_click $switch_at || fail "could not click the dialog's switch"
  # shellcheck disable=SC2086
  gnome_click $share_at || fail "could not click Share"
  until_true 100 0.1 dialog_gone || { gnome_screenshot "$work/stuck.png"; fail "the dialog stayed"; }
}

# The key events wev saw, as "code:state" words; wev prints XKB codes, evdev's plus 8 (Return
# 36, left Ctrl 37, F 41).
# A window may hold two keyboard objects (one from each time the seat gained a keyboard), each
# printing the same event with the same serial: every event is counted once.
wev_keys() {
  sed -n 's/.*wl_keyboard\] key: serial: \([0-9]*\);.* key: \([0-9]*\); state: \([01]\).*/\1 \2:\3/p' \
    "$work/wev.out" | awk '!seen[$1]++ { print $2 }'
}
keys_seen_exceed() { [ "$(wev_keys | wc -l)" -gt "$1" ]; }

# The first command opens the dialog; the press that asked goes once it is granted.
asked_at=$(date +%s)
watch command send || fail "send failed"
allow_in_dialog
until_true 100 0.1 grep -q "^input: portal$" "$work/receiver.out" ||
  fail "the receiver never got the portal's grant"
# The command waits for the grant only so long (20 s): a slow machine's clicks must fit in it.
echo "gnome_portal_input: the grant came $(($(date +%s) - asked_at)) s after the first command"
until_alive "$wev_pid" 100 0.1 wev_focused || fail "wev lost the focus to the dialog"
until_true 150 0.1 keys_seen_exceed 1 || true
first=$(wev_keys | head -n 2 | tr '\n' ' ')
first_ok=no
[ "$first" = "36:1 36:0 " ] && first_ok=yes

# Bursts: sends, then Ctrl+F dictation taps, each command right after the last.
sends=16 taps=10
before=$(wev_keys | wc -l)
i=0
while [ "$i" -lt "$sends" ]; do watch command send || fail "send failed"; i=$((i + 1)); done
i=0
while [ "$i" -lt "$taps" ]; do watch command dictation || fail "dictation failed"; i=$((i + 1)); done
expected=$((before + 2 * sends + 4 * taps))
# Old builds lose keys on the way: the figures below are made of whatever arrived.
until_true 100 0.1 keys_seen_exceed $((expected - 1)) || true
figures=$(wev_keys | tail -n +$((before + 1)) | python3 -c '
import sys
events = sys.stdin.read().split()
sends, taps = int(sys.argv[1]), int(sys.argv[2])
want = ["36:1", "36:0"] * sends + ["37:1", "41:1", "41:0", "37:0"] * taps
# Bursts in the order they were sent; one arrived whole when its events came as a run, in order.
bursts = [want[i:i + 2] for i in range(0, 2 * sends, 2)] + \
         [want[i:i + 4] for i in range(2 * sends, len(want), 4)]
whole, at = 0, 0
for burst in bursts:
    if events[at:at + len(burst)] == burst:
        whole += 1
        at += len(burst)
    else:
        # Resynchronise at the next press of the burst that should follow.
        at += len(burst)
extra = len(events) - len(want)
print(whole, len(bursts), extra, "in-order" if events == want else "out-of-order")
' "$sends" "$taps")
# The longest any key stayed down in the window, from wev's event times (milliseconds): a
# release that overtook its press leaves the key down until the next release, repeating.
longest=$(sed -n 's/.*wl_keyboard\] key: serial: \([0-9]*\); time: \([0-9]*\); key: \([0-9]*\); state: \([01]\).*/\1 \2 \3 \4/p' \
  "$work/wev.out" | awk '!seen[$1]++ {
    if ($4 == 1) { down[$3] = $2 } else if ($3 in down) { held = $2 - down[$3]; if (held > max) max = held; delete down[$3] } }
    END { print max + 0 }')
set -- $figures
echo "gnome_portal_input: first press delivered: $first_ok; $1 of $2 bursts whole and in order," \
  "$3 events more than sent ($4); longest key hold ${longest} ms"
[ "$first_ok" = yes ] || fail "the press that opened the dialog did not arrive as Return: $first"
[ "$4" = in-order ] || fail "keys arrived out of order: $(wev_keys | tail -n +$((before + 1)) | tr '\n' ' ')"

# Nothing still on its way when the receiver stops: the count holds still for a second.
last_count=-1
settled() {
  count=$(wev_keys | wc -l)
  [ "$count" = "$last_count" ] && return 0
  last_count=$count
  return 1
}
until_true 30 1 settled || fail "keys kept arriving after the bursts"

# Started again: with a restore token (portal 2) the grant comes back without the dialog and the
# first press arrives; without one (portal 1) the dialog asks again.
receiver_stop
: >"$work/wev.out.mark"
seen=$(wev_keys | wc -l)
receiver_start
watch command send || fail "send after the restart failed"
if grep -q '"remoteDesktopRestoreToken"' "$XDG_CONFIG_HOME/quorell/quorell.json"; then
  restored=yes
else
  restored=no
  allow_in_dialog
fi
until_true 100 0.1 keys_seen_exceed $((seen + 1)) || fail "the first press after a restart was lost"
again=$(wev_keys | tail -n +$((seen + 1)) | head -n 2 | tr '\n' ' ')
[ "$again" = "36:1 36:0 " ] || fail "after the restart wev got: $again"
echo "gnome_portal_input: after a restart (restored without dialog: $restored) the first press arrived"
exit 0
