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
    auto frames = decoder.push(rest.first(n));
    for (const Frame& f : frames) {
      if (f.payload.size() > kMaxFramePayload) std::abort();
      total += kFrameHeaderSize + f.payload.size();
    }
    // Every other chunk's frames go back for reuse, as the receivers hand them back.
    if (n % 2) FrameDecoder::recycle(std::move(frames));
    rest = rest.subspan(n);
  }
  if (decoder.buffered() > size || total > size) std::abort();
  return 0;
}
