// The uinput device through libevdev: keys for every mapped key code, and a wheel with its
// high-resolution companion so that scrolling is smooth where the desktop supports it.
#include "platform/input/uinput_key_event_poster.hpp"

#include <fcntl.h>
#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>
#include <linux/input.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorell {
namespace {

// Owns the descriptor, the libevdev device and its uinput twin; the kernel removes the
// virtual device when they go.
class UinputDeviceWriter final : public InputEventWriter {
 public:
  UinputDeviceWriter(int fd, libevdev* device, libevdev_uinput* uinput)
      : fd_(fd), device_(device), uinput_(uinput) {}
  ~UinputDeviceWriter() override {
    libevdev_uinput_destroy(uinput_);
    libevdev_free(device_);
    ::close(fd_);
  }
  UinputDeviceWriter(const UinputDeviceWriter&) = delete;
  UinputDeviceWriter& operator=(const UinputDeviceWriter&) = delete;

  bool write(uint16_t type, uint16_t code, int32_t value) override {
    return libevdev_uinput_write_event(uinput_, type, code, value) == 0;
  }

 private:
  int fd_;
  libevdev* device_;
  libevdev_uinput* uinput_;
};

}  // namespace

bool FdInputEventWriter::write(uint16_t type, uint16_t code, int32_t value) {
  input_event event{};
  event.type = type;
  event.code = code;
  event.value = value;
  const auto* bytes = reinterpret_cast<const char*>(&event);
  size_t done = 0;
  while (done < sizeof event) {
    ssize_t n = ::write(fd_, bytes + done, sizeof event - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

UinputKeyEventPoster::UinputKeyEventPoster(std::unique_ptr<InputEventWriter> writer)
    : writer_(std::move(writer)) {}

std::unique_ptr<UinputKeyEventPoster> UinputKeyEventPoster::open(const std::string& uinputPath) {
  int fd = ::open(uinputPath.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return nullptr;
  libevdev* device = libevdev_new();
  libevdev_set_name(device, kDeviceName);
  libevdev_enable_event_type(device, EV_KEY);
  for (uint16_t code = 0; code < 128; ++code) {
    if (auto key = linuxKeyFor(code)) libevdev_enable_event_code(device, EV_KEY, *key, nullptr);
  }
  // Buttons and pointer axes make desktops treat the device as a mouse too, so its wheel is read.
  for (unsigned button : {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE}) {
    libevdev_enable_event_code(device, EV_KEY, button, nullptr);
  }
  libevdev_enable_event_type(device, EV_REL);
  for (unsigned axis : {REL_X, REL_Y, REL_WHEEL, REL_WHEEL_HI_RES}) {
    libevdev_enable_event_code(device, EV_REL, axis, nullptr);
  }
  libevdev_uinput* uinput = nullptr;
  int status = libevdev_uinput_create_from_device(device, fd, &uinput);
  if (status != 0) {
    libevdev_free(device);
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<UinputKeyEventPoster>(
      std::make_unique<UinputDeviceWriter>(fd, device, uinput));
}

bool UinputKeyEventPoster::isTrusted(bool) { return true; }

void UinputKeyEventPoster::emit(const std::vector<KeyTransition>& transitions) {
  // One report per transition, so that each modifier is down before the key it modifies.
  for (const auto& transition : transitions) {
    writer_->write(EV_KEY, transition.linuxKey, transition.down ? 1 : 0);
    writer_->write(EV_SYN, SYN_REPORT, 0);
  }
}

void UinputKeyEventPoster::postKey(uint16_t keyCode, bool down, uint64_t flags) {
  emit(planner_.key(keyCode, down, flags));
}

void UinputKeyEventPoster::postFlagsChanged(uint16_t keyCode, uint64_t flags) {
  emit(planner_.flagsChanged(keyCode, flags));
}

void UinputKeyEventPoster::postScroll(int32_t pixels) {
  if (pixels == 0) return;
  // A reversal drops what was left over in the old direction.
  if ((pixels > 0 && (pixelRemainder_ < 0 || unitRemainder_ < 0)) ||
      (pixels < 0 && (pixelRemainder_ > 0 || unitRemainder_ > 0))) {
    pixelRemainder_ = 0;
    unitRemainder_ = 0;
  }
  pixelRemainder_ += static_cast<int64_t>(pixels) * kHighResolutionPerNotch;
  int64_t units = pixelRemainder_ / kPixelsPerNotch;
  pixelRemainder_ -= units * kPixelsPerNotch;
  if (units == 0) return;
  unitRemainder_ += units;
  int64_t notches = unitRemainder_ / kHighResolutionPerNotch;
  unitRemainder_ -= notches * kHighResolutionPerNotch;
  writer_->write(EV_REL, REL_WHEEL_HI_RES, static_cast<int32_t>(units));
  // Readers without high-resolution support see whole notches in the same report.
  if (notches != 0) writer_->write(EV_REL, REL_WHEEL, static_cast<int32_t>(notches));
  writer_->write(EV_SYN, SYN_REPORT, 0);
}

}  // namespace quorell
