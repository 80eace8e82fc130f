// Key and wheel events through the X server's XTest extension, for X11 sessions where uinput
// is not writable.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/input/linux_key_map.hpp"
#include "platform/key_event_poster.hpp"

struct xcb_connection_t;

namespace quorell {

// Main thread only. Keys reach the focused window, wheel clicks the window under the pointer.
class XTestKeyEventPoster final : public KeyEventPoster {
 public:
  // One wheel click (button 4 up, 5 down) per this many pixels, as with uinput.
  static constexpr int32_t kPixelsPerNotch = 44;

  ~XTestKeyEventPoster() override;
  XTestKeyEventPoster(const XTestKeyEventPoster&) = delete;
  XTestKeyEventPoster& operator=(const XTestKeyEventPoster&) = delete;

  // nullptr when the display (the DISPLAY variable when none is given) does not answer or
  // lacks XTest.
  static std::unique_ptr<XTestKeyEventPoster> open(
      const std::optional<std::string>& display = std::nullopt);

  // False once the connection to the display is lost.
  bool isTrusted(bool prompt) override;
  void postKey(uint16_t keyCode, bool down, uint64_t flags) override;
  void postFlagsChanged(uint16_t keyCode, uint64_t flags) override;
  void postScroll(int32_t pixels) override;

 private:
  explicit XTestKeyEventPoster(xcb_connection_t* connection);
  void emit(const std::vector<KeyTransition>& transitions);
  void click(uint8_t button);

  xcb_connection_t* connection_;
  KeyStrokePlanner planner_;
  int32_t remainder_ = 0;  // pixels not yet making a whole click
};

}  // namespace quorell
