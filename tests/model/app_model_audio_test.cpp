// The model's microphone routing with an in-memory sound server, scripted output engines and
// capture units, and virtual time: device choice, the watch voice, the pass-through capture, the
// default-input keeper, the output-device check, the install flow and the status byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "model/app_model.hpp"
#include "devices/virtual_mic_driver.hpp"
#include "platform/desktop/command_runner.hpp"
#include "platform/doubles/manual_main_queue.hpp"
#include "platform/doubles/memory_application_identity.hpp"
#include "platform/doubles/memory_audio_system.hpp"
#include "platform/doubles/memory_keychain.hpp"
#include "platform/doubles/memory_user_defaults.hpp"
#include "support/model_rig.hpp"
#include "support/temp_directory.hpp"

namespace quorell {
namespace {

namespace fs = std::filesystem;

// Runs a whole AppModel against fakes for the sound server, the output engines and the capture
// units, with virtual time moved by the test. A test usually adds devices, builds the model,
// changes the fake server or sends a command, then ticks and reads what the model shows. Building
// the model starts reception by itself when a device gets selected or when the defaults say the
// intro is done. The fakes belong to the fixture and its rig, so they keep their records after a
// model or an engine has gone. Installing uses a real thread, whose result arrives only when the
// test pumps the main queue.
constexpr uint32_t kSpeakers = 10;
// The driver appears as two devices: this output, which the model plays into, and the input below,
// which other programs record from.
constexpr uint32_t kFeed = 12;
constexpr uint32_t kVirtualMic = 13;
constexpr uint32_t kLoopback = 14;
constexpr uint32_t kBuiltIn = 15;
constexpr uint32_t kUsb = 17;
// Handed to the model as its own process id, so a recorder with this number stands for the model's
// own capture.
constexpr int32_t kOwnPid = 4242;

MemoryAudioDevice outputDevice(uint32_t id, std::string name, std::string uid) {
  MemoryAudioDevice device;
  device.id = id;
  device.name = std::move(name);
  device.uid = std::move(uid);
  device.outputChannels = 2;
  return device;
}

// The built-in flag matters to the tests: a built-in microphone is the fallback source, and a
// source without the flag sets the external bit of the status byte.
MemoryAudioDevice inputDevice(uint32_t id, std::string name, std::string uid, bool builtIn,
                              double rate = 48000) {
  MemoryAudioDevice device;
  device.id = id;
  device.name = std::move(name);
  device.uid = std::move(uid);
  device.inputChannels = 1;
  device.builtIn = builtIn;
  device.sampleRate = rate;
  return device;
}

// A privileged runner that holds every command until the test lets it finish.
class GatedRunner final : public PrivilegedRunner {
 public:
  // Runs on the install thread. The call is counted before the wait, so a test can tell that a
  // command is in progress; once released it reports success without executing anything.
  Result run(const std::string&) override {
    std::unique_lock lock(lock_);
    ++calls_;
    changed_.notify_all();
    // Waiting gives up the lock, which lets the other methods in. The predicate covers a gate that
    // was opened earlier as well as spurious wake-ups.
    changed_.wait(lock, [this] { return open_; });
    return Result{0, {}, {}};
  }
  // The gate stays open, so later commands pass straight through.
  void open() {
    std::lock_guard lock(lock_);
    open_ = true;
    changed_.notify_all();
  }
  // Waits in real time and returns false after five seconds, so a command that never comes fails
  // the test instead of hanging it.
  bool waitForCalls(int count) {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return calls_ >= count; });
  }
  int calls() {
    std::lock_guard lock(lock_);
    return calls_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int calls_ = 0;
  bool open_ = false;
};

class AppModelAudioTest : public ::testing::Test, public ModelRig {
 protected:
  AppModelAudioTest() {
    // Both configuration directories lie inside the temporary directory, so an install leaves the
    // user's sound setup alone, while the resources come from the real source tree.
    paths_.pulseDirectory = temp_.path() / "default.pa.d";
    paths_.pipewireDirectory = temp_.path() / "pipewire-pulse.conf.d";
    paths_.resources = fs::path(QUORELL_SOURCE_DIR) / "resources";
    // The user running the test, as uid:gid, so that installed files can be given to this owner
    // without root rights.
    paths_.owner = std::to_string(::getuid()) + ":" + std::to_string(::getgid());
  }
  // Drops the model while the fakes it uses, including those in the base class, are still alive.
  ~AppModelAudioTest() override { model_.reset(); }

  void add(MemoryAudioDevice device) {
    // Keeps a copy for setRunning, which needs the full description to add the device again.
    devices_[device.id] = device;
    audio_.addDevice(std::move(device));
  }
  void addDriver() {
    // The UIDs come from the driver's constants. They stay the same when the server numbers its
    // devices anew, which the restart test depends on.
    add(outputDevice(kFeed, "Quorell-Feed", std::string(VirtualMicDriver::kFeedUID)));
    add(inputDevice(kVirtualMic, "Quorell", std::string(VirtualMicDriver::kMicUID), false));
  }
  // The usual desktop with the driver: speakers, the driver's two devices, a built-in and a USB
  // microphone.
  void addDesktop() {
    add(outputDevice(kSpeakers, "Динамики", "alsa_output.pci"));
    addDriver();
    add(inputDevice(kBuiltIn, "Встроенный микрофон", "alsa_input.pci", true));
    add(inputDevice(kUsb, "USB-гарнитура", "alsa_input.usb", false));
  }
  // Whether some program records from the device (the server says it is running).
  void setRunning(uint32_t id, bool running) {
    // The device is about to be removed and added again, so the default input is saved and then
    // restored to hide that from the test.
    const std::optional<uint32_t> input = audio_.defaultInput();
    audio_.removeDevice(id);
    // Expects a device that went through add(); for an unknown id the map would create a blank
    // one.
    devices_[id].running = running;
    audio_.addDevice(devices_[id]);
    audio_.setDefaultInputDirectly(input);
  }
  // The default pid differs from kOwnPid, so the recorder counts as another program unless a test
  // says otherwise.
  void addRecorder(uint32_t process, uint32_t device, std::optional<std::string> application,
                   int32_t pid = 900) {
    MemoryAudioProcess recorder;
    recorder.id = process;
    recorder.pid = pid;
    recorder.runningInput = true;
    recorder.inputDevices = {device};
    recorder.applicationID = std::move(application);
    audio_.addProcess(std::move(recorder));
  }

  // Reads runner_ at the time of the call, so a test that swaps the runner must do so before it
  // builds the model.
  ModelEnvironment environment() {
    ModelEnvironment env = rigEnvironment();
    env.installRunner = runner_;
    env.installPaths = paths_;
    // The installer's waits move the virtual clock and take no real time.
    env.installSleep = [this](double seconds) { clock_.advance(seconds); };
    env.processID = kOwnPid;
    env.applicationIdentity = &identity_;
    return env;
  }
  // The new model is built before the assignment destroys an old one, so tests that rebuild call
  // reset() first to avoid two live models on the same fakes.
  void makeModel() { model_ = std::make_unique<AppModel>(environment()); }
  // The model, running with its output in `device`, picked directly by the user.
  void makeModelPlayingInto(uint32_t device) {
    makeModel();
    // Reception may already be running, and a changed selection is taken up at the next start, so
    // the choice is made between the two.
    model_->stop();
    model_->mic().selectedID.set(device);
    model_->start();
  }
  // Moves time one interval at a time instead of in a single jump. Ten ticks make one second,
  // which is how the tests below count.
  void tick(int count = 1) {
    for (int i = 0; i < count; ++i) main_.advance(AppModel::kTickInterval);
  }
  // Enters at the router's callback, the point where a device's command arrives, without going
  // through the network.
  void command(RemoteCommand command, std::optional<uint8_t> value = std::nullopt) {
    model_->receiver().router().onCommand(command, value);
  }
  // Runs the main queue until the install thread's result has been handled.
  bool waitForInstall() {
    // Uses the real clock because the install runs on a real thread that virtual time cannot
    // hurry.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (model_->mic().isInstallingMic.get()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      // The thread's result waits in the manual queue and the installing flag cannot clear until
      // it is run here.
      main_.runPending();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  std::optional<std::string> problem() const { return model_->problems().shown.get(); }
  // Another sound server for a model of its own; it outlives that model even when an assertion
  // ends the test early (the fixture drops the model first).
  MemoryAudioSystem& spareServer() {
    // Must come first: the current model may still use the previous spare server, which the next
    // line destroys.
    model_.reset();
    spare_ = std::make_unique<MemoryAudioSystem>();
    return *spare_;
  }

  TempDirectory temp_;
  DriverInstaller::Paths paths_;
  std::map<uint32_t, MemoryAudioDevice> devices_;
  // Executes the install commands for real, as the user running the test.
  CommandRunner shell_ = CommandRunner::shell();
  // Tests may point this at a runner on their own stack; they must then drop the model before that
  // runner goes out of scope.
  PrivilegedRunner* runner_ = &shell_;
  std::unique_ptr<MemoryAudioSystem> spare_;
  MemoryApplicationIdentity identity_;
  // Declared last, so it would be destroyed before the other members even without the explicit
  // reset.
  std::unique_ptr<AppModel> model_;
};

TEST_F(AppModelAudioTest, WithTheDriverTheFeedIsSelectedAndPlayedWithThePassThrough) {
  addDesktop();
  makeModel();
  EXPECT_EQ(model_->mic().selectedID.get(), kFeed);
  EXPECT_TRUE(model_->mic().usesOwnMic.get());
  // The user sees the microphone's name, not "Quorell-Feed", the name of the output that is really
  // selected.
  EXPECT_EQ(model_->mic().outputName(), "Quorell");
  std::vector<uint32_t> listed;
  for (const AudioDevice& device : model_->mic().devices.get()) listed.push_back(device.id);
  EXPECT_EQ(listed, std::vector<uint32_t>{kSpeakers}) << "the feed or an input was listed";

  // A selected device starts reception at once, with the output on the feed.
  ASSERT_TRUE(model_->receiver().isRunning.get());
  EXPECT_FALSE(problem());
  ASSERT_EQ(engines_.made.size(), 1u);
  EXPECT_TRUE(engines_.last().running);
  EXPECT_EQ(engines_.last().device, kFeed);
  // Source 0 is the watch voice and source 1 the pass-through. No capture has run yet, so the
  // second one has the default rate.
  EXPECT_EQ(engines_.last().sourceRates, (std::vector<double>{VirtualMicOutput::kFeedRate, SourceMic::kDefaultRate}));
  EXPECT_EQ(model_->mic().output().passthroughRate(), SourceMic::kDefaultRate);

  model_->stop();
  // The fake's state outlives the engine, which is why its destruction can be read here.
  EXPECT_TRUE(engines_.last().destroyed);
  EXPECT_FALSE(model_->mic().output().engine());
}

TEST_F(AppModelAudioTest, WithoutTheDriverNothingIsChosenUntilTheUserPicksADevice) {
  // Even an output named Loopback is not chosen automatically, and neither is the only output
  // there is. The last desktop has no devices at all.
  const std::vector<std::vector<MemoryAudioDevice>> desktops = {
      {outputDevice(kSpeakers, "Динамики", "spk"), outputDevice(kLoopback, "Loopback", "lb")},
      {outputDevice(kSpeakers, "Динамики", "spk"),
       inputDevice(kBuiltIn, "Встроенный микрофон", "in", true)},
      {},
  };
  for (const auto& outputs : desktops) {
    MemoryAudioSystem& fresh = spareServer();
    for (const auto& device : outputs) fresh.addDevice(device);
    ModelEnvironment env = environment();
    env.audio = &fresh;
    env.soundServer = &fresh;
    // With no device to select, this is what makes the new model start reception.
    defaults_.setBoolean("introDone", true);
    // The list of engines is shared by all models in the test, so only its growth says anything
    // about this one.
    const size_t enginesBefore = engines_.made.size();
    model_ = std::make_unique<AppModel>(env);
    EXPECT_FALSE(model_->mic().selectedID.get()) << outputs.size();
    EXPECT_FALSE(model_->mic().usesOwnMic.get());
    EXPECT_EQ(model_->mic().outputName(), "—");
    ASSERT_TRUE(model_->receiver().isRunning.get());
    EXPECT_EQ(problem(), std::optional<std::string>(AppModel::kNoMicProblem));
    EXPECT_EQ(engines_.made.size(), enginesBefore) << "an output started with no device";
    model_.reset();
  }

  // A device picked directly plays at the next start; without the own driver the voice is the
  // only source.
  MemoryAudioSystem& fresh = spareServer();
  fresh.addDevice(outputDevice(kSpeakers, "Динамики", "spk"));
  fresh.addDevice(outputDevice(kLoopback, "Loopback", "lb"));
  ModelEnvironment env = environment();
  env.audio = &fresh;
  env.soundServer = &fresh;
  model_ = std::make_unique<AppModel>(env);
  model_->stop();
  model_->mic().selectedID.set(kLoopback);
  model_->start();
  EXPECT_EQ(model_->mic().outputName(), "Loopback");
  EXPECT_FALSE(problem());
  EXPECT_EQ(engines_.last().device, kLoopback);
  EXPECT_EQ(engines_.last().sourceRates, std::vector<double>{VirtualMicOutput::kFeedRate});
  model_.reset();
}

TEST_F(AppModelAudioTest, AnOutputThatCannotStartStopsReceptionWithItsDescription) {
  addDesktop();
  // Scripts the engines built from now on, so it has to be set before the model starts its output.
  engines_.next.selectStatus = -3;
  makeModel();
  EXPECT_FALSE(model_->receiver().isRunning.get());
  EXPECT_EQ(problem(), std::optional<std::string>("Не удалось выбрать устройство (код -3)"));
  // A port of 0 shows that the frame server was not left listening after the failed start.
  EXPECT_EQ(model_->receiver().frameServer().port(), 0);
}

TEST_F(AppModelAudioTest, DictationStartMakesTheWatchTheVoiceUnlessItsValueIsOne) {
  addDesktop();
  makeModel();
  struct Case {
    std::optional<uint8_t> value;
    bool watch;
  };
  // Only the exact value 1 keeps the computer's microphone as the voice; no value, 0 and 2 all
  // choose the watch.
  for (const Case& c : std::vector<Case>{{std::nullopt, true}, {1, false}, {0, true}, {2, true}}) {
    // A restart clears the watch voice left by the previous row, so each row begins from the same
    // state.
    model_->stop();
    model_->start();
    ASSERT_FALSE(model_->mic().watchIsVoice.get());
    command(RemoteCommand::dictationStart, c.value);
    EXPECT_EQ(model_->mic().watchIsVoice.get(), c.watch) << int(c.value.value_or(255));
    EXPECT_EQ(model_->mic().mix().watch(), c.watch);
    EXPECT_EQ(model_->keys().lastCommand.get(), RemoteCommand::dictationStart)
        << "the key presser did not get the command after the watch-voice step";
  }
}

TEST_F(AppModelAudioTest, WithoutTheOwnDriverTheMixStaysOffWhateverTheWatchSays) {
  add(outputDevice(kLoopback, "Loopback", "lb"));
  makeModelPlayingInto(kLoopback);
  ASSERT_FALSE(model_->mic().usesOwnMic.get());
  command(RemoteCommand::dictationStart);
  // The request itself is remembered, but neither the mix nor the visible flag follows it, because
  // mixing needs the driver's microphone.
  EXPECT_TRUE(model_->mic().watchVoice().isOn);
  EXPECT_FALSE(model_->mic().mix().watch());
  EXPECT_FALSE(model_->mic().watchIsVoice.get());
}

TEST_F(AppModelAudioTest, SendReleasesTheWatchVoiceAfterTheBufferedVoiceAndHalfASecond) {
  addDesktop();
  makeModel();
  command(RemoteCommand::dictationStart);
  ASSERT_TRUE(model_->mic().watchIsVoice.get());
  const std::vector<float> voice(12800, 0.1f);  // 0.8 s at 16 kHz
  // Nothing is rendered in this test, so all 0.8 s are still buffered when the command measures
  // the ring.
  model_->mic().ring().write(voice);
  const double sentAt = clock_.now();
  command(RemoteCommand::send);
  ASSERT_TRUE(model_->mic().watchVoice().releaseAt);
  EXPECT_DOUBLE_EQ(*model_->mic().watchVoice().releaseAt, sentAt + 0.8 + 0.5);

  // A second send, with more buffered, does not move the release.
  tick(3);
  model_->mic().ring().write(voice);
  command(RemoteCommand::send);
  EXPECT_DOUBLE_EQ(*model_->mic().watchVoice().releaseAt, sentAt + 1.3);

  tick(8);  // 1.1 s after the first send
  EXPECT_TRUE(model_->mic().watchIsVoice.get());
  EXPECT_TRUE(model_->mic().mix().watch());
  tick(3);  // 1.4 s
  EXPECT_FALSE(model_->mic().watchIsVoice.get());
  EXPECT_FALSE(model_->mic().mix().watch());
}

TEST_F(AppModelAudioTest, AnIdleVoiceSourceIsWokenByTheTickOnceVoiceArrives) {
  addDesktop();
  makeModel();
  FakeOutputEngineState& engine = engines_.last();
  // Renders source 0 with an empty ring for the whole idle period, after which it reports itself
  // idle.
  engine.render(0, static_cast<uint32_t>(VirtualMicOutput::kIdleAfterSeconds *
                                         VirtualMicOutput::kFeedRate));
  ASSERT_EQ(engine.lastStatus.at(0), AudioOutputEngine::kRenderIdle);
  tick(3);
  EXPECT_TRUE(engine.wakes.empty()) << "nothing to play yet";
  model_->mic().ring().write(std::vector<float>(320, 0.1f));
  tick();
  // The list holds source indexes, so this means that source 0 alone was woken.
  EXPECT_EQ(engine.wakes, std::vector<size_t>{0});
  tick(3);
  EXPECT_EQ(engine.wakes, std::vector<size_t>{0}) << "woken once";
}

TEST_F(AppModelAudioTest, EndingCommandsBeforeAnyStartScheduleNothing) {
  addDesktop();
  makeModel();
  // With the watch not in use there is nothing to release, so these commands must not leave a
  // release time that would affect a later dictation.
  for (auto c : {RemoteCommand::send, RemoteCommand::cancel, RemoteCommand::dictationStop,
                 RemoteCommand::micOff}) {
    command(c);
    EXPECT_FALSE(model_->mic().watchVoice().releaseAt);
    EXPECT_FALSE(model_->mic().watchIsVoice.get());
  }
  // Each ending command schedules a release once the watch is the voice.
  for (auto c : {RemoteCommand::cancel, RemoteCommand::dictationStop, RemoteCommand::micOff}) {
    command(RemoteCommand::dictationStart);
    // The ring is empty here, so a release is scheduled even when no voice is waiting.
    command(c);
    EXPECT_TRUE(model_->mic().watchVoice().releaseAt) << int(c);
  }
}

TEST_F(AppModelAudioTest, CaptureRunsWhileAProgramRecordsAndStopsOneAndAHalfSecondsAfter) {
  addDesktop();
  makeModel();
  tick(3);
  EXPECT_TRUE(units_.made.empty()) << "captured with nobody recording";

  setRunning(kVirtualMic, true);
  // Capture follows the tick, not the change on the server, so nothing has happened yet.
  EXPECT_TRUE(units_.made.empty());
  tick();
  ASSERT_EQ(units_.made.size(), 1u);
  EXPECT_TRUE(model_->mic().sourceMic().running());
  EXPECT_EQ(units_.last().device, kBuiltIn) << "the built-in microphone is the fallback source";
  // Same rate as the fifo the output already plays: no restart of the output.
  EXPECT_EQ(engines_.made.size(), 1u);

  tick(5);
  EXPECT_EQ(units_.made.size(), 1u) << "a running capture was restarted";
  setRunning(kVirtualMic, false);
  tick(14);  // 1.4 s after the last tick that needed it
  EXPECT_TRUE(model_->mic().sourceMic().running());
  // Now 1.6 s have passed, beyond the 1.5 s for which the capture is held after its last use.
  tick(2);
  EXPECT_FALSE(model_->mic().sourceMic().running());
  EXPECT_FALSE(units_.last().running);

  // While the watch is the voice nothing is captured, even with a program recording.
  command(RemoteCommand::dictationStart);
  setRunning(kVirtualMic, true);
  tick(5);
  // Still the one unit from before: the program wants the microphone, but the watch already
  // supplies the voice.
  EXPECT_EQ(units_.made.size(), 1u);
  EXPECT_FALSE(model_->mic().sourceMic().running());
}

TEST_F(AppModelAudioTest, ACaptureAtAnotherRateRebuildsTheOutputOnTheNewFifo) {
  addDesktop();
  devices_[kBuiltIn].sampleRate = 44100;
  // Adds the device again so that the server gets the changed rate; it was not running before
  // either.
  setRunning(kBuiltIn, false);
  // The unit's rate is scripted apart from the device's and has to agree with it.
  units_.next.deviceRate = 44100;
  makeModel();
  setRunning(kVirtualMic, true);
  tick();
  ASSERT_TRUE(model_->mic().sourceMic().running());
  EXPECT_EQ(model_->mic().sourceMic().sampleRate(), 44100);
  // The first engine was built for the default rate. The capture's 44100 does not fit it, so the
  // output is replaced and the old engine destroyed.
  ASSERT_EQ(engines_.made.size(), 2u);
  EXPECT_TRUE(engines_.made[0]->destroyed);
  EXPECT_EQ(engines_.last().sourceRates, (std::vector<double>{VirtualMicOutput::kFeedRate, 44100}));
  EXPECT_EQ(model_->mic().output().passthroughRate(), 44100);

  // The rebuilt output plays the capture's new fifo.
  units_.last().deliver(std::vector<float>(2000, 0.25f));
  // Source 1 is the pass-through. It can yield the constant 0.25 only if the new engine reads the
  // fifo that the capture writes into.
  const std::vector<float> played = engines_.last().render(1, 64);
  EXPECT_FLOAT_EQ(played.back(), 0.25f);
}

TEST_F(AppModelAudioTest, AFailingCaptureIsRetriedAtMostEveryTwoSecondsAndItsProblemClears) {
  addDesktop();
  // Makes the start step of each new unit fail with code 7, the number that the problem text must
  // show.
  units_.next.failures = {{"start", 7}};
  makeModel();
  setRunning(kVirtualMic, true);
  std::vector<double> attempts;
  // 65 ticks are 6.5 s, enough for at least three attempts two seconds apart.
  for (int i = 0; i < 65; ++i) {
    const size_t before = units_.made.size();
    tick();
    if (units_.made.size() > before) attempts.push_back(clock_.now());
  }
  ASSERT_GE(attempts.size(), 3u);
  for (size_t i = 1; i < attempts.size(); ++i) {
    // An attempt can happen only on a tick, so the gap may exceed 2 s by up to one interval of 0.1
    // s. The tiny margins absorb rounding in the summed clock.
    EXPECT_GE(attempts[i] - attempts[i - 1], 2.0 - 1e-6);
    EXPECT_LE(attempts[i] - attempts[i - 1], 2.1 + 1e-6);
  }
  EXPECT_EQ(problem(), std::optional<std::string>("Микрофон компьютера не открылся (код 7)"));

  units_.next.failures = {};
  // 2.1 s, long enough for the next retry to come due whenever the last attempt was.
  tick(21);
  EXPECT_TRUE(model_->mic().sourceMic().running());
  EXPECT_FALSE(problem()) << "a capture problem outlived a successful start";
}

TEST_F(AppModelAudioTest, NoCaptureUnitAtAllIsAComputerMicrophoneProblemThatClears) {
  addDesktop();
  // No unit is created at all, unlike the test above, where a unit exists but fails to start.
  units_.returnsNull = true;
  makeModel();
  setRunning(kVirtualMic, true);
  tick();
  ASSERT_TRUE(problem());
  // Problems are kept by source, and the one shown must be the capture's.
  EXPECT_EQ(model_->problems().of(ProblemSource::capture), problem());
  EXPECT_TRUE(problem()->starts_with("Микрофон компьютера")) << *problem();
  units_.returnsNull = false;
  tick(21);
  EXPECT_TRUE(model_->mic().sourceMic().running());
  EXPECT_FALSE(problem());
}

TEST_F(AppModelAudioTest, TheKeeperHoldsTheDefaultAndTurningItOffHandsItBack) {
  addDesktop();
  // Gives the keeper an ordinary microphone to take the default from.
  audio_.setDefaultInputDirectly(kBuiltIn);
  makeModel();
  EXPECT_TRUE(model_->mic().keepsDefaultMic.get());
  tick();
  EXPECT_EQ(audio_.defaultInput(), kVirtualMic);

  // The user picks the USB microphone; the keeper takes the default back and remembers it.
  audio_.setDefaultInputDirectly(kUsb);
  tick();
  EXPECT_EQ(audio_.defaultInput(), kVirtualMic);
  // The preference is stored by UID because numeric ids may change when the server restarts.
  EXPECT_EQ(defaults_.text(DefaultMic::kSourceMicUIDKey),
            std::optional<std::string>("alsa_input.usb"));
  EXPECT_EQ(model_->mic().sourceID.get(), kUsb);
  EXPECT_EQ(model_->mic().sourceName.get(), "USB-гарнитура");

  // Takes effect within the call: the next lines see the default handed back without a tick.
  model_->mic().setKeepsDefaultMic(false);
  EXPECT_EQ(defaults_.boolean(DefaultMic::kKeepsDefaultMicKey), false);
  EXPECT_EQ(audio_.defaultInput(), kUsb) << "the default was not handed back";
  // Counting requests also catches a claim that was undone before the final state could be read.
  const size_t requests = audio_.defaultInputRequests().size();
  tick(20);
  EXPECT_EQ(audio_.defaultInputRequests().size(), requests) << "claimed while turned off";

  // The setting survives a new model.
  model_.reset();
  makeModel();
  EXPECT_FALSE(model_->mic().keepsDefaultMic.get());
}

TEST_F(AppModelAudioTest, TheKeeperYieldsToAProgramThatKeepsTakingTheDefault) {
  addDesktop();
  makeModel();
  tick();
  ASSERT_EQ(audio_.defaultInput(), kVirtualMic);
  // Another program takes the default once a second. The keeper wins it back at first, but after
  // the third time it leaves the default where it is.
  for (int i = 0; i < 3; ++i) {
    audio_.setDefaultInputDirectly(kUsb);
    tick(10);
  }
  EXPECT_EQ(audio_.defaultInput(), kUsb);
  EXPECT_EQ(model_->mic().keeperNotice.get(), std::optional<std::string>(DefaultMic::kYieldMessage));

  // Choosing a source resumes the keeper: the notice goes and the next tick claims again.
  model_->mic().chooseSourceMic(AudioDevice{kBuiltIn, "Встроенный микрофон", 0});
  // The notice goes at once, while the claim itself waits for the tick below.
  EXPECT_FALSE(model_->mic().keeperNotice.get());
  EXPECT_EQ(defaults_.text(DefaultMic::kSourceMicUIDKey),
            std::optional<std::string>("alsa_input.pci"));
  EXPECT_EQ(model_->mic().sourceID.get(), kBuiltIn);
  tick();
  EXPECT_EQ(audio_.defaultInput(), kVirtualMic);

  // Stopping hands the default to the preferred microphone, as quitting does. Taking the
  // default from the USB microphone made that one the preference again.
  model_->stop();
  EXPECT_EQ(audio_.defaultInput(), kUsb);
  // Puts the default on the virtual microphone by hand, so that there is something to hand back
  // while the model is stopped.
  audio_.setDefaultInputDirectly(kVirtualMic);
  model_->mic().chooseSourceMic(AudioDevice{kBuiltIn, "Встроенный микрофон", 0});
  model_->mic().handBackDefaultMic();
  EXPECT_EQ(audio_.defaultInput(), kBuiltIn);
}

TEST_F(AppModelAudioTest, WithTheKeeperOffTheSourceIsTheCurrentDefaultInput) {
  addDesktop();
  // Set before the model is built, so the keeper is off from the start and never claims the
  // default.
  defaults_.setBoolean(DefaultMic::kKeepsDefaultMicKey, false);
  audio_.setDefaultInputDirectly(kUsb);
  makeModel();
  EXPECT_EQ(model_->mic().sourceID.get(), kUsb);
  // The virtual microphone as the default is no source: the keeper's preference is.
  audio_.setDefaultInputDirectly(kVirtualMic);
  tick(10);
  // The built-in microphone is the preference here because no other choice has been stored.
  EXPECT_EQ(model_->mic().sourceID.get(), kBuiltIn);
  EXPECT_EQ(audio_.defaultInput(), kVirtualMic) << "the keeper acted while turned off";
}

TEST_F(AppModelAudioTest, TheOutputMovedElsewhereOrLostIsShownAndClearedAgain) {
  addDesktop();
  makeModel();
  tick();
  ASSERT_FALSE(problem());
  // The engine now reports a different device from the one it was given, as when the server moves
  // a stream.
  engines_.last().landsOn = kSpeakers;
  tick();
  EXPECT_EQ(problem(),
            std::optional<std::string>("Звук ушёл в «Динамики». Выключите и включите приём."));
  engines_.last().landsOn.reset();
  tick();
  EXPECT_FALSE(problem());

  // The server stops answering: a moment without a device is no problem, a second is.
  engines_.last().running = false;
  // Half a second without a running engine is tolerated; the seven ticks after it bring the total
  // to 1.2 s, past the limit of one second.
  tick(5);
  EXPECT_FALSE(problem());
  tick(7);
  EXPECT_EQ(problem(), std::optional<std::string>(MicRouting::kOutputLost));
  engines_.last().running = true;
  tick();
  EXPECT_FALSE(problem());

  // Other problems are left alone by the check.
  units_.returnsNull = true;
  setRunning(kVirtualMic, true);
  tick();
  ASSERT_TRUE(problem());
  const std::string capture = *problem();
  tick(3);
  EXPECT_EQ(problem(), capture);
}

TEST_F(AppModelAudioTest, TheStatusByteSaysWhoRecordsAndWhetherTheSourceIsExternal) {
  addDesktop();
  makeModel();
  ASSERT_EQ(model_->mic().sourceID.get(), kBuiltIn);
  // The result says whether a program that counts is recording, the same fact that bit 0 of the
  // state carries.
  EXPECT_FALSE(model_->updateState());
  EXPECT_EQ(model_->receiver().router().state(), 0);

  // Our own capture never counts, nor a program recording elsewhere.
  addRecorder(1, kVirtualMic, "quorell", kOwnPid);
  addRecorder(2, kBuiltIn, "org.other.App");
  EXPECT_FALSE(model_->updateState());
  EXPECT_EQ(model_->receiver().router().state(), 0);

  addRecorder(3, kVirtualMic, "org.editor.App");
  EXPECT_TRUE(model_->updateState());
  EXPECT_EQ(model_->receiver().router().state(), 1);
  EXPECT_TRUE(model_->keys().isDictating.get());

  // A profile for one application counts only that application's recording.
  auto& store = model_->keys().profileStore();
  auto profiles = store.profiles();
  DictationProfile other;
  other.id = Uuid::random();
  other.name = "Другой";
  other.appEntryID = "org.telegram.desktop";
  profiles.push_back(other);
  store.setProfiles(profiles);
  store.setSelectedID(other.id);
  // The editor still records from the virtual microphone, but the selected profile is for another
  // application.
  EXPECT_FALSE(model_->updateState());
  EXPECT_FALSE(model_->keys().isDictating.get());
  // An identifier that merely begins with the profile's is another application's.
  addRecorder(6, kVirtualMic, "org.telegram.desktop.beta", 905);
  EXPECT_FALSE(model_->updateState());
  // Removed so that the next recorder alone can turn the result true.
  audio_.removeProcess(6);
  // The sandboxed messenger calls itself "Telegram"; its launcher's unit names the entry.
  identity_.setCgroup(906, "0::/user.slice/user-1000.slice/user@1000.service/app.slice/"
                           "app-flatpak-org.telegram.desktop-906.scope\n");
  // The name it reports does not match the profile's entry, so the match has to come from the
  // cgroup text set for pid 906.
  audio_.addProcess({4, 906, true, {kVirtualMic}, "Telegram", "Telegram", "Telegram"});
  EXPECT_TRUE(model_->updateState());
  EXPECT_TRUE(model_->keys().isDictating.get());

  // A USB source sets the second bit.
  model_->mic().chooseSourceMic(AudioDevice{kUsb, "USB-гарнитура", 0});
  ASSERT_EQ(model_->mic().sourceID.get(), kUsb);
  model_->updateState();
  // 3 is bit 0 for the recording plus bit 1 for the external source.
  EXPECT_EQ(model_->receiver().router().state(), 3);
  audio_.removeProcess(4);
  model_->updateState();
  // The external bit does not depend on anyone recording, so 2 remains.
  EXPECT_EQ(model_->receiver().router().state(), 2);

  // The tick keeps it current every third run.
  audio_.addProcess({5, 901, true, {kVirtualMic}, std::nullopt, "Telegram", "Telegram"});
  identity_.setCgroup(901, "0::/user.slice/user-1000.slice/user@1000.service/app.slice/"
                           "app-flatpak-org.telegram.desktop-901.scope\n");
  tick(3);
  EXPECT_EQ(model_->receiver().router().state(), 3);
}

TEST_F(AppModelAudioTest, StartingAgainChoosesAfreshOnlyWhenTheSelectionNoLongerHolds) {
  // The sound server restarted and numbered the feed anew: the next start plays into it.
  addDesktop();
  makeModel();
  ASSERT_EQ(engines_.last().device, kFeed);
  model_->stop();
  audio_.removeDevice(kFeed);
  audio_.removeDevice(kVirtualMic);
  // A different number with the same UIDs, so the old selection points at a device that no longer
  // exists.
  constexpr uint32_t kNewFeed = 40;
  add(outputDevice(kNewFeed, "Quorell-Feed", std::string(VirtualMicDriver::kFeedUID)));
  add(inputDevice(kNewFeed + 1, "Quorell", std::string(VirtualMicDriver::kMicUID), false));
  model_->start();
  EXPECT_TRUE(model_->receiver().isRunning.get());
  EXPECT_EQ(model_->mic().selectedID.get(), kNewFeed);
  EXPECT_EQ(engines_.last().device, kNewFeed);
  EXPECT_FALSE(problem());

  // A device the user picked stays picked while it is there, even next to the feed ...
  model_->mic().selectedID.set(kSpeakers);
  model_->stop();
  model_->start();
  EXPECT_EQ(model_->mic().selectedID.get(), kSpeakers);
  EXPECT_EQ(engines_.last().device, kSpeakers);

  // ... and once it has gone, the feed is chosen again.
  model_->stop();
  audio_.removeDevice(kSpeakers);
  model_->start();
  EXPECT_EQ(model_->mic().selectedID.get(), kNewFeed);
  EXPECT_TRUE(model_->mic().usesOwnMic.get());

  // Without the driver, nothing is left to play into.
  model_->stop();
  audio_.removeDevice(kNewFeed);
  audio_.removeDevice(kNewFeed + 1);
  // The selection is gone and there is no feed to fall back on, so the start leaves the choice to
  // the user.
  model_->start();
  EXPECT_FALSE(model_->mic().selectedID.get());
  EXPECT_FALSE(model_->mic().usesOwnMic.get());
  EXPECT_EQ(problem(), std::optional<std::string>(AppModel::kNoMicProblem));
}

TEST_F(AppModelAudioTest, WithALoopbackTheSelectedDeviceIsWatchedAndNoSourceCounts) {
  add(outputDevice(kLoopback, "Loopback", "lb"));
  add(inputDevice(kUsb, "USB-гарнитура", "alsa_input.usb", false));
  makeModelPlayingInto(kLoopback);
  // Without the driver the output played into is also the one watched, so a recorder on that same
  // device counts.
  addRecorder(1, kLoopback, std::nullopt);
  EXPECT_TRUE(model_->updateState());
  // A USB microphone is present, yet only bit 0 is set.
  EXPECT_EQ(model_->receiver().router().state(), 1) << "the external bit needs the own driver";
}

TEST_F(AppModelAudioTest, InstallingWhileStoppedEndsRunningOnlyIfADeviceAppeared) {
  // The feed appears: reception starts on it.
  makeModel();
  // No device and no finished intro, so the model did not start by itself.
  ASSERT_FALSE(model_->receiver().isRunning.get());
  ASSERT_FALSE(model_->mic().selectedID.get());
  model_->installMic(false);
  // The flag is set before the call returns, which is what waitForInstall relies on.
  EXPECT_TRUE(model_->mic().isInstallingMic.get());
  ASSERT_TRUE(waitForInstall());
  EXPECT_FALSE(model_->mic().installError.get());
  EXPECT_TRUE(fs::exists(paths_.pulseDirectory / VirtualMicDriver::kPulseDropIn));
  ASSERT_TRUE(model_->mic().selectedID.get());
  // The server gave the new feed its number, so the test finds it by UID.
  EXPECT_EQ(model_->mic().selectedID.get(), audio_.deviceForUID(std::string(VirtualMicDriver::kFeedUID)));
  EXPECT_TRUE(model_->mic().usesOwnMic.get());
  EXPECT_TRUE(model_->receiver().isRunning.get());
  model_.reset();

  // Installed, but the server does not show the devices: still stopped, and said so.
  MemoryAudioSystem& silent = spareServer();
  // This server never shows the devices, however well the install commands went.
  silent.setKind(SoundServer::Kind::none);
  ModelEnvironment env = environment();
  env.audio = &silent;
  env.soundServer = &silent;
  model_ = std::make_unique<AppModel>(env);
  model_->installMic(false);
  ASSERT_TRUE(waitForInstall());
  EXPECT_EQ(model_->mic().installError.get(), std::optional<std::string>(DriverInstaller::kNotShown));
  EXPECT_FALSE(model_->mic().selectedID.get());
  EXPECT_FALSE(model_->receiver().isRunning.get());
}

TEST_F(AppModelAudioTest, RemovingTheDriverWhileRunningRestartsWithoutIt) {
  add(outputDevice(kSpeakers, "Динамики", "spk"));
  defaults_.setBoolean("introDone", true);
  makeModel();
  model_->installMic(false);
  ASSERT_TRUE(waitForInstall());
  ASSERT_TRUE(model_->mic().usesOwnMic.get());
  ASSERT_TRUE(model_->receiver().isRunning.get());

  // The argument true asks for removal.
  model_->installMic(true);
  ASSERT_TRUE(waitForInstall());
  EXPECT_FALSE(model_->mic().installError.get());
  EXPECT_FALSE(model_->mic().usesOwnMic.get());
  // The speakers are not a microphone's way in: nothing is chosen for the user.
  EXPECT_FALSE(model_->mic().selectedID.get());
  // Reception goes on without a microphone; only the output is gone, and the problem says so.
  EXPECT_TRUE(model_->receiver().isRunning.get());
  EXPECT_TRUE(engines_.last().destroyed);
  EXPECT_EQ(problem(), std::optional<std::string>(AppModel::kNoMicProblem));
}

TEST_F(AppModelAudioTest, ASecondInstallWhileOneRunsDoesNothing) {
  GatedRunner gate;
  runner_ = &gate;
  makeModel();
  model_->installMic(false);
  // Makes sure the first install is really in progress before the next two are asked for.
  ASSERT_TRUE(gate.waitForCalls(1));
  model_->installMic(false);
  model_->installMic(true);
  EXPECT_TRUE(model_->mic().isInstallingMic.get());
  gate.open();
  ASSERT_TRUE(waitForInstall());
  // Both later requests were dropped, not queued: opening the gate led to no further command.
  EXPECT_EQ(gate.calls(), 1);
  EXPECT_FALSE(model_->mic().installError.get());
  EXPECT_TRUE(model_->mic().usesOwnMic.get());
  // The gate is a local, destroyed before the fixture is, so the model has to go first.
  model_.reset();
}

TEST_F(AppModelAudioTest, AFailedInstallShowsItsTextAndRestartsReception) {
  // Whatever command it is given, the shell exits with 126, the code pkexec uses when the user
  // dismisses the password dialog.
  CommandRunner dismissed({"/bin/sh", "-c", "exit 126", "pkexec"});
  runner_ = &dismissed;
  add(outputDevice(kSpeakers, "Динамики", "spk"));
  defaults_.setBoolean("introDone", true);
  makeModel();
  ASSERT_TRUE(model_->receiver().isRunning.get());
  model_->installMic(false);
  ASSERT_TRUE(waitForInstall());
  EXPECT_EQ(model_->mic().installError.get(), std::optional<std::string>(DriverInstaller::kCancelled));
  EXPECT_TRUE(model_->receiver().isRunning.get());
  EXPECT_FALSE(model_->mic().selectedID.get());
  EXPECT_EQ(problem(), std::optional<std::string>(AppModel::kNoMicProblem));
  // Drops the model before the local runner it was given.
  model_.reset();
}

TEST_F(AppModelAudioTest, ADestroyedModelIgnoresTheInstallItStarted) {
  GatedRunner gate;
  runner_ = &gate;
  makeModel();
  model_->installMic(false);
  ASSERT_TRUE(gate.waitForCalls(1));
  // The reset below blocks this thread until the install ends, so the gate has to be opened from
  // another one.
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    gate.open();
  });
  model_.reset();  // waits for the install thread
  opener.join();
  main_.runPending();  // the posted result finds no model
  // The install itself ran to its end, although no model was left to hear of it.
  EXPECT_TRUE(audio_.deviceForUID(std::string(VirtualMicDriver::kFeedUID)));
}

TEST_F(AppModelAudioTest, WithNoSoundServerReceptionStillRuns) {
  // Built by hand instead of from the rig's environment, so no sound server, engines or install
  // runner are supplied.
  ModelEnvironment env{main_, clock_, keychain_, defaults_, poster_, workspace_};
  // Port 0 lets the system pick a free one, so the test cannot clash with a running program.
  env.httpPort = 0;
  env.listenHost = "127.0.0.1";
  defaults_.setBoolean("introDone", true);
  model_ = std::make_unique<AppModel>(env);
  EXPECT_TRUE(model_->receiver().isRunning.get());
  EXPECT_FALSE(model_->mic().selectedID.get());
  EXPECT_TRUE(model_->mic().devices.get().empty());
  EXPECT_EQ(model_->mic().sourceName.get(), "—");
  // Two seconds of ticks must neither fail without a server nor replace the problem shown.
  tick(20);
  EXPECT_EQ(problem(), std::optional<std::string>(AppModel::kNoMicProblem));
  // An install cannot succeed here, but it must still finish, report an error and leave reception
  // running.
  model_->installMic(false);
  ASSERT_TRUE(waitForInstall());
  EXPECT_TRUE(model_->mic().installError.get());
  EXPECT_TRUE(model_->receiver().isRunning.get());
}

}  // namespace
}  // namespace quorell
