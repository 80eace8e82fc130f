// A paired (or forgotten) device as stored, and the stored JSON form of a list of them.
#pragma once

#include <map>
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
  // How far ahead of this computer's clock (seconds) its frames may be sealed; every frame
  // accepted so far was within it, so after a restart nothing sealed before the start plus
  // this opens. Stored as "ahead" (absent in lists written before it existed: 0).
  double ahead = 0;
  // When the allowance was lowered, frames accepted before then may lie further ahead: after
  // a restart nothing sealed before this time (seconds since 1970) opens either. Stored as
  // "refuseBefore", absent while 0.
  double refuseBefore = 0;
  bool operator==(const PairedPeer&) const = default;
};

inline constexpr std::string_view kKeychainService = "Quorell";
// The forgotten list's account is the paired list's account followed by this.
inline constexpr std::string_view kForgottenAccountSuffix = "Forgotten";

// JSON array of {"id", "name", "keys": {"toMac", "toDevice"}} with Base64 keys.
std::string encodePeers(const std::vector<PairedPeer>& peers);
// nullopt when the text is not a JSON array; damaged records inside a readable array are
// handled as documented in the implementation.
std::optional<std::vector<PairedPeer>> decodePeers(std::string_view json);

std::optional<std::vector<PairedPeer>> loadPeers(Keychain& keychain, const std::string& account);
// Replaces the stored list in one step; the previous item stays if the write fails (false).
bool storePeers(Keychain& keychain, const std::vector<PairedPeer>& peers,
                const std::string& account);

// The paired and forgotten lists as one store holds them; nullopt where it holds no readable list.
struct StoredLists {
  std::optional<std::vector<PairedPeer>> peers;
  std::optional<std::vector<PairedPeer>> forgotten;
  bool operator==(const StoredLists&) const = default;
};

// Both stores' lists as one. Devices are joined by ID; where both stores know a device,
// `preferred`'s record (and the list it is in) wins, so a device forgotten or paired again in
// the preferred store does not come back from the other one's older lists. Forgotten devices
// known only to `other` go first, as older than the preferred store's.
StoredLists mergeStoredLists(const StoredLists& preferred, const StoredLists& other);

// The same over the stored items of `account` and its forgotten account (account -> data; an
// item absent or not a list counts as nothing stored), giving the items to store.
using StoredItems = std::map<std::string, Bytes>;
StoredItems mergeStoredItems(const std::string& account, const StoredItems& preferred,
                             const StoredItems& other);

}  // namespace quorell
