// The sound server's devices and programs through libpulse, which speaks to PulseAudio and to
// PipeWire's pulse server alike.
#pragma once

#include <memory>

#include "platform/audio_system.hpp"
#include "platform/sound_server.hpp"

namespace quorell {

// One connection on a threaded mainloop. Every call is a synchronous round trip bounded by
// `timeoutSeconds`; calls may come from any thread. A lost server is reconnected on a later
// call (at most one attempt per second, so a missing server costs little on every poll).
// Sinks and sources are named by audioDeviceID; a sink's monitor is never listed and counts no
// input channels, since it is not a microphone. A process is one connected client.
//
// Inside a read batch, reads are answered from one snapshot of every device, client, recording
// and the server's defaults, taken at the batch's first read: five round trips instead of one
// per question. Writes (default input, modules) drop the snapshot, so they show at once.
class PulseAudioSystem final : public AudioSystem, public SoundServer {
 public:
  explicit PulseAudioSystem(double timeoutSeconds = 2.0);
  ~PulseAudioSystem() override;
  PulseAudioSystem(const PulseAudioSystem&) = delete;
  PulseAudioSystem& operator=(const PulseAudioSystem&) = delete;

  // A batch reads one snapshot of the server. Once the server's change events are subscribed
  // to, a snapshot is kept from batch to batch until the server reports a change, so that a
  // tick with nothing new costs no round trip.
  void beginReads() override;
  void endReads() override;
  // How many snapshots were fetched from the server so far.
  uint64_t snapshotsFetched() const;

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

  Kind kind() const override;
  std::optional<uint32_t> loadModule(const std::string& name,
                                     const std::string& arguments) override;
  bool unloadModule(uint32_t module) override;
  std::optional<uint32_t> moduleOwning(const std::string& deviceName) const override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorell
