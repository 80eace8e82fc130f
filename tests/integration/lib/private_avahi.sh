# Sourced by integration scripts: a private system bus and an avahi-daemon confined to the
# loopback interface, so DNS-SD works without touching the machine's own bus or network.
# The sourcing script has sourced common.sh and provides $work (a temp dir); start_bus and
# start_avahi set started_pid, which the caller must stop.
#
# Scripts that source this file share the loopback multicast network with each other, so CTest
# runs them one at a time.

# A system bus of our own: the daemon and the clients find it through DBUS_SYSTEM_BUS_ADDRESS,
# so the machine's own bus (and any daemon on it) is never touched.
write_bus_conf() {
cat >"$1" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$2</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
}
write_avahi_conf() {
cat >"$1" <<CONF
[server]
allow-interfaces=lo
use-ipv4=yes
use-ipv6=no
enable-dbus=yes
ratelimit-interval-usec=1000000
ratelimit-burst=1000
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
CONF
}

# Starts a bus listening on socket $1 and sets started_pid.
start_bus() {
  write_bus_conf "$1.conf" "$1"
  dbus-daemon --config-file="$1.conf" --nofork --nopidfile >"$1.log" 2>&1 &
  started_pid=$!
  until_alive "$started_pid" 100 0.1 test -S "$1" || fail "a private system bus did not start"
}
# avahi-daemon keeps its pid file and socket at a fixed path; a private mount namespace with a
# fresh /run/avahi-daemon lets it run beside a daemon the machine may already have.
# Starts a daemon on bus address $2 logging to $1 and sets started_pid.
start_avahi() {
  write_avahi_conf "$work/avahi.conf"
  mkdir -p /run/avahi-daemon
  env DBUS_SYSTEM_BUS_ADDRESS="$2" unshare --mount --propagation private sh -c \
    'mount -t tmpfs quorell-avahi /run/avahi-daemon && exec avahi-daemon --no-drop-root --no-chroot --no-rlimits -f "$1"' \
    sh "$work/avahi.conf" >"$1" 2>&1 &
  started_pid=$!
  until_alive "$started_pid" 100 0.1 grep -q 'Server startup complete' "$1" ||
    fail "avahi-daemon did not start"
}

