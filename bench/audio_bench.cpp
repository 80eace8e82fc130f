// Cost of the render and capture callbacks for one 10 ms block, next to a plain copy of the
// same block (the least any callback must do): the voice at 16 kHz steady and mid-fade, the
// pass-through at 48 kHz, and the microphone's input callback.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "audio/source_mic.hpp"
#include "audio/virtual_mic_output.hpp"
#include "platform/doubles/manual_main_queue.hpp"

namespace quorell {
namespace {

// Keeps the render callbacks the output hands over, so the bench can call them directly.
class CapturingEngine final : public AudioOutputEngine {
 public:
  explicit CapturingEngine(std::vector<Render>& renders) : renders_(renders) {}
  void attachSource(double, Render render) override { renders_.push_back(std::move(render)); }
  bool hasOutputUnit() const override { return true; }
  Status selectDevice(uint32_t device) override {
    device_ = device;
    return Status::success();
  }
  Status start() override { return Status::success(); }
  void stop() override {}
  void wake(size_t) override {}
  std::optional<uint32_t> currentDevice() const override { return device_; }
  std::unique_ptr<Observation> observeConfigurationChange(std::function<void()>) override {
    return nullptr;
  }

 private:
  std::vector<Render>& renders_;
  uint32_t device_ = 0;
};

struct Graph {
  ManualClock clock;
  ManualMainQueue queue{clock};
  RingBuffer ring = RingBuffer::watch(clock);
  std::shared_ptr<RingBuffer> fifo{new RingBuffer(RingBuffer::capture(clock, 48000))};
  VoiceMix mix;
  std::vector<AudioOutputEngine::Render> renders;
  VirtualMicOutput output{queue, [this] { return std::make_unique<CapturingEngine>(renders); }};

  // A graph that does not play measures nothing.
  Graph() {
    if (const Status status = output.start(2, ring, mix, fifo, 48000); !status) {
      throw std::runtime_error(status.message());
    }
  }
};

void BM_CopyBlock(benchmark::State& state) {
  const auto frames = static_cast<size_t>(state.range(0));
  std::vector<float> from(frames, 0.25f);
  std::vector<float> to(frames);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), frames * sizeof(float));
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CopyBlock)->Arg(160)->Arg(480);

// The voice heard (watch on): 10 ms of it, ring read at 16 kHz, gain 1, no ramp, raised to the
// feed's 48 kHz and limited.
void BM_VoiceRenderSteady(benchmark::State& state) {
  Graph graph;
  graph.mix.setWatch(true);
  std::vector<float> input(160, 0.25f);
  std::vector<float> block(480);
  float* const buffers[] = {block.data()};
  for (auto _ : state) {
    graph.ring.write(input);
    graph.renders[0](buffers, 480);
    benchmark::DoNotOptimize(block.data());
  }
}
BENCHMARK(BM_VoiceRenderSteady);

// Every block mid-fade: the per-sample ramp is the costliest path.
void BM_VoiceRenderFading(benchmark::State& state) {
  Graph graph;
  std::vector<float> input(160, 0.25f);
  std::vector<float> block(480);
  float* const buffers[] = {block.data()};
  bool watch = true;
  for (auto _ : state) {
    graph.mix.setWatch(watch);
    watch = !watch;
    graph.ring.write(input);
    graph.renders[0](buffers, 480);
    benchmark::DoNotOptimize(block.data());
  }
}
BENCHMARK(BM_VoiceRenderFading);

// The pass-through heard at 48 kHz.
void BM_PassthroughRender(benchmark::State& state) {
  Graph graph;
  std::vector<float> input(480, 0.25f);
  std::vector<float> block(480);
  float* const buffers[] = {block.data()};
  for (auto _ : state) {
    graph.fifo->write(input);
    graph.renders[1](buffers, 480);
    benchmark::DoNotOptimize(block.data());
  }
}
BENCHMARK(BM_PassthroughRender);

// A capture unit that hands over a fixed block.
class BlockUnit final : public AudioCaptureUnit {
 public:
  Status selectDevice(uint32_t) override { return Status::success(); }
  Status deviceSampleRate(double& rate) override {
    rate = 48000;
    return Status::success();
  }
  Status setFormat(double) override { return Status::success(); }
  Status setMaximumFramesPerSlice(uint32_t) override { return Status::success(); }
  Status setInputCallback(InputCallback) override { return Status::success(); }
  Status start() override { return Status::success(); }
  void stop() override {}
  int32_t render(float* destination, uint32_t frames) override {
    std::memcpy(destination, block_.data(), frames * sizeof(float));
    return 0;
  }

 private:
  std::vector<float> block_ = std::vector<float>(8192, 0.25f);
};

// The microphone's input callback for 10 ms at 48 kHz: copy out, meter, write the fifo.
void BM_CaptureCallback(benchmark::State& state) {
  ManualClock clock;
  SourceMic mic(clock, [] {
    return AudioCaptureUnitOrStatus{std::make_unique<BlockUnit>(), Status::success()};
  });
  if (const Status status = mic.start(3); !status) {
    state.SkipWithError(status.message().c_str());
    return;
  }
  std::vector<float> drain(480);
  for (auto _ : state) {
    mic.inputCallback(480);
    mic.fifo()->read(drain.data(), 480);
    benchmark::DoNotOptimize(drain.data());
  }
}
BENCHMARK(BM_CaptureCallback);

}  // namespace
}  // namespace quorell

BENCHMARK_MAIN();
