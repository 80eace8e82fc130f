#!/bin/sh
# Hook posts from another machine are answered at once with an empty body and never reach the
# hook handler. "Another machine" is a network namespace joined to this host by a veth pair;
# the traffic stays between the two ends.
set -u
build="${1:?usage: http_hook_remote.sh BUILD_DIR}"
. "$(dirname "$0")/lib/common.sh"
tests="$build/tests/transport_tests"
ns="quorell_hook_$$"
host_if="qh$$a"
peer_if="qh$$b"
at_exit 'ip link del "$host_if" 2>/dev/null' 'ip netns del "$ns" 2>/dev/null'

[ -x "$tests" ] || fail "missing $tests"
# Interface names are at most 15 characters.
host_if=$(printf '%.15s' "$host_if")
peer_if=$(printf '%.15s' "$peer_if")

if ip netns add "$ns" 2>/dev/null; then
  ip link add "$host_if" type veth peer name "$peer_if" || exit 1
  ip link set "$peer_if" netns "$ns" || exit 1
  ip addr add 10.213.0.1/30 dev "$host_if" || exit 1
  ip link set "$host_if" up || exit 1
  ip -n "$ns" addr add 10.213.0.2/30 dev "$peer_if" || exit 1
  ip -n "$ns" link set "$peer_if" up || exit 1
  ip -n "$ns" link set lo up || exit 1
  client="ip netns exec $ns"
  echo "remote client in network namespace $ns (10.213.0.2 -> 10.213.0.1)"
else
  # No namespaces here: a second, non-loopback address on a dummy interface of this host.
  ns=""
  ip link add "$host_if" type dummy || fail "neither netns nor dummy links work"
  ip addr add 10.213.0.1/30 dev "$host_if" || exit 1
  ip link set "$host_if" up || exit 1
  client=""
  echo "remote client on this host from the dummy address 10.213.0.1"
fi

QUORELL_REMOTE_CLIENT="$client" QUORELL_REMOTE_HOST=10.213.0.1 \
  "$tests" --gtest_also_run_disabled_tests --gtest_filter='HTTPReceiverRemote.*'
