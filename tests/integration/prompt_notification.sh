#!/bin/sh
# The pairing prompt as a desktop notification, against a stand-in notification server
# (lib/notification_standin.py) on a private session bus that can start no real service. Every
# process started here is stopped and waited for.
set -u

build=${1:?usage: prompt_notification.sh BUILD_DIR}
here=$(dirname "$0")
. "$here/lib/common.sh"
. "$here/lib/private_bus.sh"
make_work quorell-notification
bus_standin_gtests "$build" "$here/lib/notification_standin.py" \
  "the stand-in notification server" QUORELL_NOTIFICATIONS_BUS '*DesktopNotifier*'
# The stand-in's log is what other tests read: its lines keep their documented form.
log=$work/standin.log
grep -qx 'Notify replaces=0 app=Quorell icon=quorell summary=Подключить «Часы»? body=Код 123 456\. Подключайте, только если на устройстве такой же код\. actions=accept,Подключить,refuse,Отклонить hints=category=s:device,desktop-entry=s:quorell,resident=b:true,urgency=y:2 expire=0 -> [1-9][0-9]*' "$log" ||
  fail "the stand-in logged no Notify line of the documented form"
grep -qx 'CloseNotification [1-9][0-9]*' "$log" || fail "the stand-in logged no CloseNotification"
grep -qx 'ActionInvoked [1-9][0-9]* accept foreign' "$log" || fail "the stand-in logged no forged action"
exit 0
