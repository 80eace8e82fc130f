/*
 * Takes a simulated device through pairing, then seals and opens frames on its channel at the
 * manual clock's time.
 */
#include "support/paired_computer.hpp"
#include "support/test_values.hpp"

#include <gtest/gtest.h>

namespace quorell::testing {

std::unique_ptr<RouterDevice> PairedComputer::paired(LinkKind link) {
  auto device = std::make_unique<RouterDevice>(router, clock, link);
  EXPECT_TRUE(device->startPairing());
  // Runs the work queued by the pairing request before the prompt is answered.
  main.runPending();
  answerShownPrompt(host, true);
  // The computer's side has already accepted, so the device's acceptance completes the pairing.
  EXPECT_EQ(device->sendStatus(PairStatus::accepted), PairStatus::accepted);
  main.runPending();
  return device;
}

Bytes PairedComputer::sealedBytes(RouterDevice& device, FrameType type, ByteView payload, uint8_t lane) {
  return encoded(device.client().channel()->seal(type, payload, lane, clock.now()));
}

std::optional<Frame> PairedComputer::open(RouterDevice& device, const Frame& sealed, uint8_t lane) {
  return device.client().channel()->open(sealed, lane, clock.now());
}

}  // namespace quorell::testing
