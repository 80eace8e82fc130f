#!/usr/bin/python3
"""A stand-in for Quorell's GNOME Shell extension on the bus DBUS_SESSION_BUS_ADDRESS names.

It owns org.quorell.ShellFocus and answers FocusedApp, RunningApps and Activate from what the
test set, records every call with its sender, and emits FocusChanged. The control object
(/org/quorell/test on org.quorell.test.ShellFocusControl, interface org.quorell.test.Control)
sets that state, gives the name up and takes it again (an extension disabled and enabled), reads
the calls as JSON, and makes a second connection (a stranger) send the extension's signal and a
forged NameOwnerChanged straight to the last caller.

Prints "ready" once both names are owned.
"""
import json
import os
import sys

import dbus
import dbus.lowlevel
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = 'org.quorell.ShellFocus'
PATH = '/org/quorell/ShellFocus'
IFACE = 'org.quorell.ShellFocus'
CONTROL_NAME = 'org.quorell.test.ShellFocusControl'
CONTROL_IFACE = 'org.quorell.test.Control'


class State:
    def __init__(self):
        self.reset()

    def reset(self):
        self.focused = ('', '', 0)
        self.running = []
        self.activatable = set()
        self.calls = []
        self.last_caller = ''


class Extension(dbus.service.Object):
    def __init__(self, bus, state):
        super().__init__(bus, PATH)
        self.state = state

    def record(self, method, args, sender):
        self.state.calls.append({'method': method, 'args': args, 'sender': str(sender)})
        self.state.last_caller = str(sender)

    @dbus.service.method(IFACE, in_signature='', out_signature='ssi', sender_keyword='sender')
    def FocusedApp(self, sender=None):
        self.record('FocusedApp', [], sender)
        return self.state.focused

    @dbus.service.method(IFACE, in_signature='', out_signature='a(ssi)', sender_keyword='sender')
    def RunningApps(self, sender=None):
        self.record('RunningApps', [], sender)
        return dbus.Array([dbus.Struct(app, signature='ssi') for app in self.state.running],
                          signature='(ssi)')

    @dbus.service.method(IFACE, in_signature='s', out_signature='b', sender_keyword='sender')
    def Activate(self, app_id, sender=None):
        self.record('Activate', [str(app_id)], sender)
        return str(app_id) in self.state.activatable

    @dbus.service.signal(IFACE, signature='ssi')
    def FocusChanged(self, app_id, name, pid):
        pass


class Control(dbus.service.Object):
    def __init__(self, bus, state, extension, stranger):
        super().__init__(bus, '/org/quorell/test')
        self.bus = bus
        self.state = state
        self.extension = extension
        self.stranger = stranger

    @dbus.service.method(CONTROL_IFACE, in_signature='', out_signature='')
    def Reset(self):
        self.state.reset()
        self.bus.request_name(NAME, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)

    @dbus.service.method(CONTROL_IFACE, in_signature='ssi', out_signature='')
    def SetFocus(self, app_id, name, pid):
        self.state.focused = (str(app_id), str(name), int(pid))
        self.extension.FocusChanged(app_id, name, pid)

    @dbus.service.method(CONTROL_IFACE, in_signature='a(ssi)as', out_signature='')
    def SetRunning(self, running, activatable):
        self.state.running = [(str(a), str(n), int(p)) for a, n, p in running]
        self.state.activatable = {str(a) for a in activatable}

    @dbus.service.method(CONTROL_IFACE, in_signature='', out_signature='s')
    def Calls(self):
        return json.dumps(self.state.calls)

    @dbus.service.method(CONTROL_IFACE, in_signature='', out_signature='')
    def Release(self):
        self.bus.release_name(NAME)

    @dbus.service.method(CONTROL_IFACE, in_signature='', out_signature='')
    def Take(self):
        self.bus.request_name(NAME, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)

    @dbus.service.method(CONTROL_IFACE, in_signature='ssi', out_signature='')
    def StrangerSignals(self, app_id, name, pid):
        """From another connection: a forged NameOwnerChanged naming the stranger as the
        extension's owner, then FocusChanged both broadcast and sent to the last caller."""
        target = self.state.last_caller
        forged = dbus.lowlevel.SignalMessage('/org/freedesktop/DBus', 'org.freedesktop.DBus',
                                             'NameOwnerChanged')
        forged.append(NAME, self.bus.get_unique_name(), self.stranger.get_unique_name(),
                      signature='sss')
        forged.set_destination(target)
        self.stranger.send_message(forged)
        for destination in (None, target):
            signal = dbus.lowlevel.SignalMessage(PATH, IFACE, 'FocusChanged')
            signal.append(app_id, name, pid, signature='ssi')
            if destination:
                signal.set_destination(destination)
            self.stranger.send_message(signal)
        self.stranger.flush()


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    address = os.environ['DBUS_SESSION_BUS_ADDRESS']
    bus = dbus.bus.BusConnection(address)
    stranger = dbus.bus.BusConnection(address)
    state = State()
    extension = Extension(bus, state)
    Control(bus, state, extension, stranger)
    bus.request_name(NAME, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
    bus.request_name(CONTROL_NAME, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
    print('ready', flush=True)
    GLib.MainLoop().run()


if __name__ == '__main__':
    sys.exit(main())
