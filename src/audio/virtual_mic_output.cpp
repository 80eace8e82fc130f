// The virtual microphone output: builds the engine graph, verifies the chosen device, and
// renders each source from its ring through its fader.
#include "audio/virtual_mic_output.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "audio/fader.hpp"
#include "audio/voice_upsampler.hpp"

namespace quorell {

namespace {

class VirtualMicCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "quorell.virtual_mic"; }
  // For logs; what the user reads is the failure's own message.
  std::string message(int value) const override {
    switch (static_cast<VirtualMicError::Kind>(value)) {
      case VirtualMicError::Kind::cannotSelectDevice:
        return "cannot select the device";
      case VirtualMicError::Kind::noOutputUnit:
        return "no audio output";
      case VirtualMicError::Kind::deviceDidNotStick:
        return "the output did not stay on the device";
      case VirtualMicError::Kind::engine:
        return "the audio engine failed";
    }
    return "unknown virtual microphone error";
  }
};

}  // namespace

std::error_code make_error_code(VirtualMicError::Kind kind) {
  // Error codes compare their categories by address, so all of them must refer to this one
  // instance.
  static const VirtualMicCategory category;
  return {static_cast<int>(kind), category};
}

Status VirtualMicError::failure() const { return Status::failure(kind, description()); }

std::string VirtualMicError::description() const {
  switch (kind) {
    case Kind::cannotSelectDevice:
      return "Не удалось выбрать устройство (код " + std::to_string(status) + ")";
    case Kind::noOutputUnit:
      return "Не удалось получить аудиовыход";
    case Kind::deviceDidNotStick:
      return "Звук не удалось направить в выбранное устройство";
    case Kind::engine:
      return engineDescription;
  }
  return {};
}

// One source of the graph: which ring it plays, its fader, and whether it is the voice or the
// pass-through. Touched only by its render callback once started.
struct VirtualMicOutput::Node {
  Node(RingBuffer& source, std::shared_ptr<RingBuffer> keep, VoiceMix& voiceMix, bool through,
       bool withPassthrough, float gain, float step)
      : ring(source),
        keepAlive(std::move(keep)),
        mix(voiceMix),
        isPassthrough(through),
        hasPassthrough(withPassthrough),
        fader(gain, step) {}

  int32_t render(std::span<float* const> buffers, uint32_t frames) {
    if (buffers.empty() || buffers[0] == nullptr) return 0;
    float* out = buffers[0];
    // Read even when muted, so the ring keeps draining and a voice that fades back in is current
    // rather than stale.
    ring.read(out, frames);
    // A voice with no pass-through beside it stays at 1 whatever the mix says. With both present,
    // the two nodes take opposite targets from the same flag, so their gains cross.
    float target = 1.0f;
    if (isPassthrough) {
      target = mix.watch() ? 0.0f : 1.0f;
    } else if (hasPassthrough) {
      target = mix.watch() ? 1.0f : 0.0f;
    }
    // The exact comparison works because moveToward() lands on the target itself. At a settled
    // gain of 1 the samples pass untouched; at 0 they are cleared without the ramp.
    if (fader.gain() != target) {
      for (uint32_t i = 0; i < frames; ++i) out[i] *= fader.moveToward(target);
    } else if (target == 0.0f) {
      std::fill_n(out, frames, 0.0f);
    }
    for (size_t b = 1; b < buffers.size(); ++b) {
      if (buffers[b] != nullptr) std::memcpy(buffers[b], out, frames * sizeof(float));
    }
    return 0;
  }

  RingBuffer& ring;
  std::shared_ptr<RingBuffer> keepAlive;  // the pass-through ring stays while the node plays it
  VoiceMix& mix;
  const bool isPassthrough;
  const bool hasPassthrough;
  Fader fader;
};

// Whether a source has had nothing but silence from an empty ring for a while: the render
// thread counts, the main thread wakes.
struct VirtualMicOutput::IdleWatch {
  IdleWatch(RingBuffer& source, std::shared_ptr<RingBuffer> keep)
      : ring(source), keepAlive(std::move(keep)) {}

  // Render thread, after each render: the status the render returns.
  int32_t after(const float* out, uint32_t frames, double rate) {
    // Both tests matter: a ring still filling its prebuffer gives silence but is not empty, and a
    // ring just drained may have left sound in this block.
    const bool silent =
        ring.stored() == 0 && std::all_of(out, out + frames, [](float s) { return s == 0.0f; });
    silentFrames = silent ? silentFrames + frames : 0;
    // At 48000 frames/s the limit is 24000 silent frames, so with blocks of 480 the 50th silent
    // one in a row reports idle.
    if (silentFrames < static_cast<uint64_t>(kIdleAfterSeconds * rate)) return 0;
    silentFrames = 0;
    idle.store(true);
    return AudioOutputEngine::kRenderIdle;
  }

  // Main thread: true (once) when the source is idle and its ring has something again.
  bool wakeIfWaiting() {
    // Samples that arrive just as the render thread goes idle stay in the ring, so a later tick
    // finds them.
    if (!idle.load() || ring.stored() == 0) return false;
    idle.store(false);
    return true;
  }

  RingBuffer& ring;
  std::shared_ptr<RingBuffer> keepAlive;
  uint64_t silentFrames = 0;  // render thread only
  std::atomic<bool> idle{false};
};

// self_ is the lasting owner of the pointer, so destroying the output expires the weak references
// held by queued tasks.
VirtualMicOutput::VirtualMicOutput(MainQueue& mainQueue, AudioOutputEngineFactory makeEngine)
    : mainQueue_(mainQueue),
      makeEngine_(std::move(makeEngine)),
      self_(std::make_shared<VirtualMicOutput*>(this)) {}

VirtualMicOutput::~VirtualMicOutput() { stop(); }

Status VirtualMicOutput::start(uint32_t device, RingBuffer& ring, VoiceMix& mix,
                               std::shared_ptr<RingBuffer> passthrough, double passthroughRate) {
  // The new engine stays local until the checks below have passed; an early return destroys it and
  // leaves the members as stop() cleared them.
  stop();
  std::unique_ptr<AudioOutputEngine> engine = makeEngine_ ? makeEngine_() : nullptr;
  if (!engine) return VirtualMicError::noOutputUnit().failure();

  const bool withPassthrough = passthrough != nullptr;
  // Each fader starts at its target, so playback opens at the right gain instead of fading in.
  const float voiceGain = mix.watch() || !withPassthrough ? 1.0f : 0.0f;
  // The voice is faded before upsampling, so its step is for 16000 samples/s: 1/960, or 960
  // samples for 60 ms.
  auto voice = std::make_shared<Node>(ring, nullptr, mix, false, withPassthrough, voiceGain,
                                      Fader::stepFor(kVoiceRate));
  auto upsampler = std::make_shared<VoiceUpsampler>(kVoiceRate);
  std::vector<std::shared_ptr<IdleWatch>> idleWatches;
  auto voiceIdle = std::make_shared<IdleWatch>(ring, nullptr);
  idleWatches.push_back(voiceIdle);
  // The callback shares ownership of what it uses, so these objects last as long as the callback
  // does. The voice is attached first, matching its place at index 0 of idleWatches.
  engine->attachSource(kFeedRate, [voice, upsampler, voiceIdle](std::span<float* const> buffers,
                                                                uint32_t frames) {
    if (buffers.empty() || buffers[0] == nullptr) return 0;
    float* out = buffers[0];
    upsampler->render(out, frames, [&voice](float* in, uint32_t count) {
      float* const one[] = {in};
      voice->render(one, count);
    });
    for (size_t b = 1; b < buffers.size(); ++b) {
      if (buffers[b] != nullptr) std::memcpy(buffers[b], out, frames * sizeof(float));
    }
    return voiceIdle->after(out, frames, kFeedRate);
  });
  if (withPassthrough) {
    // Refers to the ring itself, so it stays valid after passthrough is moved from below;
    // throughIdle takes its copy before that move.
    RingBuffer& fifo = *passthrough;
    const float gain = mix.watch() ? 0.0f : 1.0f;
    auto throughIdle = std::make_shared<IdleWatch>(fifo, passthrough);
    idleWatches.push_back(throughIdle);
    auto through = std::make_shared<Node>(fifo, std::move(passthrough), mix, true, true, gain,
                                          Fader::stepFor(passthroughRate));
    engine->attachSource(passthroughRate, [through, throughIdle, passthroughRate](
                                              std::span<float* const> buffers, uint32_t frames) {
      through->render(buffers, frames);
      if (buffers.empty() || buffers[0] == nullptr) return 0;
      return throughIdle->after(buffers[0], frames, passthroughRate);
    });
  }

  if (!engine->hasOutputUnit()) return VirtualMicError::noOutputUnit().failure();
  if (const Status status = engine->selectDevice(device); !status) {
    return VirtualMicError::cannotSelectDevice(status.code().value()).failure();
  }
  if (const Status status = engine->start(); !status) {
    return VirtualMicError::engine(status.message()).failure();
  }
  const std::optional<uint32_t> current = engine->currentDevice();
  // An engine that cannot name its device counts as a mismatch too, because an empty optional
  // never equals a value.
  if (current != device) {
    engine->stop();
    return VirtualMicError::deviceDidNotStick().failure();
  }

  engine_ = std::move(engine);
  idleWatches_ = std::move(idleWatches);
  deviceID_ = device;
  if (withPassthrough) passthroughRate_ = passthroughRate;
  const uint64_t generation = ++generation_;
  std::weak_ptr<VirtualMicOutput*> weak = self_;
  MainQueue* queue = &mainQueue_;
  // The observer only posts; the engine is touched later, on the main queue. A weak pointer and
  // the generation travel with the task, so it can tell there whether it still applies.
  configObserver_ = engine_->observeConfigurationChange([weak, queue, generation] {
    queue->post([weak, generation] {
      if (auto self = weak.lock()) (*self)->configurationChanged(generation);
    });
  });
  return Status::success();
}

void VirtualMicOutput::wakeIfWaiting() {
  if (!engine_) return;
  for (size_t i = 0; i < idleWatches_.size(); ++i) {
    // Watches and sources were added in the same order, so one index serves both.
    if (idleWatches_[i]->wakeIfWaiting()) engine_->wake(i);
  }
}

void VirtualMicOutput::configurationChanged(uint64_t generation) {
  // A notice posted under generation 1 but run after a restart compares 1 with 2 and is dropped.
  // stop() leaves the generation alone, so the engine check covers a stopped output.
  if (generation != generation_ || !engine_ || !deviceID_) return;
  static_cast<void>(engine_->selectDevice(*deviceID_));
  static_cast<void>(engine_->start());
}

void VirtualMicOutput::stop() {
  // The observation goes first, while the engine it came from still exists; the engine is then
  // stopped before it is destroyed.
  configObserver_.reset();
  if (engine_) {
    engine_->stop();
    engine_.reset();
  }
  deviceID_.reset();
  passthroughRate_.reset();
  idleWatches_.clear();
}

std::optional<uint32_t> VirtualMicOutput::currentDevice() const {
  if (!engine_) return std::nullopt;
  return engine_->currentDevice();
}

}  // namespace quorell
