#!/usr/bin/python3
"""Talks to a tray item over org.kde.StatusNotifierItem and its com.canonical.dbusmenu menu, as a
panel's tray host would, on the bus DBUS_SESSION_BUS_ADDRESS names.

  sni_item_probe.py SERVICE describe        # the item's properties and menu labels, as JSON
  sni_item_probe.py SERVICE activate X Y    # a left click on the icon at X, Y
  sni_item_probe.py SERVICE click LABEL     # the menu entry with that label, "clicked"

The item lives at SERVICE's /StatusNotifierItem unless SERVICE is "<bus name>/<path>".
Exits 2 when the item, its menu or the label is not there.
"""
import json
import sys
import time

import dbus

ITEM = 'org.kde.StatusNotifierItem'
MENU = 'com.canonical.dbusmenu'
PROPERTIES = 'org.freedesktop.DBus.Properties'


def plain(value):
    if isinstance(value, (dbus.Array, list)):
        if getattr(value, 'signature', None) == 'y':
            return len(value)
        return [plain(v) for v in value]
    if isinstance(value, (dbus.Struct, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, dbus.Dictionary):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.Int32, dbus.UInt32, dbus.Int64, dbus.Byte)):
        return int(value)
    return str(value)


def entries(layout):
    """(id, label) of every entry below the root, depth first."""
    _, _, children = layout
    for child in children:
        ident, props, _ = child
        yield int(ident), str(props.get('label', '')), props
        yield from entries(child)


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    service, command = argv[1], argv[2]
    name, _, path = service.partition('/')
    path = '/' + path if path else '/StatusNotifierItem'
    bus = dbus.SessionBus()
    item = bus.get_object(name, path, introspect=False)
    props = dbus.Interface(item, PROPERTIES)
    try:
        values = props.GetAll(ITEM)
    except dbus.DBusException as error:
        print('no item at %s %s: %s' % (name, path, error), file=sys.stderr)
        return 2
    if command == 'activate':
        dbus.Interface(item, ITEM).Activate(dbus.Int32(int(argv[3])), dbus.Int32(int(argv[4])))
        return 0
    menu_path = str(values.get('Menu', ''))
    if not menu_path:
        print('the item names no menu', file=sys.stderr)
        return 2
    menu = dbus.Interface(bus.get_object(name, menu_path, introspect=False), MENU)
    _, layout = menu.GetLayout(0, -1, dbus.Array([], signature='s'))
    found = [(ident, label, entry) for ident, label, entry in entries(layout)
             if entry.get('type', 'standard') != 'separator' and entry.get('visible', True)]
    if command == 'describe':
        print(json.dumps({'properties': plain(values), 'menu': [label for _, label, _ in found]},
                         ensure_ascii=False))
        return 0
    if command == 'click':
        for ident, label, _ in found:
            if label == argv[3]:
                menu.Event(dbus.Int32(ident), 'clicked', dbus.Int32(0, variant_level=1),
                           dbus.UInt32(int(time.time())))
                return 0
        print('no entry %r among %r' % (argv[3], [label for _, label, _ in found]),
              file=sys.stderr)
        return 2
    print('unknown command %s' % command, file=sys.stderr)
    return 2


if __name__ == '__main__':
    sys.exit(main(sys.argv))
