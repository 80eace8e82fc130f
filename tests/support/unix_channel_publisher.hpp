// A stand-in for the kernel's L2CAP channels: listening sequenced-packet Unix sockets under
// abstract names, each with its own made-up PSM, and a peer that connects to one.
#pragma once

#include <cstdint>
#include <map>

#include "platform/bluez/channel_publisher.hpp"

namespace quorell::testing {

class UnixChannelPublisher final : public ChannelPublisher {
 public:
  // Every channel accepted reports these MTUs both ways.
  static constexpr size_t kMtu = 23;
  // Little-endian order shows in the characteristic's bytes: 0x0181 reads as 81 01.
  static constexpr uint16_t kFirstPsm = 0x0181;

  int probe() override { return probeError; }
  std::variant<ListeningChannel, int> publish() override;
  std::variant<OpenedChannel, int> accept(int listening) override;

  // A peer's end connected to the channel on `psm`; invalid when nothing listens there.
  UniqueFd connect(uint16_t psm) const;

  int probeError = 0;
  int publishError = 0;  // answered by publish() instead of a channel while set
  size_t published = 0;

 private:
  uint16_t nextPsm_ = kFirstPsm;
};

}  // namespace quorell::testing
