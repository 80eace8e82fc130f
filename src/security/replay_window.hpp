// The nonces one lane of a secure channel has accepted, each with the time it was sent.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_set>
#include <vector>

namespace quorell {

// Membership costs constant time, and forgetting old nonces costs only what is forgotten: a
// flood of frames inside the time window must not make every prune walk the whole window.
class ReplayWindow {
 public:
  using Nonce = std::array<uint8_t, 12>;

  bool contains(const Nonce& nonce) const { return nonces_.contains(nonce); }
  // False when the nonce is already recorded.
  bool record(const Nonce& nonce, double sentAt);
  // Forgets every nonce sent before `cutoff`; returns the newest sending time forgotten.
  std::optional<double> forgetBefore(double cutoff);
  size_t size() const { return nonces_.size(); }

 private:
  struct NonceHash {
    // noexcept, so the set stores no hash beside each nonce (16 bytes less per entry).
    size_t operator()(const Nonce& nonce) const noexcept;
  };
  struct Sent {
    double at;
    Nonce nonce;
  };
  // Storage a burst made grow goes back once the window has shrunk to a fraction of it.
  void releaseSpareStorage();

  std::unordered_set<Nonce, NonceHash> nonces_;
  std::vector<Sent> bySentAt_;  // a heap with the oldest sending time on top
};

}  // namespace quorell
