/*
 * Keeps one byte count per connection and their running sum; when an update pushes the sum past
 * the limit, entries are evicted until it fits. The caller then closes the evicted connections.
 */
#include "transport/buffer_budget.hpp"

namespace quorell {

std::vector<BufferBudget::Id> BufferBudget::hold(Id id, size_t bytes, bool known) {
  if (bytes == 0) {
    release(id);
    return {};
  }
  Held& entry = held_[id];
  if (bytes < entry.bytes) noteFreed(entry.bytes - bytes);
  // `bytes` replaces the earlier count, it is not added to it.
  total_ = total_ - entry.bytes + bytes;
  entry = Held{bytes, known};

  std::vector<Id> closing;
  // With a limit of 100, a stranger at 10, a known peer at 80 and a stranger rising to 20 make
  // 110; the stranger with 20 goes, leaving 90.
  while (total_ > limit_) {
    // Few connections hold bytes at any moment, and this runs only past the limit.
    auto largest = held_.end();
    for (auto it = held_.begin(); it != held_.end(); ++it) {
      if (largest == held_.end()) {
        largest = it;
        continue;
      }
      const Held& a = it->second;
      const Held& b = largest->second;
      // Strangers first, then the most bytes, then the oldest connection.
      const bool before = a.known != b.known
                              ? !a.known
                              : a.bytes != b.bytes ? a.bytes > b.bytes : it->first < largest->first;
      if (before) largest = it;
    }
    closing.push_back(largest->first);
    total_ -= largest->second.bytes;
    noteFreed(largest->second.bytes);
    held_.erase(largest);
  }
  return closing;
}

bool BufferBudget::holdOrClose(Id id, size_t bytes, bool known,
                               const std::function<void(Id)>& close) {
  bool kept = true;
  for (const Id closing : hold(id, bytes, known)) {
    if (closing == id) kept = false;
    // The entry is already gone, so a `close` that calls release() frees nothing twice.
    close(closing);
  }
  return kept;
}

void BufferBudget::release(Id id) {
  auto it = held_.find(id);
  if (it == held_.end()) return;
  total_ -= it->second.bytes;
  noteFreed(it->second.bytes);
  held_.erase(it);
}

}  // namespace quorell
