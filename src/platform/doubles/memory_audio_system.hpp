// A sound server held in memory, for tests: devices, the default input, programs that record,
// and modules that make devices appear and disappear.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_system.hpp"
#include "platform/sound_server.hpp"

namespace quorell {

struct MemoryAudioDevice {
  uint32_t id = 0;
  std::optional<std::string> name;  // nullopt: the name cannot be read
  std::optional<std::string> uid;   // nullopt: the UID cannot be read
  int64_t inputChannels = 0;
  int64_t outputChannels = 0;
  bool builtIn = false;
  bool running = false;
  double sampleRate = 48000.0;
  std::optional<uint32_t> module;  // the module that created it
  bool operator==(const MemoryAudioDevice&) const = default;
};

struct MemoryAudioProcess {
  uint32_t id = 0;
  std::optional<int32_t> pid;
  bool runningInput = false;
  std::vector<uint32_t> inputDevices;
  std::optional<std::string> applicationID;
  // The rest of what the program says about itself; clientIdentity's processID is `pid`.
  std::string applicationName;
  std::string processBinary;
  std::string portalAppID;
  bool operator==(const MemoryAudioProcess&) const = default;
};

class MemoryAudioSystem final : public AudioSystem, public SoundServer {
 public:
  MemoryAudioSystem() = default;
  MemoryAudioSystem(const MemoryAudioSystem&) = delete;
  MemoryAudioSystem& operator=(const MemoryAudioSystem&) = delete;

  // Test set-up. Devices keep the order they are added in.
  void addDevice(MemoryAudioDevice device);
  void removeDevice(uint32_t id);
  void addProcess(MemoryAudioProcess process);
  void removeProcess(uint32_t id);
  void setDefaultInputDirectly(std::optional<uint32_t> device);
  // While set, setDefaultInput is refused and changes nothing.
  void setRefusesDefaultInput(bool refuses);
  // While set, every read fails, as when the server has gone away.
  void setUnreachable(bool unreachable);
  void setKind(Kind kind);
  // Every device given to setDefaultInput, accepted or not.
  std::vector<uint32_t> defaultInputRequests() const;
  // Every module loaded so far as "name arguments", in order.
  std::vector<std::string> loadedModules() const;
  std::vector<uint32_t> unloadedModules() const;

  std::vector<uint32_t> devices() const override;
  std::optional<std::string> name(uint32_t device) const override;
  std::optional<std::string> uid(uint32_t device) const override;
  std::optional<uint32_t> deviceForUID(const std::string& uid) const override;
  std::optional<int64_t> channels(uint32_t device, AudioScope scope) const override;
  std::optional<uint32_t> defaultInput() const override;
  bool setDefaultInput(uint32_t device) override;
  std::optional<bool> isBuiltIn(uint32_t device) const override;
  std::optional<bool> isRunningSomewhere(uint32_t device) const override;
  std::optional<double> nominalSampleRate(uint32_t device) const override;
  std::vector<uint32_t> processes() const override;
  std::optional<int32_t> processID(uint32_t process) const override;
  std::optional<bool> isRunningInput(uint32_t process) const override;
  std::optional<std::vector<uint32_t>> inputDevices(uint32_t process) const override;
  std::optional<std::string> applicationID(uint32_t process) const override;
  std::optional<AudioClientIdentity> clientIdentity(uint32_t process) const override;

  // Modules: "module-null-sink" with sink_name=X adds an output device named X, and
  // "module-remap-source" with source_name=X an input device; unloading removes them.
  Kind kind() const override;
  std::optional<uint32_t> loadModule(const std::string& name,
                                     const std::string& arguments) override;
  bool unloadModule(uint32_t module) override;
  std::optional<uint32_t> moduleOwning(const std::string& deviceName) const override;

 private:
  const MemoryAudioDevice* find(uint32_t id) const;
  const MemoryAudioProcess* findProcess(uint32_t id) const;

  mutable std::mutex lock_;
  std::vector<MemoryAudioDevice> devices_;
  std::vector<MemoryAudioProcess> processes_;
  std::optional<uint32_t> defaultInput_;
  bool refusesDefaultInput_ = false;
  bool unreachable_ = false;
  Kind kind_ = Kind::pulseaudio;
  std::vector<uint32_t> defaultInputRequests_;
  std::vector<std::string> loadedModules_;
  std::vector<uint32_t> unloadedModules_;
  uint32_t nextModule_ = 100;
  uint32_t nextDevice_ = 1000;
};

}  // namespace quorell
