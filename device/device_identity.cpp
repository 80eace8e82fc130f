/*
 * Keeps the device identity as JSON text in a per-user file and reads it back. Saving encodes the
 * whole identity and replaces the file; loading reads at most a fixed size, decodes it and reports
 * whether the identity was loaded, newly made or damaged. Decoding is strict about the ids and
 * keys but lenient about the display names. A newly made identity exists only in memory until a
 * caller saves it.
 */
#include "device/device_identity.hpp"

#include <nlohmann/json.hpp>

#include "platform/base/atomic_file.hpp"
#include "platform/base/xdg_paths.hpp"

namespace quorell::device {

namespace {

constexpr size_t kMaxIdentityBytes = 64 * 1024;

std::optional<Key32> keyFrom(const nlohmann::json& value) {
  if (!value.is_string()) return std::nullopt;
  Bytes raw;
  // The length check must come before the copy below, which writes as many bytes as were decoded
  // into a fixed 32-byte array.
  if (!base64Decode(value.get<std::string>(), raw) || raw.size() != 32) return std::nullopt;
  Key32 key{};
  std::copy(raw.begin(), raw.end(), key.begin());
  return key;
}

}  // namespace

std::filesystem::path defaultIdentityPath() {
  return dataHome() / "quorell-device" / "identity.json";
}

std::string encodeIdentity(const DeviceIdentity& identity) {
  nlohmann::json json{{"deviceID", identity.deviceID.text()}, {"name", identity.name}};
  // Unset optionals leave their member out instead of writing null, because decodeIdentity rejects
  // a "keys" or "macID" that is present with the wrong type.
  if (identity.keys) {
    json["keys"] = {{"toMac", base64Encode(identity.keys->toMac)},
                    {"toDevice", base64Encode(identity.keys->toDevice)}};
  }
  if (identity.macID) json["macID"] = identity.macID->text();
  if (identity.computerName) json["macName"] = *identity.computerName;
  // Invalid UTF-8 in a name is replaced rather than thrown.
  return json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::optional<DeviceIdentity> decodeIdentity(std::string_view text) {
  // With exceptions turned off, a syntax error yields a discarded value, which is not an object
  // and so fails the next check.
  auto json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  DeviceIdentity identity;
  auto id = json.find("deviceID");
  if (id == json.end() || !id->is_string()) return std::nullopt;
  auto deviceID = Uuid::parse(id->get<std::string>());
  if (!deviceID) return std::nullopt;
  identity.deviceID = *deviceID;
  auto name = json.find("name");
  // A missing or non-string name falls back to the default, since a lost label is no reason to
  // give up the ids and keys.
  identity.name = name != json.end() && name->is_string() ? name->get<std::string>()
                                                          : std::string(kDefaultDeviceName);
  if (auto keys = json.find("keys"); keys != json.end()) {
    // Both directions must be present and valid. Half a key pair rejects the whole identity, where
    // treating it as unpaired would let a later save drop the key that remained.
    if (!keys->is_object() || !keys->contains("toMac") || !keys->contains("toDevice")) {
      return std::nullopt;
    }
    auto toMac = keyFrom((*keys)["toMac"]);
    auto toDevice = keyFrom((*keys)["toDevice"]);
    if (!toMac || !toDevice) return std::nullopt;
    identity.keys = LinkKeys{*toMac, *toDevice};
  }
  if (auto macID = json.find("macID"); macID != json.end()) {
    if (!macID->is_string()) return std::nullopt;
    identity.macID = Uuid::parse(macID->get<std::string>());
    if (!identity.macID) return std::nullopt;
  }
  // A wrong type here is ignored: the computer's name is only a label, unlike macID above.
  if (auto computerName = json.find("macName"); computerName != json.end() && computerName->is_string()) {
    identity.computerName = computerName->get<std::string>();
  }
  return identity;
}

IdentityResult loadIdentity(const std::filesystem::path& path) {
  std::error_code error;
  // An error while checking, such as a directory that cannot be searched, is not taken as absence.
  // It falls through to the read, so a file that may exist is not reported as created.
  if (!std::filesystem::exists(path, error) && !error) {
    return {DeviceIdentity{Uuid::random(), kDefaultDeviceName, {}, {}, {}}, IdentityLoad::created};
  }
  auto text = readWholeFile(path, kMaxIdentityBytes);
  // The identity returned with damaged is only a filler; callers must look at the status before
  // using it.
  if (!text) return {DeviceIdentity{}, IdentityLoad::damaged};
  auto identity = decodeIdentity(*text);
  if (!identity) return {DeviceIdentity{}, IdentityLoad::damaged};
  return {*identity, IdentityLoad::loaded};
}

bool saveIdentity(const std::filesystem::path& path, const DeviceIdentity& identity) {
  std::filesystem::path directory = path.parent_path();
  // A bare file name has an empty parent, meaning the current directory, so there is nothing to
  // create.
  if (!directory.empty() && !makeDirectories(directory, 0700)) return false;
  return replaceFileAtomically(path, encodeIdentity(identity), 0600);
}

}  // namespace quorell::device
