// The application's only window onto the sound server's devices: stateless queries that read
// failures as "nothing", 0 or an empty list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/recording_target.hpp"
#include "platform/audio_system.hpp"

namespace quorell {

struct AudioDevice {
  uint32_t id = 0;
  std::string name;
  int64_t outputChannels = 0;
  bool operator==(const AudioDevice&) const = default;
};

// Keeps no state of its own: every call asks the system again. Safe from any thread as far as
// the system is.
class AudioDeviceCatalog {
 public:
  // `ownProcessID` is this program's, so its own capture never counts as someone recording.
  AudioDeviceCatalog(AudioSystem& system, int32_t ownProcessID)
      : system_(system), ownProcessID_(ownProcessID) {}
  AudioDeviceCatalog(const AudioDeviceCatalog&) = delete;
  AudioDeviceCatalog& operator=(const AudioDeviceCatalog&) = delete;

  // "Устройство " followed by the identifier, for a device whose name cannot be read.
  static std::string fallbackName(uint32_t id);

  std::vector<AudioDevice> allDevices() const;
  std::string deviceName(uint32_t id) const;
  std::optional<std::string> deviceUID(uint32_t id) const;
  std::optional<uint32_t> deviceForUID(std::string_view uid) const;
  int64_t channelCount(uint32_t id, AudioScope scope) const;
  // Devices with inputs that are not the virtual microphone's; an unreadable UID stays listed.
  std::vector<AudioDevice> realMics() const;
  // Inputs, a readable UID, and not one of the virtual microphone's devices.
  bool isRealMic(uint32_t id) const;
  std::optional<uint32_t> defaultInput() const;
  bool setDefaultInput(uint32_t id) const;
  bool isBuiltIn(uint32_t id) const;
  // The first built-in real microphone, else the first real one.
  std::optional<uint32_t> fallback() const;
  bool isRunningSomewhere(uint32_t id) const;
  double nominalSampleRate(uint32_t id) const;
  // Some other program records from `device`; when `target` names an application, only a
  // program known to be that application's counts.
  bool isRecordingFrom(uint32_t device, const RecordingTarget& target = {}) const;

 private:
  static bool isVirtualUID(std::string_view uid);

  AudioSystem& system_;
  int32_t ownProcessID_;
};

}  // namespace quorell

template <>
struct std::hash<quorell::AudioDevice> {
  size_t operator()(const quorell::AudioDevice& device) const noexcept;
};
