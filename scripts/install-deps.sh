#!/bin/sh
# Installs everything the build and the test suite need on Debian 12 (bookworm) or Debian 13
# (trixie). Idempotent: packages already present are left alone. Must run as root.
set -eu

# The names that differ between releases: clang's runtime (the sanitizers and libFuzzer) goes
# with the release's clang.
release=$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}")
case $release in
  bookworm) clang_rt=libclang-rt-14-dev ;;
  trixie) clang_rt=libclang-rt-19-dev ;;
  *)
    # Another release may still carry the same names: take the runtime of whatever clang it has.
    clang_major=$(apt-cache depends clang 2>/dev/null | sed -n 's/^ *Depends: clang-\([0-9]*\)$/\1/p' | head -n 1)
    clang_rt=libclang-rt-${clang_major:-19}-dev
    echo "install-deps: ${release:-this system} is neither Debian 12 (bookworm) nor Debian 13" \
      "(trixie); trying the same names, with $clang_rt for its clang" >&2
    ;;
esac

BUILD="cmake ninja-build g++ clang pkgconf libssl-dev libasio-dev nlohmann-json3-dev
libpulse-dev libavahi-client-dev libsecret-1-dev libevdev-dev libxcb1-dev
libxcb-ewmh-dev libxcb-xtest0-dev libsdbus-c++-dev libsystemd-dev libbluetooth-dev
libqrencode-dev libicu-dev qt6-base-dev libwayland-dev libwayland-bin libxkbcommon-dev dpkg-dev file libgtest-dev libgmock-dev libbenchmark-dev $clang_rt"
TEST="pulseaudio pulseaudio-utils xvfb openbox curl sox dbus dbus-x11 avahi-daemon avahi-utils
gnome-keyring libsecret-tools python3-dbusmock python3-cryptography iproute2 x11-utils
pipewire pipewire-bin pipewire-pulse wireplumber trayer xdotool imagemagick desktop-file-utils sway foot wev wtype grim qt6-wayland nodejs qt6-translations-l10n
gnome-shell xdg-desktop-portal xdg-desktop-portal-gnome gtk-4-examples kwin-wayland
gir1.2-gtk-4.0 python3-gi python3-dbus"

missing=""
for p in $BUILD $TEST; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done

if [ -z "$missing" ]; then
  echo "install-deps: all packages present"
  exit 0
fi

if [ "$(id -u)" != 0 ]; then
  echo "install-deps: missing packages:$missing (run this script as root)" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
# shellcheck disable=SC2086
apt-get install -y -qq --no-install-recommends $missing
echo "install-deps: installed$missing"
