// Computer microphone capture: configures the input unit, follows the device's rate, and copies
// each callback's frames into the fifo without allocating.
#include "audio/source_mic.hpp"

#include <utility>

namespace quorell {

namespace {

std::shared_ptr<RingBuffer> captureRing(const Clock& clock, double rate) {
  return std::shared_ptr<RingBuffer>(new RingBuffer(RingBuffer::capture(clock, rate)));
}

// The unit's failure as the user hears of it: by the sound system's number alone.
SourceMicError captureRefusal(const Status& status) {
  return SourceMicError::status(status.code().value());
}

class SourceMicCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "quorell.source_mic"; }
  // For logs; what the user reads is the failure's own message.
  std::string message(int value) const override {
    switch (static_cast<SourceMicError::Kind>(value)) {
      case SourceMicError::Kind::status:
        return "the capture unit refused";
      case SourceMicError::Kind::noUnit:
        return "no capture unit";
    }
    return "unknown capture error";
  }
};

}  // namespace

std::error_code make_error_code(SourceMicError::Kind kind) {
  static const SourceMicCategory category;
  return {static_cast<int>(kind), category};
}

Status SourceMicError::failure() const { return Status::failure(kind, description()); }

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

Status SourceMic::start(uint32_t device) {
  stop();
  AudioCaptureUnitOrStatus made = makeUnit_ ? makeUnit_() : AudioCaptureUnitOrStatus{};
  std::unique_ptr<AudioCaptureUnit> unit = std::move(made.unit);
  if (!unit) {
    return (made.status ? SourceMicError::noUnit() : captureRefusal(made.status)).failure();
  }

  double rate = 0;
  if (const Status status = unit->selectDevice(device); !status) {
    return captureRefusal(status).failure();
  }
  if (const Status status = unit->deviceSampleRate(rate); !status) {
    return captureRefusal(status).failure();
  }
  const double captureRate = rate > 0 ? rate : kDefaultRate;
  if (const Status status = unit->setFormat(captureRate); !status) {
    return captureRefusal(status).failure();
  }
  // A unit that refuses the limit still captures; inputCallback drops any slice too big for
  // the buffer.
  static_cast<void>(unit->setMaximumFramesPerSlice(kMaxFrames));
  if (const Status status =
          unit->setInputCallback([this](uint32_t frames) { return inputCallback(frames); });
      !status) {
    return captureRefusal(status).failure();
  }

  if (captureRate != sampleRate_) {
    fifo_ = captureRing(clock_, captureRate);
    sampleRate_ = captureRate;
  }
  buffer_ = std::make_unique<float[]>(kMaxFrames);
  unit_ = std::move(unit);
  if (const Status status = unit_->start(); !status) {
    unit_->stop();
    unit_.reset();
    buffer_.reset();
    return captureRefusal(status).failure();
  }
  deviceID_ = device;
  return Status::success();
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
