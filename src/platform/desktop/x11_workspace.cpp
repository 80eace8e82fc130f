// An application here is what a client window says of itself: the desktop entry behind its
// _GTK_APPLICATION_ID or WM_CLASS, or else its process's executable.
#include "platform/desktop/x11_workspace.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

#include "platform/base/atomic_file.hpp"

namespace quorell {

// One connection to the display with the EWMH atoms interned.
class X11Display {
 public:
  // Null until open() connects; the destructor disconnects whatever is here, even a connection
  // that failed.
  xcb_connection_t* xcb = nullptr;
  xcb_ewmh_connection_t ewmh{};
  int screen = 0;
  xcb_window_t root = XCB_NONE;
  xcb_atom_t gtkApplicationId = XCB_NONE;

  // The EWMH data goes first because it was built on the connection that is closed next. Each half
  // is guarded, so an object abandoned partway through open() is cleaned up too.
  ~X11Display() {
    if (ewmh.connection) xcb_ewmh_connection_wipe(&ewmh);
    if (xcb) xcb_disconnect(xcb);
  }

  // Gives a ready connection or null, never a half-initialised one: every early return drops the
  // unique_ptr, whose destructor releases what was acquired so far.
  static std::unique_ptr<X11Display> open(const std::optional<std::string>& display) {
    if (!display && !std::getenv("DISPLAY")) return nullptr;
    auto connection = std::make_unique<X11Display>();
    connection->xcb = xcb_connect(display ? display->c_str() : nullptr, &connection->screen);
    // xcb_connect reports failure through an error state on the object it returns, not through
    // null, so the object must be tested here and still be disconnected.
    if (xcb_connection_has_error(connection->xcb)) return nullptr;
    xcb_intern_atom_cookie_t* cookies = xcb_ewmh_init_atoms(connection->xcb, &connection->ewmh);
    if (!xcb_ewmh_init_atoms_replies(&connection->ewmh, cookies, nullptr)) {
      // A null connection tells the destructor that there is no complete EWMH data to wipe.
      connection->ewmh.connection = nullptr;
      return nullptr;
    }
    const char* name = "_GTK_APPLICATION_ID";
    // The 0 asks the server to create the atom if no client has used it yet, so the number is
    // valid for windows that appear later. If the reply fails, the atom stays XCB_NONE and
    // property() answers nullopt for it.
    auto atom = xcb_intern_atom_reply(
        connection->xcb,
        xcb_intern_atom(connection->xcb, 0, static_cast<uint16_t>(std::strlen(name)), name),
        nullptr);
    if (atom) {
      connection->gtkApplicationId = atom->atom;
      std::free(atom);
    }
    // The screen number was filled in by xcb_connect from the display string, and the EWMH setup
    // lists screens in the same order.
    connection->root = connection->ewmh.screens[connection->screen]->root;
    return connection;
  }

  // An xcb connection that has failed stays failed, so once this is false the object can only be
  // dropped.
  bool alive() const { return xcb_connection_has_error(xcb) == 0; }

  // A failed query and a desktop with no active window both come back as nullopt.
  std::optional<xcb_window_t> activeWindow() {
    xcb_window_t window = XCB_NONE;
    if (!xcb_ewmh_get_active_window_reply(&ewmh, xcb_ewmh_get_active_window(&ewmh, screen), &window,
                                          nullptr) ||
        window == XCB_NONE) {
      return std::nullopt;
    }
    return window;
  }

  std::vector<xcb_window_t> clientWindows() {
    std::vector<xcb_window_t> out;
    xcb_ewmh_get_windows_reply_t list{};
    if (xcb_ewmh_get_client_list_reply(&ewmh, xcb_ewmh_get_client_list(&ewmh, screen), &list,
                                       nullptr)) {
      // Copied out before the wipe, which frees the reply that the list points into.
      out.assign(list.windows, list.windows + list.windows_len);
      xcb_ewmh_get_windows_reply_wipe(&list);
    }
    return out;
  }

  // The raw bytes of a property, at most 64 KiB.
  std::optional<std::string> property(xcb_window_t window, xcb_atom_t atom, xcb_atom_t type) {
    if (atom == XCB_NONE) return std::nullopt;
    // The length is counted in 32-bit units: 16384 * 4 = 65536 bytes. Anything beyond that is left
    // out.
    auto reply = xcb_get_property_reply(xcb, xcb_get_property(xcb, 0, window, atom, type, 0, 16384),
                                        nullptr);
    if (!reply) return std::nullopt;
    std::optional<std::string> out;
    // XCB_NONE as the type means the window has no such property. If the property has another type
    // than the one asked for, the server sends no value, so the result can be an empty string;
    // callers have to test for empty as well as for nullopt.
    if (reply->type != XCB_NONE && reply->format == 8) {
      auto* data = static_cast<const char*>(xcb_get_property_value(reply));
      out = std::string(data, static_cast<size_t>(xcb_get_property_value_length(reply)));
    }
    std::free(reply);
    return out;
  }

  // 0 stands for a window that does not state its process; executableOf and activate both treat it
  // as unknown.
  uint32_t pid(xcb_window_t window) {
    uint32_t pid = 0;
    if (!xcb_ewmh_get_wm_pid_reply(&ewmh, xcb_ewmh_get_wm_pid(&ewmh, window), &pid, nullptr)) {
      return 0;
    }
    return pid;
  }

  // Normal windows and dialogs belong to regular applications; docks, panels, desktops
  // and menus do not. A window that declares no type counts as normal.
  bool isNormal(xcb_window_t window) {
    xcb_ewmh_get_atoms_reply_t types{};
    if (!xcb_ewmh_get_wm_window_type_reply(&ewmh, xcb_ewmh_get_wm_window_type(&ewmh, window),
                                           &types, nullptr)) {
      return true;
    }
    // An empty type list is treated like a missing one. Otherwise one matching type is enough, so
    // a window listing both a dock and a normal type is normal.
    bool normal = types.atoms_len == 0;
    for (uint32_t i = 0; i < types.atoms_len; ++i) {
      if (types.atoms[i] == ewmh._NET_WM_WINDOW_TYPE_NORMAL ||
          types.atoms[i] == ewmh._NET_WM_WINDOW_TYPE_DIALOG) {
        normal = true;
      }
    }
    xcb_ewmh_get_atoms_reply_wipe(&types);
    return normal;
  }
};

// Kept behind a shared_ptr so that tasks already posted to the main queue can hold it after the
// workspace is gone.
struct X11Workspace::Shared {
  std::mutex lock;
  std::vector<ActivationObserver> observers;
};

namespace {

// Prefers the file name behind the exe link, which is complete but unreadable for some processes,
// such as those of other users. The comm file is the fallback; the kernel cuts that name to 15
// characters and ends it with a newline, which is removed here.
std::optional<std::string> executableOf(uint32_t pid) {
  if (pid == 0) return std::nullopt;
  std::error_code error;
  auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  if (!error && !exe.filename().empty()) return exe.filename().string();
  auto comm = readWholeFile("/proc/" + std::to_string(pid) + "/comm", 256);
  if (comm && !comm->empty() && comm->back() == '\n') comm->pop_back();
  if (comm && !comm->empty()) return comm;
  return std::nullopt;
}

// WM_CLASS is two NUL-terminated strings: the instance, then the class.
std::pair<std::string, std::string> splitClass(const std::string& raw) {
  // For "editor\0Editor\0" the first NUL is at 6, so the instance is "editor"; the rest,
  // "Editor\0", is cut at its own NUL to "Editor". Without a NUL the whole text is the instance
  // and the class is empty.
  size_t nul = raw.find('\0');
  if (nul == std::string::npos) return {raw, std::string()};
  std::string instance = raw.substr(0, nul);
  std::string className = raw.substr(nul + 1);
  if (size_t end = className.find('\0'); end != std::string::npos) className.resize(end);
  return {instance, className};
}

}  // namespace

X11Workspace::X11Workspace(MainQueue& mainQueue, DesktopEntries entries,
                           const std::optional<std::string>& display)
    : mainQueue_(mainQueue),
      entries_(std::move(entries)),
      shared_(std::make_shared<Shared>()),
      connection_(X11Display::open(display)) {
  // Without a display the members keep their defaults, no thread starts, and each window query
  // tests connection_ first.
  if (!connection_) return;
  eventConnection_ = X11Display::open(display);
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // Queries still work over the first connection here; only activation changes go unannounced.
  if (!eventConnection_ || wakeFd_ < 0) return;
  // Changes of the root window's properties include _NET_ACTIVE_WINDOW.
  uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  // The selection precedes the read of the active window below: a change after that read arrives
  // as an event, and one before it is already in the value read. Event masks are kept per client,
  // so this does not disturb the window manager's own.
  xcb_change_window_attributes(eventConnection_->xcb, eventConnection_->root, XCB_CW_EVENT_MASK,
                               &mask);
  xcb_flush(eventConnection_->xcb);
  // Read before the thread starts, so a change right after construction is not missed.
  lastActive_ = eventConnection_->activeWindow();
  watcher_ = std::thread([this] { watch(); });
}

X11Workspace::~X11Workspace() {
  // The thread uses this object's members, so it has to end before they are destroyed. The write
  // makes the eventfd readable, which wakes poll() in watch(); if the thread has already returned,
  // the write has no effect and the join is immediate.
  if (watcher_.joinable()) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
    watcher_.join();
  }
  // Closed only after the join, so the thread never polls a descriptor number that was closed or
  // reused.
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

// Runs on callers' threads with connection_ and on the watcher's thread with eventConnection_,
// hence the display parameter. It takes no lock itself; callers using connection_ must hold lock_.
RunningApplication X11Workspace::describe(X11Display& display, uint32_t window) {
  RunningApplication application;
  application.isRegular = display.isNormal(window);
  uint32_t pid = display.pid(window);
  application.processIdentifier = static_cast<int32_t>(pid);
  auto gtkId = display.property(window, display.gtkApplicationId, display.ewmh.UTF8_STRING);
  auto rawClass = display.property(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
  auto [instance, className] = splitClass(rawClass.value_or(std::string()));

  // The sources are tried from the most explicit to the least: the GTK id, then the window class,
  // then the executable's name. A later one is consulted only if the earlier ones found no entry.
  std::optional<DesktopEntry> entry;
  if (gtkId && !gtkId->empty()) entry = entries_.byId(*gtkId);
  if (!entry && (!instance.empty() || !className.empty())) {
    entry = entries_.byWindowClass(instance, className);
  }
  auto executable = executableOf(pid);
  if (!entry && executable) entry = entries_.byExecutable(*executable);

  if (entry) {
    application.desktopEntryID = entry->id;
    application.displayName = entry->name;
  } else {
    // With no desktop entry the id is only a label: the executable's name, or else the GTK id. A
    // window with neither keeps an empty id, so desktopEntryID does not always name an entry.
    if (executable) {
      application.desktopEntryID = executable;
    } else if (gtkId && !gtkId->empty()) {
      application.desktopEntryID = gtkId;
    }
    if (!className.empty()) application.displayName = className;
  }
  // Also covers an entry that was found but has no name of its own.
  if (!application.displayName && !className.empty()) application.displayName = className;
  return application;
}

std::optional<RunningApplication> X11Workspace::frontmostApplication() {
  // Held through the round trips to the server, so calls from several threads take turns on the
  // one connection.
  std::lock_guard guard(lock_);
  if (!connection_ || !connection_->alive()) return std::nullopt;
  auto window = connection_->activeWindow();
  if (!window) return std::nullopt;
  return describe(*connection_, *window);
}

std::vector<RunningApplication> X11Workspace::runningApplications() {
  std::lock_guard guard(lock_);
  std::vector<RunningApplication> out;
  if (!connection_ || !connection_->alive()) return out;
  for (xcb_window_t window : connection_->clientWindows()) {
    RunningApplication application = describe(*connection_, window);
    // One entry per application, however many windows it has.
    bool known = false;
    for (auto& existing : out) {
      // Both id and process must match, so two processes of one application give two entries. A
      // dock window and a normal window of process 41 with the same id give one entry, and
      // isRegular becomes true whichever comes first. The display name stays that of the first
      // window.
      if (existing.desktopEntryID == application.desktopEntryID &&
          existing.processIdentifier == application.processIdentifier) {
        existing.isRegular = existing.isRegular || application.isRegular;
        known = true;
        break;
      }
    }
    if (!known) out.push_back(std::move(application));
  }
  return out;
}

// May be called from any thread. An observer added while an announcement is still waiting in the
// main queue receives it, because the list is read when the task runs.
void X11Workspace::observeActivation(ActivationObserver observer) {
  std::lock_guard guard(shared_->lock);
  shared_->observers.push_back(std::move(observer));
}

// True means the request was sent over a working connection, not that the window manager followed
// it. False means no display or no matching window.
bool X11Workspace::activate(const RunningApplication& application) {
  std::lock_guard guard(lock_);
  if (!connection_ || !connection_->alive()) return false;
  // The first match is kept as a fallback, and the first regular one replaces it and ends the
  // search: a dock 5 followed by normal windows 9 and 12 gives 9, while 5 alone gives 5.
  std::optional<xcb_window_t> target;
  for (xcb_window_t window : connection_->clientWindows()) {
    RunningApplication candidate = describe(*connection_, window);
    if (candidate.desktopEntryID != application.desktopEntryID) continue;
    // Process 0 in the request means unknown and accepts a window of any process with the same id.
    if (application.processIdentifier != 0 &&
        candidate.processIdentifier != application.processIdentifier) {
      continue;
    }
    // Prefer a normal window over the application's panels and dialogs.
    if (!target || candidate.isRegular) target = window;
    if (candidate.isRegular) break;
  }
  if (!target) return false;
  auto current = connection_->activeWindow();
  // Asking as a pager: window managers honour that over their focus-stealing prevention.
  xcb_ewmh_request_change_active_window(&connection_->ewmh, connection_->screen, *target,
                                        XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER, XCB_CURRENT_TIME,
                                        current.value_or(XCB_NONE));
  // xcb only buffers requests, and nothing after this waits for a reply that would push them out.
  xcb_flush(connection_->xcb);
  return connection_->alive();
}

std::optional<std::string> X11Workspace::applicationLocation(const std::string& desktopEntryID) {
  return entries_.location(desktopEntryID);
}

bool X11Workspace::launchApplication(const std::string& location) {
  return DesktopEntries::launchFile(location);
}

// Body of the watcher thread. It ends when the display connection fails, poll() fails for good or
// the destructor signals wakeFd_.
void X11Workspace::watch() {
  X11Display& display = *eventConnection_;
  int xfd = xcb_get_file_descriptor(display.xcb);
  std::optional<xcb_window_t> last = lastActive_;
  while (display.alive()) {
    // Replies read while waiting for a query leave events queued inside xcb, where poll()
    // cannot see them: drain the queue before every wait.
    bool activeChanged = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(display.xcb)) {
      // The top bit marks events sent by another client with SendEvent; masking it leaves the
      // event type.
      if ((event->response_type & 0x7F) == XCB_PROPERTY_NOTIFY) {
        auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
        if (notify->atom == display.ewmh._NET_ACTIVE_WINDOW) activeChanged = true;
      }
      std::free(event);
    }
    // Several changes drained together lead to one query, so only the window active now is
    // announced.
    if (activeChanged) {
      auto window = display.activeWindow();
      // Having no active window leaves `last` alone: going from 7 to none and back to 7 announces
      // nothing, while 7 to none to 9 announces 9.
      if (window && window != last) {
        last = window;
        RunningApplication application = describe(display, *window);
        // Captures the shared list and a copy of the application but not `this`, so the task can
        // still run after the workspace is destroyed.
        mainQueue_.post([shared = shared_, application] {
          // The list is copied so that observers run without the lock; one that calls
          // observeActivation would otherwise block on it.
          std::vector<ActivationObserver> observers;
          {
            std::lock_guard guard(shared->lock);
            observers = shared->observers;
          }
          for (const auto& observer : observers) observer(application);
        });
      }
      // Reading the reply may have queued new events, so the loop drains again instead of waiting.
      continue;
    }
    pollfd fds[2] = {{xfd, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    // An interrupted wait leaves revents at 0, so the loop simply starts over.
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
    // The eventfd is written only by the destructor and its counter is never read back; any report
    // on it ends the thread.
    if (fds[1].revents) return;
  }
}

std::vector<InstalledApplication> X11Workspace::installedApplications() {
  return entries_.applications();
}

}  // namespace quorell
