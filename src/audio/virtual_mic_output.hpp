// Plays the voice into the virtual microphone's feed: the 16 kHz watch voice raised to the
// feed's 48 kHz and, while this computer's microphone is passed through, a second source at the
// capture's rate, each with its own fader so that switching voices is a 60 ms cross-fade.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

#include "audio/ring_buffer.hpp"
#include "audio/voice_mix.hpp"
#include "platform/audio_output_engine.hpp"
#include "platform/base/status.hpp"
#include "platform/main_queue.hpp"

namespace quorell {

struct VirtualMicError {
  // The kinds are error codes (`make_error_code`), so none is 0.
  enum class Kind { cannotSelectDevice = 1, noOutputUnit, deviceDidNotStick, engine };

  Kind kind = Kind::noOutputUnit;
  int32_t status = 0;             // cannotSelectDevice
  std::string engineDescription;  // engine: the engine's own words

  static VirtualMicError cannotSelectDevice(int32_t code) {
    return {Kind::cannotSelectDevice, code, {}};
  }
  static VirtualMicError noOutputUnit() { return {Kind::noOutputUnit, 0, {}}; }
  static VirtualMicError deviceDidNotStick() { return {Kind::deviceDidNotStick, 0, {}}; }
  static VirtualMicError engine(std::string description) {
    return {Kind::engine, 0, std::move(description)};
  }

  std::string description() const;
  // What a start reports: the kind as the code, the description as the message.
  Status failure() const;
  bool operator==(const VirtualMicError&) const = default;
};

std::error_code make_error_code(VirtualMicError::Kind kind);

class VirtualMicOutput {
 public:
  static constexpr double kVoiceRate = 16000;
  // The feed's own rate (the sound-server drop-in creates it so): the voice is raised to it
  // here, so that the server does not resample it.
  static constexpr double kFeedRate = 48000;
  // After this much unbroken silence with nothing in its ring, a source lets the engine stop
  // asking it for samples, so an idle receiver wakes neither itself nor the sound server.
  static constexpr double kIdleAfterSeconds = 0.5;

  // `makeEngine` builds a fresh engine for every start; configuration changes are handled
  // on `mainQueue`.
  VirtualMicOutput(MainQueue& mainQueue, AudioOutputEngineFactory makeEngine);
  ~VirtualMicOutput();
  VirtualMicOutput(const VirtualMicOutput&) = delete;
  VirtualMicOutput& operator=(const VirtualMicOutput&) = delete;

  // Main thread. Plays `ring` (and `passthrough` when given, at `passthroughRate`) into
  // `device`. `ring` and `mix` must outlive the running output. On failure (a
  // `VirtualMicError::failure()`) the output is left stopped.
  Status start(uint32_t device, RingBuffer& ring, VoiceMix& mix,
               std::shared_ptr<RingBuffer> passthrough, double passthroughRate);
  // Main thread; nothing happens when already stopped.
  void stop();
  // Main thread, on every tick: a source that went idle on silence is woken as soon as its
  // ring holds something to play (the voice ring's prebuffer hides the wait for the tick).
  void wakeIfWaiting();
  // Where the engine plays right now; absent without an engine or when that is unknown.
  std::optional<uint32_t> currentDevice() const;

  AudioOutputEngine* engine() const { return engine_.get(); }
  std::optional<uint32_t> deviceID() const { return deviceID_; }
  std::optional<double> passthroughRate() const { return passthroughRate_; }

 private:
  struct Node;
  struct IdleWatch;
  // Re-points the same engine at its device and restarts it; failures are left to the
  // model's periodic device check.
  void configurationChanged(uint64_t generation);

  MainQueue& mainQueue_;
  AudioOutputEngineFactory makeEngine_;
  std::unique_ptr<AudioOutputEngine> engine_;
  std::optional<uint32_t> deviceID_;
  std::unique_ptr<AudioOutputEngine::Observation> configObserver_;
  std::optional<double> passthroughRate_;
  // One per source, in attach order.
  std::vector<std::shared_ptr<IdleWatch>> idleWatches_;
  // Tells a queued configuration change which engine it was meant for.
  uint64_t generation_ = 0;
  // Queued tasks hold this weakly, so they do nothing once the output is gone.
  std::shared_ptr<VirtualMicOutput*> self_;
};

}  // namespace quorell

template <>
struct std::is_error_code_enum<quorell::VirtualMicError::Kind> : std::true_type {};
