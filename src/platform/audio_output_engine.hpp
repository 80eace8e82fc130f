// The audio engine the virtual microphone plays through: mono float sources pulled by the
// engine's render thread, summed, and sent to one chosen output device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "platform/base/status.hpp"

namespace quorell {

class AudioOutputEngine {
 public:
  // Fills `frames` samples of the first buffer (and any further ones) on the render thread;
  // returns 0 or a status. Must not allocate or take locks other than ring and mix locks.
  using Render = std::function<int32_t(std::span<float* const> buffers, uint32_t frames)>;
  // What a render returns, after filling its buffers with silence, when the source will have
  // nothing but silence until `wake`: the engine may stop asking it (and the device stops
  // mixing it) meanwhile, which costs nothing on either side while no voice comes.
  static constexpr int32_t kRenderIdle = 1;

  // A registration for configuration changes; destroying it unregisters, after which the
  // handler is never called again.
  class Observation {
   public:
    virtual ~Observation() = default;
  };

  virtual ~AudioOutputEngine() = default;

  // Adds a mono 32-bit float source at `sampleRate`; the engine converts every source to the
  // device's rate and mixes by sum. Only before the first start.
  virtual void attachSource(double sampleRate, Render render) = 0;
  // False when the engine has no output to point anywhere (for example no sound server).
  virtual bool hasOutputUnit() const = 0;
  // Points the output at `device` (an audioDeviceID); when refused, the failure's code has the
  // sound system's own status number as its value (the number the user is shown).
  // On a running engine this moves the playing output there.
  virtual Status selectDevice(uint32_t device) = 0;
  // Starts (or restarts) playing; on failure the message is the engine's own description.
  virtual Status start() = 0;
  virtual void stop() = 0;
  // Any thread: the source at `index` (in attach order) has something to play again; a
  // source that is not idle is left alone.
  virtual void wake(size_t index) = 0;
  // The device the output plays into right now; absent when not playing or unknown.
  virtual std::optional<uint32_t> currentDevice() const = 0;
  // `handler` runs on an engine thread whenever the output's configuration changes under it
  // (the device moved, its format changed, or the output was lost).
  virtual std::unique_ptr<Observation> observeConfigurationChange(
      std::function<void()> handler) = 0;
};

using AudioOutputEngineFactory = std::function<std::unique_ptr<AudioOutputEngine>()>;

}  // namespace quorell
