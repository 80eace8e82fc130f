/*
 * Passes the newest lists through one mutex-guarded slot to a lazily started thread; a single
 * condition variable signals new work, finished writes and shutdown.
 */
#include "security/stored_peers_writer.hpp"

#include <utility>

namespace quorell {

StoredPeersWriter::StoredPeersWriter(Keychain& keychain, std::string account)
    : keychain_(keychain), account_(std::move(account)) {}

StoredPeersWriter::~StoredPeersWriter() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  changed_.notify_all();
  // Joined with the lock released, since run() must take it to finish.
  if (thread_.joinable()) thread_.join();
}

void StoredPeersWriter::store(std::vector<PairedPeer> peers, std::vector<PairedPeer> forgotten) {
  {
    std::lock_guard guard(lock_);
    next_ = Lists{std::move(peers), std::move(forgotten)};
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }
  changed_.notify_all();
}

void StoredPeersWriter::waitUntilWritten() {
  std::unique_lock guard(lock_);
  changed_.wait(guard, [this] { return !next_ && !writing_; });
}

void StoredPeersWriter::run() {
  std::unique_lock guard(lock_);
  for (;;) {
    changed_.wait(guard, [this] { return next_ || stopping_; });
    // Lists still waiting are written before the thread ends.
    if (!next_) return;
    Lists lists = std::move(*next_);
    // Moving out leaves the optional engaged, so without this the loop would write moved-from
    // lists next.
    next_.reset();
    // Set in the same lock hold that empties next_, so waitUntilWritten() cannot see both clear
    // mid-write.
    writing_ = true;
    guard.unlock();
    storePeers(keychain_, lists.peers, account_);
    storePeers(keychain_, lists.forgotten, account_ + std::string(kForgottenAccountSuffix));
    guard.lock();
    writing_ = false;
    changed_.notify_all();
  }
}

}  // namespace quorell
