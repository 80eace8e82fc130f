// The system's sleep and wake as logind announces them on the system bus, with a "delay"
// inhibitor held meanwhile so that what must happen before sleep (giving the Bluetooth channel
// back) gets done first. Without logind it does nothing at all.
#pragma once

#include <functional>
#include <memory>

#include "platform/descriptor_watcher.hpp"
#include "platform/main_queue.hpp"

namespace quorell {

class LogindSleepMonitor {
 public:
  // `willSleep` and `didWake` run on the main queue; the inhibitor is let go right after
  // `willSleep` returns and taken again on wake.
  LogindSleepMonitor(MainQueue& mainQueue, DescriptorWatcher& watcher,
                     std::function<void()> willSleep, std::function<void()> didWake);
  ~LogindSleepMonitor();
  LogindSleepMonitor(const LogindSleepMonitor&) = delete;
  LogindSleepMonitor& operator=(const LogindSleepMonitor&) = delete;

  // Whether the sleep inhibitor is held now.
  bool inhibiting() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quorell
