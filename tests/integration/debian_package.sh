#!/bin/sh
# Builds the Debian package from a finished build, checks what it installs and what it depends
# on, unpacks it into a temp root with dpkg -x, and runs the unpacked receiver headless: a
# simulator from the same package pairs with it and pings. Every process started here is killed
# and waited for.
set -u

build_dir=${1:?usage: debian_package.sh BUILD_DIR}
. "$(dirname "$0")/lib/common.sh"
need_tools cpack dpkg-deb dpkg-shlibdeps desktop-file-validate apt-cache apt-get
make_work quorell-deb
fail_shows "receiver output" "$work/receiver.out"

cpack -G DEB --config "$build_dir/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 \
  || fail "cpack failed: $(cat "$work/cpack.log")"
deb=$(ls "$work"/out/quorell_*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || fail "no package written: $(cat "$work/cpack.log")"

dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/files"
for path in /usr/bin/quorell /usr/bin/quorell-device \
  /usr/share/applications/quorell.desktop \
  /usr/share/icons/hicolor/scalable/apps/quorell.svg \
  /usr/share/quorell/resources/pulse/quorell.pa \
  /usr/share/quorell/resources/pipewire/quorell.conf \
  /usr/share/quorell/resources/udev/60-quorell-uinput.rules \
  /usr/share/gnome-shell/extensions/quorell-focus@quorell.org/metadata.json \
  /usr/share/gnome-shell/extensions/quorell-focus@quorell.org/extension.js \
  /usr/libexec/quorell/quorell-admin \
  /usr/share/polkit-1/actions/com.quorell.admin.policy; do
  grep -qx "$path" "$work/files" || fail "the package lacks $path"
done
# The administrator helper runs as root: owned by root and writable by root alone.
dpkg-deb -c "$deb" | awk '{print $1, $2, $6}' >"$work/modes"
for entry in '-rwxr-xr-x root/root ./usr/libexec/quorell/quorell-admin' \
  '-rw-r--r-- root/root ./usr/share/polkit-1/actions/com.quorell.admin.policy'; do
  grep -qxF -- "$entry" "$work/modes" \
    || fail "want $entry, have: $(grep -F "${entry##* }" "$work/modes")"
done
# The key-access rule is shipped, not enabled: nothing goes where udev reads rules.
if grep -q '^/\(etc\|lib\|usr/lib\)/udev/rules.d/.' "$work/files"; then
  fail "the package enables a udev rule: $(grep 'udev/rules.d/.' "$work/files")"
fi

dpkg-deb -f "$deb" Depends >"$work/depends"
for dependency in libc6 libqt6widgets6 libpulse0 libssl3 libsdbus-c++ qt6-qpa-plugins pkexec curl; do
  grep -q "$dependency" "$work/depends" || fail "Depends lacks $dependency: $(cat "$work/depends")"
done
# Every package it names, alternatives included, is one this machine's release has: a library
# name of another release (from a library copied in by hand, say) or a package the release
# dropped makes it uninstallable, or its alternative dead.
for field in Depends Recommends Suggests; do
  dpkg-deb -f "$deb" "$field" | tr ',|' '\n\n' | sed 's/([^)]*)//; s/:any$//; s/^ *//; s/ *$//'
done | sort -u | grep . >"$work/names"
missing=
while read -r name; do
  apt-cache show "$name" >/dev/null 2>&1 || missing="$missing $name"
done <"$work/names"
[ -z "$missing" ] || fail "packages named in the package that this release lacks:$missing"
# And the release's archive satisfies the versions it asks for.
apt-get install -s -q --no-install-recommends "$deb" >"$work/apt.out" 2>&1 \
  || fail "the package cannot be installed here: $(cat "$work/apt.out")"
# Binaries are stripped: a package with debugging information would be many times larger.
size=$(stat -c %s "$deb")
[ "$size" -lt 20000000 ] || fail "the package is $size bytes"

root="$work/root"
dpkg -x "$deb" "$root" || fail "dpkg -x failed"
desktop-file-validate "$root/usr/share/applications/quorell.desktop" \
  || fail "the desktop entry is invalid"

# The polkit actions parse, and each names the packaged helper with one of its subcommands.
policy="$root/usr/share/polkit-1/actions/com.quorell.admin.policy"
/usr/bin/python3 - "$policy" >"$work/actions" 2>&1 <<'EOF' || fail "the policy does not parse: $(cat "$work/actions")"
import sys, xml.etree.ElementTree as tree
for action in tree.parse(sys.argv[1]).getroot().findall('action'):
    notes = {a.get('key'): a.text for a in action.findall('annotate')}
    print(action.get('id'), notes.get('org.freedesktop.policykit.exec.path'),
          notes.get('org.freedesktop.policykit.exec.argv1'))
EOF
printf '%s\n' 'com.quorell.mic /usr/libexec/quorell/quorell-admin mic' \
  'com.quorell.key-access /usr/libexec/quorell/quorell-admin key-access' >"$work/actions.want"
cmp -s "$work/actions" "$work/actions.want" || fail "policy actions: $(cat "$work/actions")"
# The packaged helper installs the packaged drop-in, run against the unpacked tree as its root.
QUORELL_ADMIN_ROOT=$root "$root/usr/libexec/quorell/quorell-admin" mic install pulseaudio \
  >"$work/admin.out" 2>&1 || fail "the helper failed: $(cat "$work/admin.out")"
cmp -s "$root/etc/pulse/default.pa.d/quorell.pa" "$root/usr/share/quorell/resources/pulse/quorell.pa" \
  || fail "the helper did not install the packaged drop-in"
rm -rf "$root/etc"

# The unpacked programs, run from the temp root: no display, so the receiver is headless.
unset DISPLAY WAYLAND_DISPLAY
build="$root/usr/bin"
. "$(dirname "$0")/lib/headless_receiver.sh"
at_exit receiver_stop
receiver_start
identity="$work/device/identity.json"
pair "$identity" y
[ "$pair_rc" -eq 0 ] || fail "pairing with the unpacked receiver failed: $(cat "$work/pair.out")"
"$device" --identity "$identity" $tcp ping >"$work/ping.out" 2>&1 \
  || fail "ping failed: $(cat "$work/ping.out")"
# The unpacked receiver finds its sound-server files beside itself, not in the build tree.
"$build/quorell" mic status >"$work/mic.out" 2>&1
grep -q "^bundled: $root/usr/share/quorell/resources/" "$work/mic.out" \
  || fail "mic status: $(cat "$work/mic.out")"
receiver_stop
[ "$receiver_rc" -eq 0 ] || fail "the receiver exited with $receiver_rc"
echo "debian_package: $(basename "$deb"), $size bytes, $(wc -l <"$work/files") entries; Depends: $(cat "$work/depends")"
