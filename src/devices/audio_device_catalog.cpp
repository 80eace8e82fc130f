// The device catalog's queries over the sound server.
#include "devices/audio_device_catalog.hpp"

#include <algorithm>

#include "devices/virtual_mic_driver.hpp"

namespace quorell {

// Answers questions about sound devices by asking the sound system afresh on each call and turning
// unreadable answers into plain defaults. The list queries build on the single-device ones:
// allDevices fills in names and channel counts, realMics filters that list, and fallback picks
// from the result. isRecordingFrom walks the system's processes instead of its devices.
std::string AudioDeviceCatalog::fallbackName(uint32_t id) {
  return "Устройство " + std::to_string(id);
}

bool AudioDeviceCatalog::isVirtualUID(std::string_view uid) {
  return uid == VirtualMicDriver::kMicUID || uid == VirtualMicDriver::kFeedUID;
}

std::vector<AudioDevice> AudioDeviceCatalog::allDevices() const {
  std::vector<AudioDevice> devices;
  for (const uint32_t id : system_.devices()) {
    devices.push_back({id, deviceName(id), channelCount(id, AudioScope::output)});
  }
  return devices;
}

std::string AudioDeviceCatalog::deviceName(uint32_t id) const {
  auto name = system_.name(id);
  // An empty name is treated like an unreadable one, so device 42 is then listed as "Устройство
  // 42".
  if (!name || name->empty()) return fallbackName(id);
  return std::move(*name);
}

std::optional<std::string> AudioDeviceCatalog::deviceUID(uint32_t id) const {
  return system_.uid(id);
}

std::optional<uint32_t> AudioDeviceCatalog::deviceForUID(std::string_view uid) const {
  const auto id = system_.deviceForUID(std::string(uid));
  // Identifier 0 means no device here, so callers need to test only the optional.
  if (!id || *id == 0) return std::nullopt;
  return id;
}

int64_t AudioDeviceCatalog::channelCount(uint32_t id, AudioScope scope) const {
  // Both an unreadable and a negative count become 0, which lets callers test for inputs with a
  // plain comparison.
  return std::max<int64_t>(system_.channels(id, scope).value_or(0), 0);
}

std::vector<AudioDevice> AudioDeviceCatalog::realMics() const {
  std::vector<AudioDevice> mics;
  for (auto& device : allDevices()) {
    if (channelCount(device.id, AudioScope::input) <= 0) continue;
    const auto uid = deviceUID(device.id);
    if (uid && isVirtualUID(*uid)) continue;
    // The list is a temporary owned by this loop, so its entries can be moved out; the identifier
    // has been used by now.
    mics.push_back(std::move(device));
  }
  return mics;
}

bool AudioDeviceCatalog::isRealMic(uint32_t id) const {
  if (channelCount(id, AudioScope::input) <= 0) return false;
  const auto uid = deviceUID(id);
  return uid && !isVirtualUID(*uid);
}

std::optional<uint32_t> AudioDeviceCatalog::defaultInput() const {
  const auto id = system_.defaultInput();
  if (!id || *id == 0) return std::nullopt;
  return id;
}

bool AudioDeviceCatalog::setDefaultInput(uint32_t id) const { return system_.setDefaultInput(id); }

bool AudioDeviceCatalog::isBuiltIn(uint32_t id) const {
  return system_.isBuiltIn(id).value_or(false);
}

std::optional<uint32_t> AudioDeviceCatalog::fallback() const {
  const auto mics = realMics();
  if (mics.empty()) return std::nullopt;
  // System order decides between several built-in microphones, and also which one is taken when
  // none is built in.
  for (const auto& mic : mics) {
    if (isBuiltIn(mic.id)) return mic.id;
  }
  return mics.front().id;
}

bool AudioDeviceCatalog::isRunningSomewhere(uint32_t id) const {
  return system_.isRunningSomewhere(id).value_or(false);
}

double AudioDeviceCatalog::nominalSampleRate(uint32_t id) const {
  return system_.nominalSampleRate(id).value_or(0.0);
}

bool AudioDeviceCatalog::isRecordingFrom(uint32_t device, const RecordingTarget& target) const {
  for (const uint32_t process : system_.processes()) {
    // A process whose ID cannot be read differs from ownProcessID_ and so stays a candidate.
    if (system_.processID(process) == ownProcessID_) continue;
    // An empty optional also differs from true, so a process whose state is unreadable is skipped.
    if (system_.isRunningInput(process) != true) continue;
    const auto devices = system_.inputDevices(process).value_or(std::vector<uint32_t>{});
    if (std::find(devices.begin(), devices.end(), device) == devices.end()) continue;
    if (target.isAnyProgram()) return true;
    const auto identity = system_.clientIdentity(process);
    if (identity && target.matches(*identity)) return true;
  }
  return false;
}

}  // namespace quorell

size_t std::hash<quorell::AudioDevice>::operator()(
    const quorell::AudioDevice& device) const noexcept {
  // Mixes the same three fields that operator== compares, so equal devices get equal hashes.
  size_t seed = std::hash<uint32_t>()(device.id);
  for (const size_t part :
       {std::hash<std::string>()(device.name), std::hash<int64_t>()(device.outputChannels)}) {
    seed ^= part + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  }
  return seed;
}
