// The HTTP request step fed arbitrary bytes in arbitrary pieces: every request stays within
// the caps, consumption is consistent, the pieces do not change the outcome, and the hook
// check reads any header text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "transport/http_request.hpp"

using namespace quorell;

namespace {

// Short, so that inputs may contain it.
constexpr std::string_view kFuzzToken = "f00d";

void check(bool condition) {
  if (!condition) std::abort();
}

struct Outcome {
  std::vector<HTTPRequest> requests;
  bool closed = false;
};

// Feeds `data` cut at `cuts` (ascending offsets), the way a connection does.
Outcome feed(ByteView data, const std::vector<size_t>& cuts) {
  Outcome outcome;
  Bytes pending;
  size_t from = 0;
  for (size_t i = 0; i <= cuts.size(); ++i) {
    const size_t to = i < cuts.size() ? cuts[i] : data.size();
    append(pending, data.subspan(from, to - from));
    from = to;
    const HTTPSplit split = splitRequests(pending);
    check(split.consumed <= pending.size());
    size_t used = 0;
    for (const auto& request : split.requests) {
      check(request.body.size() <= kMaxHTTPBody);
      check(request.header.size() <= 3 * kMaxHTTPHeaderBlock);  // repair can grow each byte to 3
      check(request.route == routeOf(request.header));
      // The hook check reads the same header text; an Origin line, or no token to compare
      // with, always refuses.
      const bool agent = isAgentHookRequest(request.header, kFuzzToken);
      check(!agent || !headerValue(request.header, "origin"));
      check(!isAgentHookRequest(request.header, ""));
      used += request.body.size();
      outcome.requests.push_back(request);
    }
    check(used <= split.consumed);
    check(split.requests.empty() == (split.consumed == 0));
    pending.erase(pending.begin(), pending.begin() + static_cast<ptrdiff_t>(split.consumed));
    // What stays pending is bounded: a header block still searching, or one request's body.
    check(split.close || pending.size() < kMaxHTTPHeaderBlock + kMaxHTTPBody);
    // A refused request handed back for its answer is one whose body is beyond the cap.
    if (!split.oversized.empty()) {
      const int64_t length = contentLength(split.oversized);
      check(split.close && length > 0 && static_cast<uint64_t>(length) > kMaxHTTPBody);
    }
    if (split.close) {
      outcome.closed = true;
      break;
    }
  }
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first two bytes choose where to cut the rest.
  const uint16_t seed = static_cast<uint16_t>(data[0] << 8 | data[1]);
  const ByteView stream(data + 2, size - 2);
  std::vector<size_t> cuts;
  uint32_t state = seed | 1u;
  for (size_t at = 0; at < stream.size();) {
    state = state * 1103515245u + 12345u;
    at += 1 + (state >> 16) % 64;
    if (at < stream.size()) cuts.push_back(at);
  }
  const Outcome whole = feed(stream, {});
  const Outcome pieces = feed(stream, cuts);
  check(whole.requests == pieces.requests);
  check(whole.closed == pieces.closed);
  // contentLength never throws and agrees with what the split used.
  for (const auto& request : whole.requests) {
    check(static_cast<size_t>(contentLength(request.header)) == request.body.size());
  }
  return 0;
}
