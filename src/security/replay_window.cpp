#include "security/replay_window.hpp"

#include <algorithm>
#include <cstring>

namespace quorell {
namespace {

// Later sending times sink, so the heap's top is the oldest.
bool sentLater(double a, double b) { return a > b; }

}  // namespace

size_t ReplayWindow::NonceHash::operator()(const Nonce& nonce) const noexcept {
  // A nonce is a 4-byte prefix and an 8-byte counter; only frames that opened are recorded,
  // so nobody without the key chooses them. The mix spreads the counter's low bits.
  uint64_t prefix = 0, counter = 0;
  std::memcpy(&prefix, nonce.data(), 4);
  std::memcpy(&counter, nonce.data() + 4, 8);
  uint64_t x = counter ^ (prefix << 32 | prefix);
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return static_cast<size_t>(x);
}

bool ReplayWindow::record(const Nonce& nonce, double sentAt) {
  if (!nonces_.insert(nonce).second) return false;
  bySentAt_.push_back(Sent{sentAt, nonce});
  std::push_heap(bySentAt_.begin(), bySentAt_.end(),
                 [](const Sent& a, const Sent& b) { return sentLater(a.at, b.at); });
  return true;
}

std::optional<double> ReplayWindow::forgetBefore(double cutoff) {
  std::optional<double> newest;
  const auto order = [](const Sent& a, const Sent& b) { return sentLater(a.at, b.at); };
  while (!bySentAt_.empty() && bySentAt_.front().at < cutoff) {
    std::pop_heap(bySentAt_.begin(), bySentAt_.end(), order);
    const Sent& oldest = bySentAt_.back();
    nonces_.erase(oldest.nonce);
    newest = std::max(newest.value_or(oldest.at), oldest.at);
    bySentAt_.pop_back();
  }
  if (newest) releaseSpareStorage();
  return newest;
}

void ReplayWindow::releaseSpareStorage() {
  constexpr size_t kKeep = 1024;
  if (bySentAt_.capacity() > kKeep && bySentAt_.size() < bySentAt_.capacity() / 4)
    bySentAt_.shrink_to_fit();
  if (nonces_.bucket_count() > kKeep && nonces_.size() < nonces_.bucket_count() / 4)
    nonces_.rehash(0);
}

}  // namespace quorell
