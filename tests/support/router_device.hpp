// A simulated device talking to an FrameRouter in-process, through the device library.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "device/pairing_client.hpp"
#include "receiver/frame_router.hpp"
#include "platform/clock.hpp"

namespace quorell::testing {

class RouterDevice {
 public:
  RouterDevice(FrameRouter& router, const Clock& clock, LinkKind link, std::string name = "Часы",
             Uuid id = Uuid::random());

  // Plain request; returns the router's replies.
  std::vector<Frame> request();
  // Request, take the computerKey, send the deviceKey. True when the code now exists and the
  // deviceKey got no reply (as it must).
  bool startPairing();
  // Sealed deviceStatus; the computer's computerStatus, or nullopt when it did not answer.
  std::optional<PairStatus> sendStatus(PairStatus decision);

  // Seals an inner frame for the link and hands it to the router; returns the sealed replies.
  std::vector<Frame> sendSealed(FrameType type, ByteView payload);
  // Opens replies with this device's channel; replies that do not open are dropped.
  std::vector<Frame> openAll(const std::vector<Frame>& sealed);
  // sendSealed then openAll.
  std::vector<Frame> exchange(FrameType type, ByteView payload);

  // The last sealed frame sent (for replay tests).
  const Frame& lastSent() const { return lastSent_; }
  std::vector<Frame> resend(const Frame& sealed, std::optional<LinkKind> on = std::nullopt);

  // Talks to another router from now on (the computer side restarted).
  void attach(FrameRouter& router) { router_ = &router; }

  device::PairingClient& client() { return client_; }
  const Uuid& id() const { return client_.deviceID(); }
  LinkKind link() const { return link_; }
  // Each device talks from an address and connection of its own.
  const FrameOrigin& origin() const { return origin_; }
  uint8_t lane() const { return laneByte(link_); }

 private:
  FrameRouter* router_;
  const Clock& clock_;
  LinkKind link_;
  FrameOrigin origin_;
  NonceClock nonceClock_;
  device::PairingClient client_;
  Frame lastSent_;
};

}  // namespace quorell::testing
