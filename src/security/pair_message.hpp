// Pairing messages: the payload of a pair frame, plain or sealed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "platform/base/bytes.hpp"
#include "platform/base/uuid.hpp"

namespace quorell {

enum class PairStatus : uint8_t { waiting = 0, accepted = 1, declined = 2 };

struct PairRequest {
  Key32 commitment{};
  Uuid deviceID;
  std::string name;
  bool operator==(const PairRequest&) const = default;
};
struct PairComputerKey {
  Key32 publicKey{};
  Uuid macID;
  std::string name;
  bool operator==(const PairComputerKey&) const = default;
};
struct PairDeviceKey {
  Uuid deviceID;
  Key32 publicKey{};
  bool operator==(const PairDeviceKey&) const = default;
};
struct PairComputerStatus {
  PairStatus status = PairStatus::waiting;
  bool operator==(const PairComputerStatus&) const = default;
};
struct PairDeviceStatus {
  PairStatus status = PairStatus::waiting;
  bool operator==(const PairDeviceStatus&) const = default;
};
struct PairForgotten {
  bool operator==(const PairForgotten&) const = default;
};

using PairMessage =
    std::variant<PairRequest, PairComputerKey, PairDeviceKey, PairComputerStatus, PairDeviceStatus, PairForgotten>;

// Names are written with at most their first 64 user-perceived characters.
Bytes encodePairMessage(const PairMessage& message);
// nullopt for anything that is not exactly one well-formed message.
std::optional<PairMessage> decodePairMessage(ByteView payload);

}  // namespace quorell
