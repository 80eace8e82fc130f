// Runs a KWin script in node against a pretend KWin: the workspace of KWin 5 (clients) or 6
// (windows), its windows as the world file describes them, and callDBus writing each call as
// a JSON line. After the script, the world's events are played to the handlers it connected
// (activate, add, open, retitle or remove a window, or let time pass on the script's clock, Date.now(), which
// stands still otherwise), and the last line says which window ended up active and what the
// script made of each window. A script that sets the active window fires the activation
// signal, as KWin does. A window KWin opens and focuses ("open") is announced in the world's
// order: activated before it is added (already in the window list), as KWin 6.3 and 5.27 both
// do for a Wayland window and the default here, or added and then activated (KWin does not
// promise an order to its scripts, so ours must take either).
//
// Usage: node kwin_script_runner.js SCRIPT WORLD
//   WORLD: {"generation": 5|6, "order": "activatedFirst"|"addedFirst", "active": index|null,
//           "windows": [{"desktopFileName", "resourceClass", "caption", "pid", "normalWindow",
//                        "skipTaskbar", "skipSwitcher", "keepAbove", "onAllDesktops",
//                        "minimized"}],
//           "events": [{"activate": index} | {"add": window} | {"open": window} |
//                      {"remove": index} |
//                      {"retitle": [index, caption]} | {"advance": milliseconds}]}
//   The last line: {"active": index|null, "minimized": [bool], "windows": [{"keepAbove",
//                   "onAllDesktops", "skipTaskbar", "skipSwitcher"}]}
'use strict';
const fs = require('fs');
const vm = require('vm');

const [scriptPath, worldPath] = process.argv.slice(2);
const world = JSON.parse(fs.readFileSync(worldPath, 'utf8'));
const six = world.generation === 6;
const activatedFirst = (world.order || 'activatedFirst') === 'activatedFirst';
// The script's own realm: its instanceof checks see the buffers made here as KWin's.
const context = vm.createContext({});
const ScriptArrayBuffer = vm.runInContext('ArrayBuffer', context);
const ScriptUint8Array = vm.runInContext('Uint8Array', context);
let clock = 1700000000000;
vm.runInContext('Date', context).now = () => clock;

// KWin 5 hands byte-array properties to scripts as ArrayBuffers.
function property(text) {
  if (six) return text;
  const bytes = Buffer.from(text || '', 'latin1');
  const buffer = new ScriptArrayBuffer(bytes.length);
  new ScriptUint8Array(buffer).set(bytes);
  return buffer;
}
function makeWindow(description) {
  return {
    desktopFileName: property(description.desktopFileName || ''),
    resourceClass: property(description.resourceClass || ''),
    caption: description.caption || '',
    pid: description.pid || 0,
    normalWindow: description.normalWindow !== false,
    skipTaskbar: !!description.skipTaskbar,
    skipSwitcher: !!description.skipSwitcher,
    keepAbove: !!description.keepAbove,
    onAllDesktops: !!description.onAllDesktops,
    minimized: !!description.minimized,
    captionChanged: makeSignal(),
  };
}
function makeSignal() {
  const handlers = [];
  return { connect: (handler) => handlers.push(handler), fire: (w) => handlers.forEach((h) => h(w)) };
}

const windows = (world.windows || []).map(makeWindow);
let active = world.active === null || world.active === undefined ? null : windows[world.active];
const activated = makeSignal();
const added = makeSignal();
const removed = makeSignal();
const workspace = {};
function setActive(w) {
  if (w === active) return;
  active = w;
  activated.fire(w);
}
if (six) {
  workspace.windowList = () => windows.slice();
  Object.defineProperty(workspace, 'activeWindow', { get: () => active, set: setActive });
  Object.assign(workspace, { windowActivated: activated, windowAdded: added, windowRemoved: removed });
} else {
  workspace.clientList = () => windows.slice();
  Object.defineProperty(workspace, 'activeClient', { get: () => active, set: setActive });
  Object.assign(workspace, { clientActivated: activated, clientAdded: added, clientRemoved: removed });
}
function callDBus(...args) {
  for (const a of args) {
    if (typeof a !== 'string') throw new Error('callDBus argument is not a string: ' + typeof a);
  }
  process.stdout.write(JSON.stringify({ callDBus: args }) + '\n');
}

Object.assign(context, { workspace, callDBus, print: () => {} });
vm.runInContext(fs.readFileSync(scriptPath, 'utf8'), context, { filename: scriptPath });
for (const event of world.events || []) {
  if ('activate' in event) {
    active = windows[event.activate];
    activated.fire(active);
  } else if ('add' in event) {
    const w = makeWindow(event.add);
    windows.push(w);
    added.fire(w);
  } else if ('open' in event) {
    const w = makeWindow(event.open);
    windows.push(w);
    if (activatedFirst) {
      setActive(w);
      added.fire(w);
    } else {
      added.fire(w);
      setActive(w);
    }
  } else if ('remove' in event) {
    const w = windows[event.remove];
    removed.fire(w);
    windows.splice(event.remove, 1);
  } else if ('retitle' in event) {
    const [index, caption] = event.retitle;
    windows[index].caption = caption;
    windows[index].captionChanged.fire();
  } else if ('advance' in event) {
    clock += event.advance;
  }
}
process.stdout.write(JSON.stringify({
  active: active === null ? null : windows.indexOf(active),
  minimized: windows.map((w) => w.minimized),
  windows: windows.map((w) => ({
    keepAbove: w.keepAbove, onAllDesktops: w.onAllDesktops, skipTaskbar: w.skipTaskbar,
    skipSwitcher: w.skipSwitcher,
  })),
}) + '\n');
