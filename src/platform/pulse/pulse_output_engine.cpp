// Playback streams on a libpulse threaded mainloop; the write callback renders straight into
// the server's buffer, so the render path copies once and allocates nothing of its own.
#include "platform/pulse/pulse_output_engine.hpp"

#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/stream.h>
#include <pulse/timeval.h>

#include <array>
#include <cstring>
#include <string>

#include "platform/audio_device_id.hpp"
#include "platform/pulse/pulse_context_thread.hpp"
#include "platform/pulse/pulse_status.hpp"
#include "platform/pulse/pulse_stream.hpp"

namespace quorell {

namespace {
constexpr size_t kFrameBytes = sizeof(float);
}

// The registered configuration handler; cleared by its Observation, called under its lock so
// that no call is in flight once unregistering returns.
class PulseOutputEngine::HandlerSlot {
 public:
  void set(std::function<void()> handler) {
    std::lock_guard guard(lock_);
    handler_ = std::move(handler);
  }
  void call() {
    std::lock_guard guard(lock_);
    // The handler runs with this non-recursive mutex held, so it must not destroy its own
    // Observation or register another handler: both would lock it again.
    if (handler_) handler_();
  }

 private:
  std::mutex lock_;
  std::function<void()> handler_;
};

// One attached source and its stream. libpulse callbacks hold the address of this object as
// userdata, so it must not move while a stream exists; the engine keeps each one behind a
// unique_ptr for that.
struct PulseOutputEngine::Source {
  PulseOutputEngine* engine = nullptr;
  double sampleRate = 0;
  Render render;
  pa_stream* stream = nullptr;
  // Separates a stream that was playing and died, which is announced as a change, from one that
  // never came up, which start() reports itself.
  bool wasReady = false;
  bool corked = false;  // by the source's own idle answer

  static void written(pa_stream* stream, size_t nbytes, void* userdata) {
    auto* self = static_cast<Source*>(userdata);
    // The server may offer less room than it asked for, hence the loop. With 7682 bytes requested
    // and enough room, size is cut to 7680, which is 1920 frames; the 2 bytes left are less than a
    // frame and end the loop.
    while (nbytes >= kFrameBytes) {
      void* data = nullptr;
      size_t size = nbytes;
      if (pa_stream_begin_write(stream, &data, &size) < 0 || data == nullptr) return;
      size = std::min(size, nbytes);
      size -= size % kFrameBytes;
      if (size == 0) {
        // A buffer obtained from pa_stream_begin_write must be written or given back before
        // leaving.
        pa_stream_cancel_write(stream);
        return;
      }
      const std::array<float* const, 1> buffers{static_cast<float*>(data)};
      const int32_t status = self->render(buffers, static_cast<uint32_t>(size / kFrameBytes));
      // Any nonzero status replaces the whole block with silence, so a partly filled buffer is
      // never heard. It is still written, which answers the server's request.
      if (status != 0) std::memset(data, 0, size);
      if (pa_stream_write(stream, data, size, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
      nbytes -= size;
      // Corking comes after the write, so the block is queued first. From then on this callback
      // rests until wake() uncorks the stream.
      if (status == kRenderIdle) {
        self->setCorked(true);
        return;
      }
    }
  }

  // Loop thread or lock held.
  void setCorked(bool cork) {
    if (stream == nullptr || corked == cork || pa_stream_get_state(stream) != PA_STREAM_READY) {
      return;
    }
    // The flag follows the request, not the server's confirmation. Nothing waits for the answer,
    // which lets the write callback use this on the loop thread.
    corked = cork;
    if (pa_operation* operation = pa_stream_cork(stream, cork ? 1 : 0, nullptr, nullptr)) {
      pa_operation_unref(operation);
    }
  }

  static void stateChanged(pa_stream* stream, void* userdata) {
    auto* self = static_cast<Source*>(userdata);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_READY) self->wasReady = true;
    // A stream the server killed under us (its sink went away with nowhere to go).
    if (!PA_STREAM_IS_GOOD(state) && self->wasReady) self->engine->notifyChange();
    self->engine->connection_->signal();
  }

  static void moved(pa_stream*, void* userdata) {
    static_cast<Source*>(userdata)->engine->notifyChange();
  }

  void disconnect() {
    // Requires the loop lock. closeStream() also nulls the pointer, and the flags are reset so
    // that the next stream starts with no past.
    closeStream(stream);
    wasReady = false;
    corked = false;
  }
};

PulseOutputEngine::PulseOutputEngine(double targetLatencySeconds)
    : targetLatency_(targetLatencySeconds),
      connection_(std::make_unique<PulseContextThread>("production")),
      handler_(std::make_shared<HandlerSlot>()) {
  connection_->setOnLost([this] { notifyChange(); });
}

PulseOutputEngine::~PulseOutputEngine() {
  // The order matters: streams are closed while their sources still exist, the loss callback that
  // captures this object is removed, and only then is the loop thread stopped. The sources are
  // destroyed after that, when no callback can reach them.
  stop();
  connection_->setOnLost(nullptr);
  connection_.reset();
}

AudioOutputEngineFactory PulseOutputEngine::factory(double targetLatencySeconds) {
  return
      [targetLatencySeconds] { return std::make_unique<PulseOutputEngine>(targetLatencySeconds); };
}

void PulseOutputEngine::attachSource(double sampleRate, Render render) {
  auto source = std::make_unique<Source>();
  source->engine = this;
  source->sampleRate = sampleRate;
  source->render = std::move(render);
  PulseContextThread::Lock lock(*connection_);
  // Attaching opens no stream; the source begins to play at the next start(). Its position here is
  // the index that wake() takes.
  sources_.push_back(std::move(source));
}

bool PulseOutputEngine::hasOutputUnit() const {
  PulseContextThread::Lock lock(*connection_);
  return connection_->ready();
}

Status PulseOutputEngine::selectDevice(uint32_t device) {
  const std::optional<AudioNode> node = audioNodeOf(device);
  if (!node || node->kind != AudioNodeKind::sink) return pulseFailure(PA_ERR_INVALID);
  PulseContextThread::Lock lock(*connection_);
  if (!connection_->ready()) return pulseStatus(connection_->error());

  const int32_t lookup = lookUpDevice(*connection_, *node).error;
  if (lookup != 0) return pulseFailure(lookup);
  // Stored once the server has confirmed the sink and before any stream is moved, so the choice
  // remains even if a move below fails. Streams not yet connected pick it up in start().
  sink_ = node->index;

  // A running engine follows the new choice at once.
  for (const auto& source : sources_) {
    if (source->stream == nullptr || pa_stream_get_state(source->stream) != PA_STREAM_READY) {
      continue;
    }
    if (pa_stream_get_device_index(source->stream) == node->index) continue;
    struct Moved {
      bool ok = false;
    } moved;
    auto done = [](pa_context*, int success, void* userdata) {
      static_cast<Moved*>(userdata)->ok = success != 0;
    };
    // Two checks are needed: await() tells whether an answer came, moved.ok whether the server
    // carried out the move. The stack variable is sound as userdata because await() cancels an
    // operation that times out.
    if (!connection_->await(pa_context_move_sink_input_by_index(connection_->context(),
                                                                pa_stream_get_index(source->stream),
                                                                node->index, done, &moved)) ||
        !moved.ok) {
      const int32_t code = pa_context_errno(connection_->context());
      return pulseFailure(code != 0 ? code : PA_ERR_NOENTITY);
    }
  }
  return Status::success();
}

Status PulseOutputEngine::start() {
  PulseContextThread::Lock lock(*connection_);
  if (!connection_->ready()) return pulseFailure(connection_->error());
  // The server accepts a sink's index written as a decimal string in place of its name, so sink 7
  // is passed as "7". With no selection a null name is passed and the server picks its default.
  const std::string device = sink_ ? std::to_string(*sink_) : std::string();
  for (size_t i = 0; i < sources_.size(); ++i) {
    Source& source = *sources_[i];
    // Streams already in good state are left alone, so calling start() again only replaces the
    // missing or dead ones. If a later source fails, those connected before it keep running until
    // stop().
    if (source.stream != nullptr && PA_STREAM_IS_GOOD(pa_stream_get_state(source.stream))) {
      continue;
    }
    source.disconnect();
    const pa_sample_spec spec = monoFloatSpec(source.sampleRate);
    if (!pa_sample_spec_valid(&spec)) return pulseFailure(PA_ERR_INVALID);
    source.stream = newMonoStream(
        *connection_, i == 0 ? "Quorell voice" : "Quorell microphone pass-through", spec);
    if (source.stream == nullptr) return pulseFailure(connection_->error());
    // Callbacks go in before connecting: stateChanged() provides the signal that
    // awaitStreamReady() waits for and records that the stream became ready.
    pa_stream_set_state_callback(source.stream, &Source::stateChanged, &source);
    pa_stream_set_write_callback(source.stream, &Source::written, &source);
    pa_stream_set_moved_callback(source.stream, &Source::moved, &source);
    const auto latencyBytes = static_cast<uint32_t>(
        pa_usec_to_bytes(static_cast<pa_usec_t>(targetLatency_ * PA_USEC_PER_SEC), &spec));
    pa_buffer_attr attr = serverChosenBuffer();
    attr.tlength = latencyBytes;
    // Refilled in halves: the server's own choice asks for a few milliseconds at a time, and
    // each request wakes this process and the server once more (measured: a streaming receiver
    // used 2.1 % of a core with it and 1.5 % with halves, for 3 ms more voice delay).
    attr.minreq = (latencyBytes / 2) - (latencyBytes / 2) % kFrameBytes;
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_UNMUTED);
    if (pa_stream_connect_playback(source.stream, device.empty() ? nullptr : device.c_str(), &attr,
                                   flags, nullptr, nullptr) < 0) {
      // Taken before the teardown, whose own libpulse calls could replace the recorded error.
      const Status failure = pulseFailure(connection_->error());
      source.disconnect();
      return failure;
    }
    if (const int32_t code = awaitStreamReady(*connection_, source.stream); code != 0) {
      source.disconnect();
      return pulseFailure(code);
    }
  }
  return Status::success();
}

void PulseOutputEngine::stop() {
  PulseContextThread::Lock lock(*connection_);
  for (const auto& source : sources_) source->disconnect();
}

// Gives a device only when every stream is ready, so a half-started engine has none. With sink 3
// selected and streams on 3 and 5, the answer is sink 5; with no selection it is the first
// stream's sink.
std::optional<uint32_t> PulseOutputEngine::currentDevice() const {
  PulseContextThread::Lock lock(*connection_);
  if (!connection_->ready() || sources_.empty()) return std::nullopt;
  std::optional<uint32_t> first;
  for (const auto& source : sources_) {
    if (source->stream == nullptr || pa_stream_get_state(source->stream) != PA_STREAM_READY) {
      return std::nullopt;
    }
    const uint32_t index = pa_stream_get_device_index(source->stream);
    if (index == PA_INVALID_INDEX) return std::nullopt;
    // Any stream playing somewhere other than the choice means the output has moved.
    if (sink_ && index != *sink_) return audioDeviceID({AudioNodeKind::sink, index});
    if (!first) first = index;
  }
  return audioDeviceID({AudioNodeKind::sink, *first});
}

std::vector<uint32_t> PulseOutputEngine::streamIndices() const {
  PulseContextThread::Lock lock(*connection_);
  std::vector<uint32_t> indices;
  for (const auto& source : sources_) {
    indices.push_back(source->stream != nullptr &&
                              pa_stream_get_state(source->stream) == PA_STREAM_READY
                          ? pa_stream_get_index(source->stream)
                          : PA_INVALID_INDEX);
  }
  return indices;
}

void PulseOutputEngine::wake(size_t index) {
  PulseContextThread::Lock lock(*connection_);
  // An unknown index is ignored, and so is a source whose stream is not corked or not ready.
  if (index < sources_.size()) sources_[index]->setCorked(false);
}

std::vector<bool> PulseOutputEngine::idleSources() const {
  PulseContextThread::Lock lock(*connection_);
  std::vector<bool> idle;
  for (const auto& source : sources_) idle.push_back(source->corked);
  return idle;
}

void PulseOutputEngine::notifyChange() { handler_->call(); }

namespace {

class SlotObservation final : public AudioOutputEngine::Observation {
 public:
  explicit SlotObservation(std::function<void()> clear) : clear_(std::move(clear)) {}
  ~SlotObservation() override { clear_(); }

 private:
  std::function<void()> clear_;
};

}  // namespace

std::unique_ptr<AudioOutputEngine::Observation> PulseOutputEngine::observeConfigurationChange(
    std::function<void()> handler) {
  // There is one slot, so a new handler replaces the previous one, and destroying any Observation
  // empties the slot whoever filled it. The Observation shares ownership of the slot and may
  // therefore outlive the engine.
  handler_->set(std::move(handler));
  std::shared_ptr<HandlerSlot> slot = handler_;
  return std::make_unique<SlotObservation>([slot] { slot->set(nullptr); });
}

}  // namespace quorell
