// Sealing and opening of one paired device's frames (ChaCha20-Poly1305, replay window per lane).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "link/frame.hpp"
#include "platform/base/bytes.hpp"
#include "platform/base/uuid.hpp"
#include "security/nonce_clock.hpp"
#include "security/replay_window.hpp"

namespace quorell {

struct LinkKeys {
  Key32 toMac{};
  Key32 toDevice{};
  bool operator==(const LinkKeys&) const = default;
};

// The device ID carried by a sealed frame (payload bytes 0 to 15), without any checks.
std::optional<Uuid> peekDeviceID(const Frame& frame);

constexpr size_t kSealedOverhead = 16 + 12 + 16;                          // device ID, nonce, tag
constexpr size_t kMinSealedPayload = kSealedOverhead + kFrameHeaderSize;  // 49
constexpr double kSealedTimeWindow = 60.0;

class SecureChannel {
 public:
  // Computer side (isComputer): seals with toDevice and direction 1, opens toMac frames of direction 0.
  // Device side: the mirror image. Every computer channel shares NonceClock::shared().
  SecureChannel(const Uuid& deviceID, const LinkKeys& keys, bool isComputer = true,
                NonceClock& clock = NonceClock::shared());
  SecureChannel(const SecureChannel&) = delete;
  SecureChannel& operator=(const SecureChannel&) = delete;

  const Uuid& deviceID() const { return deviceID_; }
  bool isComputer() const { return isComputer_; }

  Frame seal(FrameType type, ByteView payload, uint8_t lane, double now);
  // The inner frame, or nullopt for any refusal (never says why).
  std::optional<Frame> open(const Frame& frame, uint8_t lane, double now);

  // Refuses every frame sealed before `time`. A channel restored from storage starts with an
  // empty replay window, so without this a frame captured shortly before a restart would open
  // once more; a device with a right clock seals everything after the restart anyway.
  void refuseSentBefore(double time);

  // Frames sealed more than `seconds` ahead of this computer's clock are refused; `wanted`
  // hears, from the opening thread and outside the channel's lock, how far ahead an
  // authentic frame past the limit was (each time one goes further ahead than any before),
  // and once per limit of an accepted frame more than `lowerMargin` within it. The limit
  // rises only through `raiseAheadLimit`: the caller first makes the new limit survive a
  // restart, which sets the floor of the next run's channel by it.
  void limitAhead(double seconds, double lowerMargin, std::function<void(double ahead)> wanted);
  void raiseAheadLimit(double seconds);
  void lowerAheadLimit(double seconds);

  // Nonces recorded for a lane (replay window size), for tests and diagnostics.
  size_t seenCount(uint8_t lane) const;

 private:
  using NonceBytes = ReplayWindow::Nonce;
  void prune(double now);                             // lock_ held
  bool forgotten(uint8_t lane, double sentAt) const;  // lock_ held

  const Uuid deviceID_;
  const Key32 sealKey_;
  const Key32 openKey_;
  const bool isComputer_;
  NonceClock& clock_;
  mutable std::mutex lock_;
  std::map<uint8_t, ReplayWindow> seen_;
  // Per lane, the newest sending time among forgotten nonces. Pruning follows this computer's
  // clock, so after that clock steps back a forgotten frame could pass the time check again;
  // nothing at or before this time opens. A device with a right clock always sends later.
  std::map<uint8_t, double> forgottenUpTo_;
  double sentFloor_ = 0;  // every lane: nothing sealed before this opens
  double aheadLimit_ = kSealedTimeWindow;
  double aheadAsked_ = 0;
  double lowerMargin_ = 0;
  bool lowerAsked_ = true;
  std::function<void(double)> aheadWanted_;
  int takenSincePrune_ = 0;
};

}  // namespace quorell
