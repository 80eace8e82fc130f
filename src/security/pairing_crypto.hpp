// Key derivation and the six-digit confirmation code, shared by both ends of a pairing.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/bytes.hpp"
#include "security/secure_channel.hpp"

namespace quorell {

// The three fixed labels (ASCII, no terminator).
inline constexpr std::string_view kToMacLabel = "quorell-to-mac";
inline constexpr std::string_view kToDeviceLabel = "quorell-to-device";
inline constexpr std::string_view kCodeLabel = "quorell-code";

// HKDF-SHA256 over the shared secret, salt = device public key || computer public key.
LinkKeys deriveLinkKeys(const Key32& sharedSecret, const Key32& devicePublicKey,
                        const Key32& computerPublicKey);
// "ddd ddd" from SHA-256(code label || device key || computer key).
std::string pairingCode(const Key32& devicePublicKey, const Key32& computerPublicKey);

}  // namespace quorell
