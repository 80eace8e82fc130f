// Frames: a one-byte type, a four-byte big-endian length and the payload, on every link.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/base/bytes.hpp"

namespace quorell {

enum class FrameType : uint8_t {
  hello = 1,
  audio = 2,
  command = 3,
  ack = 4,
  ping = 5,
  profiles = 6,
  sealed = 7,
  pair = 8,
  computerInfo = 9,
  agent = 10,
  agentReply = 11,
};

// Codes 1 to 11 name a type; every other code gives nullopt.
std::optional<FrameType> frameTypeFromCode(uint8_t code);

struct Frame {
  FrameType type = FrameType::hello;
  Bytes payload;
  bool operator==(const Frame&) const = default;
};

constexpr size_t kFrameHeaderSize = 5;
constexpr uint32_t kMaxFramePayload = 262144;

// The wire bytes of a frame: code, big-endian length, payload.
Bytes encoded(const Frame& frame);
// Appends the wire bytes of a frame to `out`.
void encodeInto(Bytes& out, FrameType type, ByteView payload);

// Cuts a byte stream, split any way, back into frames. One decoder per receiving context.
class FrameDecoder {
 public:
  // Appends the bytes and returns every frame now complete, in arrival order. A declared
  // length above 262144 empties the decoder (frames already returned by this call stay).
  std::vector<Frame> push(ByteView bytes);
  // Hands frames that were handled back, so the storage of their payloads (and of the list)
  // serves the next push on this thread instead of new allocations. Optional: frames that are
  // kept or dropped are simply freed.
  static void recycle(std::vector<Frame>&& frames);
  // Bytes held and not yet consumed as frames.
  size_t buffered() const { return buffer_.size() - start_; }

 private:
  // Decodes whole frames from `data`; returns how many bytes were consumed, or nullopt when
  // an oversized length means everything held must be dropped.
  static std::optional<size_t> drain(ByteView data, std::vector<Frame>& out);

  // Unconsumed bytes are buffer_[start_, end); compacted when the front grows large, which
  // behaves exactly like re-basing after every frame without moving bytes each time.
  Bytes buffer_;
  size_t start_ = 0;
};

}  // namespace quorell
