/*
 * Keeps the watched descriptors in a map and, when dispatch is called, polls them and calls their
 * handlers on the calling thread. watch() stores an entry and returns a handle sharing it:
 * wantWritable edits the entry, and destroying the handle removes it from the map. The handle
 * refers back to the watcher, so the watcher must outlive it.
 */
#include "platform/doubles/manual_descriptor_watcher.hpp"

#include <poll.h>

#include <vector>

namespace quorell {

class ManualDescriptorWatcher::Watch final : public DescriptorWatch {
 public:
  Watch(ManualDescriptorWatcher& owner, uint64_t id, std::shared_ptr<Entry> entry)
      : owner_(owner), id_(id), entry_(std::move(entry)) {}
  ~Watch() override { owner_.entries_.erase(id_); }
  void wantWritable(bool want) override { entry_->wantWrite = want; }

 private:
  ManualDescriptorWatcher& owner_;
  uint64_t id_;
  std::shared_ptr<Entry> entry_;
};

std::unique_ptr<DescriptorWatch> ManualDescriptorWatcher::watch(
    int fd, std::function<void(Readiness)> ready) {
  auto entry = std::make_shared<Entry>(Entry{fd, std::move(ready), false});
  uint64_t id = next_++;
  entries_.emplace(id, entry);
  return std::make_unique<Watch>(*this, id, std::move(entry));
}

bool ManualDescriptorWatcher::wantsWritable(int fd) const {
  for (const auto& [id, entry] : entries_) {
    if (entry->fd == fd) return entry->wantWrite;
  }
  return false;
}

// Readiness is a level, not an edge: a handler that leaves its data unread is called again every
// round until maxRounds stops it.
size_t ManualDescriptorWatcher::dispatch(size_t maxRounds) {
  size_t delivered = 0;
  for (size_t round = 0; round < maxRounds; ++round) {
    std::vector<uint64_t> ids;
    std::vector<pollfd> polled;
    for (const auto& [id, entry] : entries_) {
      ids.push_back(id);
      short events = POLLIN;
      if (entry->wantWrite) events |= POLLOUT;
      polled.push_back(pollfd{entry->fd, events, 0});
    }
    if (polled.empty() || ::poll(polled.data(), polled.size(), 0) <= 0) break;
    bool any = false;
    for (size_t i = 0; i < polled.size(); ++i) {
      // A handler may have ended other watches in this round.
      auto it = entries_.find(ids[i]);
      if (it == entries_.end()) continue;
      Readiness readiness;
      // Hang-ups and errors count as readable, so the handler learns of them from its next read.
      readiness.readable = (polled[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
      // wantWrite is looked at again because an earlier handler in this round may have turned it
      // off since the poll.
      readiness.writable = it->second->wantWrite && (polled[i].revents & POLLOUT) != 0;
      if (!readiness.readable && !readiness.writable) continue;
      any = true;
      ++delivered;
      auto entry = it->second;  // the handler may end this very watch
      entry->ready(readiness);
    }
    if (!any) break;
  }
  return delivered;
}

}  // namespace quorell
