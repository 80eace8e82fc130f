// Feeds an arbitrary byte stream, cut at fuzzer-chosen points, to the HTTP response reader.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "device/http_response_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the chunk size, so the same stream is read in different splits.
  const size_t step = static_cast<size_t>(data[0] % 64) + 1;
  quorell::device::HttpResponseReader whole;
  quorell::device::HttpResponseReader pieces;
  const quorell::ByteView stream(data + 1, size - 1);
  auto all = whole.push(stream);
  std::vector<quorell::Bytes> split;
  for (size_t at = 0; at < stream.size(); at += step) {
    for (auto& body : pieces.push(stream.subspan(at, std::min(step, stream.size() - at)))) {
      split.push_back(std::move(body));
    }
  }
  // However the bytes arrive, the same bodies come out.
  if (!whole.error() && !pieces.error() && all != split) __builtin_trap();
  size_t total = 0;
  for (const auto& body : all) total += body.size();
  if (total > stream.size()) __builtin_trap();
  return 0;
}
