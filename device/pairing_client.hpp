// The device side of pairing: commitment, the computer's key, the device key, the shared keys and code,
// and the sealed decisions.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "link/frame.hpp"
#include "platform/base/uuid.hpp"
#include "security/nonce_clock.hpp"
#include "security/pair_message.hpp"
#include "security/secure_channel.hpp"

namespace quorell::device {

class PairingClient {
 public:
  // A fresh X25519 key pair; `clock` is the device's own nonce clock.
  PairingClient(const Uuid& deviceID, std::string name, NonceClock& clock);
  // A known private key (reproducing vectors).
  PairingClient(const Uuid& deviceID, std::string name, const Key32& privateKey, NonceClock& clock);

  // Plain pair frame carrying the request (commitment = SHA-256 of the public key).
  Frame request() const;
  // Takes the computer's plain reply. On a computerKey it derives the keys and the code and returns the
  // plain deviceKey frame to send; anything else gives nullopt and changes nothing.
  std::optional<Frame> handleComputerKey(const Frame& reply);

  // Sealed deviceStatus for the device user's current decision; needs handleComputerKey first.
  Frame status(PairStatus decision, uint8_t lane, double now);
  // Opens a sealed reply from the computer on the new channel and reads the pair message in it.
  std::optional<PairMessage> readReply(const Frame& sealed, uint8_t lane, double now);

  const Uuid& deviceID() const { return deviceID_; }
  const Key32& publicKey() const { return publicKey_; }
  const std::optional<std::string>& code() const { return code_; }
  const std::optional<LinkKeys>& keys() const { return keys_; }
  const std::optional<Uuid>& macID() const { return macID_; }
  const std::optional<std::string>& computerName() const { return computerName_; }
  // The channel for everything after pairing (device side: seals toMac, opens toDevice).
  std::shared_ptr<SecureChannel> channel() const { return channel_; }

 private:
  Uuid deviceID_;
  std::string name_;
  Key32 privateKey_{};
  Key32 publicKey_{};
  NonceClock& clock_;
  std::optional<std::string> code_;
  std::optional<LinkKeys> keys_;
  std::optional<Uuid> macID_;
  std::optional<std::string> computerName_;
  std::shared_ptr<SecureChannel> channel_;
};

}  // namespace quorell::device
