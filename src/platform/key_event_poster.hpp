// Posting synthetic key and scroll events to whatever application is in front.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quorell {

// Key codes are the system-independent codes stored in profiles (2 is D, 36 Return, 63 fn);
// modifier flags are these bits. Each backend maps both to its own system.
struct ModifierFlags {
  static constexpr uint64_t kShift = 0x20000;
  static constexpr uint64_t kControl = 0x40000;
  static constexpr uint64_t kOption = 0x80000;
  static constexpr uint64_t kCommand = 0x100000;
  static constexpr uint64_t kFn = 0x800000;
  static constexpr uint64_t kAll = kShift | kControl | kOption | kCommand | kFn;
};

// How posted events reach the applications: the desktop portal's remote-desktop session
// (GNOME, Plasma), wlroots' virtual keyboard and pointer, a uinput device (any session, with
// the udev rule), or XTest (X11 sessions only).
enum class InputRoute { none, portal, wlroots, uinput, xtest };

inline const char* inputRouteName(InputRoute route) {
  switch (route) {
    case InputRoute::portal: return "portal";
    case InputRoute::wlroots: return "wlroots";
    case InputRoute::uinput: return "uinput";
    case InputRoute::xtest: return "xtest";
    case InputRoute::none: break;
  }
  return "none";
}

class KeyEventPoster {
 public:
  virtual ~KeyEventPoster() = default;

  // The route events go by now; none until one could be opened.
  virtual InputRoute route() const { return InputRoute::none; }
  // Runs `changed` on the main thread whenever the answer of isTrusted(false) may have changed
  // without a call here (the user answered the desktop's dialog, the desktop ended the session).
  // Kept for the poster's whole life.
  virtual void observeTrust(std::function<void()> changed) { (void)changed; }
  // Where the user gives this program the right to post when it has none: the portal (its
  // dialog, opened by a prompting isTrusted), uinput (the udev rule), or none (nothing to grant).
  virtual InputRoute grantRoute() const { return InputRoute::uinput; }
  // Why the right to post was refused or lost, in a few English words for a status line, when
  // the route knows (the user cancelled the desktop's dialog); nullopt otherwise.
  virtual std::optional<std::string> untrustedReason() const { return std::nullopt; }

  // Whether events can be posted at all (the input permission). With `prompt`, an untrusted
  // process also shows the user how to grant it.
  virtual bool isTrusted(bool prompt) = 0;

  // One direction of a key with the modifiers in `flags` held: a key-down presses the
  // modifiers first, the matching key-up releases them after the key.
  virtual void postKey(uint16_t keyCode, bool down, uint64_t flags) = 0;
  // A modifier key (fn, code 63) changing state without any other key: it is down exactly
  // when its own bit is in `flags`.
  virtual void postFlagsChanged(uint16_t keyCode, uint64_t flags) = 0;
  // Continuous scrolling by `pixels`; positive scrolls up.
  virtual void postScroll(int32_t pixels) = 0;
  // The end of one continuous scroll (the crown stopped turning): routes that scroll smoothly
  // tell the application, so kinetic scrolling can settle.
  virtual void postScrollEnd() {}
};


}  // namespace quorell
