#include "security/stored_peers_writer.hpp"

#include <utility>

namespace quorell {

StoredPeersWriter::StoredPeersWriter(Keychain& keychain, std::string account, Stored stored,
                                     Written written)
    : keychain_(keychain),
      account_(std::move(account)),
      onStored_(std::move(stored)),
      onWritten_(std::move(written)) {}

StoredPeersWriter::~StoredPeersWriter() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  changed_.notify_all();
  // Joined with the lock released, since run() must take it to finish.
  if (thread_.joinable()) thread_.join();
}

uint64_t StoredPeersWriter::store(std::vector<PairedPeer> peers,
                                  std::vector<PairedPeer> forgotten) {
  uint64_t generation = 0;
  {
    std::lock_guard guard(lock_);
    generation = ++generation_;
    next_ = Lists{std::move(peers), std::move(forgotten), generation};
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }
  changed_.notify_all();
  return generation;
}

void StoredPeersWriter::waitUntilWritten() {
  std::unique_lock guard(lock_);
  changed_.wait(guard, [this] { return !next_ && !writing_; });
}

bool StoredPeersWriter::stored() const {
  std::lock_guard guard(lock_);
  return stored_;
}

void StoredPeersWriter::retry() {
  {
    std::lock_guard guard(lock_);
    if (!refused_ || next_) return;
    next_ = std::move(refused_);
    refused_.reset();
  }
  changed_.notify_all();
}

bool StoredPeersWriter::write(const Lists& lists) {
  // Both are tried: a store refusing one item may still take the other.
  const bool peers = storePeers(keychain_, lists.peers, account_);
  const bool forgotten =
      storePeers(keychain_, lists.forgotten, account_ + std::string(kForgottenAccountSuffix));
  return peers && forgotten;
}

void StoredPeersWriter::run() {
  std::unique_lock guard(lock_);
  for (;;) {
    changed_.wait(guard, [this] { return next_ || stopping_; });
    // Refused lists get one last try before the thread ends.
    if (!next_ && refused_) next_ = std::move(refused_);
    // Lists still waiting are written before the thread ends.
    if (!next_) return;
    Lists lists = std::move(*next_);
    next_.reset();
    refused_.reset();
    writing_ = true;
    guard.unlock();
    const bool taken = write(lists);
    // Heard before `waitUntilWritten` returns, so what waits on the store is released first.
    if (taken && onWritten_) onWritten_(lists.generation);
    guard.lock();
    writing_ = false;
    if (!taken && !next_ && !stopping_) refused_ = std::move(lists);
    const bool changed = taken != stored_;
    stored_ = taken;
    if (changed && onStored_) {
      guard.unlock();
      onStored_(taken);
      guard.lock();
    }
    changed_.notify_all();
  }
}

}  // namespace quorell
