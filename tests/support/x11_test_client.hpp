// A test's own X client: top-level windows with a class and an application ID, activation
// through the window manager, and the key and button events those windows receive.
#pragma once

#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace quorell::x11test {

using SteadyClock = std::chrono::steady_clock;
constexpr auto kPatience = std::chrono::seconds(10);

// What the test window saw.
struct Seen {
  uint8_t type;    // XCB_KEY_PRESS, XCB_KEY_RELEASE, XCB_BUTTON_PRESS, XCB_BUTTON_RELEASE
  uint8_t detail;  // key code or button
  uint16_t state;  // modifier mask before the event
  bool operator==(const Seen&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Seen& s) {
  return out << "{type " << int(s.type) << ", detail " << int(s.detail) << ", state 0x" << std::hex
             << s.state << std::dec << "}";
}

// The test's own client: windows it creates and the input events they receive.
class X11TestClient {
 public:
  X11TestClient() {
    xcb_ = xcb_connect(nullptr, &screenNumber_);
    if (xcb_connection_has_error(xcb_)) return;
    xcb_ewmh_init_atoms_replies(&ewmh_, xcb_ewmh_init_atoms(xcb_, &ewmh_), nullptr);
    screen_ = ewmh_.screens[screenNumber_];
    ready_ = true;
  }
  ~X11TestClient() {
    if (ready_) xcb_ewmh_connection_wipe(&ewmh_);
    xcb_disconnect(xcb_);
  }
  bool ready() const { return ready_; }

  xcb_atom_t atom(const char* name) {
    auto reply = xcb_intern_atom_reply(
        xcb_, xcb_intern_atom(xcb_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    xcb_atom_t atom = reply ? reply->atom : XCB_NONE;
    std::free(reply);
    return atom;
  }

  // A 300×200 top-level window with WM_CLASS "instance\0class\0" and our process id.
  xcb_window_t window(const std::string& instance, const std::string& className,
                      const std::string& gtkApplicationId = "") {
    xcb_window_t window = xcb_generate_id(xcb_);
    uint32_t values[] = {screen_->white_pixel,
                         XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
                             XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE};
    xcb_create_window(xcb_, XCB_COPY_FROM_PARENT, window, screen_->root, 0, 0, 300, 200, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    std::string wmClass = instance + '\0' + className + '\0';
    xcb_change_property(xcb_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        static_cast<uint32_t>(wmClass.size()), wmClass.data());
    if (!gtkApplicationId.empty()) {
      xcb_change_property(xcb_, XCB_PROP_MODE_REPLACE, window, atom("_GTK_APPLICATION_ID"),
                          ewmh_.UTF8_STRING, 8, static_cast<uint32_t>(gtkApplicationId.size()),
                          gtkApplicationId.data());
    }
    xcb_ewmh_set_wm_pid(&ewmh_, window, static_cast<uint32_t>(getpid()));
    xcb_map_window(xcb_, window);
    xcb_flush(xcb_);
    windows_.push_back(window);
    return window;
  }

  // Destroys the windows made so far. The connection stays, so their identifiers are never
  // handed out again while the window manager may still remember them.
  void destroyWindows() {
    for (xcb_window_t window : windows_) xcb_destroy_window(xcb_, window);
    windows_.clear();
    xcb_flush(xcb_);
  }

  std::vector<xcb_window_t> clients() {
    std::vector<xcb_window_t> out;
    xcb_ewmh_get_windows_reply_t list{};
    if (xcb_ewmh_get_client_list_reply(&ewmh_, xcb_ewmh_get_client_list(&ewmh_, screenNumber_),
                                       &list, nullptr)) {
      out.assign(list.windows, list.windows + list.windows_len);
      xcb_ewmh_get_windows_reply_wipe(&list);
    }
    return out;
  }

  xcb_window_t active() {
    xcb_window_t window = XCB_NONE;
    xcb_ewmh_get_active_window_reply(&ewmh_, xcb_ewmh_get_active_window(&ewmh_, screenNumber_),
                                     &window, nullptr);
    return window;
  }

  // Waits (bounded) until the window manager lists the window.
  bool managed(xcb_window_t window) {
    return waitFor([&] {
      auto list = clients();
      return std::find(list.begin(), list.end(), window) != list.end();
    });
  }

  bool activate(xcb_window_t window) {
    xcb_ewmh_request_change_active_window(&ewmh_, screenNumber_, window,
                                          XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER, XCB_CURRENT_TIME,
                                          XCB_NONE);
    xcb_flush(xcb_);
    return waitFor([&] { return active() == window; });
  }

  void pointerInto(xcb_window_t window) {
    xcb_warp_pointer(xcb_, XCB_NONE, window, 0, 0, 0, 0, 150, 100);
    xcb_free(xcb_get_input_focus_reply(xcb_, xcb_get_input_focus(xcb_), nullptr));
  }

  // Input events for `window` until `count` arrived or time is up.
  std::vector<Seen> input(xcb_window_t window, size_t count) {
    std::vector<Seen> out;
    auto until = SteadyClock::now() + kPatience;
    while (out.size() < count && SteadyClock::now() < until) {
      xcb_generic_event_t* event = xcb_poll_for_event(xcb_);
      if (!event) {
        pollfd fd{xcb_get_file_descriptor(xcb_), POLLIN, 0};
        poll(&fd, 1, 100);
        continue;
      }
      uint8_t type = event->response_type & 0x7F;
      if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE || type == XCB_BUTTON_PRESS ||
          type == XCB_BUTTON_RELEASE) {
        // Key and button events share their layout.
        auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
        if (key->event == window) out.push_back({type, key->detail, key->state});
      }
      std::free(event);
    }
    return out;
  }

  template <typename Condition>
  static bool waitFor(Condition condition) {
    auto until = SteadyClock::now() + kPatience;
    while (SteadyClock::now() < until) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
  }

 private:
  static void xcb_free(void* reply) { std::free(reply); }

  xcb_connection_t* xcb_ = nullptr;
  std::vector<xcb_window_t> windows_;
  xcb_ewmh_connection_t ewmh_{};
  xcb_screen_t* screen_ = nullptr;
  int screenNumber_ = 0;
  bool ready_ = false;
};

// X key codes (Linux input code + 8) and modifier masks of the standard keyboard map.
constexpr uint8_t kXShift = 50, kXControl = 37, kXAlt = 64, kXSuper = 133;
constexpr uint8_t kXD = 40, kXB = 56, kXReturn = 36, kXEscape = 9, kXTab = 23;
constexpr uint16_t kShiftMask = XCB_MOD_MASK_SHIFT, kControlMask = XCB_MOD_MASK_CONTROL,
                   kAltMask = XCB_MOD_MASK_1, kSuperMask = XCB_MOD_MASK_4;

}  // namespace quorell::x11test
