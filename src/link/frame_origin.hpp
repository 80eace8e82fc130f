// Where a frame came from, as far as its transport can tell. Pairing uses it: a pending pairing
// belongs to the connection (or, without lasting connections, the address) that started it, and
// each address may start only so many pairings.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace quorell {

struct FrameOrigin {
  std::string source;       // the peer's address, or the transport's name when it has none
  uint64_t connection = 0;  // 0 when the transport keeps no connection (HTTP posts)
  bool operator==(const FrameOrigin&) const = default;
};

// Connection serials are unique across every transport of the process, never 0.
inline uint64_t nextConnectionSerial() {
  static std::atomic<uint64_t> last{0};
  return ++last;
}

}  // namespace quorell
