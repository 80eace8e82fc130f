// The kernel's L2CAP LE connection-oriented channels.
#pragma once

#include "platform/bluez/channel_publisher.hpp"

namespace quorell {

// Listens on any local address with a dynamic PSM and low security: no link encryption,
// since every frame is sealed by the application itself.
class L2capChannelPublisher final : public ChannelPublisher {
 public:
  int probe() override;
  std::variant<ListeningChannel, int> publish() override;
  std::variant<OpenedChannel, int> accept(int listening) override;
};

}  // namespace quorell
