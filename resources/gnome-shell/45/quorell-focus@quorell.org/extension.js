// Tells Quorell, over the session bus, which application has the focus and which run, and
// brings a running application forward when asked. Wayland shows no program the others'
// windows; the Shell sees them all. This is the module for GNOME Shell 45 and later; 43 and 44
// load the script beside it (../43), which holds the same focus service.
import Gio from 'gi://Gio';
import GLib from 'gi://GLib';
import Shell from 'gi://Shell';
import {Extension} from 'resource:///org/gnome/shell/extensions/extension.js';

// The focus service, the same in both generations of the extension.
const BUS_NAME = 'org.quorell.ShellFocus';
const OBJECT_PATH = '/org/quorell/ShellFocus';
const INTERFACE = `<node>
  <interface name="org.quorell.ShellFocus">
    <method name="FocusedApp">
      <arg type="s" direction="out" name="appId"/>
      <arg type="s" direction="out" name="name"/>
      <arg type="i" direction="out" name="pid"/>
    </method>
    <method name="RunningApps">
      <arg type="a(ssi)" direction="out" name="apps"/>
    </method>
    <method name="Activate">
      <arg type="s" direction="in" name="appId"/>
      <arg type="b" direction="out" name="activated"/>
    </method>
    <signal name="FocusChanged">
      <arg type="s" name="appId"/>
      <arg type="s" name="name"/>
      <arg type="i" name="pid"/>
    </signal>
  </interface>
</node>`;

const DESKTOP_SUFFIX = '.desktop';
// What a desktop-file ID may be made of; anything else is no application of ours to look up.
const DESKTOP_ID = /^[A-Za-z0-9_+-][A-Za-z0-9._+-]{0,254}$/;

// An application without a desktop file ("window:…") is sent with an empty ID: Quorell then
// knows it by its process.
function desktopIdOf(app) {
    if (app.is_window_backed())
        return '';
    const id = app.get_id() || '';
    return id.endsWith(DESKTOP_SUFFIX) ? id.slice(0, -DESKTOP_SUFFIX.length) : id;
}

function pidOf(app, window) {
    if (window) {
        const pid = window.get_pid();
        if (pid > 0)
            return pid;
    }
    const pids = app.get_pids();
    return pids.length > 0 ? pids[0] : 0;
}

function describe(app, window) {
    if (!app)
        return ['', '', 0];
    return [desktopIdOf(app), app.get_name() || '', pidOf(app, window)];
}

// Panels, docks and helpers with no window in the task list are not applications to switch to.
function hasRegularWindow(app) {
    return app.get_windows().some(window => !window.skip_taskbar);
}

class FocusService {
    constructor() {
        this._tracker = Shell.WindowTracker.get_default();
        this._apps = Shell.AppSystem.get_default();
        this._last = null;
        this._handlers = [];
        this._dbus = Gio.DBusExportedObject.wrapJSObject(INTERFACE, this);
    }

    start() {
        this._dbus.export(Gio.DBus.session, OBJECT_PATH);
        this._handlers.push([this._tracker,
            this._tracker.connect('notify::focus-app', () => this._focusChanged())]);
        this._handlers.push([global.display,
            global.display.connect('notify::focus-window', () => this._focusChanged())]);
        this._last = this.FocusedApp();
        this._nameId = Gio.bus_own_name_on_connection(Gio.DBus.session, BUS_NAME,
            Gio.BusNameOwnerFlags.NONE, null, null);
    }

    stop() {
        if (this._nameId) {
            Gio.bus_unown_name(this._nameId);
            this._nameId = 0;
        }
        for (const [object, id] of this._handlers)
            object.disconnect(id);
        this._handlers = [];
        this._dbus.unexport();
    }

    FocusedApp() {
        return describe(this._tracker.focus_app, global.display.focus_window);
    }

    RunningApps() {
        return this._apps.get_running().filter(hasRegularWindow).map(app => describe(app, null));
    }

    // Only an application that runs: this never starts one.
    Activate(appId) {
        if (typeof appId !== 'string' || !DESKTOP_ID.test(appId))
            return false;
        const app = this._apps.lookup_app(appId + DESKTOP_SUFFIX);
        if (!app || app.get_state() !== Shell.AppState.RUNNING)
            return false;
        // Inside a bus call there is no user event to carry the time: without one the Shell
        // only says that the application "is ready" and leaves the focus where it was.
        app.activate_full(-1, global.display.get_current_time_roundtrip());
        return true;
    }

    _focusChanged() {
        const now = this.FocusedApp();
        const last = this._last;
        if (last && last[0] === now[0] && last[1] === now[1] && last[2] === now[2])
            return;
        this._last = now;
        this._dbus.emit_signal('FocusChanged', new GLib.Variant('(ssi)', now));
    }
}
// End of the focus service.

export default class QuorellFocusExtension extends Extension {
    enable() {
        this._service = new FocusService();
        this._service.start();
    }

    disable() {
        this._service.stop();
        this._service = null;
    }
}
