// A descriptor watcher for any main queue: one thread polls every watched descriptor and posts
// each readiness to the main queue, where the handler runs.
#pragma once

#include <memory>

#include "platform/descriptor_watcher.hpp"
#include "platform/main_queue.hpp"

namespace quorell {

// Watches are made and destroyed on the main thread. A descriptor that became ready is not
// polled again until its handler has run, so a slow main thread gets one report per
// descriptor, not a flood. Watches must not outlive the watcher.
class PollingDescriptorWatcher final : public DescriptorWatcher {
 public:
  explicit PollingDescriptorWatcher(MainQueue& mainQueue);
  ~PollingDescriptorWatcher() override;
  PollingDescriptorWatcher(const PollingDescriptorWatcher&) = delete;
  PollingDescriptorWatcher& operator=(const PollingDescriptorWatcher&) = delete;

  std::unique_ptr<DescriptorWatch> watch(int fd, std::function<void(Readiness)> ready) override;

 private:
  struct Shared;
  class Watch;

  std::shared_ptr<Shared> shared_;
};

}  // namespace quorell
