// The sound server's devices and recording programs, asked one property at a time: the questions
// the device catalog needs and nothing more.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorell {

enum class AudioScope { input, output };

// How a connected program describes itself to the sound server. Empty texts were not given.
struct AudioClientIdentity {
  // The server's own record of the peer's process when it keeps one, else the program's word.
  std::optional<int32_t> processID;
  std::string applicationID;    // application.id
  std::string applicationName;  // application.name
  std::string processBinary;    // application.process.binary
  std::string portalAppID;      // pipewire.access.portal.app_id: a sandboxed app's ID
  bool operator==(const AudioClientIdentity&) const = default;
};

// Devices are named by the identifiers of platform/audio_device_id.hpp; a device's UID is the
// sound server's name for it. A process is the server's handle of one connected program. Every
// read gives nullopt (or an empty list) when the server cannot answer it.
class AudioSystem {
 public:
  virtual ~AudioSystem() = default;

  // Between these, reads may all be answered from one look at the server: a poller asking many
  // questions at once pays for one. Writes still show in the reads that follow them. Batches
  // nest; outside any batch every read asks the server.
  virtual void beginReads() {}
  virtual void endReads() {}

  // A batch for the length of a scope.
  class ReadBatch {
   public:
    explicit ReadBatch(AudioSystem& system) : system_(system) { system_.beginReads(); }
    ~ReadBatch() { system_.endReads(); }
    ReadBatch(const ReadBatch&) = delete;
    ReadBatch& operator=(const ReadBatch&) = delete;

   private:
    AudioSystem& system_;
  };

  // Every device other programs can play to or record from, in the server's order.
  virtual std::vector<uint32_t> devices() const = 0;
  virtual std::optional<std::string> name(uint32_t device) const = 0;
  virtual std::optional<std::string> uid(uint32_t device) const = 0;
  virtual std::optional<uint32_t> deviceForUID(const std::string& uid) const = 0;
  // Total channels of the device on one side; 0 for a side it does not have.
  virtual std::optional<int64_t> channels(uint32_t device, AudioScope scope) const = 0;
  virtual std::optional<uint32_t> defaultInput() const = 0;
  // True when the server accepted the device as the new default input.
  virtual bool setDefaultInput(uint32_t device) = 0;
  // Part of the computer itself rather than plugged in or made up by software.
  virtual std::optional<bool> isBuiltIn(uint32_t device) const = 0;
  // Some program (this one included) is playing to or recording from the device right now.
  virtual std::optional<bool> isRunningSomewhere(uint32_t device) const = 0;
  virtual std::optional<double> nominalSampleRate(uint32_t device) const = 0;

  // Every program connected to the server, in the server's order.
  virtual std::vector<uint32_t> processes() const = 0;
  virtual std::optional<int32_t> processID(uint32_t process) const = 0;
  // The program has at least one recording stream that is not paused.
  virtual std::optional<bool> isRunningInput(uint32_t process) const = 0;
  // The devices the program's recording streams are attached to.
  virtual std::optional<std::vector<uint32_t>> inputDevices(uint32_t process) const = 0;
  // The program's application identifier, else its binary's name.
  virtual std::optional<std::string> applicationID(uint32_t process) const = 0;
  // Everything the program says about who it is; nullopt for a program no longer connected.
  virtual std::optional<AudioClientIdentity> clientIdentity(uint32_t process) const = 0;
};

}  // namespace quorell
