// The virtual microphone output against a scripted engine: the graph it builds (the voice
// raised to the feed's rate), the start gains, the 60 ms cross-fade, device verification,
// configuration changes and stopping.
#include "audio/virtual_mic_output.hpp"
#include "audio/voice_upsampler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "platform/doubles/manual_main_queue.hpp"
#include "support/fake_audio_engines.hpp"

namespace quorell {
namespace {

constexpr uint32_t kFeed = 42;
constexpr uint32_t kElsewhere = 44;
// What the sound server answers when asked to play into a device that is not there.
constexpr int32_t kNoSuchDevice = 5;

std::shared_ptr<RingBuffer> captureRing(const Clock& clock, double rate) {
  return std::shared_ptr<RingBuffer>(new RingBuffer(RingBuffer::capture(clock, rate)));
}

void fill(RingBuffer& ring, size_t count, float value) {
  const std::vector<float> samples(count, value);
  ring.write(samples);
}

bool allEqual(const std::vector<float>& samples, float value) {
  for (float s : samples) {
    if (s != value) return false;
  }
  return true;
}

bool allNear(const std::vector<float>& samples, float value, float tolerance = 1e-4f) {
  for (float s : samples) {
    if (std::fabs(s - value) > tolerance) return false;
  }
  return true;
}

// What is left of a first render once the resampler's filter has filled.
std::vector<float> settled(const std::vector<float>& samples) {
  const size_t filled = 2 * VoiceUpsampler::kFactor * VoiceUpsampler::kTapsPerPhase;
  return std::vector<float>(samples.begin() + std::min(filled, samples.size()), samples.end());
}

class VirtualMicOutputTest : public ::testing::Test {
 protected:
  ManualClock clock_;
  ManualMainQueue queue_{clock_};
  RingBuffer ring_ = RingBuffer::watch(clock_);
  VoiceMix mix_;
  FakeOutputEngines engines_;
  VirtualMicOutput output_{queue_, engines_.factory()};
};

TEST_F(VirtualMicOutputTest, WithoutPassthroughTheVoiceAlwaysPlaysAtFullGain) {
  ASSERT_EQ(output_.start(kFeed, ring_, mix_, nullptr, 48000), Status::success());
  FakeOutputEngineState& engine = engines_.last();
  // The voice is raised to the feed's rate here, so the server has nothing to resample.
  EXPECT_EQ(engine.sourceRates, std::vector<double>{VirtualMicOutput::kFeedRate});
  EXPECT_EQ(engine.selected, std::vector<uint32_t>{kFeed});
  EXPECT_TRUE(engine.running);
  EXPECT_EQ(output_.deviceID(), kFeed);
  EXPECT_EQ(output_.passthroughRate(), std::nullopt);
  EXPECT_NE(output_.engine(), nullptr);
  EXPECT_EQ(output_.currentDevice(), kFeed);

  fill(ring_, 3200, 0.5f);
  EXPECT_TRUE(allNear(settled(engine.render(0, 480)), 0.5f));
  // The mix does not matter without a pass-through.
  mix_.setWatch(true);
  EXPECT_TRUE(allNear(engine.render(0, 480), 0.5f));
  mix_.setWatch(false);
  EXPECT_TRUE(allNear(engine.render(0, 480), 0.5f));
}

TEST_F(VirtualMicOutputTest, StartGainsFollowTheMixSoNoFadeIsHeardAtStart) {
  struct Case {
    bool watch;
    float voice, passthrough;
  };
  for (const Case c : {Case{false, 0.0f, 0.25f}, Case{true, 0.5f, 0.0f}}) {
    RingBuffer ring = RingBuffer::watch(clock_);
    auto fifo = captureRing(clock_, 48000);
    mix_.setWatch(c.watch);
    ASSERT_EQ(output_.start(kFeed, ring, mix_, fifo, 48000), Status::success());
    FakeOutputEngineState& engine = engines_.last();
    EXPECT_EQ(engine.sourceRates, (std::vector<double>{VirtualMicOutput::kFeedRate, 48000}));
    EXPECT_EQ(output_.passthroughRate(), 48000);
    fill(ring, 3200, 0.5f);
    fill(*fifo, 960, 0.25f);
    EXPECT_TRUE(allNear(settled(engine.render(0, 480)), c.voice)) << "watch " << c.watch;
    EXPECT_TRUE(allEqual(engine.render(1, 480), c.passthrough)) << "watch " << c.watch;
    output_.stop();
  }
}

TEST_F(VirtualMicOutputTest, FlippingWatchCrossFadesOverSixtyMilliseconds) {
  auto fifo = captureRing(clock_, 48000);
  ASSERT_EQ(output_.start(kFeed, ring_, mix_, fifo, 48000), Status::success());
  FakeOutputEngineState& engine = engines_.last();
  fill(ring_, 3200, 1.0f);
  fill(*fifo, 4000, 1.0f);

  // The voice rises over 960 of its own samples, 2880 at the feed's rate, shifted by the
  // resampler's delay, and then stays (the top of the ramp passes full scale by a hair after
  // the filter; the limiter takes it).
  mix_.setWatch(true);
  const std::vector<float> voice = engine.render(0, 2880 + 480);
  const double delay = VoiceUpsampler::delaySamples();
  for (size_t i = 100; i < voice.size(); ++i) {
    const double input = (static_cast<double>(i) - delay) / VoiceUpsampler::kFactor;
    ASSERT_NEAR(voice[i], std::clamp((input + 1) / 960.0, 0.0, 1.0), 2e-3) << "voice sample " << i;
  }

  // The pass-through falls over 0.06 s of its own samples, then is silence.
  const std::vector<float> through = engine.render(1, 2880);
  for (size_t i = 0; i < through.size() - 1; ++i) {
    ASSERT_NEAR(through[i], 1.0 - static_cast<double>(i + 1) / 2880.0, 1e-3) << "sample " << i;
  }
  EXPECT_NEAR(through.back(), 0.0f, 1e-3);
  EXPECT_TRUE(allEqual(engine.render(1, 160), 0.0f));

  // And back: the microphone fades in again.
  mix_.setWatch(false);
  const std::vector<float> back = engine.render(1, 96);
  EXPECT_NEAR(back[0], 1.0 / 2880.0, 1e-6);
  EXPECT_NEAR(back[95], 96.0 / 2880.0, 1e-5);
}

TEST_F(VirtualMicOutputTest, RenderFillsEveryBufferWithTheRaisedVoiceAndIgnoresAnEmptyList) {
  ASSERT_EQ(output_.start(kFeed, ring_, mix_, nullptr, 48000), Status::success());
  FakeOutputEngineState& engine = engines_.last();
  std::vector<float> samples(3200);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i) / 4000.0f;
  ring_.write(samples);

  // Nothing to render into: the ring is not touched.
  EXPECT_EQ(engine.renders[0]({}, 64), 0);
  float* const none[] = {nullptr};
  EXPECT_EQ(engine.renders[0](none, 64), 0);
  EXPECT_EQ(ring_.stored(), 3200);

  const auto buffers = engine.renderBuffers(0, 192, 3);
  VoiceUpsampler reference(VirtualMicOutput::kVoiceRate);
  std::vector<float> expected(192);
  size_t next = 0;
  reference.render(expected.data(), 192, [&](float* in, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) in[i] = samples[next++];
  });
  EXPECT_EQ(next, 64u);
  EXPECT_EQ(ring_.stored(), 3200 - 64);
  EXPECT_EQ(buffers[0], expected);
  EXPECT_EQ(buffers[1], buffers[0]);
  EXPECT_EQ(buffers[2], buffers[0]);
}

TEST_F(VirtualMicOutputTest, TheVoiceGoesIdleAfterHalfASecondOfSilenceAndIsWokenByVoice) {
  ASSERT_EQ(output_.start(kFeed, ring_, mix_, nullptr, 48000), Status::success());
  FakeOutputEngineState& engine = engines_.last();
  const auto idleAfter =
      static_cast<uint32_t>(VirtualMicOutput::kIdleAfterSeconds * VirtualMicOutput::kFeedRate);
  uint32_t rendered = 0;
  while (rendered + 480 < idleAfter) {
    EXPECT_TRUE(allEqual(engine.render(0, 480), 0.0f));
    ASSERT_EQ(engine.lastStatus.at(0), 0) << "idle after only " << rendered << " samples";
    rendered += 480;
  }
  EXPECT_TRUE(allEqual(engine.render(0, 480), 0.0f));
  EXPECT_EQ(engine.lastStatus.at(0), AudioOutputEngine::kRenderIdle);

  output_.wakeIfWaiting();
  EXPECT_TRUE(engine.wakes.empty()) << "nothing to play: it stays idle";
  fill(ring_, 320, 0.5f);
  output_.wakeIfWaiting();
  output_.wakeIfWaiting();
  EXPECT_EQ(engine.wakes, std::vector<size_t>{0});

  // While the ring holds voice that is not yet enough to play, the silence is not idle.
  for (int i = 0; i < 200; ++i) {
    engine.render(0, 480);
    ASSERT_EQ(engine.lastStatus.at(0), 0) << "render " << i;
  }
}

TEST_F(VirtualMicOutputTest, AFadedOutVoiceAndAPassthroughWithoutCaptureGoIdleToo) {
  auto fifo = captureRing(clock_, 48000);
  mix_.setWatch(false);
  ASSERT_EQ(output_.start(kFeed, ring_, mix_, fifo, 48000), Status::success());
  FakeOutputEngineState& engine = engines_.last();
  const auto halfSecond = static_cast<uint32_t>(VirtualMicOutput::kIdleAfterSeconds * 48000);
  engine.render(0, halfSecond);
  EXPECT_EQ(engine.lastStatus.at(0), AudioOutputEngine::kRenderIdle);
  // No microphone is captured yet: the pass-through has only silence too.
  engine.render(1, halfSecond);
  EXPECT_EQ(engine.lastStatus.at(1), AudioOutputEngine::kRenderIdle);

  // The capture starts delivering: only the pass-through is woken, and it keeps playing.
  fill(*fifo, 48000, 0.25f);
  output_.wakeIfWaiting();
  EXPECT_EQ(engine.wakes, std::vector<size_t>{1});
  engine.render(1, 24000);
  EXPECT_EQ(engine.lastStatus.at(1), 0);
}

TEST_F(VirtualMicOutputTest, PassthroughRingOutlivesItsOwnerWhilePlaying) {
  auto fifo = captureRing(clock_, 44100);
  ASSERT_EQ(output_.start(kFeed, ring_, mix_, fifo, 44100), Status::success());
  fill(*fifo, 882, 0.125f);
  // The capture replaces its fifo; the running node keeps playing the one it was given.
  fifo.reset();
  EXPECT_TRUE(allEqual(engines_.last().render(1, 441), 0.125f));
}

TEST_F(VirtualMicOutputTest, FailuresLeaveTheOutputStoppedWithTheirDescription) {
  struct Case {
    const char* name;
    std::function<void(FakeOutputEngineState&)> arrange;
    VirtualMicError error;
    std::string description;
  };
  const Case cases[] = {
      {"no output unit", [](FakeOutputEngineState& e) { e.hasOutputUnit = false; },
       VirtualMicError::noOutputUnit(), "Не удалось получить аудиовыход"},
      {"device refused", [](FakeOutputEngineState& e) { e.selectStatus = kNoSuchDevice; },
       VirtualMicError::cannotSelectDevice(kNoSuchDevice), "Не удалось выбрать устройство (код 5)"},
      {"engine refuses to start",
       [](FakeOutputEngineState& e) { e.startFailure = "Connection refused"; },
       VirtualMicError::engine("Connection refused"), "Connection refused"},
      {"device did not stick", [](FakeOutputEngineState& e) { e.landsOn = kElsewhere; },
       VirtualMicError::deviceDidNotStick(), "Звук не удалось направить в выбранное устройство"},
  };
  for (const Case& c : cases) {
    // A running output first, so a failed restart is seen to tear the old one down too.
    engines_.next = {};
    ASSERT_EQ(output_.start(kFeed, ring_, mix_, nullptr, 48000), Status::success());
    FakeOutputEngineState& previous = engines_.last();
    engines_.next = {};
    c.arrange(engines_.next);
    const Status status = output_.start(kFeed, ring_, mix_, captureRing(clock_, 48000), 48000);
    ASSERT_FALSE(status.ok()) << c.name;
    EXPECT_EQ(status, c.error.failure()) << c.name;
    EXPECT_EQ(status.code(), c.error.kind) << c.name;
    EXPECT_EQ(status.message(), c.description) << c.name;
    EXPECT_TRUE(previous.destroyed) << c.name;
    EXPECT_TRUE(engines_.last().destroyed) << c.name;
    EXPECT_FALSE(engines_.last().running) << c.name;
    EXPECT_EQ(output_.engine(), nullptr) << c.name;
    EXPECT_EQ(output_.deviceID(), std::nullopt) << c.name;
    EXPECT_EQ(output_.passthroughRate(), std::nullopt) << c.name;
    EXPECT_EQ(output_.currentDevice(), std::nullopt) << c.name;
  }
}

TEST_F(VirtualMicOutputTest, NoEngineAtAllIsNoOutputUnit) {
  engines_.returnsNull = true;
  EXPECT_EQ(output_.start(kFeed, ring_, mix_, nullptr, 48000),
            VirtualMicError::noOutputUnit().failure());
  EXPECT_EQ(output_.engine(), nullptr);
}

TEST_F(VirtualMicOutputTest, ConfigurationChangeRestartsTheSameEngineOnTheMainQueue) {
  ASSERT_EQ(output_.start(kFeed, ring_, mix_, captureRing(clock_, 48000), 48000),
            Status::success());
  FakeOutputEngineState& engine = engines_.last();
  const AudioOutputEngine* running = output_.engine();

  // The server moved the output; the engine says so from its own thread.
  engine.landsOn = kElsewhere;
  engine.running = false;
  engine.changeConfiguration();
  EXPECT_EQ(engine.selected.size(), 1u) << "handled on the main queue, not on the engine thread";
  queue_.runPending();

  EXPECT_EQ(engine.selected, (std::vector<uint32_t>{kFeed, kFeed}));
  EXPECT_EQ(engine.starts, 2);
  EXPECT_TRUE(engine.running);
  EXPECT_EQ(engines_.made.size(), 1u);
  EXPECT_EQ(engine.sourceRates.size(), 2u) << "the graph is not rebuilt";
  EXPECT_EQ(output_.engine(), running);
  EXPECT_EQ(output_.deviceID(), kFeed);
  // Still elsewhere: the model's device check is what reports it.
  EXPECT_EQ(output_.currentDevice(), kElsewhere);
}

TEST_F(VirtualMicOutputTest, ConfigurationChangeFailuresAreSwallowed) {
  ASSERT_EQ(output_.start(kFeed, ring_, mix_, nullptr, 48000), Status::success());
  FakeOutputEngineState& engine = engines_.last();
  engine.selectStatus = 5;
  engine.startFailure = "Entity killed";
  engine.changeConfiguration();
  queue_.runPending();
  EXPECT_EQ(engine.selected.size(), 2u);
  EXPECT_EQ(engine.starts, 2);
  EXPECT_EQ(output_.deviceID(), kFeed);
  EXPECT_NE(output_.engine(), nullptr);
}

TEST_F(VirtualMicOutputTest, StaleConfigurationChangesDoNothing) {
  ASSERT_EQ(output_.start(kFeed, ring_, mix_, nullptr, 48000), Status::success());
  FakeOutputEngineState& first = engines_.last();
  first.changeConfiguration();
  // Restarted before the queued change ran: it belonged to the old engine.
  ASSERT_EQ(output_.start(kFeed, ring_, mix_, nullptr, 48000), Status::success());
  FakeOutputEngineState& second = engines_.last();
  queue_.runPending();
  EXPECT_EQ(second.selected.size(), 1u);
  EXPECT_EQ(second.starts, 1);
  // The old engine's registration is gone with it.
  EXPECT_FALSE(first.handler);

  // Stopped, or destroyed, before the queued change ran.
  second.changeConfiguration();
  output_.stop();
  queue_.runPending();
  EXPECT_EQ(second.starts, 1);
  {
    ManualMainQueue queue(clock_);
    FakeOutputEngines engines;
    auto output = std::make_unique<VirtualMicOutput>(queue, engines.factory());
    ASSERT_EQ(output->start(kFeed, ring_, mix_, nullptr, 48000), Status::success());
    engines.last().changeConfiguration();
    output.reset();
    EXPECT_EQ(queue.runPending(), 1u);
    EXPECT_EQ(engines.last().starts, 1);
  }
}

TEST_F(VirtualMicOutputTest, StopTearsDownOnceAndStopOnStoppedDoesNothing) {
  output_.stop();
  EXPECT_TRUE(engines_.made.empty());
  ASSERT_EQ(output_.start(kFeed, ring_, mix_, captureRing(clock_, 48000), 48000),
            Status::success());
  FakeOutputEngineState& engine = engines_.last();
  output_.stop();
  EXPECT_EQ(engine.stops, 1);
  EXPECT_TRUE(engine.destroyed);
  EXPECT_FALSE(engine.handler);
  EXPECT_EQ(output_.engine(), nullptr);
  EXPECT_EQ(output_.deviceID(), std::nullopt);
  EXPECT_EQ(output_.passthroughRate(), std::nullopt);
  output_.stop();
  EXPECT_EQ(engine.stops, 1);
}

TEST_F(VirtualMicOutputTest, RestartBuildsAFreshGraphWithFreshFaders) {
  auto fifo = captureRing(clock_, 48000);
  ASSERT_EQ(output_.start(kFeed, ring_, mix_, fifo, 48000), Status::success());
  mix_.setWatch(true);
  fill(ring_, 3200, 0.5f);
  engines_.last().render(0, 300);  // a third of the way through a fade-in
  ASSERT_EQ(output_.start(kFeed, ring_, mix_, fifo, 48000), Status::success());
  EXPECT_EQ(engines_.made.size(), 2u);
  EXPECT_TRUE(engines_.made[0]->destroyed);
  // Watch is on at the restart: the voice starts at full gain, no fade.
  EXPECT_TRUE(allNear(settled(engines_.last().render(0, 480)), 0.5f));
}

}  // namespace
}  // namespace quorell
