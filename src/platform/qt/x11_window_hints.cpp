/*
 * Asks for a window to appear on all desktops in two ways, both carrying desktop 0xFFFFFFFF and
 * the sticky state. A window not yet visible gets them as properties on itself; for a visible one
 * they go as client messages to the root window. Without an xcb connection nothing is sent.
 */
#include "platform/qt/x11_window_hints.hpp"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QWidget>
#include <cstring>

namespace quorell {
namespace {

constexpr uint32_t kAllDesktops = 0xFFFFFFFF;
constexpr uint32_t kStateAdd = 1;
constexpr uint32_t kSourceApplication = 1;

// Waits for a server round trip. The 0 makes the server create an unknown name, so XCB_ATOM_NONE
// means the request failed.
xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name),
      nullptr);
  if (!reply) return XCB_ATOM_NONE;
  const xcb_atom_t result = reply->atom;
  free(reply);
  return result;
}

void sendToRoot(xcb_connection_t* connection, xcb_window_t root, xcb_window_t window,
                xcb_atom_t type, uint32_t d0, uint32_t d1) {
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = type;
  event.data.data32[0] = d0;
  event.data.data32[1] = d1;
  // Zero means no second state to change. A state message has its source in slot 3, a desktop
  // message in slot 1, passed as d1.
  event.data.data32[2] = 0;
  event.data.data32[3] = kSourceApplication;
  xcb_send_event(connection, 0, root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
}

}  // namespace

void X11WindowHints::showOnAllWorkspaces(QWidget& window) {
  if (!qGuiApp || QGuiApplication::platformName() != "xcb") return;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
  if (!connection) return;
  // winId() creates the native window if needed, so the id is valid before the first show.
  const auto id = static_cast<xcb_window_t>(window.winId());
  const xcb_atom_t desktop = atom(connection, "_NET_WM_DESKTOP");
  const xcb_atom_t state = atom(connection, "_NET_WM_STATE");
  const xcb_atom_t sticky = atom(connection, "_NET_WM_STATE_STICKY");
  if (!window.isVisible()) {
    // Read by the window manager when it maps the window.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, desktop, XCB_ATOM_CARDINAL, 32, 1,
                        &kAllDesktops);
    // Appending keeps states already listed on the window.
    xcb_change_property(connection, XCB_PROP_MODE_APPEND, id, state, XCB_ATOM_ATOM, 32, 1, &sticky);
  } else {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    sendToRoot(connection, root, id, desktop, kAllDesktops, kSourceApplication);
    sendToRoot(connection, root, id, state, kStateAdd, sticky);
  }
  // xcb buffers requests; unflushed, these could wait indefinitely.
  xcb_flush(connection);
}

}  // namespace quorell
