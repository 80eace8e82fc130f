// The nonce clock and the secure channel: sealing replies and checking and opening received
// sealed frames, with a replay window per lane.
#include "security/secure_channel.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/base/crypto.hpp"

namespace quorell {
namespace {

constexpr size_t kIdSize = 16;
constexpr size_t kNonceOffset = kIdSize;
constexpr size_t kCounterOffset = kNonceOffset + 4;
constexpr size_t kCipherOffset = kNonceOffset + 12;
constexpr int kPruneEvery = 256;
constexpr double kPruneAge = kSealedTimeWindow + 1.0;

using Aad = std::array<uint8_t, 2 + kIdSize>;

Aad makeAad(uint8_t lane, uint8_t direction, const Uuid& id) {
  Aad aad{};
  aad[0] = lane;
  aad[1] = direction;
  std::memcpy(aad.data() + 2, id.bytes.data(), kIdSize);
  return aad;
}

uint64_t readBig64(const uint8_t* p) {
  uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = value << 8 | p[i];
  return value;
}

uint32_t readBig32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

struct InnerSpan {
  FrameType type;
  size_t offset;
  size_t length;
};

// Where the single frame of a plaintext lies, read by exactly the rules a fresh FrameDecoder
// applies to one push: unknown type codes are skipped, an oversized length ends decoding, a
// trailing partial frame is ignored. Anything but exactly one frame gives nullopt.
std::optional<InnerSpan> soleFrame(ByteView data) {
  std::optional<InnerSpan> found;
  size_t pos = 0;
  while (data.size() - pos >= kFrameHeaderSize) {
    const uint8_t* head = data.data() + pos;
    const uint32_t length = readBig32(head + 1);
    if (length > kMaxFramePayload) break;
    if (data.size() - pos - kFrameHeaderSize < length) break;
    if (auto type = frameTypeFromCode(head[0])) {
      if (found) return std::nullopt;
      found = InnerSpan{*type, pos + kFrameHeaderSize, length};
    }
    pos += kFrameHeaderSize + length;
  }
  return found;
}

}  // namespace

std::optional<Uuid> peekDeviceID(const Frame& frame) {
  if (frame.type != FrameType::sealed) return std::nullopt;
  return Uuid::fromBytes(frame.payload);
}

SecureChannel::SecureChannel(const Uuid& deviceID, const LinkKeys& keys, bool isComputer,
                             NonceClock& clock)
    : deviceID_(deviceID),
      sealKey_(isComputer ? keys.toDevice : keys.toMac),
      openKey_(isComputer ? keys.toMac : keys.toDevice),
      isComputer_(isComputer),
      clock_(clock) {}

Frame SecureChannel::seal(FrameType type, ByteView payload, uint8_t lane, double now) {
  const uint64_t counter = clock_.next(now);
  crypto::Nonce nonce{};
  std::memcpy(nonce.data(), clock_.prefix().data(), 4);
  for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<uint8_t>(counter >> (56 - 8 * i));

  // The inner frame is written in place and encrypted where it lies: one buffer, one copy.
  const size_t plainSize = kFrameHeaderSize + payload.size();
  Frame sealed{FrameType::sealed, Bytes(kCipherOffset + plainSize + crypto::kTagSize)};
  uint8_t* out = sealed.payload.data();
  std::memcpy(out, deviceID_.bytes.data(), kIdSize);
  std::memcpy(out + kNonceOffset, nonce.data(), nonce.size());
  uint8_t* plain = out + kCipherOffset;
  const auto length = static_cast<uint32_t>(payload.size());
  plain[0] = static_cast<uint8_t>(type);
  plain[1] = static_cast<uint8_t>(length >> 24);
  plain[2] = static_cast<uint8_t>(length >> 16);
  plain[3] = static_cast<uint8_t>(length >> 8);
  plain[4] = static_cast<uint8_t>(length);
  if (!payload.empty()) std::memcpy(plain + kFrameHeaderSize, payload.data(), payload.size());

  const Aad aad = makeAad(lane, isComputer_ ? 1 : 0, deviceID_);
  crypto::chachaSeal(sealKey_, nonce, aad, ByteView(plain, plainSize),
                     std::span<uint8_t>(plain, plainSize + crypto::kTagSize));
  return sealed;
}

std::optional<Frame> SecureChannel::open(const Frame& frame, uint8_t lane, double now) {
  if (frame.type != FrameType::sealed || frame.payload.size() < kMinSealedPayload)
    return std::nullopt;
  const uint8_t* in = frame.payload.data();
  const size_t size = frame.payload.size();
  if (std::memcmp(in, deviceID_.bytes.data(), kIdSize) != 0) return std::nullopt;

  NonceBytes nonce{};
  std::memcpy(nonce.data(), in + kNonceOffset, nonce.size());
  const double sentAt = static_cast<double>(readBig64(in + kCounterOffset)) / 1e6;
  // Written so that a NaN `now` refuses too.
  if (!(std::fabs(sentAt - now) <= kSealedTimeWindow)) return std::nullopt;

  {
    std::lock_guard guard(lock_);
    if (forgotten(lane, sentAt)) return std::nullopt;
    auto lanes = seen_.find(lane);
    if (lanes != seen_.end() && lanes->second.contains(nonce)) return std::nullopt;
  }

  // Decrypted outside the lock, so the replay check is repeated before recording.
  const Aad aad = makeAad(lane, isComputer_ ? 0 : 1, deviceID_);
  const size_t cipherSize = size - kCipherOffset - crypto::kTagSize;
  Bytes plain(cipherSize);
  if (!crypto::chachaOpen(openKey_, nonce, aad, ByteView(in + kCipherOffset, cipherSize),
                          ByteView(in + size - crypto::kTagSize, crypto::kTagSize), plain))
    return std::nullopt;

  const auto inner = soleFrame(plain);
  if (!inner) return std::nullopt;
  // The inner payload moves to the front of the same buffer instead of into a new one.
  if (inner->offset != 0 && inner->length != 0)
    std::memmove(plain.data(), plain.data() + inner->offset, inner->length);
  plain.resize(inner->length);

  const double ahead = sentAt - now;
  std::function<void(double)> askAhead;
  bool accepted = false;
  {
    std::lock_guard guard(lock_);
    if (forgotten(lane, sentAt)) return std::nullopt;
    if (ahead > aheadLimit_) {
      if (ahead > aheadAsked_ && aheadWanted_) {
        aheadAsked_ = ahead;
        askAhead = aheadWanted_;
      }
    } else {
      if (!seen_[lane].record(nonce, sentAt)) return std::nullopt;
      if (++takenSincePrune_ >= kPruneEvery) prune(now);
      accepted = true;
      if (!lowerAsked_ && ahead < aheadLimit_ - lowerMargin_) {
        lowerAsked_ = true;
        askAhead = aheadWanted_;
      }
    }
  }
  if (askAhead) askAhead(ahead);
  if (!accepted) return std::nullopt;
  return Frame{inner->type, std::move(plain)};
}

void SecureChannel::prune(double now) {
  takenSincePrune_ = 0;
  const double cutoff = now - kPruneAge;
  for (auto& [lane, window] : seen_) {
    if (auto newest = window.forgetBefore(cutoff)) {
      auto [it, fresh] = forgottenUpTo_.emplace(lane, *newest);
      if (!fresh) it->second = std::max(it->second, *newest);
    }
  }
}

void SecureChannel::refuseSentBefore(double time) {
  std::lock_guard guard(lock_);
  sentFloor_ = std::max(sentFloor_, time);
}

void SecureChannel::limitAhead(double seconds, double lowerMargin,
                               std::function<void(double ahead)> wanted) {
  std::lock_guard guard(lock_);
  aheadLimit_ = seconds;
  aheadAsked_ = seconds;
  lowerMargin_ = lowerMargin;
  lowerAsked_ = false;
  aheadWanted_ = std::move(wanted);
}

void SecureChannel::raiseAheadLimit(double seconds) {
  std::lock_guard guard(lock_);
  if (seconds <= aheadLimit_) return;
  aheadLimit_ = seconds;
  lowerAsked_ = false;
}

void SecureChannel::lowerAheadLimit(double seconds) {
  std::lock_guard guard(lock_);
  if (seconds >= aheadLimit_) return;
  aheadLimit_ = seconds;
  aheadAsked_ = seconds;
  lowerAsked_ = false;
}

bool SecureChannel::forgotten(uint8_t lane, double sentAt) const {
  if (sentAt < sentFloor_) return true;
  auto it = forgottenUpTo_.find(lane);
  return it != forgottenUpTo_.end() && sentAt <= it->second;
}

size_t SecureChannel::seenCount(uint8_t lane) const {
  std::lock_guard guard(lock_);
  auto lanes = seen_.find(lane);
  return lanes == seen_.end() ? 0 : lanes->second.size();
}

}  // namespace quorell
