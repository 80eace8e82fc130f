// Where the peripheral's channels come from: the kernel's L2CAP sockets on a real system, a
// stand-in in tests (this machine's kernels may have no Bluetooth at all).
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "platform/base/unique_fd.hpp"
#include "platform/bluetooth_system.hpp"

namespace quorell {

struct ListeningChannel {
  UniqueFd socket;  // non-blocking; readable when a peer connects
  uint16_t psm = 0;
};

class ChannelPublisher {
 public:
  virtual ~ChannelPublisher() = default;
  // 0 when channels can be published at all, else the errno of why not.
  virtual int probe() = 0;
  // A listening channel on a PSM the system picks, or the errno of the failure.
  virtual std::variant<ListeningChannel, int> publish() = 0;
  // The next waiting connection, or the errno (EAGAIN when none is waiting).
  virtual std::variant<OpenedChannel, int> accept(int listening) = 0;
};

// Errors that mean the system lacks Bluetooth itself rather than a channel failing.
bool meansNoBluetooth(int error);
// The description handed to the peripheral for a failed publication. Running out of PSMs,
// memory, buffers or descriptors is cured by restarting Bluetooth (or the app), so those say
// "resources", which the peripheral turns into its "no free channels" text; the rest are
// plain channel failures.
std::string describePublishError(int error);

}  // namespace quorell
