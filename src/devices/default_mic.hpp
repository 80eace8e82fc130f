// Keeps the virtual microphone as the system's default input while the application runs, hands
// the default back to the preferred real microphone, and gives up on a program that keeps
// taking the default away.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "devices/audio_device_catalog.hpp"
#include "platform/user_defaults.hpp"

namespace quorell {

class DefaultMic {
 public:
  // The six system operations the keeper needs, replaceable for tests.
  struct System {
    std::function<std::optional<uint32_t>()> defaultInput;
    std::function<bool(uint32_t)> setDefaultInput;
    std::function<std::optional<std::string>(uint32_t)> uid;
    std::function<std::optional<uint32_t>(const std::string&)> device;
    std::function<bool(uint32_t)> isRealMic;
    std::function<std::optional<uint32_t>()> fallback;

    // The operations backed by the catalog, which must outlive the keeper.
    static System of(const AudioDeviceCatalog& catalog);
  };

  static constexpr const char* kKeepsDefaultMicKey = "keepsDefaultMic";
  static constexpr const char* kSourceMicUIDKey = "sourceMicUID";
  static constexpr const char* kYieldMessage =
      "Другая программа меняет микрофон по умолчанию. Quorell уступил. Включите снова, когда она "
      "закроется.";
  // At most this many claims within the window; the next need within it makes the keeper yield.
  static constexpr size_t kMaxTakeBacks = 3;
  static constexpr double kWindowSeconds = 10.0;

  DefaultMic(System system, UserDefaults& defaults);
  DefaultMic(const DefaultMic&) = delete;
  DefaultMic& operator=(const DefaultMic&) = delete;

  // The real microphone to capture and to hand the default back to: the stored choice while it
  // is still a real microphone, else the fallback.
  std::optional<uint32_t> preferredSource() const;
  // One pass of keeping the default (`now` in wall-clock seconds); true when the keeper took the
  // default back or yielded.
  bool check(uint32_t virtualMic, double now);
  // Leaves the yielded state and forgets the recent claims.
  void resume();
  // Makes the preferred real microphone the default if the virtual one is the default now.
  void giveBack(uint32_t virtualMic);

  // The message to show once the keeper has yielded.
  std::optional<std::string> pausedReason() const;
  // When the keeper recently claimed the default (or would have).
  std::vector<double> takeBacks() const;

 private:
  System system_;
  UserDefaults& defaults_;
  mutable std::mutex lock_;
  std::vector<double> takeBacks_;
  std::optional<std::string> pausedReason_;
};

}  // namespace quorell
