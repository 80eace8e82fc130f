// The simulator's own identity and, once paired, its link keys and receiver, kept in a file
// only its owner can read.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/base/uuid.hpp"
#include "security/secure_channel.hpp"

namespace quorell::device {

struct DeviceIdentity {
  Uuid deviceID;
  std::string name;
  // Set by a completed pairing.
  std::optional<LinkKeys> keys;
  std::optional<Uuid> macID;
  std::optional<std::string> computerName;
  bool operator==(const DeviceIdentity&) const = default;

  bool paired() const { return keys.has_value(); }
};

inline constexpr const char* kDefaultDeviceName = "Симулятор";

// $XDG_DATA_HOME/quorell-device/identity.json (or ~/.local/share/...).
std::filesystem::path defaultIdentityPath();

std::string encodeIdentity(const DeviceIdentity& identity);
// nullopt when the text is not an identity (missing or malformed ID, damaged keys).
std::optional<DeviceIdentity> decodeIdentity(std::string_view json);

enum class IdentityLoad { loaded, created, damaged };

struct IdentityResult {
  DeviceIdentity identity;
  IdentityLoad status = IdentityLoad::created;
};

// Reads the file; when it does not exist, makes a fresh identity (random ID, default name)
// without writing it. A file that exists but does not read is reported as damaged and left
// untouched, so that a paired identity is never overwritten by mistake.
IdentityResult loadIdentity(const std::filesystem::path& path);
// Writes atomically: directory 0700, file 0600. False on failure.
bool saveIdentity(const std::filesystem::path& path, const DeviceIdentity& identity);

}  // namespace quorell::device
