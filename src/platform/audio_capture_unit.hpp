// The input unit that captures one real microphone as mono 32-bit float samples and hands
// them, a slice at a time, to an input callback on its own thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/base/status.hpp"

namespace quorell {

class AudioCaptureUnit {
 public:
  // Called on the capture thread with the number of frames ready; inside it, `render`
  // copies those frames out. Returns 0 or a status.
  using InputCallback = std::function<int32_t(uint32_t frames)>;

  virtual ~AudioCaptureUnit() = default;

  // The setup calls fail with the sound system's own status number as the code's value (the
  // number the user is shown), whatever the code's category.
  virtual Status selectDevice(uint32_t device) = 0;
  // The selected device's own sample rate; 0 when it does not say.
  virtual Status deviceSampleRate(double& rate) = 0;
  // The format the callback receives: mono float at `sampleRate`.
  virtual Status setFormat(double sampleRate) = 0;
  // The most frames one callback may be handed; larger deliveries are split.
  virtual Status setMaximumFramesPerSlice(uint32_t frames) = 0;
  virtual Status setInputCallback(InputCallback callback) = 0;
  virtual Status start() = 0;
  // After this returns the callback is not running and will not run again.
  virtual void stop() = 0;
  // Only inside the callback, so it neither allocates nor fails with more than a number:
  // copies the frames being delivered into `destination`; returns 0 or a status.
  virtual int32_t render(float* destination, uint32_t frames) = 0;
};

// What a factory hands back: a unit, or null with why it could not make one (a failure, with
// the sound system's number as above); null with success when no capture is available at all.
struct AudioCaptureUnitOrStatus {
  std::unique_ptr<AudioCaptureUnit> unit;
  Status status = Status::success();
};

using AudioCaptureUnitFactory = std::function<AudioCaptureUnitOrStatus()>;

}  // namespace quorell
