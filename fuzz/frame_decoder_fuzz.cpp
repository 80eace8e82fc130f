// Arbitrary byte streams, split at fuzzer-chosen points, through one frame decoder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "link/frame.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorell;
  if (size < 1) return 0;
  // The first byte picks the chunk size, so the same stream is tried with many splits.
  const size_t chunk = 1 + data[0] % 64;
  ByteView rest(data + 1, size - 1);
  FrameDecoder decoder;
  size_t total = 0;
  while (!rest.empty()) {
    size_t n = rest.size() < chunk ? rest.size() : chunk;
    for (const Frame& f : decoder.push(rest.first(n))) {
      if (f.payload.size() > kMaxFramePayload) std::abort();
      total += kFrameHeaderSize + f.payload.size();
    }
    rest = rest.subspan(n);
  }
  if (decoder.buffered() > size || total > size) std::abort();
  return 0;
}
