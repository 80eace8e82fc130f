// Scriptable stand-ins for the output engine and the capture unit: they record what they are
// asked to do and let a test drive the render and input callbacks by hand.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_capture_unit.hpp"
#include "platform/audio_output_engine.hpp"

namespace quorell {

// What one fake engine was told, and how it answers. Outlives the engine.
struct FakeOutputEngineState {
  // Behaviour.
  bool hasOutputUnit = true;
  int32_t selectStatus = 0;
  std::optional<std::string> startFailure;
  // Where the output really plays when it is not the chosen device.
  std::optional<uint32_t> landsOn;

  // Record.
  std::vector<double> sourceRates;
  std::vector<AudioOutputEngine::Render> renders;
  std::vector<uint32_t> selected;
  std::optional<uint32_t> device;
  int starts = 0;
  int stops = 0;
  bool running = false;
  bool destroyed = false;
  std::function<void()> handler;
  // What the last render of each source returned, and every wake, by source index.
  std::vector<int32_t> lastStatus;
  std::vector<size_t> wakes;

  // Renders `frames` samples from source `source` into `bufferCount` buffers (pre-filled
  // with -1) and returns them.
  std::vector<std::vector<float>> renderBuffers(size_t source, uint32_t frames, size_t bufferCount);
  std::vector<float> render(size_t source, uint32_t frames) {
    return renderBuffers(source, frames, 1)[0];
  }
  // What the engine does when the server reconfigures it under the output.
  void changeConfiguration() {
    if (handler) handler();
  }
};

// Builds fake engines; each new one copies `next`'s behaviour.
class FakeOutputEngines {
 public:
  FakeOutputEngineState next;
  bool returnsNull = false;
  std::vector<std::shared_ptr<FakeOutputEngineState>> made;

  AudioOutputEngineFactory factory();
  FakeOutputEngineState& last() { return *made.back(); }
};

struct FakeCaptureUnitState {
  // Behaviour: a step named here fails with its status ("select", "rate", "format",
  // "callback", "start").
  double deviceRate = 48000;
  std::vector<std::pair<std::string, int32_t>> failures;
  int32_t renderStatus = 0;
  std::function<void()> onStop;

  // Record.
  std::vector<std::string> calls;
  std::optional<uint32_t> device;
  double format = 0;
  uint32_t maxFrames = 0;
  AudioCaptureUnit::InputCallback callback;
  bool running = false;
  bool destroyed = false;
  int renders = 0;
  // What render copies out during `deliver`.
  std::vector<float> pending;

  // Hands `samples` to the input callback as the unit's thread would, in one call.
  int32_t deliver(std::vector<float> samples);
  int32_t failureFor(const std::string& step) const;
};

class FakeCaptureUnits {
 public:
  FakeCaptureUnitState next;
  bool returnsNull = false;
  int32_t createStatus = 0;
  std::vector<std::shared_ptr<FakeCaptureUnitState>> made;

  AudioCaptureUnitFactory factory();
  FakeCaptureUnitState& last() { return *made.back(); }
};

}  // namespace quorell
