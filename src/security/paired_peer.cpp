// The stored JSON form of paired and forgotten devices, and its keychain items.
//
// Damaged stored data is read without failing the whole list. A text that is not JSON, or
// JSON that is not an array, reads as nothing stored. Inside an array, a record is skipped
// (the others are kept) when it is not an object, its "id" is not UUID text, its "name" is
// not a string, or "keys" does not hold "toMac" and "toDevice" as valid standard Base64 of
// exactly 32 bytes each. When one id appears more than once, the later record wins and only
// it is kept, at its own position: the program never writes such a list, and each device
// needs exactly one channel.
#include "security/paired_peer.hpp"

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>
#include <unordered_set>

namespace quorell {
namespace {

using nlohmann::json;

std::optional<Key32> keyFrom(const json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  Bytes raw;
  if (!base64Decode(it->get_ref<const std::string&>(), raw) || raw.size() != 32)
    return std::nullopt;
  Key32 key{};
  std::memcpy(key.data(), raw.data(), key.size());
  return key;
}

std::optional<PairedPeer> peerFrom(const json& record) {
  if (!record.is_object()) return std::nullopt;
  auto id = record.find("id");
  auto name = record.find("name");
  auto keys = record.find("keys");
  if (id == record.end() || !id->is_string() || name == record.end() || !name->is_string() ||
      keys == record.end() || !keys->is_object())
    return std::nullopt;
  auto uuid = Uuid::parse(id->get_ref<const std::string&>());
  auto toMac = keyFrom(*keys, "toMac");
  auto toDevice = keyFrom(*keys, "toDevice");
  if (!uuid || !toMac || !toDevice) return std::nullopt;
  double ahead = 0;
  if (auto it = record.find("ahead"); it != record.end() && it->is_number()) {
    const double value = it->get<double>();
    // Past the time window is as far as any frame can be; damage reads as nothing.
    if (value > 0) ahead = std::min(value, kSealedTimeWindow + 1);
  }
  double refuseBefore = 0;
  if (auto it = record.find("refuseBefore"); it != record.end() && it->is_number())
    refuseBefore = std::max(0.0, it->get<double>());
  return PairedPeer{*uuid, name->get<std::string>(), LinkKeys{*toMac, *toDevice}, ahead,
                    refuseBefore};
}

}  // namespace

std::string encodePeers(const std::vector<PairedPeer>& peers) {
  json list = json::array();
  for (const PairedPeer& peer : peers) {
    json record{{"id", peer.id.text()},
                {"name", peer.name},
                {"keys",
                 {{"toMac", base64Encode(peer.keys.toMac)},
                  {"toDevice", base64Encode(peer.keys.toDevice)}}}};
    if (peer.ahead > 0) record["ahead"] = peer.ahead;
    if (peer.refuseBefore > 0) record["refuseBefore"] = peer.refuseBefore;
    list.push_back(std::move(record));
  }
  // Names are repaired on the way in; replacing keeps a stray invalid byte from losing the list.
  return list.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<std::vector<PairedPeer>> decodePeers(std::string_view text) {
  const json parsed = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_array()) return std::nullopt;
  std::vector<PairedPeer> peers;
  for (const json& record : parsed) {
    auto peer = peerFrom(record);
    if (!peer) continue;
    std::erase_if(peers, [&](const PairedPeer& p) { return p.id == peer->id; });
    peers.push_back(std::move(*peer));
  }
  return peers;
}

std::optional<std::vector<PairedPeer>> loadPeers(Keychain& keychain, const std::string& account) {
  auto data = keychain.read(std::string(kKeychainService), account);
  if (!data) return std::nullopt;
  return decodePeers(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
}

bool storePeers(Keychain& keychain, const std::vector<PairedPeer>& peers,
                const std::string& account) {
  const std::string text = encodePeers(peers);
  // One replacing write: a failed write leaves the previous list in place instead of none.
  return keychain.write(std::string(kKeychainService), account,
                        ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace quorell

namespace quorell {
namespace {

std::unordered_set<Uuid> idsOf(const std::optional<std::vector<PairedPeer>>& list) {
  std::unordered_set<Uuid> ids;
  if (list)
    for (const PairedPeer& peer : *list) ids.insert(peer.id);
  return ids;
}

std::optional<std::vector<PairedPeer>> listFrom(const StoredItems& items,
                                                const std::string& account) {
  auto it = items.find(account);
  if (it == items.end()) return std::nullopt;
  return decodePeers(
      std::string_view(reinterpret_cast<const char*>(it->second.data()), it->second.size()));
}

}  // namespace

StoredLists mergeStoredLists(const StoredLists& preferred, const StoredLists& other) {
  std::unordered_set<Uuid> decided = idsOf(preferred.peers);
  decided.merge(idsOf(preferred.forgotten));
  StoredLists merged;
  if (preferred.peers || other.peers) {
    merged.peers = preferred.peers.value_or(std::vector<PairedPeer>{});
    if (other.peers)
      for (const PairedPeer& peer : *other.peers)
        if (decided.insert(peer.id).second) merged.peers->push_back(peer);
  }
  if (preferred.forgotten || other.forgotten) {
    merged.forgotten.emplace();
    if (other.forgotten)
      for (const PairedPeer& peer : *other.forgotten)
        if (decided.insert(peer.id).second) merged.forgotten->push_back(peer);
    if (preferred.forgotten)
      merged.forgotten->insert(merged.forgotten->end(), preferred.forgotten->begin(),
                               preferred.forgotten->end());
  }
  return merged;
}

StoredItems mergeStoredItems(const std::string& account, const StoredItems& preferred,
                             const StoredItems& other) {
  const std::string forgottenAccount = account + std::string(kForgottenAccountSuffix);
  const StoredLists merged = mergeStoredLists(
      StoredLists{listFrom(preferred, account), listFrom(preferred, forgottenAccount)},
      StoredLists{listFrom(other, account), listFrom(other, forgottenAccount)});
  StoredItems items;
  if (merged.peers) items[account] = toBytes(encodePeers(*merged.peers));
  if (merged.forgotten) items[forgottenAccount] = toBytes(encodePeers(*merged.forgotten));
  return items;
}

}  // namespace quorell
