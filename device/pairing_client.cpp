/*
 * Runs the device's half of a key agreement: the request commits to the public key by its hash,
 * and the key itself goes out only once the computer's key has arrived. That reply also yields the
 * link keys, the pairing code and the channel that later pair frames are sealed on. readReply()
 * returns nullopt until the channel exists.
 */
#include "device/pairing_client.hpp"

#include "platform/base/crypto.hpp"
#include "security/pairing_crypto.hpp"

namespace quorell::device {

PairingClient::PairingClient(const Uuid& deviceID, std::string name, NonceClock& clock)
    : PairingClient(deviceID, std::move(name), crypto::x25519Generate().privateKey, clock) {}

PairingClient::PairingClient(const Uuid& deviceID, std::string name, const Key32& privateKey,
                             NonceClock& clock)
    : deviceID_(deviceID), name_(std::move(name)), privateKey_(privateKey), clock_(clock) {
  // Derived rather than passed in, so the same private key gives the same commitment in request().
  publicKey_ = crypto::x25519FromPrivate(privateKey_).publicKey;
}

Frame PairingClient::request() const {
  PairRequest message{crypto::sha256(publicKey_), deviceID_, name_};
  return Frame{FrameType::pair, encodePairMessage(message)};
}

std::optional<Frame> PairingClient::handleComputerKey(const Frame& reply) {
  if (reply.type != FrameType::pair) return std::nullopt;
  auto message = decodePairMessage(reply.payload);
  if (!message) return std::nullopt;
  const auto* computerKey = std::get_if<PairComputerKey>(&*message);
  if (!computerKey) return std::nullopt;
  auto secret = crypto::x25519Agree(privateKey_, computerKey->publicKey);
  if (!secret) return std::nullopt;
  // Every early return lies above this first assignment, so a rejected reply leaves the results of
  // an earlier one in place.
  keys_ = deriveLinkKeys(*secret, publicKey_, computerKey->publicKey);
  code_ = pairingCode(publicKey_, computerKey->publicKey);
  macID_ = computerKey->macID;
  computerName_ = computerKey->name;
  channel_ = std::make_shared<SecureChannel>(deviceID_, *keys_, false, clock_);
  return Frame{FrameType::pair, encodePairMessage(PairDeviceKey{deviceID_, publicKey_})};
}

Frame PairingClient::status(PairStatus decision, uint8_t lane, double now) {
  return channel_->seal(FrameType::pair, encodePairMessage(PairDeviceStatus{decision}), lane, now);
}

std::optional<PairMessage> PairingClient::readReply(const Frame& sealed, uint8_t lane, double now) {
  if (!channel_) return std::nullopt;
  auto inner = channel_->open(sealed, lane, now);
  if (!inner || inner->type != FrameType::pair) return std::nullopt;
  return decodePairMessage(inner->payload);
}

}  // namespace quorell::device
