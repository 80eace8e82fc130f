#!/bin/sh
# The pairing prompt as a desktop notification, against a stand-in notification server
# (lib/notification_standin.py) on a private session bus that can start no real service. Every
# process started here is stopped and waited for.
set -u

build=${1:?usage: prompt_notification.sh BUILD_DIR}
here=$(dirname "$0")
. "$here/lib/common.sh"
. "$here/lib/private_bus.sh"
[ -x "$build/tests/platform_tests" ] ||
  fail "$build/tests/platform_tests is missing; build the platform_tests target"
need_tools dbus-daemon /usr/bin/python3
/usr/bin/python3 -c 'import dbus, gi' 2>/dev/null || fail "python3-dbus or python3-gi is missing"

make_work quorell-notification
fail_runs show_logs "$work" .log

at_exit bus_stop
bus_start "$work" || fail "no private bus"

bus_standin "$here/lib/notification_standin.py" "$work/standin.log" || fail "the stand-in notification server did not start"

out=$work/tests.out
QUORELL_NOTIFICATIONS_BUS=$DBUS_SESSION_BUS_ADDRESS "$build/tests/platform_tests" \
  --gtest_filter='*DesktopNotifier*' >"$out" 2>&1
result=$?
cat "$out"
[ "$result" -eq 0 ] || fail "tests failed"
! grep -q '^\[  SKIPPED \]' "$out" || fail "tests skipped although the stand-in server was up"
grep -q '^\[  PASSED  \] [1-9][0-9]* tests\?\.' "$out" || fail "no test ran"
# The stand-in's log is what other tests read: its lines keep their documented form.
log=$work/standin.log
grep -qx 'Notify replaces=0 app=Quorell icon=quorell summary=Подключить «Часы»? body=Код 123 456\. Подключайте, только если на устройстве такой же код\. actions=accept,Подключить,refuse,Отклонить hints=category=s:device,desktop-entry=s:quorell,resident=b:true,urgency=y:2 expire=0 -> [1-9][0-9]*' "$log" ||
  fail "the stand-in logged no Notify line of the documented form"
grep -qx 'CloseNotification [1-9][0-9]*' "$log" || fail "the stand-in logged no CloseNotification"
grep -qx 'ActionInvoked [1-9][0-9]* accept foreign' "$log" || fail "the stand-in logged no forged action"
exit 0
