// The output engine on libpulse: one playback stream per source on the chosen sink, filled
// from the sources' render callbacks on the mainloop thread; the server sums the streams.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/audio_output_engine.hpp"

namespace quorell {

class PulseContextThread;

class PulseOutputEngine final : public AudioOutputEngine {
 public:
  // 40 ms queued keeps the voice well inside its latency budget (the ring's 0.2 s prebuffer
  // dominates) while waking the playback thread half as often as 20 ms would.
  static constexpr double kDefaultTargetLatency = 0.04;

  // `targetLatencySeconds` is how much audio each stream keeps queued in the server.
  explicit PulseOutputEngine(double targetLatencySeconds = kDefaultTargetLatency);
  ~PulseOutputEngine() override;
  PulseOutputEngine(const PulseOutputEngine&) = delete;
  PulseOutputEngine& operator=(const PulseOutputEngine&) = delete;

  static AudioOutputEngineFactory factory(double targetLatencySeconds = kDefaultTargetLatency);

  void attachSource(double sampleRate, Render render) override;
  bool hasOutputUnit() const override;
  Status selectDevice(uint32_t device) override;
  Status start() override;
  void stop() override;
  // A source that said it is idle has its stream corked: the server neither asks it for
  // samples nor mixes it until it is woken.
  void wake(size_t index) override;
  std::optional<uint32_t> currentDevice() const override;
  std::unique_ptr<Observation> observeConfigurationChange(std::function<void()> handler) override;

  // The server's index of each source's stream (PA_INVALID_INDEX when not playing), in the
  // order the sources were attached; for tests and diagnostics.
  std::vector<uint32_t> streamIndices() const;
  // Whether each source's stream is corked because the source went idle.
  std::vector<bool> idleSources() const;

 private:
  struct Source;
  class HandlerSlot;
  void notifyChange();

  const double targetLatency_;
  std::unique_ptr<PulseContextThread> connection_;
  std::vector<std::unique_ptr<Source>> sources_;
  std::optional<uint32_t> sink_;  // the selected sink's server index
  std::shared_ptr<HandlerSlot> handler_;
};

}  // namespace quorell
