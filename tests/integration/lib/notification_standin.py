#!/usr/bin/python3
"""A stand-in notification server on the bus DBUS_SESSION_BUS_ADDRESS names.

It owns org.freedesktop.Notifications at /org/freedesktop/Notifications and answers Notify,
CloseNotification, GetCapabilities and GetServerInformation as a server does: Notify returns
a new id, or the same id when replaces_id names a notice still open; CloseNotification of an
open notice sends NotificationClosed(id, 3).

Log (standard output, one line per event, flushed at once):
  ready                                   the name is owned
  GetCapabilities
  Notify replaces=<u> app=<s> icon=<s> summary=<s> body=<s> actions=<k1>,<label1>,... \
      hints=<name>=<sig>:<value>,... (sorted by name) expire=<i> -> <id>
  CloseNotification <id>
  ActionInvoked <id> <key>                a signal it was told to send ("foreign" appended
  NotificationClosed <id> <reason>        when sent from the connection not owning the name)
  ReleaseName / OwnName / HandOver        control calls that move the name
Text is written as received, with newlines and backslashes escaped as \\n and \\\\.

The control object /org/quorell/standin (interface org.quorell.NotificationStandin), on the
stand-in's first connection (the name's owner until HandOver), for example:
  dbus-send --session --print-reply --dest=org.freedesktop.Notifications /org/quorell/standin \\
      org.quorell.NotificationStandin.Invoke uint32:0 string:accept
  Reset(s json)             forgets the recorded calls and takes a configuration:
                            {"capabilities": [...]} (default: actions, body, body-markup)
  Calls() -> s              the recorded calls as JSON: [{"method": ..., "args": [...]}, ...],
                            each value written as "<signature>:<value>" ("u:0", "y:2", "b:true")
  Latest() -> u             the id of the newest notice still open, 0 when none
  Invoke(u id, s key)       sends ActionInvoked(id, key); id 0 is the newest open notice
  Dismiss(u id, u reason)   sends NotificationClosed(id, reason) and forgets the notice
  InvokeForeign(u id, s key) sends ActionInvoked from another connection than the server's
  ReleaseName() / OwnName() gives up org.freedesktop.Notifications / takes it back
  HandOver()                a server restart: the stand-in's other connection takes the name
                            (its open notices are gone), so that "foreign" is the former owner
Each returns once the bus daemon has passed the signal on, so a test may rely on its order.
"""
import json
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = 'org.freedesktop.Notifications'
PATH = '/org/freedesktop/Notifications'
INTERFACE = 'org.freedesktop.Notifications'
CONTROL = 'org.quorell.NotificationStandin'
CONTROL_PATH = '/org/quorell/standin'

DEFAULTS = {'capabilities': ['actions', 'body', 'body-markup']}


def tagged(value):
    """A dbus-python value as "<signature>:<value>", dictionaries as JSON objects of those."""
    if isinstance(value, dbus.Dictionary):
        return {str(k): tagged(v) for k, v in value.items()}
    if isinstance(value, dbus.Array):
        return [tagged(v) for v in value]
    if isinstance(value, dbus.Boolean):
        return 'b:' + ('true' if value else 'false')
    if isinstance(value, dbus.Byte):
        return 'y:%d' % int(value)
    if isinstance(value, dbus.ObjectPath):
        return 'o:' + str(value)
    if isinstance(value, dbus.String):
        return 's:' + str(value)
    if isinstance(value, dbus.UInt32):
        return 'u:%d' % int(value)
    if isinstance(value, dbus.Int32):
        return 'i:%d' % int(value)
    return '?:' + repr(value)


def text(value):
    return str(value).replace('\\', '\\\\').replace('\n', '\\n')


def log(line):
    print(line, flush=True)


class Notices:
    """What both connections' servers share: the configuration, the calls, the open notices."""

    def __init__(self):
        self.next_id = 1
        self.open = []
        self.reset({})

    def reset(self, config):
        self.config = dict(DEFAULTS)
        self.config.update(config)
        self.calls = []

    def record(self, method, *args):
        self.calls.append({'method': method, 'args': [tagged(a) for a in args]})


class Server(dbus.service.Object):
    """The server's object on one connection; the connection that owns the name is the one
    clients reach."""

    def __init__(self, bus, notices):
        super().__init__(bus, PATH)
        self.bus = bus
        self.notices = notices

    @dbus.service.method(INTERFACE, out_signature='as')
    def GetCapabilities(self):
        self.notices.record('GetCapabilities')
        log('GetCapabilities')
        return dbus.Array(self.notices.config['capabilities'], signature='s')

    @dbus.service.method(INTERFACE, out_signature='ssss')
    def GetServerInformation(self):
        return ('notification stand-in', 'quorell', '1', '1.2')

    @dbus.service.method(INTERFACE, in_signature='susssasa{sv}i', out_signature='u')
    def Notify(self, app, replaces, icon, summary, body, actions, hints, expire):
        self.notices.record('Notify', app, replaces, icon, summary, body, actions, hints, expire)
        if replaces != 0 and int(replaces) in self.notices.open:
            notice = int(replaces)
            self.notices.open.remove(notice)
        else:
            notice = self.notices.next_id
            self.notices.next_id += 1
        self.notices.open.append(notice)
        shown_hints = ','.join('%s=%s' % (k, tagged(v)) for k, v in sorted(hints.items()))
        log('Notify replaces=%d app=%s icon=%s summary=%s body=%s actions=%s hints=%s expire=%d'
            ' -> %d' % (int(replaces), text(app), text(icon), text(summary), text(body),
                        ','.join(text(a) for a in actions), shown_hints, int(expire), notice))
        return dbus.UInt32(notice)

    @dbus.service.method(INTERFACE, in_signature='u')
    def CloseNotification(self, notice):
        self.notices.record('CloseNotification', notice)
        log('CloseNotification %d' % int(notice))
        if int(notice) in self.notices.open:
            self.notices.open.remove(int(notice))
            self.send(self.bus, 'NotificationClosed', 'uu', dbus.UInt32(notice), dbus.UInt32(3))

    @dbus.service.signal(INTERFACE, signature='us')
    def ActionInvoked(self, notice, key):
        pass

    @dbus.service.signal(INTERFACE, signature='uu')
    def NotificationClosed(self, notice, reason):
        pass

    @staticmethod
    def send(bus, member, signature, *args):
        message = dbus.lowlevel.SignalMessage(PATH, INTERFACE, member)
        message.append(*args, signature=signature)
        bus.send_message(message)
        bus.flush()
        # A round trip to the daemon: it handles a connection's messages in order, so the
        # signal has gone out to the listeners before the control call returns.
        bus.call_blocking('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus',
                          'GetId', '', ())



class Control(dbus.service.Object):
    def __init__(self, bus, servers):
        super().__init__(bus, CONTROL_PATH)
        self.servers = servers
        # The connection that owns the name: 0 (the one the control object is on) or 1.
        self.owner = 0
        self.notices = servers[0].notices

    def resolve(self, notice):
        notice = int(notice)
        if notice == 0 and self.notices.open:
            return self.notices.open[-1]
        return notice

    def owning_bus(self):
        return self.servers[self.owner].bus

    def other_bus(self):
        return self.servers[1 - self.owner].bus

    @dbus.service.method(CONTROL, in_signature='s')
    def Reset(self, config):
        self.notices.reset(json.loads(config))

    @dbus.service.method(CONTROL, out_signature='s')
    def Calls(self):
        return json.dumps(self.notices.calls)

    @dbus.service.method(CONTROL, out_signature='u')
    def Latest(self):
        return dbus.UInt32(self.notices.open[-1] if self.notices.open else 0)

    @dbus.service.method(CONTROL, in_signature='us')
    def Invoke(self, notice, key):
        notice = self.resolve(notice)
        log('ActionInvoked %d %s' % (notice, text(key)))
        Server.send(self.owning_bus(), 'ActionInvoked', 'us', dbus.UInt32(notice),
                         dbus.String(key))

    @dbus.service.method(CONTROL, in_signature='uu')
    def Dismiss(self, notice, reason):
        notice = self.resolve(notice)
        if notice in self.notices.open:
            self.notices.open.remove(notice)
        log('NotificationClosed %d %d' % (notice, int(reason)))
        Server.send(self.owning_bus(), 'NotificationClosed', 'uu', dbus.UInt32(notice),
                         dbus.UInt32(reason))

    @dbus.service.method(CONTROL, in_signature='us')
    def InvokeForeign(self, notice, key):
        notice = self.resolve(notice)
        log('ActionInvoked %d %s foreign' % (notice, text(key)))
        Server.send(self.other_bus(), 'ActionInvoked', 'us', dbus.UInt32(notice),
                         dbus.String(key))

    @dbus.service.method(CONTROL)
    def ReleaseName(self):
        self.notices.open.clear()
        self.owning_bus().release_name(NAME)
        log('ReleaseName')

    @dbus.service.method(CONTROL)
    def OwnName(self):
        self.owning_bus().request_name(NAME)
        log('OwnName')

    @dbus.service.method(CONTROL)
    def HandOver(self):
        self.notices.open.clear()
        self.owning_bus().release_name(NAME)
        self.owner = 1 - self.owner
        self.owning_bus().request_name(NAME)
        log('HandOver')


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    foreign_bus = dbus.bus.BusConnection(dbus.bus.BusConnection.TYPE_SESSION)
    notices = Notices()
    Control(bus, [Server(bus, notices), Server(foreign_bus, notices)])
    name = dbus.service.BusName(NAME, bus)  # owned while referenced
    log('ready')
    GLib.MainLoop().run()
    del name


if __name__ == '__main__':
    sys.exit(main())
