// The model on in-memory parts, for view-model and widget tests: a manual clock and main queue,
// memory stores, a recording key poster, a scripted workspace and a memory sound server whose
// streams are fakes. Reception listens on loopback at ports the system picks.
#pragma once

#include <memory>

#include "model/app_model.hpp"
#include "platform/doubles/manual_clock.hpp"
#include "platform/doubles/manual_main_queue.hpp"
#include "platform/doubles/memory_audio_system.hpp"
#include "platform/doubles/memory_keychain.hpp"
#include "platform/doubles/memory_user_defaults.hpp"
#include "support/fake_audio_engines.hpp"
#include "support/fake_desktop.hpp"

namespace quorell {

// Test fixtures derive from it (next to ::testing::Test), so the parts read as their own members.
struct ModelRig {
  ManualClock clock_;
  ManualMainQueue main_{clock_};
  MemoryKeychain keychain_;
  MemoryUserDefaults defaults_;
  fake::RecordingPoster poster_{clock_};
  fake::ScriptedWorkspace workspace_;
  MemoryAudioSystem audio_;
  FakeOutputEngines engines_;
  FakeCaptureUnits units_;

  // The environment over these parts; a test may add to it before building the model.
  ModelEnvironment rigEnvironment();
  std::unique_ptr<AppModel> makeRigModel() { return std::make_unique<AppModel>(rigEnvironment()); }
};

}  // namespace quorell
