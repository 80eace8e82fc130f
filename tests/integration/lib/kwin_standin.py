#!/usr/bin/python3
"""A stand-in for KWin's scripting interface on the bus DBUS_SESSION_BUS_ADDRESS names.

It owns org.kde.KWin and serves /Scripting (org.kde.kwin.Scripting: loadScript, unloadScript,
start) and each loaded script's object (org.kde.kwin.Script: run, stop) at /Scripting/Script<id>
as KWin 6 does or, as KWin 5.27 does, at /<id>; ids count from 0, as KWin's do. Like KWin, loadScript returns -1 for a plugin name already
loaded. Every call is recorded; loadScript also records the file's text and mode as they were
when it was called. The control object (/org/quorell/test on org.quorell.test.KWinControl,
interface org.quorell.test.Control) resets that state, picks the path style, reads the records
as JSON, gives org.kde.KWin up and takes it again, and calls Quorell's focus object with string
arguments either from the org.kde.KWin connection, as a script's callDBus would, or from a
second connection (a stranger), or has the stranger forge the bus daemon's word that it owns
org.kde.KWin now; those calls go out without waiting, and their outcome is
recorded as a "reply" with the error name, "" on success.

Once the test has described KWin's windows (SetWorld, see kwin_script_runner.js), run() also
runs the script in node against them: the script's callDBus calls go to Quorell from the
org.kde.KWin connection (their replies recorded "as": "script"), and a "scriptResult" records
which window ended up active. Only the watching script (quorell-focus) sees the world's events.

Prints "ready" once both names are owned.
"""
import json
import os
import stat
import subprocess
import sys
import tempfile

import dbus
import dbus.lowlevel
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = 'org.kde.KWin'
CONTROL_NAME = 'org.quorell.test.KWinControl'
CONTROL_IFACE = 'org.quorell.test.Control'
SCRIPTING = 'org.kde.kwin.Scripting'
SCRIPT = 'org.kde.kwin.Script'
FOCUS_NAME = 'org.quorell.KWinFocus'
FOCUS_PATH = '/org/quorell/KWinFocus'
FOCUS_IFACE = 'org.quorell.KWinFocus'


RUNNER = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'kwin_script_runner.js')


def call_focus(connection, state, who, method, args):
    """Calls Quorell's focus object without waiting; the outcome is recorded as a reply."""
    message = dbus.lowlevel.MethodCallMessage(FOCUS_NAME, FOCUS_PATH, FOCUS_IFACE, str(method))
    if args:
        message.append(*[str(a) for a in args], signature='s' * len(args))

    def replied(reply):
        error = reply.get_error_name() if isinstance(reply, dbus.lowlevel.ErrorMessage) else None
        state.calls.append({'method': 'reply', 'as': who, 'call': str(method),
                            'error': error or ''})

    connection.send_message_with_reply(message, replied, require_main_loop=True)


class Script(dbus.service.Object):
    def __init__(self, bus, path, plugin, file, state):
        super().__init__(bus, path)
        self.bus = bus
        self.path = path
        self.plugin = plugin
        self.file = file
        self.state = state

    @dbus.service.method(SCRIPT, in_signature='', out_signature='')
    def run(self):
        self.state.calls.append({'method': 'run', 'path': self.path, 'plugin': self.plugin})
        # Like KWin 5, the script runs after run() has returned.
        if self.state.world is not None:
            GLib.idle_add(self.execute)

    def execute(self):
        world = dict(self.state.world)
        if self.plugin != 'quorell-focus':
            world.pop('events', None)
        with tempfile.NamedTemporaryFile('w', suffix='.json') as world_file:
            json.dump(world, world_file)
            world_file.flush()
            result = subprocess.run(['node', RUNNER, self.file, world_file.name],
                                    capture_output=True, text=True, timeout=20, check=False)
        if result.returncode != 0:
            self.state.calls.append({'method': 'scriptFailed', 'plugin': self.plugin,
                                     'stderr': result.stderr})
            return False
        for line in result.stdout.splitlines():
            output = json.loads(line)
            if 'callDBus' in output:
                service, path, interface, method, *args = output['callDBus']
                if (service, path, interface) != (FOCUS_NAME, FOCUS_PATH, FOCUS_IFACE):
                    self.state.calls.append({'method': 'strayCall', 'call': output['callDBus']})
                    continue
                call_focus(self.bus, self.state, 'script', method, args)
            else:
                self.state.calls.append({'method': 'scriptResult', 'plugin': self.plugin,
                                         'active': output['active'],
                                         'minimized': output['minimized']})
        return False

    @dbus.service.method(SCRIPT, in_signature='', out_signature='')
    def stop(self):
        self.state.calls.append({'method': 'stop', 'path': self.path, 'plugin': self.plugin})


class State:
    def __init__(self):
        self.calls = []
        self.scripts = {}  # plugin name -> Script
        self.next_id = -1
        self.old_paths = False
        self.world = None


class Scripting(dbus.service.Object):
    def __init__(self, bus, state):
        super().__init__(bus, '/Scripting')
        self.bus = bus
        self.state = state

    @dbus.service.method(SCRIPTING, in_signature='ss', out_signature='i')
    def loadScript(self, path, plugin):
        path, plugin = str(path), str(plugin)
        record = {'method': 'loadScript', 'path': path, 'plugin': plugin}
        try:
            with open(path, encoding='utf-8') as script:
                record['content'] = script.read()
            record['mode'] = stat.S_IMODE(os.stat(path).st_mode)
        except OSError as error:
            record['error'] = str(error)
        self.state.calls.append(record)
        if plugin in self.state.scripts:
            record['id'] = -1
            return -1
        self.state.next_id += 1
        number = self.state.next_id
        record['id'] = number
        object_path = ('/%d' if self.state.old_paths else '/Scripting/Script%d') % number
        self.state.scripts[plugin] = Script(self.bus, object_path, plugin, path,
                                              self.state)
        return number

    @dbus.service.method(SCRIPTING, in_signature='s', out_signature='b')
    def unloadScript(self, plugin):
        plugin = str(plugin)
        self.state.calls.append({'method': 'unloadScript', 'plugin': plugin})
        script = self.state.scripts.pop(plugin, None)
        if script is None:
            return False
        script.remove_from_connection()
        return True

    @dbus.service.method(SCRIPTING, in_signature='', out_signature='')
    def start(self):
        self.state.calls.append({'method': 'start'})


class Control(dbus.service.Object):
    def __init__(self, bus, state, stranger):
        super().__init__(bus, '/org/quorell/test')
        self.bus = bus
        self.state = state
        self.stranger = stranger

    @dbus.service.method(CONTROL_IFACE, in_signature='b', out_signature='')
    def Reset(self, old_paths):
        for script in self.state.scripts.values():
            script.remove_from_connection()
        self.state.scripts = {}
        self.state.calls = []
        self.state.next_id = -1
        self.state.old_paths = bool(old_paths)
        self.state.world = None
        self.bus.request_name(NAME, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)

    @dbus.service.method(CONTROL_IFACE, in_signature='s', out_signature='')
    def SetWorld(self, world):
        self.state.world = json.loads(str(world))

    @dbus.service.method(CONTROL_IFACE, in_signature='', out_signature='s')
    def Calls(self):
        return json.dumps(self.state.calls)

    @dbus.service.method(CONTROL_IFACE, in_signature='', out_signature='')
    def Release(self):
        self.bus.release_name(NAME)

    @dbus.service.method(CONTROL_IFACE, in_signature='', out_signature='')
    def Take(self):
        self.bus.request_name(NAME, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)

    @dbus.service.method(CONTROL_IFACE, in_signature='bsas', out_signature='')
    def CallFocus(self, as_stranger, method, args):
        connection = self.stranger if as_stranger else self.bus
        call_focus(connection, self.state, 'stranger' if as_stranger else 'kwin', method, args)

    @dbus.service.method(CONTROL_IFACE, in_signature='', out_signature='')
    def StrangerClaimsKWin(self):
        """A forged NameOwnerChanged, sent straight to Quorell, naming the stranger as KWin."""
        self.forge_owner_change(self.bus.get_name_owner(FOCUS_NAME))

    @dbus.service.method(CONTROL_IFACE, in_signature='u', out_signature='')
    def StrangerClaimsKWinToProcess(self, pid):
        """The same forgery, sent to every connection of process `pid` (ones that own no name)."""
        daemon = self.bus.get_object('org.freedesktop.DBus', '/org/freedesktop/DBus')
        for name in daemon.ListNames(dbus_interface='org.freedesktop.DBus'):
            if not name.startswith(':'):
                continue
            try:
                owner_pid = daemon.GetConnectionUnixProcessID(
                    name, dbus_interface='org.freedesktop.DBus')
            except dbus.DBusException:
                continue
            if owner_pid == pid:
                self.forge_owner_change(str(name))

    def forge_owner_change(self, target):
        forged = dbus.lowlevel.SignalMessage('/org/freedesktop/DBus', 'org.freedesktop.DBus',
                                             'NameOwnerChanged')
        forged.append(NAME, self.bus.get_unique_name(), self.stranger.get_unique_name(),
                      signature='sss')
        forged.set_destination(target)
        self.stranger.send_message(forged)
        self.stranger.flush()


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    address = os.environ['DBUS_SESSION_BUS_ADDRESS']
    bus = dbus.bus.BusConnection(address)
    stranger = dbus.bus.BusConnection(address)
    state = State()
    Scripting(bus, state)
    Control(bus, state, stranger)
    bus.request_name(NAME, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
    bus.request_name(CONTROL_NAME, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
    print('ready', flush=True)
    GLib.MainLoop().run()


if __name__ == '__main__':
    sys.exit(main())
