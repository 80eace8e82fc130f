// Readiness of sockets the main thread owns, reported on the main queue.
#pragma once

#include <functional>
#include <memory>

namespace quorell {

struct Readiness {
  bool readable = false;  // data waiting, or the peer hung up or the socket failed
  bool writable = false;
};

// One watched descriptor. Destroying it stops the reports; none arrives afterwards, so the
// owner may close the descriptor right after.
class DescriptorWatch {
 public:
  virtual ~DescriptorWatch() = default;
  // Whether writability is reported too (only while there is something waiting to be written).
  virtual void wantWritable(bool want) = 0;
};

class DescriptorWatcher {
 public:
  virtual ~DescriptorWatcher() = default;
  // Reports on the main queue whenever the descriptor is ready; readiness is level-triggered,
  // so a handler that leaves data unread is called again.
  virtual std::unique_ptr<DescriptorWatch> watch(int fd, std::function<void(Readiness)> ready) = 0;
};

}  // namespace quorell
