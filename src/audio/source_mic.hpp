// Captures the computer's real microphone, at the device's own rate, into the ring that the
// virtual microphone output plays as the pass-through voice.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <type_traits>

#include "audio/ring_buffer.hpp"
#include "platform/audio_capture_unit.hpp"
#include "platform/base/status.hpp"
#include "platform/clock.hpp"

namespace quorell {

struct SourceMicError {
  // The kinds are error codes (`make_error_code`), so none is 0.
  enum class Kind { status = 1, noUnit };

  Kind kind = Kind::noUnit;
  int32_t code = 0;  // status

  static SourceMicError status(int32_t value) { return {Kind::status, value}; }
  static SourceMicError noUnit() { return {Kind::noUnit, 0}; }

  std::string description() const;
  // What a start reports: the kind as the code, the description as the message.
  Status failure() const;
  bool operator==(const SourceMicError&) const = default;
};

std::error_code make_error_code(SourceMicError::Kind kind);

class SourceMic {
 public:
  static constexpr uint32_t kMaxFrames = 8192;
  static constexpr double kDefaultRate = 48000;

  SourceMic(const Clock& clock, AudioCaptureUnitFactory makeUnit);
  ~SourceMic();
  SourceMic(const SourceMic&) = delete;
  SourceMic& operator=(const SourceMic&) = delete;

  // Main thread. Captures `device`; on failure (a `SourceMicError::failure()`) capture stays
  // stopped.
  Status start(uint32_t device);
  // Main thread. Stops capturing and empties the fifo.
  void stop();

  // Capture is running exactly while a unit is present.
  bool running() const { return unit_ != nullptr; }
  AudioCaptureUnit* unit() const { return unit_.get(); }
  std::optional<uint32_t> deviceID() const { return deviceID_; }
  double sampleRate() const { return sampleRate_; }
  // Replaced when a start finds another rate; the output keeps the one it was given.
  const std::shared_ptr<RingBuffer>& fifo() const { return fifo_; }
  bool hasBuffer() const { return buffer_ != nullptr; }

  // The unit's input callback, on the capture thread.
  int32_t inputCallback(uint32_t frames);

 private:
  const Clock& clock_;
  AudioCaptureUnitFactory makeUnit_;
  std::shared_ptr<RingBuffer> fifo_;
  std::optional<uint32_t> deviceID_;
  double sampleRate_ = kDefaultRate;
  std::unique_ptr<AudioCaptureUnit> unit_;
  std::unique_ptr<float[]> buffer_;
};

}  // namespace quorell

template <>
struct std::is_error_code_enum<quorell::SourceMicError::Kind> : std::true_type {};
