#!/usr/bin/python3
"""One real GTK 4 window whose Wayland app_id is the application ID given, open until killed.

Usage: gtk_window.py APPLICATION_ID
Prints "shown" once the window is mapped.
"""
import signal
import sys

import gi

gi.require_version('Gtk', '4.0')
from gi.repository import Gio, GLib, Gtk  # noqa: E402


def main():
    app = Gtk.Application(application_id=sys.argv[1], flags=Gio.ApplicationFlags.NON_UNIQUE)

    def activate(application):
        window = Gtk.ApplicationWindow(application=application, title=sys.argv[1])
        window.set_default_size(480, 320)
        window.connect('map', lambda *_: print('shown', flush=True))
        window.present()

    app.connect('activate', activate)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, app.quit)
    return app.run([sys.argv[0]])


if __name__ == '__main__':
    sys.exit(main())
