// A paired (or forgotten) device as stored, and the stored JSON form of a list of them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/uuid.hpp"
#include "platform/keychain.hpp"
#include "security/secure_channel.hpp"

namespace quorell {

struct PairedPeer {
  Uuid id;
  std::string name;
  LinkKeys keys;
  bool operator==(const PairedPeer&) const = default;
};

inline constexpr std::string_view kKeychainService = "Quorell";

// JSON array of {"id", "name", "keys": {"toMac", "toDevice"}} with Base64 keys.
std::string encodePeers(const std::vector<PairedPeer>& peers);
// nullopt when the text is not a JSON array; damaged records inside a readable array are
// handled as documented in the implementation.
std::optional<std::vector<PairedPeer>> decodePeers(std::string_view json);

std::optional<std::vector<PairedPeer>> loadPeers(Keychain& keychain, const std::string& account);
// Replaces the stored list in one step; the previous item stays if the write fails.
void storePeers(Keychain& keychain, const std::vector<PairedPeer>& peers, const std::string& account);

}  // namespace quorell
