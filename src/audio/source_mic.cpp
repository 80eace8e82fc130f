// Mac microphone capture: configures the input unit, follows the device's rate, and copies
// each callback's frames into the fifo without allocating.
#include "audio/source_mic.hpp"

#include <utility>

namespace quorell {

namespace {

std::shared_ptr<RingBuffer> captureRing(const Clock& clock, double rate) {
  return std::shared_ptr<RingBuffer>(new RingBuffer(RingBuffer::capture(clock, rate)));
}

}  // namespace

std::string SourceMicError::description() const {
  if (kind == Kind::status) {
    return "Микрофон компьютера не открылся (код " + std::to_string(code) + ")";
  }
  // Every capture error starts with "Микрофон компьютера": the model clears such problems once a
  // capture starts.
  return "Микрофон компьютера: не удалось открыть";
}

SourceMic::SourceMic(const Clock& clock, AudioCaptureUnitFactory makeUnit)
    : clock_(clock), makeUnit_(std::move(makeUnit)), fifo_(captureRing(clock, kDefaultRate)) {}

SourceMic::~SourceMic() { stop(); }

std::optional<SourceMicError> SourceMic::start(uint32_t device) {
  stop();
  int32_t status = 0;
  std::unique_ptr<AudioCaptureUnit> unit = makeUnit_ ? makeUnit_(status) : nullptr;
  if (!unit) {
    return status != 0 ? SourceMicError::status(status) : SourceMicError::noUnit();
  }

  double rate = 0;
  if ((status = unit->selectDevice(device)) != 0) return SourceMicError::status(status);
  if ((status = unit->deviceSampleRate(rate)) != 0) return SourceMicError::status(status);
  const double captureRate = rate > 0 ? rate : kDefaultRate;
  if ((status = unit->setFormat(captureRate)) != 0) return SourceMicError::status(status);
  unit->setMaximumFramesPerSlice(kMaxFrames);
  if ((status = unit->setInputCallback(
           [this](uint32_t frames) { return inputCallback(frames); })) != 0) {
    return SourceMicError::status(status);
  }

  if (captureRate != sampleRate_) {
    fifo_ = captureRing(clock_, captureRate);
    sampleRate_ = captureRate;
  }
  buffer_ = std::make_unique<float[]>(kMaxFrames);
  unit_ = std::move(unit);
  if ((status = unit_->start()) != 0) {
    unit_->stop();
    unit_.reset();
    buffer_.reset();
    return SourceMicError::status(status);
  }
  deviceID_ = device;
  return std::nullopt;
}

void SourceMic::stop() {
  if (unit_) {
    // The unit is quiet before the buffer it renders into goes away.
    unit_->stop();
    unit_.reset();
    deviceID_.reset();
  }
  buffer_.reset();
  fifo_->reset();
}

int32_t SourceMic::inputCallback(uint32_t frames) {
  if (!unit_ || !buffer_ || frames > kMaxFrames) return 0;
  if (const int32_t status = unit_->render(buffer_.get(), frames); status != 0) return status;
  fifo_->write(buffer_.get(), frames);
  return 0;
}

}  // namespace quorell
