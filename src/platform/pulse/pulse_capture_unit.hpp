// The capture unit on libpulse: a mono float record stream on the chosen source, delivered to
// the input callback in slices no larger than the set maximum.
#pragma once

#include <pulse/stream.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/audio_capture_unit.hpp"

namespace quorell {

class PulseContextThread;

class PulseCaptureUnit final : public AudioCaptureUnit {
 public:
  // 20 ms per delivery: the pass-through's delay grows by a few milliseconds, its thread wakes
  // half as often as with 10 ms.
  static constexpr double kDefaultFragment = 0.02;

  // `fragmentSeconds` is how much audio the server gathers before each delivery.
  explicit PulseCaptureUnit(double fragmentSeconds = kDefaultFragment);
  ~PulseCaptureUnit() override;
  PulseCaptureUnit(const PulseCaptureUnit&) = delete;
  PulseCaptureUnit& operator=(const PulseCaptureUnit&) = delete;

  // Connects a unit; null with the server's error when it cannot.
  static AudioCaptureUnitFactory factory(double fragmentSeconds = kDefaultFragment);

  Status selectDevice(uint32_t device) override;
  Status deviceSampleRate(double& rate) override;
  Status setFormat(double sampleRate) override;
  Status setMaximumFramesPerSlice(uint32_t frames) override;
  Status setInputCallback(InputCallback callback) override;
  Status start() override;
  void stop() override;
  int32_t render(float* destination, uint32_t frames) override;

  bool connected() const;
  int32_t connectionError() const;
  // The server's index of the record stream while capturing; for tests.
  std::optional<uint32_t> streamIndex() const;

 private:
  static void readable(pa_stream* stream, size_t nbytes, void* userdata);
  static void stateChanged(pa_stream* stream, void* userdata);
  void disconnect();

  const double fragmentSeconds_;
  std::unique_ptr<PulseContextThread> connection_;
  std::optional<uint32_t> source_;
  uint32_t sourceRate_ = 0;
  double rate_ = 0;
  uint32_t maxFrames_ = 8192;
  InputCallback callback_;
  pa_stream* stream_ = nullptr;
  // The slice being handed to the callback right now (null data: a hole in the stream).
  const float* slice_ = nullptr;
  uint32_t sliceFrames_ = 0;
};

}  // namespace quorell
