// The bytes a listener's connections hold for requests still arriving, bounded in total. Each
// connection is already bounded on its own (one frame, one HTTP request), but many connections
// each parking an almost complete request would add up to any amount of memory: past the
// total, the connections holding the most give way, strangers before known peers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

namespace quorell {

class BufferBudget {
 public:
  using Id = uint64_t;
  // A total that leaves room for two dozen largest HTTP requests at once.
  static constexpr size_t kDefaultLimit = 32 * 1024 * 1024;

  // `freed` hears of every decrease of the total (for giving memory back after a burst).
  explicit BufferBudget(std::function<void(size_t)> freed = {}, size_t limit = kDefaultLimit)
      : freed_(std::move(freed)), limit_(limit) {}

  // `id` holds `bytes` now; returns the connections to close to keep within the total, the
  // largest holders first (possibly `id` itself). They are forgotten here.
  std::vector<Id> hold(Id id, size_t bytes, bool known);
  // `hold`, closing every connection that must go through `close`; false when `id` was one.
  bool holdOrClose(Id id, size_t bytes, bool known, const std::function<void(Id)>& close);
  // The connection closed; the bytes it held are freed.
  void release(Id id);
  size_t total() const { return total_; }
  size_t heldBy(Id id) const {
    auto it = held_.find(id);
    return it == held_.end() ? 0 : it->second.bytes;
  }

 private:
  struct Held {
    size_t bytes = 0;
    bool known = false;
  };
  void noteFreed(size_t bytes) {
    if (bytes && freed_) freed_(bytes);
  }

  const std::function<void(size_t)> freed_;
  const size_t limit_;
  size_t total_ = 0;
  std::unordered_map<Id, Held> held_;
};

}  // namespace quorell
