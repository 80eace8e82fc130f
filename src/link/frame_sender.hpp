// Who sent a frame the receiver answered, as far as the frame itself proves it. Only a paired
// device's frame proves anything about the connection it came on: a pairing message (plain, or
// sealed on a pairing still waiting for the user) may come from anyone on the network, and so
// may a frame of a forgotten device.
#pragma once

#include <cstdint>

namespace quorell {

enum class FrameSender : uint8_t { stranger, pairing, paired };

}  // namespace quorell
