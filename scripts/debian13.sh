#!/bin/sh
# The test suite's Debian 13 phase (as root): a Debian 13 (trixie) chroot kept in the build tree,
# a fresh clone of this tree's commit inside it, and there what the README's set-up commands do
# on a new Debian 13 machine: install the packages, the plain build and its tests (the Debian
# package among them, its dependencies checked against Debian 13), then the scripts listed in
# DEBIAN13_SCRIPTS, each given the build folder.
#
#   DEBIAN13_SCRIPTS="tests/integration/x.sh ..."  scripts run in the chroot after the tests
#   DEBIAN13_PACKAGES="..."   more packages those scripts need, installed in the chroot
#   DEBIAN13_ROOT=DIR         a Debian 13 chroot made elsewhere, used as it is (by default one
#                             is made in build/debian13/root and kept there)
#   DEBIAN13_MIRROR=URL       the mirror (default: the one this machine's apt uses)
set -eu
cd "$(dirname "$0")/.."
ROOT=$(pwd)
JOBS=${JOBS:-$(nproc)}
DEBIAN13_SCRIPTS=${DEBIAN13_SCRIPTS-}
DEBIAN13_PACKAGES=${DEBIAN13_PACKAGES-}
cache=$ROOT/build/debian13
mkdir -p "$cache"
root=${DEBIAN13_ROOT:-$cache/root}
# The clone, inside the chroot; the one a run leaves is kept for a look until the next run.
clone=/quorell
# Marks a chroot that debootstrap finished; one without it is made again.
complete=.quorell-debootstrap-complete

# Everything mounted here lives in a mount namespace of this script's own, so nothing stays
# mounted on the machine even if the unmounting below is cut short.
if [ -z "${QUORELL_DEBIAN13_NAMESPACE:-}" ]; then
  QUORELL_DEBIAN13_NAMESPACE=1 exec unshare --mount --propagation private \
    "$ROOT/scripts/debian13.sh" "$@"
fi

times=""
timed() {  # what, command... (a step that fails is timed too, then ends the phase)
  what=$1
  shift
  began=$(date +%s)
  status=0
  "$@" || status=$?
  times="$times$(printf '%6ss  %s' $(($(date +%s) - began)) "$what")
"
  [ "$status" -eq 0 ] || exit "$status"
}
mounted=""
cleanup() {
  # Newest first; a mount still busy is detached, never left over the machine's own folders.
  for target in $mounted; do
    umount "$target" 2>/dev/null || umount -l "$target" || true
  done
  mounted=""
  [ -z "$times" ] || printf '\n=== Debian 13 phase ===\n%s' "$times"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# The first mirror of the machine's own apt sources that is not the security archive.
mirror() {
  {
    sed -n 's/^URIs:[[:space:]]*//p' /etc/apt/sources.list.d/*.sources 2>/dev/null | tr ' ' '\n'
    sed -n 's/^deb[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\?\([^[:space:]]\+\).*/\2/p' \
      /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null
  } | grep -v -e security -e '^$' | head -n 1
}

bootstrap() {
  if [ -n "${DEBIAN13_ROOT:-}" ]; then
    grep -qx 'VERSION_CODENAME=trixie' "$root/etc/os-release" 2>/dev/null || {
      echo "debian13: $root is not a Debian 13 chroot" >&2
      exit 1
    }
    echo "debian13: using the chroot $root"
    return 0
  fi
  if [ -e "$root/$complete" ]; then
    echo "debian13: reusing the chroot $root"
    return 0
  fi
  if grep -q " $root/" /proc/self/mountinfo; then
    echo "debian13: $root is incomplete but has mounts in it; not removing it" >&2
    exit 1
  fi
  command -v debootstrap >/dev/null 2>&1 || {
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap
  }
  url=${DEBIAN13_MIRROR:-$(mirror)}
  url=${url:-http://deb.debian.org/debian}
  echo "debian13: making a Debian 13 chroot in $root from $url"
  rm -rf "$root"
  mkdir -p "$cache/debootstrap-debs"
  debootstrap --variant=minbase --cache-dir="$cache/debootstrap-debs" trixie "$root" "$url" \
    >"$cache/debootstrap.log" 2>&1 || {
    tail -n 40 "$cache/debootstrap.log" >&2
    echo "debian13: debootstrap failed (its log: $cache/debootstrap.log)" >&2
    exit 1
  }
  touch "$root/$complete"
}

bind() {  # source, target inside the chroot; a target already mounted is left as it is
  if mountpoint -q "$2"; then return 0; fi
  mount --bind "$1" "$2"
  mounted="$2 $mounted"
}

enter() {
  # The root is a mount point of its own, or `unshare --mount` inside fails with "cannot change
  # root filesystem propagation".
  bind "$root" "$root"
  for dir in proc sys dev dev/pts dev/shm; do
    mkdir -p "$root/$dir"
    bind "/$dir" "$root/$dir"
  done
  cp -L /etc/resolv.conf "$root/etc/resolv.conf"
  # A fresh clone of the commit under test; the build starts from nothing each time.
  rm -rf "${root:?}$clone"
  git clone -q --no-hardlinks "$ROOT" "$root$clone"
  git -C "$root$clone" log -1 --format='debian13: testing %h %s'
}

inside() {  # command... run as root in the chroot, in the clone, with a clean environment
  chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 JOBS="$JOBS" \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    QUORELL_PHASES=plain DEBIAN13_SCRIPTS="$DEBIAN13_SCRIPTS" DEBIAN13_PACKAGES="$DEBIAN13_PACKAGES" \
    /bin/sh -c 'cd "$0" && exec "$@"' "$clone" "$@"
}

install_packages() {
  # apt's downloads stay in the chroot's own cache, so a kept chroot downloads nothing again.
  # shellcheck disable=SC2016
  if ! inside sh -c './scripts/install-deps.sh && if [ -n "$DEBIAN13_PACKAGES" ]; then
      DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
        $DEBIAN13_PACKAGES; fi' >"$cache/install.log" 2>&1; then
    tail -n 40 "$cache/install.log" >&2
    echo "debian13: installing the packages failed (its log: $cache/install.log)" >&2
    exit 1
  fi
  tail -n 1 "$cache/install.log"
}

run_scripts() {
  # shellcheck disable=SC2016
  inside sh -c 'for script in $DEBIAN13_SCRIPTS; do
    echo "=== $script ==="
    sh "$script" build/release || { echo "debian13: $script failed"; exit 1; }
  done'
}

timed "debootstrap" bootstrap
enter
timed "packages (install-deps.sh)" install_packages
# The README's test command, limited to its plain phase: the build and ctest.
timed "plain build and tests (test.sh)" inside ./scripts/test.sh
if [ -n "$DEBIAN13_SCRIPTS" ]; then timed "scripts: $DEBIAN13_SCRIPTS" run_scripts; fi
echo "debian13: passed"
