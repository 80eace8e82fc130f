#include "support/run_until.hpp"

#include <memory>

namespace quorell::testing {

bool runQueueUntil(AsioMainQueue& queue, const std::function<bool()>& done, double seconds) {
  if (done()) return true;
  bool reached = false;
  auto check = queue.repeat(0.005, [&] {
    if (done()) {
      reached = true;
      queue.stop();
    }
  });
  // The deadline may outlive this wait; it stops nothing once the wait is over.
  auto token = std::make_shared<int>(0);
  queue.postAfter(seconds, [&queue, weak = std::weak_ptr<int>(token)] {
    if (weak.lock()) queue.stop();
  });
  queue.run();
  return reached;
}

}  // namespace quorell::testing
