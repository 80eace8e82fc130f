// The audio path against a real sound server: the voice played through the virtual
// microphone output is heard on the remap source, the microphone capture hears a sine
// source, and streams the server moves are noticed. Run by tests/integration/pulse_audio_path.sh,
// which starts a private daemon and names its devices in QUORELL_TEST_* variables.
#include <gtest/gtest.h>
#include <pulse/error.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "audio/source_mic.hpp"
#include "audio/virtual_mic_output.hpp"
#include "platform/audio_device_id.hpp"
#include "platform/doubles/manual_main_queue.hpp"
#include "platform/pulse/pulse_capture_unit.hpp"
#include "platform/pulse/pulse_output_engine.hpp"
#include "platform/pulse/pulse_status.hpp"

namespace quorell {
namespace {

using namespace std::chrono_literals;

constexpr int32_t kInvalid = 3;   // the server's "invalid argument"
constexpr int32_t kNoEntity = 5;  // the server's "no such entity"

// The daemon's devices as the script set them up.
struct Devices {
  uint32_t feed = 0;    // null sink the output plays into
  uint32_t mic = 0;     // remap source on the feed's monitor
  uint32_t other = 0;   // a second null sink
  uint32_t sine = 0;    // the "real microphone": a 1000 Hz sine source at 44100 Hz, in bursts
  uint32_t steady = 0;  // a 1000 Hz microphone at 48000 Hz that delivers in real time
};

std::optional<Devices> devices() {
  if (std::getenv("PULSE_SERVER") == nullptr) return std::nullopt;
  auto index = [](const char* name) -> uint32_t {
    const char* value = std::getenv(name);
    return value == nullptr ? UINT32_MAX : static_cast<uint32_t>(std::strtoul(value, nullptr, 10));
  };
  Devices d;
  d.feed = audioDeviceID({AudioNodeKind::sink, index("QUORELL_TEST_FEED_SINK")});
  d.mic = audioDeviceID({AudioNodeKind::source, index("QUORELL_TEST_MIC_SOURCE")});
  d.other = audioDeviceID({AudioNodeKind::sink, index("QUORELL_TEST_OTHER_SINK")});
  d.sine = audioDeviceID({AudioNodeKind::source, index("QUORELL_TEST_SINE_SOURCE")});
  d.steady = audioDeviceID({AudioNodeKind::source, index("QUORELL_TEST_STEADY_SOURCE")});
  return d;
}

#define REQUIRE_DAEMON(d)                     \
  const std::optional<Devices> d = devices(); \
  if (!d) GTEST_SKIP() << "no private sound server (run tests/integration/pulse_audio_path.sh)"

std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char chunk[256];
    while (fgets(chunk, sizeof chunk, pipe) != nullptr) out += chunk;
    pclose(pipe);
  }
  return out;
}

// Waits for `done` up to `limit`, checking every 10 ms; the sound server runs in real time.
template <typename Done>
bool eventually(Done done, std::chrono::milliseconds limit = 3000ms) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Share of the signal's power at `frequency` (1 for a pure tone there, near 0 elsewhere).
double toneShare(const std::vector<float>& x, double rate, double frequency) {
  double energy = 0;
  double re = 0;
  double im = 0;
  const double w = 2 * std::numbers::pi * frequency / rate;
  for (size_t i = 0; i < x.size(); ++i) {
    energy += static_cast<double>(x[i]) * x[i];
    re += x[i] * std::cos(w * static_cast<double>(i));
    im -= x[i] * std::sin(w * static_cast<double>(i));
  }
  if (energy == 0) return 0;
  return 2 * (re * re + im * im) / (static_cast<double>(x.size()) * energy);
}

double rms(const std::vector<float>& x) {
  double sum = 0;
  for (float s : x) sum += static_cast<double>(s) * s;
  return x.empty() ? 0 : std::sqrt(sum / static_cast<double>(x.size()));
}

// Records a source through the capture unit into memory.
class Recorder {
 public:
  Recorder(uint32_t source, uint32_t maxFrames = 8192, double fragmentSeconds = 0.01) {
    AudioCaptureUnitOrStatus made = PulseCaptureUnit::factory(fragmentSeconds)();
    EXPECT_EQ(made.status, Status::success());
    unit_ = std::move(made.unit);
    if (!unit_) return;
    samples_.reserve(48000 * 20);
    EXPECT_EQ(unit_->selectDevice(source), Status::success());
    EXPECT_EQ(unit_->deviceSampleRate(rate_), Status::success());
    EXPECT_EQ(unit_->setFormat(rate_), Status::success());
    EXPECT_EQ(unit_->setMaximumFramesPerSlice(maxFrames), Status::success());
    EXPECT_EQ(unit_->setInputCallback([this](uint32_t frames) {
      std::lock_guard guard(lock_);
      largest_ = std::max(largest_, frames);
      ++callbacks_;
      const size_t at = samples_.size();
      if (at + frames > samples_.capacity()) return 0;
      samples_.resize(at + frames);
      return unit_->render(samples_.data() + at, frames);
    }),
              Status::success());
    EXPECT_EQ(unit_->start(), Status::success());
  }
  ~Recorder() {
    if (unit_) unit_->stop();
  }
  std::vector<float> samples() const {
    std::lock_guard guard(lock_);
    return samples_;
  }
  size_t count() const {
    std::lock_guard guard(lock_);
    return samples_.size();
  }
  uint32_t largest() const {
    std::lock_guard guard(lock_);
    return largest_;
  }
  double rate() const { return rate_; }
  void stop() { unit_->stop(); }

 private:
  std::unique_ptr<AudioCaptureUnit> unit_;
  double rate_ = 0;
  mutable std::mutex lock_;
  std::vector<float> samples_;
  uint32_t largest_ = 0;
  size_t callbacks_ = 0;
};

TEST(PulseVirtualMic, TheVoicePlayedIntoTheFeedIsHeardOnTheMicrophone) {
  REQUIRE_DAEMON(d);
  ManualClock queueClock;
  ManualMainQueue queue(queueClock);
  RingBuffer ring = RingBuffer::watch(SystemClock::instance());
  VoiceMix mix;
  VirtualMicOutput output(queue, PulseOutputEngine::factory());

  std::vector<float> tone(22400);
  for (size_t i = 0; i < tone.size(); ++i) {
    tone[i] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * i / 16000.0));
  }
  Recorder recorder(d->mic);
  ASSERT_GT(recorder.rate(), 0);
  ring.write(tone);
  ASSERT_EQ(output.start(d->feed, ring, mix, nullptr, 48000), Status::success());
  EXPECT_EQ(output.currentDevice(), d->feed);
  EXPECT_EQ(output.deviceID(), d->feed);
  // 1.4 s of tone. The null sink may sleep through its first block before it notices a
  // stream that wants low latency, so allow for that.
  ASSERT_TRUE(eventually([&] { return ring.stored() == 0; }, 6000ms));
  std::this_thread::sleep_for(200ms);
  output.stop();
  recorder.stop();

  const std::vector<float> heard = recorder.samples();
  // Judged in 50 ms windows (22 whole cycles of the tone): a loaded machine may drop a
  // block here and there, which shifts the phase of everything after it but leaves each
  // window clean. Most loud windows must be the tone at the level it was played.
  const auto width = static_cast<size_t>(recorder.rate() * 0.05);
  std::vector<double> shares;
  std::vector<double> levels;
  for (size_t at = 0; at + width <= heard.size(); at += width) {
    const std::vector<float> window(heard.begin() + static_cast<ptrdiff_t>(at),
                                    heard.begin() + static_cast<ptrdiff_t>(at + width));
    const double level = rms(window);
    if (level < 0.2) continue;
    shares.push_back(toneShare(window, recorder.rate(), 440));
    levels.push_back(level);
  }
  ASSERT_GE(shares.size(), 16u) << "under 0.8 s of the tone was heard on the microphone";
  std::sort(shares.begin(), shares.end());
  std::sort(levels.begin(), levels.end());
  EXPECT_GT(shares[shares.size() / 2], 0.95);
  EXPECT_NEAR(levels[levels.size() / 2], 0.5 / std::sqrt(2.0), 0.05);
}

// Full-scale clicks and a full-scale 7 kHz tone: a program recording the microphone in 16-bit
// must never get a sample it has to clip.
TEST(PulseVirtualMic, FullScaleVoiceStaysWithinFullScaleOnTheMicrophone) {
  REQUIRE_DAEMON(d);
  ManualClock queueClock;
  ManualMainQueue queue(queueClock);
  RingBuffer ring = RingBuffer::watch(SystemClock::instance());
  VoiceMix mix;
  VirtualMicOutput output(queue, PulseOutputEngine::factory());

  std::vector<float> voice(16000, 0.0f);
  for (size_t click = 800; click + 16 < 8000; click += 1600) {
    std::fill_n(voice.begin() + static_cast<ptrdiff_t>(click), 16, 1.0f);
    std::fill_n(voice.begin() + static_cast<ptrdiff_t>(click + 16), 16, -1.0f);
  }
  for (size_t i = 8000; i < voice.size(); ++i) {
    voice[i] = static_cast<float>(std::sin(2 * std::numbers::pi * 7000.0 * i / 16000.0));
  }
  Recorder recorder(d->mic);
  ASSERT_GT(recorder.rate(), 0);
  ring.write(voice);
  ASSERT_EQ(output.start(d->feed, ring, mix, nullptr, 48000), Status::success());
  ASSERT_TRUE(eventually([&] { return ring.stored() == 0; }, 6000ms));
  std::this_thread::sleep_for(200ms);
  output.stop();
  recorder.stop();

  const std::vector<float> heard = recorder.samples();
  float loudest = 0.0f;
  for (float s : heard) loudest = std::max(loudest, std::fabs(s));
  EXPECT_LE(loudest, 1.0f);
  EXPECT_GT(loudest, 0.9f) << "the voice was not heard at its level";
}

TEST(PulseSourceMic, CapturesTheMicrophoneAtItsOwnRate) {
  REQUIRE_DAEMON(d);
  SourceMic mic(SystemClock::instance(), PulseCaptureUnit::factory());
  const std::shared_ptr<RingBuffer> before = mic.fifo();
  ASSERT_EQ(mic.start(d->sine), Status::success());
  EXPECT_TRUE(mic.running());
  EXPECT_EQ(mic.deviceID(), d->sine);
  EXPECT_EQ(mic.sampleRate(), 44100);
  const std::shared_ptr<RingBuffer> fifo = mic.fifo();
  EXPECT_NE(fifo, before);
  EXPECT_EQ(fifo->capacity(), 22050);

  ASSERT_TRUE(eventually([&] { return fifo->stored() >= fifo->prebuffer(); }));
  EXPECT_GT(fifo->recentLevel(), 0.0f);
  std::vector<float> heard(static_cast<size_t>(fifo->prebuffer()));
  fifo->read(heard.data(), heard.size());
  ASSERT_TRUE(fifo->primed()) << "the read ran dry";
  EXPECT_GT(toneShare(heard, 44100, 1000), 0.9);
  EXPECT_GT(rms(heard), 0.01);
  mic.stop();
  EXPECT_FALSE(mic.running());
  EXPECT_EQ(fifo->stored(), 0);
}

TEST(PulseSourceMic, CapturesASteadyMicrophoneAsTheOutputWouldPlayIt) {
  REQUIRE_DAEMON(d);
  SourceMic mic(SystemClock::instance(), PulseCaptureUnit::factory());
  const std::shared_ptr<RingBuffer> fifo = mic.fifo();
  ASSERT_EQ(mic.start(d->steady), Status::success());
  EXPECT_EQ(mic.sampleRate(), 48000);
  EXPECT_EQ(mic.fifo(), fifo) << "same rate, same fifo";

  // Drain the fifo as the output would, in whatever pieces have gathered.
  std::vector<float> heard;
  ASSERT_TRUE(eventually([&] {
    // At most a prebuffer's worth per read and never more than is stored.
    const int64_t n = std::min(fifo->stored(), fifo->prebuffer());
    if (n == fifo->prebuffer() || (fifo->primed() && n > 0)) {
      std::vector<float> chunk(static_cast<size_t>(n));
      fifo->read(chunk.data(), chunk.size());
      heard.insert(heard.end(), chunk.begin(), chunk.end());
    }
    return heard.size() >= 24000;
  }));
  mic.stop();
  // In 20 ms windows (20 whole cycles): a late poll may trim the fifo, which is allowed.
  std::vector<double> shares;
  for (size_t at = 0; at + 960 <= heard.size(); at += 960) {
    shares.push_back(toneShare(std::vector<float>(heard.begin() + static_cast<ptrdiff_t>(at),
                                                  heard.begin() + static_cast<ptrdiff_t>(at + 960)),
                               48000, 1000));
  }
  std::sort(shares.begin(), shares.end());
  EXPECT_GT(shares[shares.size() / 2], 0.95);
  EXPECT_NEAR(rms(heard), 0.5 * std::sqrt(0.5), 0.05);  // the generator plays at half scale
}

TEST(PulseSourceMic, DevicesThatAreNotMicrophonesAreRefused) {
  REQUIRE_DAEMON(d);
  SourceMic mic(SystemClock::instance(), PulseCaptureUnit::factory());
  EXPECT_EQ(mic.start(d->feed), SourceMicError::status(kInvalid).failure());
  EXPECT_EQ(mic.start(audioDeviceID({AudioNodeKind::source, 4000})),
            SourceMicError::status(kNoEntity).failure());
  EXPECT_FALSE(mic.running());
}

TEST(PulseCaptureUnit, LargeDeliveriesAreSplitIntoSlices) {
  REQUIRE_DAEMON(d);
  // The sine source hands out seconds of audio at once; the callback never sees more than
  // the most it accepts.
  Recorder recorder(d->sine, SourceMic::kMaxFrames, 0.2);
  ASSERT_TRUE(eventually([&] { return recorder.count() >= 44100; }));
  recorder.stop();
  EXPECT_EQ(recorder.largest(), SourceMic::kMaxFrames);
  // Slices follow one another without gaps or repeats: the tone stays clean.
  EXPECT_GT(toneShare(recorder.samples(), recorder.rate(), 1000), 0.9);
}

TEST(PulseOutputEngine, NoticesTheServerMovingItsStream) {
  REQUIRE_DAEMON(d);
  PulseOutputEngine engine;
  ASSERT_TRUE(engine.hasOutputUnit());
  engine.attachSource(16000, [](std::span<float* const> buffers, uint32_t frames) {
    std::fill_n(buffers[0], frames, 0.0f);
    return 0;
  });
  EXPECT_EQ(engine.selectDevice(d->mic).code().value(), kInvalid);
  EXPECT_EQ(engine.selectDevice(audioDeviceID({AudioNodeKind::sink, 4000})).code().value(),
            kNoEntity);
  ASSERT_EQ(engine.selectDevice(d->feed), Status::success());
  ASSERT_EQ(engine.start(), Status::success());
  EXPECT_EQ(engine.currentDevice(), d->feed);
  std::atomic<int> changes{0};
  auto observation = engine.observeConfigurationChange([&] { changes.fetch_add(1); });

  const uint32_t stream = engine.streamIndices().at(0);
  const uint32_t otherIndex = audioNodeOf(d->other)->index;
  run("pactl move-sink-input " + std::to_string(stream) + " " + std::to_string(otherIndex));
  EXPECT_TRUE(eventually([&] { return changes.load() > 0; }));
  EXPECT_TRUE(eventually([&] { return engine.currentDevice() == d->other; }));

  // Selecting the device again on the running engine brings the stream back.
  EXPECT_EQ(engine.selectDevice(d->feed), Status::success());
  EXPECT_TRUE(eventually([&] { return engine.currentDevice() == d->feed; }));
  observation.reset();
  engine.stop();
  EXPECT_EQ(engine.currentDevice(), std::nullopt);
}

TEST(PulseOutputEngine, AnIdleSourceIsCorkedUntilWoken) {
  REQUIRE_DAEMON(d);
  PulseOutputEngine engine;
  std::atomic<bool> idle{true};
  std::atomic<int> renders{0};
  engine.attachSource(48000, [&](std::span<float* const> buffers, uint32_t frames) {
    std::fill_n(buffers[0], frames, 0.0f);
    renders.fetch_add(1);
    return idle.load() ? AudioOutputEngine::kRenderIdle : 0;
  });
  ASSERT_EQ(engine.selectDevice(d->feed), Status::success());
  ASSERT_EQ(engine.start(), Status::success());
  ASSERT_TRUE(eventually([&] { return engine.idleSources() == std::vector<bool>{true}; }));
  const uint32_t stream = engine.streamIndices().at(0);
  const auto corkedInServer = [&] {
    const std::string listing = run("pactl list sink-inputs");
    const auto at = listing.find("Sink Input #" + std::to_string(stream) + "\n");
    return at != std::string::npos &&
           listing.find("Corked: yes", at) < listing.find("Sink Input #", at + 1);
  };
  EXPECT_TRUE(eventually(corkedInServer));
  const int whileIdle = renders.load();

  idle = false;
  engine.wake(0);
  EXPECT_EQ(engine.idleSources(), std::vector<bool>{false});
  EXPECT_TRUE(eventually([&] { return renders.load() > whileIdle + 5; }));
  EXPECT_FALSE(corkedInServer());
  engine.wake(7);  // no such source: nothing happens
  engine.stop();
}

TEST(PulseVirtualMic, AMovedOutputIsPutBackAndALostDeviceShows) {
  REQUIRE_DAEMON(d);
  ManualClock queueClock;
  ManualMainQueue queue(queueClock);
  RingBuffer ring = RingBuffer::watch(SystemClock::instance());
  VoiceMix mix;
  VirtualMicOutput output(queue, PulseOutputEngine::factory());
  auto fifo = std::shared_ptr<RingBuffer>(
      new RingBuffer(RingBuffer::capture(SystemClock::instance(), 44100)));
  ASSERT_EQ(output.start(d->feed, ring, mix, fifo, 44100), Status::success());
  auto* engine = dynamic_cast<PulseOutputEngine*>(output.engine());
  ASSERT_NE(engine, nullptr);
  const std::vector<uint32_t> streams = engine->streamIndices();
  ASSERT_EQ(streams.size(), 2u);

  // Someone moves the pass-through stream in a mixer: the output notices on the main queue
  // and puts it back.
  run("pactl move-sink-input " + std::to_string(streams[1]) + " " +
      std::to_string(audioNodeOf(d->other)->index));
  size_t handled = 0;
  EXPECT_TRUE(eventually([&] {
    handled += queue.runPending();
    return handled > 0 && output.currentDevice() == d->feed;
  }));

  // The chosen device disappears: the server moves the streams elsewhere, the output cannot
  // go back, and currentDevice says where the sound went.
  const std::string module = run("pactl load-module module-null-sink sink_name=QuorellGone_T");
  ASSERT_FALSE(module.empty());
  std::string sinks = run("pactl list short sinks");
  const size_t at = sinks.find("QuorellGone_T");
  ASSERT_NE(at, std::string::npos);
  const size_t lineStart = sinks.rfind('\n', at);
  const uint32_t goneIndex = static_cast<uint32_t>(std::strtoul(
      sinks.c_str() + (lineStart == std::string::npos ? 0 : lineStart + 1), nullptr, 10));
  const uint32_t gone = audioDeviceID({AudioNodeKind::sink, goneIndex});
  ASSERT_EQ(output.start(gone, ring, mix, nullptr, 44100), Status::success());
  EXPECT_EQ(output.currentDevice(), gone);
  run("pactl unload-module " + module);
  std::optional<uint32_t> now;
  EXPECT_TRUE(eventually([&] {
    queue.runPending();
    now = output.currentDevice();
    return now && *now != gone;
  })) << "current device: "
      << (now ? std::to_string(*now) : "none");
  EXPECT_EQ(output.deviceID(), gone);
  output.stop();
}

// Waits for the script to create `name` in `dir`.
bool scriptSays(const std::string& dir, const char* name) {
  return eventually([&] { return std::ifstream(dir + "/" + name).good(); }, 30000ms);
}

void tellScript(const std::string& dir, const char* name) {
  std::ofstream(dir + "/" + name) << "\n";
}

// The script kills the sound server under a running output and capture, then starts it
// again: nothing crashes, the output reports no device, and switching off and on plays again.
TEST(SoundServerRestart, SurvivesAndPlaysAgainAfterOffAndOn) {
  const char* dirValue = std::getenv("QUORELL_TEST_RESTART_DIR");
  REQUIRE_DAEMON(d);
  if (dirValue == nullptr) GTEST_SKIP() << "run by tests/integration/pulse_audio_path.sh";
  const std::string dir = dirValue;
  ManualClock queueClock;
  ManualMainQueue queue(queueClock);
  RingBuffer ring = RingBuffer::watch(SystemClock::instance());
  VoiceMix mix;
  VirtualMicOutput output(queue, PulseOutputEngine::factory());
  SourceMic mic(SystemClock::instance(), PulseCaptureUnit::factory());
  ASSERT_EQ(mic.start(d->steady), Status::success());
  ASSERT_EQ(output.start(d->feed, ring, mix, mic.fifo(), mic.sampleRate()), Status::success());
  tellScript(dir, "ready");

  ASSERT_TRUE(scriptSays(dir, "killed"));
  EXPECT_TRUE(eventually([&] {
    queue.runPending();
    return !output.currentDevice();
  })) << "the output still claims a device with no server";
  queue.runPending();
  EXPECT_NE(output.engine(), nullptr) << "a lost server is left to the model's device check";
  tellScript(dir, "checked");

  ASSERT_TRUE(scriptSays(dir, "restarted"));
  output.stop();
  mic.stop();
  ASSERT_EQ(mic.start(d->steady), Status::success());
  EXPECT_TRUE(mic.running());
  // The voice alone: how soon a restarted server runs its sources again varies too much from
  // run to run to wait on here; the capture's delivery is covered by the tests above.
  ASSERT_EQ(output.start(d->feed, ring, mix, nullptr, 0), Status::success());
  EXPECT_EQ(output.currentDevice(), d->feed);
  Recorder recorder(d->mic);
  std::vector<float> tone(8000);
  for (size_t i = 0; i < tone.size(); ++i) {
    tone[i] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * i / 16000.0));
  }
  ring.write(tone);
  EXPECT_TRUE(eventually(
      [&] {
        const std::vector<float> heard = recorder.samples();
        for (float s : heard) {
          if (std::fabs(s) > 0.3f) return true;
        }
        return false;
      },
      6000ms))
      << "nothing was heard after the restart";
  output.stop();
  mic.stop();
}

TEST(PulseUnavailable, NoServerMeansNoOutputAndNoMicrophone) {
  const char* saved = std::getenv("PULSE_SERVER");
  const std::string previous = saved ? saved : "";
  setenv("PULSE_SERVER", "unix:/nonexistent/quorell-no-server", 1);
  ManualClock clock;
  ManualMainQueue queue(clock);
  RingBuffer ring = RingBuffer::watch(clock);
  VoiceMix mix;
  VirtualMicOutput output(queue, PulseOutputEngine::factory());
  EXPECT_EQ(output.start(2, ring, mix, nullptr, 48000), VirtualMicError::noOutputUnit().failure());
  SourceMic mic(clock, PulseCaptureUnit::factory());
  const Status status = mic.start(3);
  EXPECT_EQ(status.code(), SourceMicError::Kind::status);
  EXPECT_NE(status, SourceMicError::status(0).failure());
  // Started anyway, the engine says why in the server's own words for the server's code.
  PulseOutputEngine engine;
  const Status started = engine.start();
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.code().category(), pulseErrorCategory());
  EXPECT_EQ(started.message(), pa_strerror(started.code().value()));
  if (saved) {
    setenv("PULSE_SERVER", previous.c_str(), 1);
  } else {
    unsetenv("PULSE_SERVER");
  }
}

}  // namespace
}  // namespace quorell
