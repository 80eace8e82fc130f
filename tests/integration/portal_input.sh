#!/bin/sh
# Keys and scrolling through the desktop portal's remote-desktop session, against a stand-in
# portal (lib/portal_standin.py) on a private session bus that can start no real service. Every
# process started here is stopped and waited for.
set -u

build=${1:?usage: portal_input.sh BUILD_DIR}
here=$(dirname "$0")
. "$here/lib/common.sh"
. "$here/lib/private_bus.sh"
make_work quorell-portal
bus_standin_gtests "$build" "$here/lib/portal_standin.py" "the stand-in portal" \
  QUORELL_PORTAL_BUS '*Portal*'
exit 0
