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
// on one thread. The list keeps its frames with their payloads in place, so the next push
// overwrites them where they lie; payloads beyond what a push needed wait in `payloads`.
// Bounded, so a burst of large frames cannot pin memory.
struct SpareStorage {
  static constexpr size_t kMaxPayloads = 128;
  static constexpr size_t kMaxPayloadCapacity = 2048;
  static constexpr size_t kMaxListCapacity = 256;
  std::vector<Frame> list;
  std::vector<Bytes> payloads;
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

// Frames [0, used) of `out` are written; the slots after them still hold recycled payloads.
struct FrameSlots {
  std::vector<Frame>& out;
  size_t used = 0;

  void add(FrameType type, const uint8_t* body, size_t length) {
    if (used < out.size()) {
      Frame& frame = out[used];
      frame.type = type;
      frame.payload.assign(body, body + length);
    } else {
      out.push_back(Frame{type, payloadCopy(body, length)});
    }
    ++used;
  }

  // Drops the unwritten slots, keeping their payloads for later pushes on this thread.
  void finish() {
    if (used == out.size()) return;
    auto& payloads = spare().payloads;
    for (size_t i = used; i < out.size() && payloads.size() < SpareStorage::kMaxPayloads; ++i) {
      if (out[i].payload.capacity() != 0) payloads.push_back(std::move(out[i].payload));
    }
    out.resize(used);
  }
};

}  // namespace

void FrameDecoder::recycle(std::vector<Frame>&& frames) {
  SpareStorage& storage = spare();
  // Two lists handed back without a push between them: the one holding more payloads stays.
  const bool better = frames.size() > storage.list.size() ||
                      (frames.size() == storage.list.size() &&
                       frames.capacity() > storage.list.capacity());
  if (frames.capacity() > SpareStorage::kMaxListCapacity || !better) {
    frames = std::vector<Frame>();
    return;
  }
  if (frames.size() > SpareStorage::kMaxPayloads) frames.resize(SpareStorage::kMaxPayloads);
  // A large frame's payload is not worth pinning for the small frames that usually follow.
  for (Frame& frame : frames) {
    if (frame.payload.capacity() > SpareStorage::kMaxPayloadCapacity) Bytes().swap(frame.payload);
  }
  storage.list = std::move(frames);
  frames.clear();
}

std::optional<size_t> FrameDecoder::drain(ByteView data, std::vector<Frame>& out) {
  FrameSlots slots{out};
  size_t pos = 0;
  while (data.size() - pos >= kFrameHeaderSize) {
    const uint8_t* head = data.data() + pos;
    const uint32_t length = uint32_t{head[1]} << 24 | uint32_t{head[2]} << 16 |
                            uint32_t{head[3]} << 8 | uint32_t{head[4]};
    if (length > kMaxFramePayload) {
      slots.finish();
      return std::nullopt;
    }
    if (data.size() - pos < kFrameHeaderSize + length) break;
    if (auto type = frameTypeFromCode(head[0])) slots.add(*type, head + kFrameHeaderSize, length);
    pos += kFrameHeaderSize + length;
  }
  slots.finish();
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
