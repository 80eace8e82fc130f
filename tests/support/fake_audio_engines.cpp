// Fake output engine and capture unit for the audio path's unit tests.
#include "support/fake_audio_engines.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <system_error>

namespace quorell {

namespace {

// The fakes' failures carry the number a test scripted, as a sound system's own would.
class FakeAudioCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "quorell.fake_audio"; }
  std::string message(int value) const override {
    return "fake audio status " + std::to_string(value);
  }
};

// Turns a scripted number into a Status: 0 is success, so a step whose status was left at 0
// passes. The category is static because std::error_code keeps only a pointer to it and compares
// categories by address.
Status fakeAudioStatus(int32_t value) {
  static const FakeAudioCategory category;
  if (value == 0) return Status::success();
  return Status::failure(std::error_code(value, category));
}

// Keeps all it is told in the shared state rather than in itself, so a test can still read the
// record after the engine's owner has destroyed it.
class FakeOutputEngine final : public AudioOutputEngine {
 public:
  explicit FakeOutputEngine(std::shared_ptr<FakeOutputEngineState> state)
      : state_(std::move(state)) {}
  // Destruction clears `running` without adding to `stops`, so a test can tell an explicit stop
  // from a plain teardown.
  ~FakeOutputEngine() override {
    state_->running = false;
    state_->destroyed = true;
  }

  // Both vectors grow together, so a source's position in attach order is the index that
  // renderBuffers takes.
  void attachSource(double sampleRate, Render render) override {
    state_->sourceRates.push_back(sampleRate);
    state_->renders.push_back(std::move(render));
  }
  bool hasOutputUnit() const override { return state_->hasOutputUnit; }
  Status selectDevice(uint32_t device) override {
    // The request is recorded before the scripted failure is checked. A refused selection
    // therefore shows up in `selected` while `device` keeps its earlier value.
    state_->selected.push_back(device);
    if (state_->selectStatus != 0) return fakeAudioStatus(state_->selectStatus);
    state_->device = device;
    return Status::success();
  }
  Status start() override {
    // Failed attempts count too; a scripted failure returns before `running` is set.
    ++state_->starts;
    if (state_->startFailure) {
      return Status::failure(std::make_error_code(std::errc::io_error), *state_->startFailure);
    }
    state_->running = true;
    return Status::success();
  }
  void stop() override {
    ++state_->stops;
    state_->running = false;
  }
  void wake(size_t index) override { state_->wakes.push_back(index); }
  std::optional<uint32_t> currentDevice() const override {
    // A stopped engine reports no device, even after a successful selection. While running,
    // `landsOn` wins: with device 5 selected and `landsOn` 7, the answer is 7.
    if (!state_->running) return std::nullopt;
    if (state_->landsOn) return state_->landsOn;
    return state_->device;
  }

  class Registration final : public Observation {
   public:
    explicit Registration(std::shared_ptr<FakeOutputEngineState> state)
        : state_(std::move(state)) {}
    // The state has a single handler slot, so dropping the registration is what makes
    // changeConfiguration do nothing.
    ~Registration() override { state_->handler = nullptr; }

   private:
    std::shared_ptr<FakeOutputEngineState> state_;
  };

  std::unique_ptr<Observation> observeConfigurationChange(std::function<void()> handler) override {
    state_->handler = std::move(handler);
    return std::make_unique<Registration>(state_);
  }

 private:
  std::shared_ptr<FakeOutputEngineState> state_;
};

class FakeCaptureUnit final : public AudioCaptureUnit {
 public:
  explicit FakeCaptureUnit(std::shared_ptr<FakeCaptureUnitState> state)
      : state_(std::move(state)) {}
  ~FakeCaptureUnit() override {
    state_->running = false;
    state_->destroyed = true;
  }

  Status selectDevice(uint32_t device) override {
    // Each step is logged before its scripted failure is looked up, so `calls` ends with the step
    // that failed.
    state_->calls.push_back("select");
    if (Status status = failureFor("select"); !status) return status;
    state_->device = device;
    return Status::success();
  }
  Status deviceSampleRate(double& rate) override {
    state_->calls.push_back("rate");
    if (Status status = failureFor("rate"); !status) return status;
    rate = state_->deviceRate;
    return Status::success();
  }
  Status setFormat(double sampleRate) override {
    state_->calls.push_back("format");
    if (Status status = failureFor("format"); !status) return status;
    state_->format = sampleRate;
    return Status::success();
  }
  Status setMaximumFramesPerSlice(uint32_t frames) override {
    state_->calls.push_back("maxFrames");
    // Unlike the other setters, this stores its value even when the step is scripted to fail.
    state_->maxFrames = frames;
    return failureFor("maxFrames");
  }
  Status setInputCallback(InputCallback callback) override {
    state_->calls.push_back("callback");
    if (Status status = failureFor("callback"); !status) return status;
    state_->callback = std::move(callback);
    return Status::success();
  }
  Status start() override {
    state_->calls.push_back("start");
    if (Status status = failureFor("start"); !status) return status;
    state_->running = true;
    return Status::success();
  }
  void stop() override {
    state_->calls.push_back("stop");
    // The hook runs before `running` is cleared, so it sees the unit as still running.
    if (state_->onStop) state_->onStop();
    state_->running = false;
  }
  int32_t render(float* destination, uint32_t frames) override {
    ++state_->renders;
    // A scripted error leaves the destination untouched.
    if (state_->renderStatus != 0) return state_->renderStatus;
    // Copies no more than is pending: asked for 512 frames with 480 pending, it writes 480 and
    // leaves the last 32 as they were.
    const size_t n = std::min<size_t>(frames, state_->pending.size());
    std::memcpy(destination, state_->pending.data(), n * sizeof(float));
    return 0;
  }

 private:
  Status failureFor(const std::string& step) const {
    return fakeAudioStatus(state_->failureFor(step));
  }

  std::shared_ptr<FakeCaptureUnitState> state_;
};

}  // namespace

std::vector<std::vector<float>> FakeOutputEngineState::renderBuffers(size_t source, uint32_t frames,
                                                                     size_t bufferCount) {
  // The -1 fill lets a test spot samples that the source's callback did not write.
  std::vector<std::vector<float>> buffers(bufferCount, std::vector<float>(frames, -1.0f));
  std::vector<float*> list;
  for (auto& buffer : buffers) list.push_back(buffer.data());
  // An index with no attached source makes `at` throw std::out_of_range instead of calling a
  // missing callback.
  const int32_t status = renders.at(source)(list, frames);
  // Grows the list on demand, with 0 for sources not yet rendered: rendering source 2 first gives
  // three entries, the first two 0.
  if (lastStatus.size() <= source) lastStatus.resize(source + 1, 0);
  lastStatus[source] = status;
  return buffers;
}

AudioOutputEngineFactory FakeOutputEngines::factory() {
  // The lambda holds `this`, so this object must outlive the returned factory. `next` is copied at
  // each call, so a change to it affects engines made later, not those already made.
  return [this]() -> std::unique_ptr<AudioOutputEngine> {
    if (returnsNull) return nullptr;
    auto state = std::make_shared<FakeOutputEngineState>(next);
    made.push_back(state);
    return std::make_unique<FakeOutputEngine>(state);
  };
}

int32_t FakeCaptureUnitState::deliver(std::vector<float> samples) {
  // The samples must be in place before the callback runs, since the callback may fetch them
  // through render. They are cleared afterwards, so a render outside a delivery copies nothing.
  pending = std::move(samples);
  const int32_t status = callback ? callback(static_cast<uint32_t>(pending.size())) : 0;
  pending.clear();
  return status;
}

int32_t FakeCaptureUnitState::failureFor(const std::string& step) const {
  // The first entry with a matching name decides, so a later duplicate has no effect; an unlisted
  // step gets 0, meaning success.
  for (const auto& [name, status] : failures) {
    if (name == step) return status;
  }
  return 0;
}

AudioCaptureUnitFactory FakeCaptureUnits::factory() {
  return [this]() -> AudioCaptureUnitOrStatus {
    // With `returnsNull` set and `createStatus` 0, the caller gets a null unit together with a
    // success status, a different case from a reported creation error.
    if (returnsNull || createStatus != 0) return {nullptr, fakeAudioStatus(createStatus)};
    auto state = std::make_shared<FakeCaptureUnitState>(next);
    made.push_back(state);
    return {std::make_unique<FakeCaptureUnit>(state), Status::success()};
  };
}

}  // namespace quorell
