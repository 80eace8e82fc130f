// XTest fake input over xcb; every call is flushed at once so events keep their order against
// the user's own typing.
#include "platform/input/xtest_key_event_poster.hpp"

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>

namespace quorell {

XTestKeyEventPoster::XTestKeyEventPoster(xcb_connection_t* connection) : connection_(connection) {}

XTestKeyEventPoster::~XTestKeyEventPoster() { xcb_disconnect(connection_); }

std::unique_ptr<XTestKeyEventPoster> XTestKeyEventPoster::open(
    const std::optional<std::string>& display) {
  if (!display && !std::getenv("DISPLAY")) return nullptr;
  xcb_connection_t* connection = xcb_connect(display ? display->c_str() : nullptr, nullptr);
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    return nullptr;
  }
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_test_id);
  if (!extension || !extension->present) {
    xcb_disconnect(connection);
    return nullptr;
  }
  return std::unique_ptr<XTestKeyEventPoster>(new XTestKeyEventPoster(connection));
}

bool XTestKeyEventPoster::isTrusted(bool) { return xcb_connection_has_error(connection_) == 0; }

void XTestKeyEventPoster::emit(const std::vector<KeyTransition>& transitions) {
  for (const auto& transition : transitions) {
    // Keys with no X key code (fn) are skipped; the rest of the sequence still goes out.
    auto key = xKeyFor(transition.linuxKey);
    if (!key) continue;
    xcb_test_fake_input(connection_, transition.down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, *key,
                        XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  }
  xcb_flush(connection_);
}

void XTestKeyEventPoster::postKey(uint16_t keyCode, bool down, uint64_t flags) {
  emit(planner_.key(keyCode, down, flags));
}

void XTestKeyEventPoster::postFlagsChanged(uint16_t keyCode, uint64_t flags) {
  emit(planner_.flagsChanged(keyCode, flags));
}

void XTestKeyEventPoster::click(uint8_t button) {
  xcb_test_fake_input(connection_, XCB_BUTTON_PRESS, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  xcb_test_fake_input(connection_, XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
}

void XTestKeyEventPoster::postScroll(int32_t pixels) {
  if (pixels == 0) return;
  // A reversal drops what was left over in the old direction.
  if ((pixels > 0) != (remainder_ > 0) && remainder_ != 0) remainder_ = 0;
  remainder_ += pixels;
  bool any = false;
  while (remainder_ >= kPixelsPerNotch) {
    click(4);
    remainder_ -= kPixelsPerNotch;
    any = true;
  }
  while (remainder_ <= -kPixelsPerNotch) {
    click(5);
    remainder_ += kPixelsPerNotch;
    any = true;
  }
  if (any) xcb_flush(connection_);
}

}  // namespace quorell
