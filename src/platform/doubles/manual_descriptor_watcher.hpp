// A descriptor watcher driven by hand: tests say when readiness is delivered, and the readiness
// itself is the real one of the sockets watched.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "platform/descriptor_watcher.hpp"

namespace quorell {

// Used from one thread only (the test's main thread).
class ManualDescriptorWatcher final : public DescriptorWatcher {
 public:
  std::unique_ptr<DescriptorWatch> watch(int fd, std::function<void(Readiness)> ready) override;

  // Polls every watched descriptor without waiting and delivers what is ready, round after
  // round, until a round finds nothing ready or `maxRounds` have run; returns the number of
  // reports delivered.
  size_t dispatch(size_t maxRounds = 1000);
  // Descriptors watched now.
  size_t watching() const { return entries_.size(); }
  // Whether the descriptor's watch asks for writability.
  bool wantsWritable(int fd) const;

 private:
  struct Entry {
    int fd = -1;
    std::function<void(Readiness)> ready;
    bool wantWrite = false;
  };
  class Watch;

  std::map<uint64_t, std::shared_ptr<Entry>> entries_;
  uint64_t next_ = 0;
};

}  // namespace quorell
