#!/usr/bin/python3
"""A stand-in bluetoothd on the bus DBUS_SYSTEM_BUS_ADDRESS names.

It owns org.bluez, lists one adapter (/org/bluez/hci0) through its ObjectManager and, like
bluetoothd, walks every GATT application and advertisement registered with it over the
registering client's own connection before answering. A control object
(/org/quorell/standin, interface org.quorell.BluezStandin) lets the test flip the adapter's
power, remove and add it, make registrations fail, and read what was registered as JSON.

Usage: bluez_standin.py [--no-adapter]; prints "ready" once the name is owned.
"""
import json
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

OBJECT_MANAGER = 'org.freedesktop.DBus.ObjectManager'
PROPERTIES = 'org.freedesktop.DBus.Properties'
ADAPTER = 'org.bluez.Adapter1'
GATT_MANAGER = 'org.bluez.GattManager1'
ADVERTISING_MANAGER = 'org.bluez.LEAdvertisingManager1'
GATT_SERVICE = 'org.bluez.GattService1'
GATT_CHARACTERISTIC = 'org.bluez.GattCharacteristic1'
ADVERTISEMENT = 'org.bluez.LEAdvertisement1'
ADAPTER_PATH = '/org/bluez/hci0'


def plain(value):
    """dbus-python values as JSON-friendly ones."""
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.Array, list)):
        return [plain(v) for v in value]
    if isinstance(value, (dbus.Dictionary, dict)):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (dbus.Byte, int)):
        return int(value)
    return str(value)


class Failure(dbus.DBusException):
    def __init__(self, name, message='refused by the test'):
        super().__init__(message, name=name)


class State:
    def __init__(self):
        self.adapter_present = True
        self.powered = True
        self.failures = {}  # method name -> D-Bus error name
        self.applications = []  # dicts, in registration order
        self.advertisements = []
        self.unregistered_applications = 0
        self.unregistered_advertisements = 0
        self.released = 0


class Root(dbus.service.Object):
    def __init__(self, bus, state):
        super().__init__(bus, '/')
        self.state = state

    def adapter_interfaces(self):
        return {
            ADAPTER: {'Powered': dbus.Boolean(self.state.powered),
                      'Address': 'AA:BB:CC:DD:EE:FF', 'Alias': 'standin'},
            GATT_MANAGER: dbus.Dictionary({}, signature='sv'),
            ADVERTISING_MANAGER: dbus.Dictionary({}, signature='sv'),
        }

    @dbus.service.method(OBJECT_MANAGER, out_signature='a{oa{sa{sv}}}')
    def GetManagedObjects(self):
        if 'GetManagedObjects' in self.state.failures:
            raise Failure(self.state.failures['GetManagedObjects'])
        if not self.state.adapter_present:
            return dbus.Dictionary({}, signature='oa{sa{sv}}')
        return {dbus.ObjectPath(ADAPTER_PATH): self.adapter_interfaces()}

    @dbus.service.signal(OBJECT_MANAGER, signature='oa{sa{sv}}')
    def InterfacesAdded(self, path, interfaces):
        pass

    @dbus.service.signal(OBJECT_MANAGER, signature='oas')
    def InterfacesRemoved(self, path, interfaces):
        pass


class Adapter(dbus.service.Object):
    def __init__(self, bus, state):
        super().__init__(bus, ADAPTER_PATH)
        self.bus = bus
        self.state = state

    def fail_if_asked(self, method):
        if method in self.state.failures:
            raise Failure(self.state.failures[method])

    @dbus.service.method(PROPERTIES, in_signature='ss', out_signature='v')
    def Get(self, interface, name):
        if interface == ADAPTER and name == 'Powered':
            return dbus.Boolean(self.state.powered)
        raise Failure('org.freedesktop.DBus.Error.InvalidArgs', 'no such property')

    @dbus.service.method(PROPERTIES, in_signature='s', out_signature='a{sv}')
    def GetAll(self, interface):
        if interface == ADAPTER:
            return {'Powered': dbus.Boolean(self.state.powered)}
        return dbus.Dictionary({}, signature='sv')

    @dbus.service.signal(PROPERTIES, signature='sa{sv}as')
    def PropertiesChanged(self, interface, changed, invalidated):
        pass

    def set_powered(self, powered):
        self.state.powered = powered
        self.PropertiesChanged(ADAPTER, {'Powered': dbus.Boolean(powered)},
                               dbus.Array([], signature='s'))
        if not powered:
            # Like bluetoothd, advertisements do not survive the adapter going off.
            for ad in self.state.advertisements:
                if ad.get('active'):
                    ad['active'] = False
                    self.state.released += 1
                    self.bus.call_async(ad['sender'], ad['path'], ADVERTISEMENT, 'Release',
                                        '', [], None, None)

    @dbus.service.method(GATT_MANAGER, in_signature='oa{sv}', sender_keyword='sender',
                         async_callbacks=('reply', 'error'))
    def RegisterApplication(self, path, options, sender, reply, error):
        try:
            self.fail_if_asked('RegisterApplication')
        except Failure as failure:
            error(failure)
            return
        record = {'sender': str(sender), 'path': str(path), 'active': True}
        self.state.applications.append(record)

        def failed(what):
            def handler(exception):
                record['walk_error'] = what + ': ' + str(exception)
                record['active'] = False
                error(Failure('org.bluez.Error.Failed', record['walk_error']))
            return handler

        def read_at_one(value):
            record['value_at_1'] = plain(value)
            reply()

        def read_whole(value):
            record['value'] = plain(value)
            self.bus.call_async(sender, record['characteristic'], GATT_CHARACTERISTIC,
                                'ReadValue', 'a{sv}', [{'offset': dbus.UInt16(1)}],
                                read_at_one, failed('ReadValue at 1'))

        def objects(managed):
            for object_path, interfaces in managed.items():
                if GATT_SERVICE in interfaces:
                    record['service'] = plain(interfaces[GATT_SERVICE])
                    record['service_path'] = str(object_path)
                if GATT_CHARACTERISTIC in interfaces:
                    record['characteristic_properties'] = plain(interfaces[GATT_CHARACTERISTIC])
                    record['characteristic'] = str(object_path)
            if 'characteristic' not in record:
                failed('walk')(Exception('no characteristic'))
                return
            self.bus.call_async(sender, record['characteristic'], GATT_CHARACTERISTIC,
                                'ReadValue', 'a{sv}', [dbus.Dictionary({}, signature='sv')],
                                read_whole, failed('ReadValue'))

        self.bus.call_async(sender, path, OBJECT_MANAGER, 'GetManagedObjects', '', [],
                            objects, failed('GetManagedObjects'))

    @dbus.service.method(GATT_MANAGER, in_signature='o', sender_keyword='sender')
    def UnregisterApplication(self, path, sender):
        for record in self.state.applications:
            if record['active'] and record['path'] == path and record['sender'] == sender:
                record['active'] = False
                self.state.unregistered_applications += 1
                return
        raise Failure('org.bluez.Error.DoesNotExist', 'no such application')

    @dbus.service.method(ADVERTISING_MANAGER, in_signature='oa{sv}', sender_keyword='sender',
                         async_callbacks=('reply', 'error'))
    def RegisterAdvertisement(self, path, options, sender, reply, error):
        try:
            self.fail_if_asked('RegisterAdvertisement')
        except Failure as failure:
            error(failure)
            return
        record = {'sender': str(sender), 'path': str(path), 'active': True}
        self.state.advertisements.append(record)

        def properties(values):
            record['properties'] = plain(values)
            reply()

        def failed(exception):
            record['active'] = False
            error(Failure('org.bluez.Error.Failed', str(exception)))

        self.bus.call_async(sender, path, PROPERTIES, 'GetAll', 's', [ADVERTISEMENT],
                            properties, failed)

    @dbus.service.method(ADVERTISING_MANAGER, in_signature='o', sender_keyword='sender')
    def UnregisterAdvertisement(self, path, sender):
        for record in self.state.advertisements:
            if record['active'] and record['path'] == path and record['sender'] == sender:
                record['active'] = False
                self.state.unregistered_advertisements += 1
                return
        raise Failure('org.bluez.Error.DoesNotExist', 'no such advertisement')


class Control(dbus.service.Object):
    def __init__(self, bus, state, root, adapter):
        super().__init__(bus, '/org/quorell/standin')
        self.state = state
        self.root = root
        self.adapter = adapter

    @dbus.service.method('org.quorell.BluezStandin', in_signature='b')
    def SetPowered(self, powered):
        self.adapter.set_powered(bool(powered))

    @dbus.service.method('org.quorell.BluezStandin', in_signature='ss')
    def Fail(self, method, error_name):
        """Answers every later call of `method` with `error_name` ('' stops it)."""
        if error_name:
            self.state.failures[str(method)] = str(error_name)
        else:
            self.state.failures.pop(str(method), None)

    @dbus.service.method('org.quorell.BluezStandin')
    def RemoveAdapter(self):
        self.state.adapter_present = False
        for record in self.state.applications + self.state.advertisements:
            record['active'] = False
        self.root.InterfacesRemoved(ADAPTER_PATH, [ADAPTER, GATT_MANAGER, ADVERTISING_MANAGER])

    @dbus.service.method('org.quorell.BluezStandin')
    def AddAdapter(self):
        self.state.adapter_present = True
        self.root.InterfacesAdded(ADAPTER_PATH, self.root.adapter_interfaces())

    @dbus.service.method('org.quorell.BluezStandin', out_signature='s')
    def Registrations(self):
        return json.dumps({
            'applications': self.state.applications,
            'advertisements': self.state.advertisements,
            'unregistered_applications': self.state.unregistered_applications,
            'unregistered_advertisements': self.state.unregistered_advertisements,
            'released': self.state.released,
        })


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SystemBus()
    state = State()
    state.adapter_present = '--no-adapter' not in sys.argv
    root = Root(bus, state)
    adapter = Adapter(bus, state)
    Control(bus, state, root, adapter)
    name = dbus.service.BusName('org.bluez', bus)
    print('ready', flush=True)
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, loop.quit)
    loop.run()
    del name


if __name__ == '__main__':
    main()
