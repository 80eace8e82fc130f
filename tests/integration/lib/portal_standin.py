#!/usr/bin/python3
"""A stand-in desktop portal (RemoteDesktop only) on the bus DBUS_SESSION_BUS_ADDRESS names.

It owns org.freedesktop.portal.Desktop and answers CreateSession, SelectDevices and Start the
way the portal does: the method returns the request's object path, then the outcome arrives as
org.freedesktop.portal.Request.Response on that path. Every call to the RemoteDesktop
interface (and Close on a session, as "Session.Close") is recorded with its arguments, each
value written as "<signature>:<value>" so that a test sees the types that went over the bus
("u:3", "o:/org/...", "b:true").

The control object /org/quorell/standin (interface org.quorell.PortalStandin):
  Reset(s json)      forgets sessions and calls and takes a configuration (keys below)
  Calls() -> s       the recorded calls as JSON: [{"method": ..., "args": [...]}, ...]
  Answer(u response) sends the held Start's Response (0 grants the devices, else as given)
  EmitForeign(u r)   sends a Response on the held Start's path from another connection
  CloseSession()     ends the open session with org.freedesktop.portal.Session.Closed
  ReleaseName()      gives up org.freedesktop.portal.Desktop, as a portal that quits
  OwnName()          takes it again (on the same connection)
Configuration: version (u), available (device types offered), present (whether the interface
exists at all), start_response, devices (granted), restore_token (given out with version 2),
hold_start (Start waits for Answer), smooth (false: NotifyPointerAxis fails), workers (input
calls are passed on, recorded and answered after a random delay of up to 20 ms each, the way
the portal's worker threads pass on calls that arrive together: in whatever order they finish),
refuse_keys_after (that many key calls are taken, every later one fails).

Prints "ready" once the name is owned.
"""
import json
import random
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

PORTAL = 'org.freedesktop.portal.Desktop'
PORTAL_PATH = '/org/freedesktop/portal/desktop'
REMOTE_DESKTOP = 'org.freedesktop.portal.RemoteDesktop'
REQUEST = 'org.freedesktop.portal.Request'
SESSION = 'org.freedesktop.portal.Session'
PROPERTIES = 'org.freedesktop.DBus.Properties'
CONTROL = 'org.quorell.PortalStandin'

DEFAULTS = {
    'version': 2,
    'available': 3,
    'present': True,
    'start_response': 0,
    'devices': 3,
    'restore_token': 'restore-1',
    'hold_start': False,
    'smooth': True,
    'workers': False,
    'refuse_keys_after': -1,
}


def tagged(value):
    """A dbus-python value as "<signature>:<value>", dictionaries as JSON objects of those."""
    if isinstance(value, dbus.Dictionary):
        return {str(k): tagged(v) for k, v in value.items()}
    if isinstance(value, dbus.Array):
        return [tagged(v) for v in value]
    if isinstance(value, dbus.Boolean):
        return 'b:' + ('true' if value else 'false')
    if isinstance(value, dbus.ObjectPath):
        return 'o:' + str(value)
    if isinstance(value, dbus.String):
        return 's:' + str(value)
    if isinstance(value, dbus.UInt32):
        return 'u:%d' % int(value)
    if isinstance(value, dbus.Int32):
        return 'i:%d' % int(value)
    if isinstance(value, dbus.Double):
        return 'd:%g' % float(value)
    return '?:' + repr(value)


def sender_path_element(sender):
    return sender[1:].replace('.', '_')


class Portal(dbus.service.Object):
    def __init__(self, bus, foreign_bus):
        super().__init__(bus, PORTAL_PATH)
        self.bus = bus
        self.foreign_bus = foreign_bus
        self.reset({})

    def reset(self, config):
        self.config = dict(DEFAULTS)
        self.config.update(config)
        self.calls = []
        self.sessions = {}
        self.held = None
        self.counter = 0
        self.key_calls = 0

    def record(self, method, *args):
        self.calls.append({'method': method, 'args': [tagged(a) for a in args]})

    def require_interface(self):
        if not self.config['present']:
            raise dbus.exceptions.DBusException(
                'no such interface', name='org.freedesktop.DBus.Error.UnknownInterface')

    def request_path(self, sender, options):
        token = str(options.get('handle_token', 't%d' % self.counter))
        self.counter += 1
        return dbus.ObjectPath(
            '%s/request/%s/%s' % (PORTAL_PATH, sender_path_element(sender), token))

    def respond_later(self, path, response, results):
        def send():
            self.send_response(path, response, results)
            return False
        GLib.idle_add(send)

    def send_response(self, path, response, results):
        message = dbus.lowlevel.SignalMessage(path, REQUEST, 'Response')
        message.append(dbus.UInt32(response), dbus.Dictionary(results, signature='sv'),
                       signature='ua{sv}')
        self.bus.send_message(message)

    def session_of(self, session):
        if str(session) not in self.sessions:
            raise dbus.exceptions.DBusException(
                'unknown session', name='org.freedesktop.DBus.Error.AccessDenied')
        return self.sessions[str(session)]

    # org.freedesktop.DBus.Properties
    @dbus.service.method(PROPERTIES, in_signature='ss', out_signature='v')
    def Get(self, interface, name):
        self.require_interface()
        if interface == REMOTE_DESKTOP and name == 'version':
            return dbus.UInt32(self.config['version'])
        if interface == REMOTE_DESKTOP and name == 'AvailableDeviceTypes':
            return dbus.UInt32(self.config['available'])
        raise dbus.exceptions.DBusException(
            'no such property', name='org.freedesktop.DBus.Error.UnknownProperty')

    # org.freedesktop.portal.RemoteDesktop
    @dbus.service.method(REMOTE_DESKTOP, in_signature='a{sv}', out_signature='o',
                         sender_keyword='sender')
    def CreateSession(self, options, sender):
        self.require_interface()
        self.record('CreateSession', options)
        path = self.request_path(sender, options)
        session = dbus.ObjectPath('%s/session/%s/%s' % (
            PORTAL_PATH, sender_path_element(sender),
            str(options.get('session_handle_token', 's'))))
        self.sessions[str(session)] = {'owner': sender, 'started': False}
        self.respond_later(path, 0, {'session_handle': dbus.String(session)})
        return path

    @dbus.service.method(REMOTE_DESKTOP, in_signature='oa{sv}', out_signature='o',
                         sender_keyword='sender')
    def SelectDevices(self, session, options, sender):
        self.require_interface()
        self.record('SelectDevices', session, options)
        self.session_of(session)
        path = self.request_path(sender, options)
        self.respond_later(path, 0, {})
        return path

    @dbus.service.method(REMOTE_DESKTOP, in_signature='osa{sv}', out_signature='o',
                         sender_keyword='sender')
    def Start(self, session, parent_window, options, sender):
        self.require_interface()
        self.record('Start', session, parent_window, options)
        self.session_of(session)
        path = self.request_path(sender, options)
        self.held = (path, str(session))
        if not self.config['hold_start']:
            GLib.idle_add(lambda: self.answer(self.config['start_response']) and False)
        return path

    def answer(self, response):
        if self.held is None:
            return False
        path, session = self.held
        self.held = None
        results = {}
        if response == 0:
            results['devices'] = dbus.UInt32(self.config['devices'])
            if self.config['version'] >= 2 and self.config['restore_token']:
                results['restore_token'] = dbus.String(self.config['restore_token'])
            if session in self.sessions:
                self.sessions[session]['started'] = True
        self.send_response(path, response, results)
        return True

    def pass_on(self, ok, err, method, args, refusal=None):
        """Records an input call and answers it: at once, or from a "worker" after a while."""
        def finish():
            self.record(method, *args)
            if refusal:
                err(dbus.exceptions.DBusException(refusal[1], name=refusal[0]))
            else:
                ok()
            return False
        if self.config['workers']:
            GLib.timeout_add(random.randint(0, 20), finish)
        else:
            finish()

    @dbus.service.method(REMOTE_DESKTOP, in_signature='oa{sv}iu',
                         async_callbacks=('ok', 'err'))
    def NotifyKeyboardKeycode(self, session, options, keycode, state, ok, err):
        refusal = None
        limit = self.config['refuse_keys_after']
        self.key_calls = getattr(self, 'key_calls', 0) + 1
        if limit >= 0 and self.key_calls > limit:
            refusal = ('org.freedesktop.DBus.Error.AccessDenied', 'session not allowed')
        self.pass_on(ok, err, 'NotifyKeyboardKeycode', (session, options, keycode, state), refusal)

    @dbus.service.method(REMOTE_DESKTOP, in_signature='oa{sv}dd', async_callbacks=('ok', 'err'))
    def NotifyPointerAxis(self, session, options, dx, dy, ok, err):
        refusal = None
        if not self.config['smooth']:
            refusal = ('org.freedesktop.portal.Error.NotAllowed', 'no smooth axis')
        self.pass_on(ok, err, 'NotifyPointerAxis', (session, options, dx, dy), refusal)

    @dbus.service.method(REMOTE_DESKTOP, in_signature='oa{sv}ui', async_callbacks=('ok', 'err'))
    def NotifyPointerAxisDiscrete(self, session, options, axis, steps, ok, err):
        self.pass_on(ok, err, 'NotifyPointerAxisDiscrete', (session, options, axis, steps))

    # What the control object asks for
    def recorded(self):
        return json.dumps(self.calls)

    def emit_foreign(self, response):
        if self.held is None:
            return False
        message = dbus.lowlevel.SignalMessage(self.held[0], REQUEST, 'Response')
        results = {'devices': dbus.UInt32(3)} if response == 0 else {}
        message.append(dbus.UInt32(response), dbus.Dictionary(results, signature='sv'),
                       signature='ua{sv}')
        self.foreign_bus.send_message(message)
        self.foreign_bus.flush()
        return True

    def close_sessions(self):
        closed = False
        for path in list(self.sessions):
            message = dbus.lowlevel.SignalMessage(path, SESSION, 'Closed')
            message.append(dbus.Dictionary({}, signature='sv'), signature='a{sv}')
            self.bus.send_message(message)
            del self.sessions[path]
            closed = True
        return closed


class Sessions(dbus.service.FallbackObject):
    """The session objects: closing one is recorded as a call too."""

    def __init__(self, bus, portal):
        super().__init__(bus, PORTAL_PATH + '/session')
        self.portal = portal

    @dbus.service.method(SESSION, rel_path_keyword='relative')
    def Close(self, relative):
        path = PORTAL_PATH + '/session' + relative
        self.portal.record('Session.Close', dbus.ObjectPath(path))
        self.portal.sessions.pop(path, None)


class Control(dbus.service.Object):
    """The test's handle on the portal, on a path of its own."""

    def __init__(self, bus, portal):
        super().__init__(bus, '/org/quorell/standin')
        self.portal = portal

    @dbus.service.method(CONTROL, in_signature='s')
    def Reset(self, config):
        self.portal.reset(json.loads(config))

    @dbus.service.method(CONTROL, out_signature='s')
    def Calls(self):
        return self.portal.recorded()

    @dbus.service.method(CONTROL, in_signature='u', out_signature='b')
    def Answer(self, response):
        return self.portal.answer(int(response))

    @dbus.service.method(CONTROL, in_signature='u', out_signature='b')
    def EmitForeign(self, response):
        return self.portal.emit_foreign(int(response))

    @dbus.service.method(CONTROL, out_signature='b')
    def CloseSession(self):
        return self.portal.close_sessions()

    @dbus.service.method(CONTROL)
    def ReleaseName(self):
        self.portal.sessions.clear()
        self.portal.bus.release_name(PORTAL)

    @dbus.service.method(CONTROL)
    def OwnName(self):
        self.portal.bus.request_name(PORTAL)


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    foreign_bus = dbus.bus.BusConnection(dbus.bus.BusConnection.TYPE_SESSION)
    portal = Portal(bus, foreign_bus)
    Sessions(bus, portal)
    Control(bus, portal)
    name = dbus.service.BusName(PORTAL, bus)  # owned while referenced
    print('ready', flush=True)
    GLib.MainLoop().run()


if __name__ == '__main__':
    sys.exit(main())
