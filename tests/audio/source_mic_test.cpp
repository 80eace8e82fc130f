// The computer microphone capture against a scripted input unit: the device's rate and the fifo
// that follows it, the input callback's limits, and what a failed start leaves behind.
#include "audio/source_mic.hpp"

#include <gtest/gtest.h>

#include "platform/doubles/manual_clock.hpp"
#include "support/fake_audio_engines.hpp"

namespace quorell {
namespace {

constexpr uint32_t kMic = 7;

// Each test gets its own set. mic_ is declared last because it is built from clock_ and the
// factory of units_; members are destroyed in reverse, so both outlive it. Tests script the coming
// unit through units_.next before calling start, then inspect what was made through units_.last()
// or units_.made.
class SourceMicTest : public ::testing::Test {
 protected:
  ManualClock clock_;
  FakeCaptureUnits units_;
  SourceMic mic_{clock_, units_.factory()};
};

// The sizes are in samples and scale with the rate: at 48000 Hz, 24000 is 0.5 s of capacity, 960
// is 20 ms of prebuffer and 4800 is the 0.1 s latency cap.
TEST_F(SourceMicTest, StartsStoppedWithAFortyEightKilohertzFifo) {
  EXPECT_FALSE(mic_.running());
  EXPECT_EQ(mic_.deviceID(), std::nullopt);
  EXPECT_FALSE(mic_.hasBuffer());
  EXPECT_EQ(mic_.sampleRate(), 48000);
  EXPECT_EQ(mic_.fifo()->sampleRate(), 48000);
  EXPECT_EQ(mic_.fifo()->capacity(), 24000);
  EXPECT_EQ(mic_.fifo()->prebuffer(), 960);
  EXPECT_EQ(mic_.fifo()->maxLatency(), 4800);
}

TEST_F(SourceMicTest, ConfiguresTheUnitForMonoFloatAtTheDeviceRate) {
  units_.next.deviceRate = 48000;
  // The device rate equals the rate the fifo already has, so start must keep this very ring and
  // not build another.
  const RingBuffer* before = mic_.fifo().get();
  ASSERT_EQ(mic_.start(kMic), Status::success());
  const FakeCaptureUnitState& unit = units_.last();
  // Comparing the whole list pins the order and rules out extra calls: start comes last, once the
  // format, the frame limit and the callback are in place.
  EXPECT_EQ(unit.calls, (std::vector<std::string>{"select", "rate", "format", "maxFrames",
                                                  "callback", "start"}));
  EXPECT_EQ(unit.device, kMic);
  EXPECT_EQ(unit.format, 48000);
  EXPECT_EQ(unit.maxFrames, 8192u);
  EXPECT_TRUE(unit.running);
  EXPECT_TRUE(mic_.running());
  EXPECT_TRUE(mic_.hasBuffer());
  EXPECT_EQ(mic_.deviceID(), kMic);
  EXPECT_EQ(mic_.fifo().get(), before);
}

// A reported rate of 0 falls back to 48000, both for the unit's format and for the fifo.
TEST_F(SourceMicTest, ADeviceWithoutARateIsCapturedAtFortyEightKilohertz) {
  units_.next.deviceRate = 0;
  ASSERT_EQ(mic_.start(kMic), Status::success());
  EXPECT_EQ(units_.last().format, 48000);
  EXPECT_EQ(mic_.sampleRate(), 48000);
}

TEST_F(SourceMicTest, AnotherRateReplacesTheFifoTheSameRateKeepsItEmptied) {
  ASSERT_EQ(mic_.start(kMic), Status::success());
  // Holding the first ring keeps it alive, so a replacement cannot reuse its address and pass for
  // the same object.
  const std::shared_ptr<RingBuffer> first = mic_.fifo();

  units_.next.deviceRate = 44100;
  ASSERT_EQ(mic_.start(kMic + 2), Status::success());
  const std::shared_ptr<RingBuffer> second = mic_.fifo();
  EXPECT_NE(second, first);
  EXPECT_EQ(mic_.sampleRate(), 44100);
  EXPECT_EQ(second->sampleRate(), 44100);
  // The same durations at the new rate: 0.5 s is 22050 samples, 20 ms is 882 and 0.1 s is 4410.
  EXPECT_EQ(second->capacity(), 22050);
  EXPECT_EQ(second->prebuffer(), 882);
  EXPECT_EQ(second->maxLatency(), 4410);
  EXPECT_EQ(units_.last().format, 44100);
  EXPECT_TRUE(units_.made[0]->destroyed) << "the first unit was stopped and disposed";

  ASSERT_EQ(units_.last().deliver(std::vector<float>(1000, 0.5f)), 0);
  ASSERT_EQ(second->stored(), 1000);
  // The scripted 44100 still applies here, so the rate is unchanged: the ring object survives and
  // only its 1000 samples go.
  ASSERT_EQ(mic_.start(kMic + 2), Status::success());
  EXPECT_EQ(mic_.fifo(), second);
  EXPECT_EQ(second->stored(), 0) << "emptied by the implicit stop";
}

TEST_F(SourceMicTest, TheCallbackCopiesFramesIntoTheFifo) {
  ASSERT_EQ(mic_.start(kMic), Status::success());
  FakeCaptureUnitState& unit = units_.last();
  // 8192 is exactly the frame limit given to the unit, the largest slice the callback accepts.
  std::vector<float> samples(8192);
  // The ramp shows where the read begins: index 8192 - 960 = 7232 holds 0.32, while an untrimmed
  // read would start at 0.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i % 100) / 100.0f;
  EXPECT_EQ(unit.deliver(samples), 0);
  EXPECT_EQ(mic_.fifo()->stored(), 8192);
  std::vector<float> out(8192);
  mic_.fifo()->read(out.data(), 100);
  // The read trims to the newest prebuffer first (8192 is over the 0.1 s cap).
  EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 100),
            std::vector<float>(samples.end() - 960, samples.end() - 860));
}

TEST_F(SourceMicTest, TheCallbackRefusesMoreThanMaxFramesAndPassesRenderFailuresOn) {
  ASSERT_EQ(mic_.start(kMic), Status::success());
  FakeCaptureUnitState& unit = units_.last();
  // 9000 frames exceed the 8192 limit, so the callback returns 0 before rendering; the render
  // count proves it stopped there.
  EXPECT_EQ(unit.deliver(std::vector<float>(9000, 0.5f)), 0);
  EXPECT_EQ(unit.renders, 0);
  EXPECT_EQ(mic_.fifo()->stored(), 0);

  // A render error is returned unchanged, and neither the stored count nor the last write time
  // moves.
  unit.renderStatus = -66;
  EXPECT_EQ(unit.deliver(std::vector<float>(256, 0.5f)), -66);
  EXPECT_EQ(mic_.fifo()->stored(), 0);
  EXPECT_EQ(mic_.fifo()->lastWriteAt(), RingBuffer::kDistantPast);
}

TEST_F(SourceMicTest, ACallbackAfterStopWritesNothing) {
  ASSERT_EQ(mic_.start(kMic), Status::success());
  // Copied out so that it can still be called once stop has disposed of the unit.
  auto callback = units_.last().callback;
  units_.last().pending.assign(100, 0.5f);
  mic_.stop();
  EXPECT_EQ(callback(100), 0);
  EXPECT_EQ(mic_.fifo()->stored(), 0);
}

TEST_F(SourceMicTest, StopQuietsTheUnitBeforeFreeingItsBuffer) {
  bool bufferAtStop = false;
  // The hook samples hasBuffer while the unit is stopping. The flag starts false, so the test also
  // fails if the hook never runs.
  units_.next.onStop = [&] { bufferAtStop = mic_.hasBuffer(); };
  ASSERT_EQ(mic_.start(kMic), Status::success());
  units_.last().deliver(std::vector<float>(500, 0.5f));
  mic_.stop();
  EXPECT_TRUE(bufferAtStop);
  EXPECT_FALSE(mic_.running());
  EXPECT_FALSE(mic_.hasBuffer());
  EXPECT_EQ(mic_.deviceID(), std::nullopt);
  EXPECT_TRUE(units_.last().destroyed);
  EXPECT_EQ(mic_.fifo()->stored(), 0);
}

TEST_F(SourceMicTest, StopWhenStoppedOnlyEmptiesTheFifo) {
  mic_.fifo()->write(std::vector<float>(300, 0.5f));
  mic_.stop();
  EXPECT_EQ(mic_.fifo()->stored(), 0);
  EXPECT_TRUE(units_.made.empty());
  EXPECT_EQ(mic_.sampleRate(), 48000);
}

TEST_F(SourceMicTest, AFailedStartLeavesCaptureStopped) {
  struct Case {
    const char* step;
    int32_t status;
  };
  for (const Case c : {Case{"select", 5}, Case{"rate", -50}, Case{"format", 1718449215},
                       Case{"callback", 3}, Case{"start", 6}}) {
    ASSERT_EQ(mic_.start(kMic), Status::success());  // running before, so the failure also stops it
    // The failing start gets a different rate from the good one before it, so sampleRate() shows
    // whether the fifo was replaced before the failure.
    units_.next = {};
    units_.next.deviceRate = 44100;
    units_.next.failures = {{c.step, c.status}};
    const Status status = mic_.start(kMic);
    ASSERT_FALSE(status.ok()) << c.step;
    EXPECT_EQ(status, SourceMicError::status(c.status).failure()) << c.step;
    EXPECT_EQ(status.code(), SourceMicError::Kind::status) << c.step;
    EXPECT_EQ(status.message(),
              "Микрофон компьютера не открылся (код " + std::to_string(c.status) + ")")
        << c.step;
    EXPECT_FALSE(mic_.running()) << c.step;
    EXPECT_EQ(mic_.deviceID(), std::nullopt) << c.step;
    EXPECT_FALSE(mic_.hasBuffer()) << c.step;
    EXPECT_TRUE(units_.last().destroyed) << c.step;
    // Each pass makes two units: the last is the one that failed, the one before it came from the
    // successful start.
    EXPECT_FALSE(units_.made[units_.made.size() - 2]->running) << c.step;
    // Only a failure at the very end comes after the fifo followed the new rate.
    EXPECT_EQ(mic_.sampleRate(), std::string(c.step) == "start" ? 44100 : 48000) << c.step;
    // Clears the scripted failure so that the next pass can begin with a successful start at
    // 48000.
    units_.next = {};
    units_.next.deviceRate = 48000;
  }
}

TEST_F(SourceMicTest, NoUnitAtAll) {
  units_.returnsNull = true;
  const Status noUnit = mic_.start(kMic);
  EXPECT_EQ(noUnit.code(), SourceMicError::Kind::noUnit);
  EXPECT_EQ(noUnit.message(), "Микрофон компьютера: не удалось открыть");
  // The null result is switched off so that the second start reaches the creation status, which is
  // reported with its code and not as noUnit.
  units_.returnsNull = false;
  units_.createStatus = 6;
  EXPECT_EQ(mic_.start(kMic), SourceMicError::status(6).failure());
  EXPECT_FALSE(mic_.running());
}

}  // namespace
}  // namespace quorell
