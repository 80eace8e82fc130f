// A listener's strangers on its serial queue: the limiter's rules with the server's own clock and
// one timer for the idle limits, set only while a stranger waits. Every call runs on the queue;
// `close` (the server closing one of its connections) is called there too.
#pragma once

#include <asio/io_context.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "link/frame_sender.hpp"
#include "transport/stranger_limiter.hpp"

namespace quorell {

// Replies a peer does not read pile up in its connection; past this many bytes the connection
// is dropped rather than having its answers grow without bound.
inline constexpr size_t kMaxUnsentBytes = 4 * 1024 * 1024;
// Past this many unsent bytes nothing more is read from a connection until its answers drain:
// a peer that pipelines requests and never takes the answers then waits in its own socket
// buffers instead of growing ours. One read's answers may still go past it.
inline constexpr size_t kPauseReadingUnsentBytes = 64 * 1024;
// The system's send buffer of an accepted connection. Left to grow on its own it takes up to
// megabytes of answers a peer never reads, on top of ours; answers are small, so this bounds
// that memory without slowing anyone who reads.
inline constexpr int kSocketSendBuffer = 128 * 1024;

class StrangerGuard {
 public:
  using Id = StrangerLimiter::Id;
  using Close = std::function<void(Id)>;

  StrangerGuard(asio::io_context& context, StrangerLimits limits, Close close);
  ~StrangerGuard();
  StrangerGuard(const StrangerGuard&) = delete;
  StrangerGuard& operator=(const StrangerGuard&) = delete;

  // A connection from `source` arrived; the oldest strangers beyond the caps are closed first.
  Id arrived(const std::string& source);
  // Its peer delivered a frame the hub accepted; known connections beyond their caps (the
  // oldest) are closed.
  void known(Id id);
  // The hub answered a frame on it from `sender`. A paired device's frame makes it known; a
  // pairing message (plain, or sealed on a pairing still waiting) makes it the one pairing
  // connection kept past the limits, closing the one it replaces; anything else (a forgotten
  // device's frame) changes nothing. Returns whether it is now known for good.
  bool answered(Id id, FrameSender sender);
  // It closed; also fine for ids already closed through `close`.
  void gone(Id id);

 private:
  struct State;
  static void arm(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
};

}  // namespace quorell
