#include "link/frame.hpp"

namespace quorell {

std::optional<FrameType> frameTypeFromCode(uint8_t code) {
  if (code >= 1 && code <= 11) return static_cast<FrameType>(code);
  return std::nullopt;
}

void encodeInto(Bytes& out, FrameType type, ByteView payload) {
  const auto length = static_cast<uint32_t>(payload.size());
  out.reserve(out.size() + kFrameHeaderSize + payload.size());
  out.push_back(static_cast<uint8_t>(type));
  out.push_back(static_cast<uint8_t>(length >> 24));
  out.push_back(static_cast<uint8_t>(length >> 16));
  out.push_back(static_cast<uint8_t>(length >> 8));
  out.push_back(static_cast<uint8_t>(length));
  append(out, payload);
}

Bytes encoded(const Frame& frame) {
  Bytes out;
  encodeInto(out, frame.type, frame.payload);
  return out;
}

namespace {

// Storage that handled frames gave back, kept per thread since each receiving context decodes
// on one thread. Bounded, so a burst of large frames cannot pin memory.
struct SpareStorage {
  static constexpr size_t kMaxPayloads = 128;
  static constexpr size_t kMaxPayloadCapacity = 2048;
  static constexpr size_t kMaxListCapacity = 256;
  std::vector<Bytes> payloads;
  std::vector<Frame> list;
};

SpareStorage& spare() {
  thread_local SpareStorage storage;
  return storage;
}

Bytes payloadCopy(const uint8_t* body, size_t length) {
  auto& payloads = spare().payloads;
  if (payloads.empty() || length > SpareStorage::kMaxPayloadCapacity)
    return Bytes(body, body + length);
  Bytes payload = std::move(payloads.back());
  payloads.pop_back();
  payload.assign(body, body + length);
  return payload;
}

}  // namespace

void FrameDecoder::recycle(std::vector<Frame>&& frames) {
  SpareStorage& storage = spare();
  for (Frame& frame : frames) {
    if (storage.payloads.size() >= SpareStorage::kMaxPayloads) break;
    if (frame.payload.capacity() == 0 ||
        frame.payload.capacity() > SpareStorage::kMaxPayloadCapacity)
      continue;
    storage.payloads.push_back(std::move(frame.payload));
  }
  frames.clear();
  if (frames.capacity() <= SpareStorage::kMaxListCapacity &&
      frames.capacity() > storage.list.capacity())
    storage.list = std::move(frames);
}

std::optional<size_t> FrameDecoder::drain(ByteView data, std::vector<Frame>& out) {
  size_t pos = 0;
  while (data.size() - pos >= kFrameHeaderSize) {
    const uint8_t* head = data.data() + pos;
    const uint32_t length = uint32_t{head[1]} << 24 | uint32_t{head[2]} << 16 |
                            uint32_t{head[3]} << 8 | uint32_t{head[4]};
    if (length > kMaxFramePayload) return std::nullopt;
    if (data.size() - pos < kFrameHeaderSize + length) break;
    if (auto type = frameTypeFromCode(head[0])) {
      const uint8_t* body = head + kFrameHeaderSize;
      out.push_back(Frame{*type, payloadCopy(body, length)});
    }
    pos += kFrameHeaderSize + length;
  }
  return pos;
}

// A decoder that emptied itself gives back what a large frame made it hold, so an idle
// connection costs no buffer; small capacity stays for the next partial frame.
static void releaseWhenEmpty(Bytes& buffer) {
  constexpr size_t kKeepCapacity = 4096;
  if (buffer.empty() && buffer.capacity() > kKeepCapacity) Bytes().swap(buffer);
}

std::vector<Frame> FrameDecoder::push(ByteView bytes) {
  std::vector<Frame> frames = std::move(spare().list);
  frames.clear();
  if (buffered() == 0) {
    // Common case: nothing waiting, so decode straight from the caller's bytes and keep
    // only the unfinished tail.
    buffer_.clear();
    start_ = 0;
    auto used = drain(bytes, frames);
    if (used) buffer_.assign(bytes.begin() + static_cast<std::ptrdiff_t>(*used), bytes.end());
    releaseWhenEmpty(buffer_);
    return frames;
  }
  append(buffer_, bytes);
  ByteView held(buffer_.data() + start_, buffer_.size() - start_);
  auto used = drain(held, frames);
  if (!used) {
    buffer_.clear();
    start_ = 0;
    releaseWhenEmpty(buffer_);
    return frames;
  }
  start_ += *used;
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
    releaseWhenEmpty(buffer_);
  } else if (start_ >= 65536 || start_ * 2 >= buffer_.size()) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
  return frames;
}

}  // namespace quorell
