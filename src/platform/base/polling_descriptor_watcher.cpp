/*
 * A background thread waits in poll on an eventfd and the armed descriptors, while handlers run on
 * the main queue. watch registers an entry and wakes the thread; run disarms an entry that became
 * ready and posts deliver, which calls the handler, arms the entry again and wakes the thread. One
 * mutex guards the entry map and the flags both threads use.
 */
#include "platform/base/polling_descriptor_watcher.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/base/unique_fd.hpp"

namespace quorell {
namespace {

// Shared by the map, the Watch and posted deliveries, so a delivery still in the queue finds a
// valid entry after its Watch is gone.
struct Entry {
  int fd = -1;
  std::function<void(Readiness)> ready;  // used on the main thread only
  bool cancelled = false;                // main thread only
  // Guarded by Shared::mutex.
  bool armed = true;
  bool wantWrite = false;
};

}  // namespace

struct PollingDescriptorWatcher::Shared {
  MainQueue& mainQueue;
  UniqueFd wake;
  std::mutex mutex;
  std::map<uint64_t, std::shared_ptr<Entry>> entries;  // guarded by mutex
  bool stopping = false;                                // guarded by mutex
  // Taken under the mutex. Ids count up and are not handed out again, unlike descriptor numbers,
  // so an old poll result cannot match a newer watch.
  uint64_t next = 0;
  std::thread thread;

  explicit Shared(MainQueue& queue) : mainQueue(queue) {}

  void nudge() {
    const uint64_t one = 1;
    // A full counter already wakes the thread, so a failed write loses nothing.
    [[maybe_unused]] ssize_t written = ::write(wake.get(), &one, sizeof one);
  }

  // Runs on the watcher's thread. self goes into each posted delivery and keeps this state alive
  // until that delivery is gone.
  void run(const std::shared_ptr<Shared>& self) {
    std::vector<pollfd> polled;
    std::vector<uint64_t> ids;
    for (;;) {
      polled.assign(1, pollfd{wake.get(), POLLIN, 0});
      // Slot 0 belongs to the wake descriptor. Its id is only filler that keeps polled[i] and
      // ids[i] in step from 1 on.
      ids.assign(1, 0);
      {
        std::lock_guard lock(mutex);
        if (stopping) return;
        for (const auto& [id, entry] : entries) {
          if (!entry->armed) continue;
          short events = POLLIN;
          if (entry->wantWrite) events |= POLLOUT;
          polled.push_back(pollfd{entry->fd, events, 0});
          ids.push_back(id);
        }
      }
      if (::poll(polled.data(), polled.size(), -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (polled[0].revents != 0) {
        // Reading resets the counter; otherwise poll would return at once in every round. Several
        // nudges may merge into one wake-up, which is enough because each round rebuilds the list.
        uint64_t count = 0;
        [[maybe_unused]] ssize_t got = ::read(wake.get(), &count, sizeof count);
      }
      std::lock_guard lock(mutex);
      for (size_t i = 1; i < polled.size(); ++i) {
        if (polled[i].revents == 0) continue;
        // The watch may have ended while poll() waited; its descriptor number may even belong
        // to another watch by now, which the next round polls afresh.
        auto it = entries.find(ids[i]);
        if (it == entries.end() || !it->second->armed) continue;
        Readiness readiness;
        // Hang-ups and errors count as readable, so the handler is called and can learn of them by
        // reading. poll reports them even when they were not asked for.
        readiness.readable = (polled[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
        readiness.writable = (polled[i].revents & POLLOUT) != 0;
        if (!readiness.readable && !readiness.writable) continue;
        // Disarmed before posting, because poll would report the same unread data again in the
        // next round.
        it->second->armed = false;
        mainQueue.post([self, entry = it->second, readiness] { self->deliver(entry, readiness); });
      }
    }
  }

  // On the main thread.
  void deliver(const std::shared_ptr<Entry>& entry, Readiness readiness) {
    // The watch was destroyed between the post and this call.
    if (entry->cancelled) return;
    {
      std::lock_guard lock(mutex);
      // Writability asked for when it was polled may be unwanted by now.
      readiness.writable = readiness.writable && entry->wantWrite;
    }
    // The handler runs without the mutex, since it may call wantWritable or destroy its watch, and
    // both take that lock. If only an unwanted writability was left, the call is skipped but the
    // entry is still armed again.
    if (readiness.readable || readiness.writable) {
      auto ready = entry->ready;  // the handler may end its own watch
      ready(readiness);
    }
    if (entry->cancelled) return;
    std::lock_guard lock(mutex);
    entry->armed = true;
    nudge();
  }
};

class PollingDescriptorWatcher::Watch final : public DescriptorWatch {
 public:
  Watch(std::shared_ptr<Shared> shared, uint64_t id, std::shared_ptr<Entry> entry)
      : shared_(std::move(shared)), id_(id), entry_(std::move(entry)) {}
  // The flag stops a delivery already queued, the erase stops further polling, and the nudge ends
  // a poll that still includes the descriptor.
  ~Watch() override {
    entry_->cancelled = true;
    std::lock_guard lock(shared_->mutex);
    shared_->entries.erase(id_);
    shared_->nudge();
  }
  void wantWritable(bool want) override {
    std::lock_guard lock(shared_->mutex);
    if (entry_->wantWrite == want) return;
    entry_->wantWrite = want;
    shared_->nudge();
  }

 private:
  std::shared_ptr<Shared> shared_;
  uint64_t id_;
  std::shared_ptr<Entry> entry_;
};

PollingDescriptorWatcher::PollingDescriptorWatcher(MainQueue& mainQueue)
    : shared_(std::make_shared<Shared>(mainQueue)) {
  // Non-blocking, so a nudge can never stall the main thread, even with the counter full.
  shared_->wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!shared_->wake) throw std::runtime_error("no eventfd for the descriptor watcher");
  shared_->thread = std::thread([shared = shared_.get(), self = shared_] { shared->run(self); });
}

PollingDescriptorWatcher::~PollingDescriptorWatcher() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
    shared_->nudge();
  }
  // Joined only after the lock is released, because the thread needs the mutex to see stopping.
  shared_->thread.join();
}

std::unique_ptr<DescriptorWatch> PollingDescriptorWatcher::watch(
    int fd, std::function<void(Readiness)> ready) {
  auto entry = std::make_shared<Entry>();
  entry->fd = fd;
  entry->ready = std::move(ready);
  std::lock_guard lock(shared_->mutex);
  uint64_t id = shared_->next++;
  shared_->entries.emplace(id, entry);
  shared_->nudge();
  return std::make_unique<Watch>(shared_, id, std::move(entry));
}

}  // namespace quorell
