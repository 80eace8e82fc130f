// Record stream on a libpulse threaded mainloop: each fragment the server delivers is peeked,
// handed to the input callback in slices, and dropped, without copying on the way.
#include "platform/pulse/pulse_capture_unit.hpp"

#include <pulse/error.h>
#include <pulse/timeval.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/audio_device_id.hpp"
#include "platform/pulse/pulse_context_thread.hpp"
#include "platform/pulse/pulse_status.hpp"
#include "platform/pulse/pulse_stream.hpp"

namespace quorell {

// Records one source as float samples and announces them slice by slice to a callback, which
// fetches each slice with render() while it runs. selectDevice() and setFormat() only store what
// start() needs; start() refuses without a source or a positive rate, then opens the stream and
// waits until it is ready. The slice fields point into libpulse's own buffer and are cleared
// before that buffer is given back. Starting, stopping and reading all happen under the
// connection's lock.
PulseCaptureUnit::PulseCaptureUnit(double fragmentSeconds)
    : fragmentSeconds_(fragmentSeconds),
      connection_(std::make_unique<PulseContextThread>("phone")) {}

// The stream is closed while its connection still exists, and the connection goes before the
// members its callbacks use.
PulseCaptureUnit::~PulseCaptureUnit() {
  stop();
  connection_.reset();
}

AudioCaptureUnitFactory PulseCaptureUnit::factory(double fragmentSeconds) {
  return [fragmentSeconds]() -> AudioCaptureUnitOrStatus {
    auto unit = std::make_unique<PulseCaptureUnit>(fragmentSeconds);
    // A connection that failed without a code is reported as no capture at all.
    if (!unit->connected()) return {nullptr, pulseStatus(unit->connectionError())};
    return {std::move(unit), Status::success()};
  };
}

bool PulseCaptureUnit::connected() const {
  PulseContextThread::Lock lock(*connection_);
  return connection_->ready();
}

int32_t PulseCaptureUnit::connectionError() const {
  PulseContextThread::Lock lock(*connection_);
  return connection_->error();
}

// Stores the source only after the lookup succeeds, so a failure keeps the earlier choice. A
// running stream is not moved; the next start() uses the new source.
Status PulseCaptureUnit::selectDevice(uint32_t device) {
  const std::optional<AudioNode> node = audioNodeOf(device);
  if (!node || node->kind != AudioNodeKind::source) return pulseFailure(PA_ERR_INVALID);
  PulseContextThread::Lock lock(*connection_);
  if (!connection_->ready()) return pulseStatus(connection_->error());
  const PulseDeviceLookup lookup = lookUpDevice(*connection_, *node);
  if (lookup.error != 0) return pulseFailure(lookup.error);
  source_ = node->index;
  sourceRate_ = lookup.rate;
  return Status::success();
}

Status PulseCaptureUnit::deviceSampleRate(double& rate) {
  if (!source_) return pulseFailure(PA_ERR_BADSTATE);
  rate = sourceRate_;
  return Status::success();
}

Status PulseCaptureUnit::setFormat(double sampleRate) {
  const pa_sample_spec spec = monoFloatSpec(sampleRate);
  if (!pa_sample_spec_valid(&spec)) return pulseFailure(PA_ERR_INVALID);
  rate_ = sampleRate;
  return Status::success();
}

Status PulseCaptureUnit::setMaximumFramesPerSlice(uint32_t frames) {
  // Zero would keep the slicing loop in readable() from ever advancing.
  if (frames == 0) return pulseFailure(PA_ERR_INVALID);
  PulseContextThread::Lock lock(*connection_);
  maxFrames_ = frames;
  return Status::success();
}

Status PulseCaptureUnit::setInputCallback(InputCallback callback) {
  // The lock keeps the callback from being replaced while readable() is calling it.
  PulseContextThread::Lock lock(*connection_);
  callback_ = std::move(callback);
  return Status::success();
}

Status PulseCaptureUnit::start() {
  PulseContextThread::Lock lock(*connection_);
  if (!connection_->ready()) return pulseStatus(connection_->error());
  if (!source_ || rate_ <= 0) return pulseFailure(PA_ERR_BADSTATE);
  // Starting again replaces the stream, so the old one is closed before its pointer is
  // overwritten.
  disconnect();
  const pa_sample_spec spec = monoFloatSpec(rate_);
  stream_ = newMonoStream(*connection_, "Quorell microphone", spec);
  if (stream_ == nullptr) return pulseStatus(connection_->error());
  // Set before connecting, so that no state change goes unnoticed.
  pa_stream_set_state_callback(stream_, &PulseCaptureUnit::stateChanged, this);
  pa_stream_set_read_callback(stream_, &PulseCaptureUnit::readable, this);
  pa_buffer_attr attr = serverChosenBuffer();
  // A duration turned into bytes: 0.02 s at 48000 Hz is 960 frames, or 3840 bytes at 4 bytes each.
  attr.fragsize = static_cast<uint32_t>(
      pa_usec_to_bytes(static_cast<pa_usec_t>(fragmentSeconds_ * PA_USEC_PER_SEC), &spec));
  const std::string device = std::to_string(*source_);
  if (pa_stream_connect_record(stream_, device.c_str(), &attr, PA_STREAM_ADJUST_LATENCY) < 0) {
    // Read before closing the stream, which could change the connection's last error.
    const int32_t code = connection_->error();
    disconnect();
    return pulseStatus(code);
  }
  const int32_t code = awaitStreamReady(*connection_, stream_);
  if (code != 0) disconnect();
  return pulseStatus(code);
}

void PulseCaptureUnit::stop() {
  PulseContextThread::Lock lock(*connection_);
  disconnect();
}

void PulseCaptureUnit::disconnect() { closeStream(stream_); }

std::optional<uint32_t> PulseCaptureUnit::streamIndex() const {
  PulseContextThread::Lock lock(*connection_);
  if (stream_ == nullptr || pa_stream_get_state(stream_) != PA_STREAM_READY) return std::nullopt;
  return pa_stream_get_index(stream_);
}

// Works only inside the input callback: elsewhere sliceFrames_ is 0, so any positive count is
// refused. A gap in the recording gives PA_ERR_NODATA and leaves the destination untouched.
int32_t PulseCaptureUnit::render(float* destination, uint32_t frames) {
  if (frames > sliceFrames_) return PA_ERR_INVALID;
  if (slice_ == nullptr) return PA_ERR_NODATA;
  std::memcpy(destination, slice_, frames * sizeof(float));
  return 0;
}

void PulseCaptureUnit::readable(pa_stream* stream, size_t, void* userdata) {
  auto* self = static_cast<PulseCaptureUnit*>(userdata);
  while (pa_stream_readable_size(stream) > 0) {
    const void* data = nullptr;
    size_t bytes = 0;
    // No bytes means nothing was peeked, so there is nothing to drop. Null data with a byte count
    // is a gap and goes on.
    if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
    const auto* samples = static_cast<const float*>(data);
    size_t frames = bytes / sizeof(float);
    // Hand the fragment over in slices the callback accepts.
    while (frames > 0 && self->callback_) {
      // With a limit of 512, a fragment of 1000 frames goes out as 512 and then 488.
      const auto n = static_cast<uint32_t>(std::min<size_t>(frames, self->maxFrames_));
      self->slice_ = samples;
      self->sliceFrames_ = n;
      self->callback_(n);
      frames -= n;
      // A gap has no samples to step through, but its frames are still announced, so the
      // callback's count keeps pace with time.
      if (samples != nullptr) samples += n;
    }
    // Cleared before the drop, which ends the validity of the memory behind it.
    self->slice_ = nullptr;
    self->sliceFrames_ = 0;
    pa_stream_drop(stream);
  }
}

// Wakes start(), which waits in awaitStreamReady() for the stream's state to change.
void PulseCaptureUnit::stateChanged(pa_stream*, void* userdata) {
  static_cast<PulseCaptureUnit*>(userdata)->connection_->signal();
}

}  // namespace quorell
