/*
 * Keeps one compositor connection and mirrors its registry: listeners fill the list of globals and
 * the seat's capabilities, and find() and bind() work from that list. Listeners run only while a
 * roundtrip or dispatchPending() dispatches events, so the list changes only then. The first
 * failure sets a flag that is never cleared, after which flush(), dispatchPending() and
 * roundtrip() return false without touching the socket.
 */
#include "platform/wayland/wayland_client.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>

namespace quorell {
namespace {

// Events the seat sends are read, so that its capabilities are known; version 5 has every event
// of the interface (later versions only change requests).
constexpr uint32_t kClientSeatVersion = 5;

}  // namespace

std::unique_ptr<WaylandClient> WaylandClient::connect(const std::optional<std::string>& display) {
  wl_display* connection = wl_display_connect(display ? display->c_str() : nullptr);
  if (!connection) return nullptr;
  std::unique_ptr<WaylandClient> client(new WaylandClient(connection));
  client->registry_ = wl_display_get_registry(connection);
  static const wl_registry_listener registryListener{&WaylandClient::onGlobal,
                                                     &WaylandClient::onGlobalRemove};
  // The listener keeps this raw pointer, which stays valid when the unique_ptr is returned because
  // the object itself does not move.
  wl_registry_add_listener(client->registry_, &registryListener, client.get());
  // Globals arrive as events, so find() has nothing to search before this roundtrip. An early
  // return destroys the client, which also disconnects.
  if (!client->roundtrip()) return nullptr;
  if (client->find("wl_seat")) {
    client->seat_ = client->bind<wl_seat>(wl_seat_interface, kClientSeatVersion);
    static const wl_seat_listener seatListener{&WaylandClient::onSeatCapabilities,
                                               &WaylandClient::onSeatName};
    wl_seat_add_listener(client->seat_, &seatListener, client.get());
    // The capabilities come in reply to the bind.
    if (!client->roundtrip()) return nullptr;
  }
  return client;
}

WaylandClient::WaylandClient(wl_display* display) : display_(display) {}

WaylandClient::~WaylandClient() {
  if (seat_) {
    // The release request exists only from version 5 of wl_seat; for an older seat just the local
    // proxy is destroyed.
    if (wl_seat_get_version(seat_) >= WL_SEAT_RELEASE_SINCE_VERSION) {
      wl_seat_release(seat_);
    } else {
      wl_seat_destroy(seat_);
    }
  }
  if (registry_) wl_registry_destroy(registry_);
  // Sends the releases above if the compositor is still there; a failure changes nothing now.
  wl_display_flush(display_);
  wl_display_disconnect(display_);
}

const WaylandGlobal* WaylandClient::find(std::string_view interface) const {
  // The pointer returned aims into the vector, so it holds only until the next dispatch adds or
  // removes a global.
  auto it = std::find_if(globals_.begin(), globals_.end(),
                         [&](const WaylandGlobal& global) { return global.interface == interface; });
  return it == globals_.end() ? nullptr : &*it;
}

wl_proxy* WaylandClient::bind(const wl_interface& interface, uint32_t maxVersion,
                              uint32_t minVersion) {
  const WaylandGlobal* global = find(interface.name);
  if (!global) return nullptr;
  // With 9 offered, maxVersion 5 and 8 in the compiled interface, this binds 5. Asking for more
  // than was offered is a protocol error.
  uint32_t version = std::min({global->version, maxVersion, static_cast<uint32_t>(interface.version)});
  if (version < minVersion) return nullptr;
  return static_cast<wl_proxy*>(wl_registry_bind(registry_, global->name, &interface, version));
}

bool WaylandClient::flush() {
  if (!alive()) return false;
  if (wl_display_flush(display_) < 0 && errno != EAGAIN) failed_ = true;
  return alive();
}

bool WaylandClient::dispatchPending() {
  if (!alive()) return false;
  // Whatever an earlier call left queued goes first, so that the read below may begin.
  while (wl_display_prepare_read(display_) != 0) {
    // Preparing a read fails while the default queue holds events, so they are dispatched until it
    // succeeds.
    if (wl_display_dispatch_pending(display_) < 0) {
      failed_ = true;
      return false;
    }
  }
  if (wl_display_flush(display_) < 0 && errno != EAGAIN) failed_ = true;
  pollfd readable{wl_display_get_fd(display_), POLLIN, 0};
  // A timeout of 0 only checks for data. After a failed flush the poll is skipped, which leads to
  // the cancel below.
  int ready = failed_ ? 0 : ::poll(&readable, 1, 0);
  if (ready > 0) {
    // A hang-up reads as end of file, which fails the display.
    if (wl_display_read_events(display_) < 0) failed_ = true;
  } else {
    // A prepared read must end in a read or a cancel, or other threads reading this display would
    // wait for it.
    wl_display_cancel_read(display_);
  }
  // Reading only queues the events; the listeners run here.
  if (!failed_ && wl_display_dispatch_pending(display_) < 0) failed_ = true;
  return alive();
}

bool WaylandClient::roundtrip() {
  if (!alive()) return false;
  if (wl_display_roundtrip(display_) < 0) failed_ = true;
  return alive();
}

// The display's own error also covers failures met in libwayland calls that callers make directly.
bool WaylandClient::alive() const { return !failed_ && wl_display_get_error(display_) == 0; }

void WaylandClient::onGlobal(void* data, wl_registry*, uint32_t name, const char* interface,
                             uint32_t version) {
  static_cast<WaylandClient*>(data)->globals_.push_back({name, interface, version});
}

void WaylandClient::onGlobalRemove(void* data, wl_registry*, uint32_t name) {
  auto& globals = static_cast<WaylandClient*>(data)->globals_;
  // Matches the numeric name, as several globals may share an interface.
  std::erase_if(globals, [name](const WaylandGlobal& global) { return global.name == name; });
}

void WaylandClient::onSeatCapabilities(void* data, wl_seat*, uint32_t capabilities) {
  static_cast<WaylandClient*>(data)->seatCapabilities_ = capabilities;
}

// Must exist although it does nothing: libwayland aborts when an event arrives for an empty
// listener slot.
void WaylandClient::onSeatName(void*, wl_seat*, const char*) {}

}  // namespace quorell
