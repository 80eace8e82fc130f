// The libpulse audio system against a real private PulseAudio daemon that
// tests/integration/pulse_devices.sh starts (skipped without it), and against no server at all.
#include "platform/pulse/pulse_audio_system.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "devices/audio_device_catalog.hpp"
#include "own_pulse_daemon.hpp"
#include "platform/audio_device_id.hpp"
#include "platform/base/current_process.hpp"
#include "platform/desktop/system_application_identity.hpp"
#include "support/pulse_fixture.hpp"
#include "support/tcp_test_client.hpp"
#include "support/temp_directory.hpp"

namespace quorell {
namespace {

namespace pf = pulse_fixture;
using testing::eventually;

// Gives each test its own connection to the shared daemon and a catalog on top of it. The daemon
// outlives the single test, so default inputs, modules and recorders left by one test are visible
// to the next; that is why tests restore what they change or wait for a quiet start. The members
// are built before SetUp runs, so they are constructed even when the test is then skipped.
class PulseAudioSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!pf::available()) GTEST_SKIP() << "needs the daemon of tests/integration/pulse_devices.sh";
  }
  // An unknown UID is recorded as a failure but does not end the test: it goes on with 0, an ID
  // that has no device behind it.
  uint32_t id(const std::string& uid) {
    const auto found = system_.deviceForUID(uid);
    EXPECT_TRUE(found.has_value()) << uid;
    return found.value_or(0);
  }
  bool listed(uint32_t device) {
    const auto all = system_.devices();
    return std::find(all.begin(), all.end(), device) != all.end();
  }

  // Must stay above catalog_, which is built from it. The catalog also gets this process's PID,
  // because captures by that PID are not counted as recordings.
  PulseAudioSystem system_;
  AudioDeviceCatalog catalog_{system_, currentProcessID()};
};

TEST_F(PulseAudioSystemTest, ListsTheDevicesWithTheirKindsUIDsAndChannels) {
  struct Case {
    std::string uid;
    AudioNodeKind kind;
    int64_t inputs;
    int64_t outputs;
  };
  // A sink has only output channels and a source only input channels, so one of the two counts is
  // 0 in every row. The loopback, for example, is a sink with 0 inputs and 2 outputs.
  const std::vector<Case> cases = {
      {"QuorellFeed_UID", AudioNodeKind::sink, 0, 1},
      {"Quorell_UID", AudioNodeKind::source, 1, 0},
      {pf::kSineMic, AudioNodeKind::source, 1, 0},
      {pf::kBuiltInMic, AudioNodeKind::source, 1, 0},
      {pf::kLoopback, AudioNodeKind::sink, 0, 2},
  };
  for (const auto& c : cases) {
    const uint32_t device = id(c.uid);
    // The kind can be read back from the numeric ID alone, without asking the server. The
    // assertion guards the dereference in the next check.
    ASSERT_TRUE(audioNodeOf(device).has_value()) << c.uid;
    EXPECT_EQ(audioNodeOf(device)->kind, c.kind) << c.uid;
    EXPECT_TRUE(listed(device)) << c.uid;
    EXPECT_EQ(system_.uid(device), c.uid);
    EXPECT_EQ(system_.channels(device, AudioScope::input), c.inputs) << c.uid;
    EXPECT_EQ(system_.channels(device, AudioScope::output), c.outputs) << c.uid;
  }
  EXPECT_EQ(system_.name(id("Quorell_UID")), "Quorell");
  EXPECT_EQ(system_.name(id(pf::kLoopback)), pf::kLoopbackName);
  EXPECT_EQ(system_.nominalSampleRate(id("QuorellFeed_UID")), 48000.0);
  EXPECT_EQ(system_.nominalSampleRate(id("Quorell_UID")), 48000.0);
  EXPECT_EQ(system_.deviceForUID("NoSuchDevice"), std::nullopt);
  // A well-formed ID whose index 4000 belongs to no sink, unlike the 0 below, which is no node at
  // all. Both must read as absent.
  EXPECT_EQ(system_.uid(audioDeviceID({AudioNodeKind::sink, 4000})), std::nullopt);
  EXPECT_EQ(system_.name(0), std::nullopt);

  // The catalog sees the same through its own rules.
  const auto devices = catalog_.allDevices();
  const auto loopback = std::find_if(devices.begin(), devices.end(), [&](const AudioDevice& d) {
    return d.id == id(pf::kLoopback);
  });
  // Ends the test before the iterator is dereferenced when the loopback is missing.
  ASSERT_NE(loopback, devices.end());
  EXPECT_EQ(*loopback, (AudioDevice{id(pf::kLoopback), pf::kLoopbackName, 2}));
}

// PulseAudio gives every sink a monitor source. It can be looked up by its UID, yet it is left out
// of devices() and reports 0 input channels, so the catalog does not offer it as a microphone.
TEST_F(PulseAudioSystemTest, AMonitorIsNeitherListedNorAMicrophone) {
  const uint32_t monitor = id("QuorellFeed_UID.monitor");
  EXPECT_FALSE(listed(monitor));
  EXPECT_EQ(system_.channels(monitor, AudioScope::input), 0);
  EXPECT_FALSE(catalog_.isRealMic(monitor));
  std::vector<std::string> mics;
  for (const auto& mic : catalog_.realMics()) mics.push_back(*catalog_.deviceUID(mic.id));
  // Sorting frees the check from the server's order. The expected list is not sorted, so it holds
  // only while the name in kBuiltInMic sorts before the one in kSineMic.
  std::sort(mics.begin(), mics.end());
  EXPECT_EQ(mics, (std::vector<std::string>{pf::kBuiltInMic, pf::kSineMic}));
  EXPECT_TRUE(catalog_.isRealMic(id(pf::kSineMic)));
  // Being a source with one input channel is not enough: Quorell's own virtual device has both and
  // is still no real microphone.
  EXPECT_FALSE(catalog_.isRealMic(id("Quorell_UID")));
}

TEST_F(PulseAudioSystemTest, BuiltInComesFromTheFormFactor) {
  EXPECT_EQ(system_.isBuiltIn(id(pf::kBuiltInMic)), true);
  EXPECT_EQ(system_.isBuiltIn(id(pf::kSineMic)), false);
  EXPECT_EQ(system_.isBuiltIn(id("QuorellFeed_UID")), false);
  // With two real microphones present, the fallback has to be the built-in one.
  EXPECT_EQ(catalog_.fallback(), id(pf::kBuiltInMic));
}

TEST_F(PulseAudioSystemTest, DefaultInputIsReadAndWritten) {
  for (const std::string& uid : {std::string(pf::kSineMic), std::string("Quorell_UID")}) {
    ASSERT_TRUE(system_.setDefaultInput(id(uid))) << uid;
    EXPECT_EQ(pf::pactl({"get-default-source"}), uid);
    EXPECT_EQ(system_.defaultInput(), id(uid));
  }
  ASSERT_EQ(pf::pactl({"set-default-source", pf::kBuiltInMic}), "");
  EXPECT_EQ(system_.defaultInput(), id(pf::kBuiltInMic));
  EXPECT_FALSE(system_.setDefaultInput(id(pf::kLoopback))) << "a sink is no input";
  EXPECT_FALSE(system_.setDefaultInput(audioDeviceID({AudioNodeKind::source, 4000})));
  EXPECT_EQ(pf::pactl({"get-default-source"}), pf::kBuiltInMic);
  ASSERT_TRUE(system_.setDefaultInput(id("Quorell_UID")));
}

TEST_F(PulseAudioSystemTest, ARecordingProgramShowsUpWithItsPIDAndApplication) {
  const uint32_t mic = id("Quorell_UID");
  // A recorder from an earlier test may take a moment to vanish from the server, so the test first
  // waits until nobody records.
  ASSERT_TRUE(pf::waitUntil([&] { return !catalog_.isRecordingFrom(mic); }));
  EXPECT_EQ(system_.isRunningSomewhere(mic), false);

  pf::Recorder recorder("Quorell_UID");
  ASSERT_TRUE(pf::waitUntil([&] { return catalog_.isRecordingFrom(mic); }));
  std::optional<uint32_t> process;
  // The entries are the server's clients, not PIDs, so the recorder is found by asking each entry
  // for its PID. The entry's ID is kept for the checks after the recorder has stopped.
  for (const uint32_t candidate : system_.processes()) {
    if (system_.processID(candidate) == recorder.pid()) process = candidate;
  }
  ASSERT_TRUE(process.has_value());
  // parec sets no application identifier, so its binary's name stands in.
  EXPECT_EQ(system_.applicationID(*process), "pacat");
  EXPECT_EQ(system_.isRunningInput(*process), true);
  EXPECT_EQ(system_.inputDevices(*process), std::vector<uint32_t>{mic});
  EXPECT_TRUE(pf::waitUntil([&] { return system_.isRunningSomewhere(mic) == true; }));

  // Asked for an application, only its program counts: here parec's binary names it.
  EXPECT_TRUE(catalog_.isRecordingFrom(mic, RecordingTarget("pacat", nullptr)));
  // The name must match as a whole: "pac" is a prefix of "pacat" and still does not count.
  EXPECT_FALSE(catalog_.isRecordingFrom(mic, RecordingTarget("pac", nullptr)));
  EXPECT_FALSE(catalog_.isRecordingFrom(mic, RecordingTarget("org.other", nullptr)));
  EXPECT_FALSE(catalog_.isRecordingFrom(id(pf::kSineMic)));
  // Seen as this program's own capture, it does not count.
  EXPECT_FALSE(AudioDeviceCatalog(system_, recorder.pid()).isRecordingFrom(mic));

  // This program's own clients are listed with its own PID.
  bool ownSeen = false;
  // The connection behind system_ is itself a client of the server, so this process must appear in
  // its own list, though it captures nothing.
  for (const uint32_t candidate : system_.processes()) {
    if (system_.processID(candidate) == currentProcessID()) {
      ownSeen = true;
      EXPECT_EQ(system_.applicationID(candidate), "quorell");
      EXPECT_EQ(system_.isRunningInput(candidate), false);
    }
  }
  EXPECT_TRUE(ownSeen);

  recorder.stop();
  EXPECT_TRUE(pf::waitUntil([&] { return !catalog_.isRecordingFrom(mic); }));
  // The ID found earlier now names a client that has left. Reads through it must give nothing
  // rather than the last known answers.
  EXPECT_EQ(system_.processID(*process), std::nullopt);
  EXPECT_EQ(system_.inputDevices(*process), std::nullopt);
}

// The match runs in steps: the client reports the binary voice-notes, the desktop entry's Exec
// starts a program of that file name, and the entry's own file name gives the ID
// org.example.VoiceNotes. The quoted path with a space and the trailing %U check that Exec is
// split properly before its last path component is taken.
TEST_F(PulseAudioSystemTest, ARecordingApplicationIsKnownByWhatItsDesktopEntryStarts) {
  TempDirectory temp;
  const auto apps = temp.path() / "applications";
  std::filesystem::create_directories(apps);
  std::ofstream(apps / "org.example.VoiceNotes.desktop")
      << "[Desktop Entry]\nType=Application\nName=Voice Notes\n"
         "Exec=\"/opt/voice notes/voice-notes\" %U\n";
  std::ofstream(apps / "org.example.Other.desktop")
      << "[Desktop Entry]\nType=Application\nName=Other\nExec=other-app\n";
  // Each stream above is a temporary that closes at the end of its statement, so both entries are
  // complete on disk by now.
  const SystemApplicationIdentity identity({apps});
  const uint32_t mic = id("Quorell_UID");
  ASSERT_TRUE(pf::waitUntil([&] { return !catalog_.isRecordingFrom(mic); }));

  // The extra properties replace what the recorder would report about itself, so the server shows
  // voice-notes where the previous test saw pacat.
  pf::Recorder recorder("Quorell_UID", {"application.process.binary=voice-notes",
                                        "application.name=Голосовые заметки"});
  ASSERT_TRUE(pf::waitUntil([&] { return catalog_.isRecordingFrom(mic); }));
  std::optional<AudioClientIdentity> client;
  for (const uint32_t candidate : system_.processes()) {
    if (system_.processID(candidate) == recorder.pid()) client = system_.clientIdentity(candidate);
  }
  ASSERT_TRUE(client.has_value());
  EXPECT_EQ(client->processID, recorder.pid());
  EXPECT_EQ(client->processBinary, "voice-notes");
  EXPECT_EQ(client->applicationName, "Голосовые заметки");
  EXPECT_EQ(client->portalAppID, "");

  EXPECT_TRUE(catalog_.isRecordingFrom(mic, RecordingTarget("org.example.VoiceNotes", &identity)));
  EXPECT_FALSE(catalog_.isRecordingFrom(mic, RecordingTarget("org.example.Other", &identity)));
  // A leading part of an application ID is no match either.
  EXPECT_FALSE(catalog_.isRecordingFrom(mic, RecordingTarget("org.example", &identity)));
  EXPECT_FALSE(catalog_.isRecordingFrom(mic, RecordingTarget("org.example.VoiceNotes", nullptr)))
      << "without the entry nothing ties the binary to the ID";
  recorder.stop();
  EXPECT_TRUE(pf::waitUntil([&] {
    return !catalog_.isRecordingFrom(mic, RecordingTarget("org.example.VoiceNotes", &identity));
  }));
}

// A sink cannot be recorded directly; programs record its monitor. The recorder therefore opens
// the monitor source, while the question is asked about the sink's ID.
TEST_F(PulseAudioSystemTest, RecordingALoopbacksMonitorCountsAsRecordingFromTheLoopback) {
  const uint32_t loopback = id(pf::kLoopback);
  ASSERT_FALSE(catalog_.isRecordingFrom(loopback));
  pf::Recorder recorder(std::string(pf::kLoopback) + ".monitor");
  EXPECT_TRUE(pf::waitUntil([&] { return catalog_.isRecordingFrom(loopback); }));
  EXPECT_FALSE(catalog_.isRecordingFrom(id("Quorell_UID")));
  recorder.stop();
  EXPECT_TRUE(pf::waitUntil([&] { return !catalog_.isRecordingFrom(loopback); }));
}

TEST_F(PulseAudioSystemTest, LoadsAndUnloadsModules) {
  EXPECT_EQ(system_.kind(), SoundServer::Kind::pulseaudio);
  EXPECT_TRUE(system_.moduleOwning("QuorellFeed_UID").has_value());
  EXPECT_EQ(system_.moduleOwning("NoSuchDevice"), std::nullopt);

  const auto module = system_.loadModule("module-null-sink", "sink_name=Scratch_Test");
  ASSERT_TRUE(module.has_value());
  // The owner is found from the sink's name and must be the very module that loadModule returned,
  // since that value is what unloadModule takes.
  EXPECT_EQ(system_.moduleOwning("Scratch_Test"), module);
  EXPECT_TRUE(system_.deviceForUID("Scratch_Test").has_value());
  EXPECT_TRUE(system_.unloadModule(*module));
  EXPECT_EQ(system_.deviceForUID("Scratch_Test"), std::nullopt);
  // The module is already gone, so a second unload reports failure.
  EXPECT_FALSE(system_.unloadModule(*module));
  // The module exists but rejects the unknown argument, so the load yields no module.
  EXPECT_EQ(system_.loadModule("module-null-sink", "no_such_argument=1"), std::nullopt);
}

TEST_F(PulseAudioSystemTest, ABatchOfReadsAnswersLikeSingleReadsAndShowsItsOwnWrites) {
  // Both connected before the batch's snapshot, so each lists the other among the clients.
  ASSERT_EQ(system_.kind(), SoundServer::Kind::pulseaudio);
  PulseAudioSystem batched;
  ASSERT_EQ(batched.kind(), SoundServer::Kind::pulseaudio);
  // Held in an optional so that the batch can be ended in the middle of the test while batched
  // itself lives on.
  std::optional<AudioSystem::ReadBatch> batch;
  batch.emplace(batched);
  for (const std::string uid : {"QuorellFeed_UID", "Quorell_UID", pf::kSineMic, pf::kBuiltInMic,
                                 pf::kLoopback, "NoSuchDevice"}) {
    const auto device = batched.deviceForUID(uid);
    EXPECT_EQ(device, system_.deviceForUID(uid)) << uid;
    // For NoSuchDevice both systems have just agreed on nothing, and there is no ID to compare
    // further.
    if (!device) continue;
    EXPECT_EQ(batched.name(*device), system_.name(*device)) << uid;
    EXPECT_EQ(batched.uid(*device), uid);
    for (const auto scope : {AudioScope::input, AudioScope::output}) {
      EXPECT_EQ(batched.channels(*device, scope), system_.channels(*device, scope)) << uid;
    }
    EXPECT_EQ(batched.isBuiltIn(*device), system_.isBuiltIn(*device)) << uid;
    EXPECT_EQ(batched.nominalSampleRate(*device), system_.nominalSampleRate(*device)) << uid;
  }
  EXPECT_EQ(batched.devices(), system_.devices());
  EXPECT_EQ(batched.defaultInput(), system_.defaultInput());
  EXPECT_EQ(batched.processes(), system_.processes());

  // What another program changes during the batch shows after a write or after the batch ...
  const std::string added = pf::pactl({"load-module", "module-null-sink", "sink_name=Snap_Test"});
  // system_ has no batch open and asks the server, which proves the sink exists. The miss on the
  // next line can then come only from the batch's snapshot.
  ASSERT_TRUE(system_.deviceForUID("Snap_Test").has_value());
  EXPECT_EQ(batched.deviceForUID("Snap_Test"), std::nullopt) << "read twice in one batch";
  const auto original = system_.defaultInput();
  // A write through batched ends the use of its old snapshot. The reads after it see the new
  // default and also Snap_Test, which another program added earlier.
  ASSERT_TRUE(batched.setDefaultInput(id(pf::kBuiltInMic)));
  EXPECT_EQ(batched.defaultInput(), id(pf::kBuiltInMic));
  EXPECT_EQ(batched.deviceForUID("Snap_Test"), system_.deviceForUID("Snap_Test"));
  const auto loaded = batched.loadModule("module-null-sink", "sink_name=Snap_Own_Test");
  ASSERT_TRUE(loaded.has_value());
  EXPECT_TRUE(batched.deviceForUID("Snap_Own_Test").has_value());
  ASSERT_TRUE(batched.unloadModule(*loaded));
  EXPECT_EQ(batched.deviceForUID("Snap_Own_Test"), std::nullopt);

  // ... and once the batch ends every read asks the server again.
  pf::pactl({"unload-module", added});
  EXPECT_TRUE(batched.deviceForUID("Snap_Test").has_value()) << "still in the batch";
  // Ends the batch. Until here Snap_Test was still answered from the snapshot, although it had
  // been unloaded on the server.
  batch.reset();
  EXPECT_EQ(batched.deviceForUID("Snap_Test"), std::nullopt);
  // Puts back the default that the write inside the batch replaced.
  if (original) system_.setDefaultInput(*original);
}

// The receiver reads the server ten times a second; with nothing changing, that must not cost
// a round trip each time, while a change by another program still shows within moments.
TEST_F(PulseAudioSystemTest, BatchesShareASnapshotUntilTheServerReportsAChange) {
  PulseAudioSystem watched;
  ASSERT_EQ(watched.kind(), SoundServer::Kind::pulseaudio);
  // Each call opens a batch of its own that ends on return, so a snapshot that serves two calls
  // has been shared between batches.
  const auto read = [&](const std::string& uid) {
    AudioSystem::ReadBatch batch(watched);
    watched.devices();
    watched.defaultInput();
    return watched.deviceForUID(uid);
  };
  // The subscription is confirmed by the server shortly after connecting.
  ASSERT_TRUE(eventually([&] {
    read("Quorell_UID");
    // Until change events are active, every batch has to fetch. Two reads in a row with an
    // unchanged counter show that sharing has begun, and only then is the count below meaningful.
    const uint64_t before = watched.snapshotsFetched();
    read("Quorell_UID");
    return watched.snapshotsFetched() == before;
  }));
  const uint64_t fetched = watched.snapshotsFetched();
  // Twenty batches, as in two seconds of the receiver's polling, must add no fetch at all.
  for (int tick = 0; tick < 20; ++tick) ASSERT_TRUE(read("Quorell_UID").has_value());
  EXPECT_EQ(watched.snapshotsFetched(), fetched);

  const std::string added = pf::pactl({"load-module", "module-null-sink", "sink_name=Seen_Test"});
  // The change arrives as an event from the server, at no fixed moment, so the test polls. Once it
  // has arrived, the next batch fetches again and the counter rises.
  EXPECT_TRUE(eventually([&] { return read("Seen_Test").has_value(); }));
  EXPECT_GT(watched.snapshotsFetched(), fetched);
  pf::pactl({"unload-module", added});
  EXPECT_TRUE(eventually([&] { return !read("Seen_Test").has_value(); }));
  // A default input another program chooses shows too.
  const auto original = system_.defaultInput();
  ASSERT_TRUE(original.has_value());
  // Picks a microphone other than the current default, because setting the same one again would
  // change nothing.
  const std::string other = *original == id(pf::kBuiltInMic) ? pf::kSineMic : pf::kBuiltInMic;
  pf::pactl({"set-default-source", other});
  EXPECT_TRUE(eventually([&] {
    AudioSystem::ReadBatch batch(watched);
    return watched.defaultInput() == id(other);
  }));
  system_.setDefaultInput(*original);
}

// Kills the daemon under a live system and starts another with a different sink. The new name
// shows that the reconnect worked, and the missing old name that nothing from the first server is
// still served.
TEST(PulseAudioSystemRestart, ReconnectsAfterTheServerComesBack) {
  if (!pf::available()) GTEST_SKIP() << "runs from tests/integration/pulse_devices.sh";
  TempDirectory temp;
  ::chmod(temp.path().c_str(), 0700);
  // The daemon inherits this environment, so both variables must be set before it starts. They
  // keep its runtime and home files inside the temporary folder.
  ScopedEnv runtime("XDG_RUNTIME_DIR", temp.path().string());
  ScopedEnv home("HOME", temp.path().string());
  // A daemon of the test's own, so it can be killed and started again under one system.
  OwnPulseDaemon daemon(temp.path());
  // Set before the system is constructed, so that it connects to this daemon and not to the
  // scripted one.
  ScopedEnv server("PULSE_SERVER", daemon.server());
  daemon.start("First_Test");
  PulseAudioSystem system(1.0);
  ASSERT_TRUE(pf::waitUntil([&] { return system.deviceForUID("First_Test").has_value(); }, 10));

  daemon.stop();
  // No waiting here: stop has already reaped the process, and the first read after that must come
  // back empty.
  EXPECT_EQ(system.deviceForUID("First_Test"), std::nullopt);
  EXPECT_TRUE(system.devices().empty());
  EXPECT_EQ(system.kind(), SoundServer::Kind::none);

  daemon.start("Second_Test");
  EXPECT_TRUE(pf::waitUntil([&] { return system.deviceForUID("Second_Test").has_value(); }, 10));
  EXPECT_EQ(system.deviceForUID("First_Test"), std::nullopt);
  EXPECT_EQ(system.kind(), SoundServer::Kind::pulseaudio);
}

// The socket path does not exist, so this test needs no daemon and is not skipped. Reads give
// empty results, writes report failure, and none of the calls may hang.
TEST(PulseAudioSystemOffline, NoServerReadsAsNothingAndReturnsPromptly) {
  TempDirectory temp;
  ScopedEnv server("PULSE_SERVER", "unix:" + (temp.path() / "no-socket").string());
  PulseAudioSystem system(0.5);
  EXPECT_TRUE(system.devices().empty());
  EXPECT_TRUE(system.processes().empty());
  EXPECT_EQ(system.defaultInput(), std::nullopt);
  EXPECT_EQ(system.deviceForUID("Quorell_UID"), std::nullopt);
  EXPECT_FALSE(system.setDefaultInput(3));
  EXPECT_EQ(system.kind(), SoundServer::Kind::none);
  EXPECT_EQ(system.loadModule("module-null-sink", ""), std::nullopt);
  AudioDeviceCatalog catalog(system, currentProcessID());
  // With no server to ask, the catalog builds a name from the ID itself, here 3.
  EXPECT_EQ(catalog.deviceName(3), "Устройство 3");
  EXPECT_EQ(catalog.fallback(), std::nullopt);
}

}  // namespace
}  // namespace quorell
