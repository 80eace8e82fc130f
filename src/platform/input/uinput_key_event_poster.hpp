// Key and scroll events through a virtual input device (uinput), which every desktop session
// (X11 or Wayland) reads like a real keyboard and mouse.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/input/linux_key_map.hpp"
#include "platform/key_event_poster.hpp"

namespace quorell {

// Where the poster's input events go: the uinput device, or in tests any file descriptor.
class InputEventWriter {
 public:
  virtual ~InputEventWriter() = default;
  // One event (EV_KEY, EV_REL, EV_SYN, ...); false when it could not be written.
  virtual bool write(uint16_t type, uint16_t code, int32_t value) = 0;
};

// Writes each event as a struct input_event (time left zero, as the kernel stamps uinput
// events itself) to a descriptor it does not own.
class FdInputEventWriter final : public InputEventWriter {
 public:
  explicit FdInputEventWriter(int fd) : fd_(fd) {}
  bool write(uint16_t type, uint16_t code, int32_t value) override;

 private:
  int fd_;
};

// Main thread only.
class UinputKeyEventPoster final : public KeyEventPoster {
 public:
  // One wheel notch is this many pixels: a crown step without a value (44 pixels) turns the
  // wheel by one notch, which desktop applications scroll by about three lines.
  static constexpr int32_t kPixelsPerNotch = 44;
  static constexpr int32_t kHighResolutionPerNotch = 120;
  static constexpr const char* kDeviceName = "Quorell remote";

  explicit UinputKeyEventPoster(std::unique_ptr<InputEventWriter> writer);
  UinputKeyEventPoster(const UinputKeyEventPoster&) = delete;
  UinputKeyEventPoster& operator=(const UinputKeyEventPoster&) = delete;

  // A poster with a new virtual device; nullptr when `uinputPath` cannot be opened for
  // writing or the device cannot be created.
  static std::unique_ptr<UinputKeyEventPoster> open(const std::string& uinputPath = "/dev/uinput");

  bool isTrusted(bool prompt) override;
  void postKey(uint16_t keyCode, bool down, uint64_t flags) override;
  void postFlagsChanged(uint16_t keyCode, uint64_t flags) override;
  void postScroll(int32_t pixels) override;

 private:
  void emit(const std::vector<KeyTransition>& transitions);

  std::unique_ptr<InputEventWriter> writer_;
  KeyStrokePlanner planner_;
  // Scrolled distance not yet sent: pixels × 120 not yet making a high-resolution unit, and
  // units not yet making a whole notch.
  int64_t pixelRemainder_ = 0;
  int64_t unitRemainder_ = 0;
};

}  // namespace quorell
