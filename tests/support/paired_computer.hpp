// The computer side of the link for transport tests: a router with a real pairing host on memory
// stores, virtual time, and devices paired through the device library.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "receiver/frame_router.hpp"
#include "platform/doubles/manual_main_queue.hpp"
#include "platform/doubles/memory_keychain.hpp"
#include "platform/doubles/memory_user_defaults.hpp"
#include "support/router_device.hpp"

namespace quorell::testing {

struct PairedComputer {
  PairedComputer() : PairedComputer(2.0, 1.5) {}
  // A ring that holds `ringSeconds` of voice before it trims (for tests that read it only at the end).
  PairedComputer(double ringSeconds, double maxLatencySeconds)
      : ring(clock, 16000, ringSeconds, 0.2, maxLatencySeconds) {}

  ManualClock clock;
  ManualMainQueue main{clock};
  MemoryKeychain keychain;
  MemoryUserDefaults defaults;
  RingBuffer ring;
  PairingHost host{"macDevices", "Test Mac", {}, keychain, defaults, main, clock};
  FrameRouter router{ring, host, main, clock};

  // A device that completed pairing (both users accepted), talking on `link`.
  std::unique_ptr<RouterDevice> paired(LinkKind link);

  // The encoded sealed frame `type`/`payload` from the device for lane `lane`.
  Bytes sealedBytes(RouterDevice& device, FrameType type, ByteView payload, uint8_t lane);
  // Opens one sealed reply for the device on `lane`.
  std::optional<Frame> open(RouterDevice& device, const Frame& sealed, uint8_t lane);
};

}  // namespace quorell::testing
