#!/usr/bin/python3
"""A stand-in org.kde.StatusNotifierWatcher on the bus DBUS_SESSION_BUS_ADDRESS names.

It owns org.kde.StatusNotifierWatcher at /StatusNotifierWatcher and says a host is there
(IsStatusNotifierHostRegistered is true), which is what makes an application put its tray icon
on the bus. Each RegisterStatusNotifierItem is logged as one line
    item <service> sender <unique name of the caller> owner <unique owner of service>
so that a test can check that the name given is the caller's own, then announced with
StatusNotifierItemRegistered. An item given as an object path (as some applications do) is
kept as "<sender><path>". Items whose owner leaves the bus are forgotten. Hosts are logged as
"host <service> sender <sender>".

With --host-later no host is there (IsStatusNotifierHostRegistered is false) until one calls
RegisterStatusNotifierHost, as when the watcher comes up before the panel that shows the icons;
StatusNotifierHostRegistered announces it.

Prints "ready" once the name is owned.
"""
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

WATCHER = 'org.kde.StatusNotifierWatcher'
WATCHER_PATH = '/StatusNotifierWatcher'
PROPERTIES = 'org.freedesktop.DBus.Properties'
INTROSPECTABLE = 'org.freedesktop.DBus.Introspectable'
# Written out because dbus-python's own leaves properties out, and a client that reads them
# through introspection (Qt's QDBusInterface) would find none.
INTROSPECTION = '''<!DOCTYPE node PUBLIC "-//freedesktop//DTD D-BUS Object Introspection 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd">
<node>
  <interface name="org.freedesktop.DBus.Introspectable">
    <method name="Introspect"><arg direction="out" type="s"/></method>
  </interface>
  <interface name="org.freedesktop.DBus.Properties">
    <method name="Get">
      <arg direction="in" type="s"/><arg direction="in" type="s"/><arg direction="out" type="v"/>
    </method>
    <method name="GetAll">
      <arg direction="in" type="s"/><arg direction="out" type="a{sv}"/>
    </method>
  </interface>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" direction="in" type="s"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" direction="in" type="s"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
'''


def log(*words):
    print(*words, flush=True)


class Watcher(dbus.service.Object):
    def __init__(self, bus, host):
        super().__init__(bus, WATCHER_PATH)
        self.bus = bus
        self.items = []
        self.host = host
        bus.add_signal_receiver(self.owner_changed, 'NameOwnerChanged',
                                'org.freedesktop.DBus', 'org.freedesktop.DBus',
                                '/org/freedesktop/DBus')

    def owner_changed(self, name, old, new):
        if new:
            return
        kept = [item for item in self.items
                if item != name and not item.startswith(name + '/')]
        for item in self.items:
            if item not in kept:
                log('gone', item)
                self.StatusNotifierItemUnregistered(item)
        self.items = kept

    def owner_of(self, name):
        try:
            if name.startswith(':'):
                return name if self.bus.name_has_owner(name) else '-'
            return str(self.bus.get_name_owner(name))
        except dbus.DBusException:
            return '-'

    def properties(self):
        return {
            'IsStatusNotifierHostRegistered': dbus.Boolean(self.host),
            'ProtocolVersion': dbus.Int32(0),
            'RegisteredStatusNotifierItems': dbus.Array(self.items, signature='s'),
        }

    @dbus.service.method(WATCHER, in_signature='s', out_signature='', sender_keyword='sender')
    def RegisterStatusNotifierItem(self, service, sender=None):
        service = str(service)
        item = sender + service if service.startswith('/') else service
        owner = sender if service.startswith('/') else self.owner_of(service)
        log('item', item, 'sender', sender, 'owner', owner)
        if item not in self.items:
            self.items.append(item)
        self.StatusNotifierItemRegistered(item)

    @dbus.service.method(WATCHER, in_signature='s', out_signature='', sender_keyword='sender')
    def RegisterStatusNotifierHost(self, service, sender=None):
        log('host', str(service), 'sender', sender)
        self.host = True
        self.StatusNotifierHostRegistered()

    @dbus.service.signal(WATCHER, signature='s')
    def StatusNotifierItemRegistered(self, service):
        pass

    @dbus.service.signal(WATCHER, signature='s')
    def StatusNotifierItemUnregistered(self, service):
        pass

    @dbus.service.signal(WATCHER, signature='')
    def StatusNotifierHostRegistered(self):
        pass

    @dbus.service.method(INTROSPECTABLE, in_signature='', out_signature='s')
    def Introspect(self):
        return INTROSPECTION

    @dbus.service.method(PROPERTIES, in_signature='ss', out_signature='v')
    def Get(self, interface, name):
        values = self.properties()
        if interface != WATCHER or name not in values:
            raise dbus.exceptions.DBusException(
                'no property %s.%s' % (interface, name),
                name='org.freedesktop.DBus.Error.UnknownProperty')
        return values[name]

    @dbus.service.method(PROPERTIES, in_signature='s', out_signature='a{sv}')
    def GetAll(self, interface):
        return self.properties() if interface == WATCHER else {}


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    watcher = Watcher(bus, host='--host-later' not in sys.argv[1:])
    name = dbus.service.BusName(WATCHER, bus, do_not_queue=True)
    log('ready')
    try:
        GLib.MainLoop().run()
    finally:
        del name, watcher


if __name__ == '__main__':
    sys.exit(main())
