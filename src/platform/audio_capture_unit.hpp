// The input unit that captures one real microphone as mono 32-bit float samples and hands
// them, a slice at a time, to an input callback on its own thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace quorell {

class AudioCaptureUnit {
 public:
  // Called on the capture thread with the number of frames ready; inside it, `render`
  // copies those frames out. Returns 0 or a status.
  using InputCallback = std::function<int32_t(uint32_t frames)>;

  virtual ~AudioCaptureUnit() = default;

  // Each returns 0 or a nonzero status.
  virtual int32_t selectDevice(uint32_t device) = 0;
  // The selected device's own sample rate; 0 when it does not say.
  virtual int32_t deviceSampleRate(double& rate) = 0;
  // The format the callback receives: mono float at `sampleRate`.
  virtual int32_t setFormat(double sampleRate) = 0;
  // The most frames one callback may be handed; larger deliveries are split.
  virtual int32_t setMaximumFramesPerSlice(uint32_t frames) = 0;
  virtual int32_t setInputCallback(InputCallback callback) = 0;
  virtual int32_t start() = 0;
  // After this returns the callback is not running and will not run again.
  virtual void stop() = 0;
  // Only inside the callback: copies the frames being delivered into `destination`.
  virtual int32_t render(float* destination, uint32_t frames) = 0;
};

// Creates a unit, or null with `status` set (0 when no capture is available at all).
using AudioCaptureUnitFactory = std::function<std::unique_ptr<AudioCaptureUnit>(int32_t& status)>;

}  // namespace quorell
