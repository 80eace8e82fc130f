// The byte form of pairing messages.
#include "security/pair_message.hpp"

#include <cstring>
#include <type_traits>

#include "platform/base/text.hpp"

namespace quorell {
namespace {

// Turns a pairing message into one code byte followed by its fields, and reads such bytes back.
// The layouts carry no lengths: keys and ids have fixed sizes, and a name, where there is one,
// runs to the end of the payload. Encoder and decoder each spell out the field order, so a layout
// change must be made in both.
constexpr size_t kNameLimit = 64;  // user-perceived characters written
constexpr size_t kKeyAndId = 32 + 16;

// Each value travels as the first payload byte, so both ends must agree on the numbering.
enum Code : uint8_t {
  kRequest = 1,
  kComputerKey = 2,
  kDeviceKey = 3,
  kComputerStatus = 4,
  kDeviceStatus = 5,
  kForgotten = 6,
};

void appendName(Bytes& out, const std::string& name) {
  // The cut counts characters, not bytes, so the written name can be longer than 64 bytes.
  const std::string cut = graphemePrefix(name, kNameLimit);
  out.insert(out.end(), cut.begin(), cut.end());
}

Key32 keyAt(ByteView bytes, size_t offset) {
  Key32 key{};
  std::memcpy(key.data(), bytes.data() + offset, key.size());
  return key;
}

// The result is dereferenced unchecked, so callers must first make sure that 16 bytes remain from
// the offset.
Uuid uuidAt(ByteView bytes, size_t offset) { return *Uuid::fromBytes(bytes.subspan(offset)); }

std::string nameAt(ByteView bytes, size_t offset) {
  const ByteView rest = bytes.subspan(offset);
  return repairUtf8(std::string_view(reinterpret_cast<const char*>(rest.data()), rest.size()));
}

std::optional<PairStatus> statusOf(ByteView rest) {
  // Values above 2 are turned away before the cast, so a decoded status is always one of the named
  // ones.
  if (rest.size() != 1 || rest[0] > 2) return std::nullopt;
  return static_cast<PairStatus>(rest[0]);
}

}  // namespace

Bytes encodePairMessage(const PairMessage& message) {
  Bytes out;
  std::visit(
      [&out](const auto& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, PairRequest>) {
          out.push_back(kRequest);
          append(out, m.commitment);
          append(out, m.deviceID.bytes);
          appendName(out, m.name);
        } else if constexpr (std::is_same_v<T, PairComputerKey>) {
          out.push_back(kComputerKey);
          append(out, m.publicKey);
          append(out, m.macID.bytes);
          appendName(out, m.name);
        } else if constexpr (std::is_same_v<T, PairDeviceKey>) {
          out.push_back(kDeviceKey);
          append(out, m.deviceID.bytes);
          append(out, m.publicKey);
        } else if constexpr (std::is_same_v<T, PairComputerStatus>) {
          out.push_back(kComputerStatus);
          out.push_back(static_cast<uint8_t>(m.status));
        } else if constexpr (std::is_same_v<T, PairDeviceStatus>) {
          out.push_back(kDeviceStatus);
          out.push_back(static_cast<uint8_t>(m.status));
        } else {
          out.push_back(kForgotten);
        }
      },
      message);
  return out;
}

std::optional<PairMessage> decodePairMessage(ByteView payload) {
  if (payload.empty()) return std::nullopt;
  const ByteView rest = payload.subspan(1);
  switch (payload[0]) {
    case kRequest:
      // A minimum, not an exact size: bytes past the 48 are the name, and exactly 48 leave none
      // for it.
      if (rest.size() < kKeyAndId) return std::nullopt;
      return PairRequest{keyAt(rest, 0), uuidAt(rest, 32), nameAt(rest, kKeyAndId)};
    case kComputerKey:
      if (rest.size() < kKeyAndId) return std::nullopt;
      return PairComputerKey{keyAt(rest, 0), uuidAt(rest, 32), nameAt(rest, kKeyAndId)};
    case kDeviceKey:
      // No name follows here, so even one extra byte rejects the message.
      if (rest.size() != kKeyAndId) return std::nullopt;
      // The id comes first here, at bytes 0 to 15, with the key at 16 to 47; the other two keyed
      // layouts put the key first.
      return PairDeviceKey{uuidAt(rest, 0), keyAt(rest, 16)};
    case kComputerStatus:
      if (auto status = statusOf(rest)) return PairComputerStatus{*status};
      return std::nullopt;
    case kDeviceStatus:
      if (auto status = statusOf(rest)) return PairDeviceStatus{*status};
      return std::nullopt;
    case kForgotten:
      if (!rest.empty()) return std::nullopt;
      return PairForgotten{};
    default:
      return std::nullopt;
  }
}

}  // namespace quorell
