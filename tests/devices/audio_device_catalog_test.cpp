// The device catalog over an in-memory sound server: names, channel sums, real microphones, the
// fallback microphone and who records from what.
#include "devices/audio_device_catalog.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

#include "platform/doubles/memory_application_identity.hpp"
#include "platform/doubles/memory_audio_system.hpp"

namespace quorell {
namespace {

// Handed to each catalog here as the process whose own recording is left out. The value only has
// to differ from the 100 and 101 used for other programs.
constexpr int32_t kOwnPID = 4242;

class CatalogTest : public ::testing::Test {
 protected:
  MemoryAudioSystem system_;
  // Must stay declared after system_: members are initialised in declaration order, and the
  // catalog is built on that server. Tests add devices after this point, so the catalog has to ask
  // the server on each query.
  AudioDeviceCatalog catalog_{system_, kOwnPID};
};

// An empty optional for the name or UID stands for a property that cannot be read. That is a
// separate case from an empty string, and the naming test uses both.
MemoryAudioDevice dev(uint32_t id, std::optional<std::string> name, std::optional<std::string> uid,
                      int64_t inputs, int64_t outputs, bool builtIn = false) {
  MemoryAudioDevice device;
  device.id = id;
  device.name = std::move(name);
  device.uid = std::move(uid);
  device.inputChannels = inputs;
  device.outputChannels = outputs;
  device.builtIn = builtIn;
  return device;
}

// A device with one input and no outputs; its name is derived from the UID, so "usb" becomes "usb
// name".
MemoryAudioDevice mic(uint32_t id, const std::string& uid, bool builtIn = false) {
  return dev(id, uid + " name", uid, 1, 0, builtIn);
}

TEST_F(CatalogTest, DeviceWhoseNameCannotBeReadIsNamedByItsIdentifier) {
  system_.addDevice(dev(73, std::nullopt, "x", 0, 2));
  // An empty name is treated like an unreadable one. The lookup of 999 below goes further: that
  // device was never added, and it still gets a name built from its identifier.
  system_.addDevice(dev(74, "", "y", 0, 2));
  EXPECT_EQ(catalog_.deviceName(73), "Устройство 73");
  EXPECT_EQ(catalog_.deviceName(74), "Устройство 74");
  EXPECT_EQ(catalog_.deviceName(999), "Устройство 999");
  EXPECT_EQ(catalog_.allDevices().front().name, "Устройство 73");
}

TEST_F(CatalogTest, ListsDevicesInOrderWithTheirOutputChannels) {
  // The identifiers 9, 4, 6 are neither ascending nor descending, so a list sorted by identifier
  // would fail; the server's own order has to survive.
  system_.addDevice(dev(9, "Aggregate", "agg", 0, 4));
  system_.addDevice(dev(4, "Headset mic", "mic", 1, 0));
  system_.addDevice(dev(6, "Speakers", "spk", 0, 2));
  const std::vector<AudioDevice> expected = {
      {9, "Aggregate", 4}, {4, "Headset mic", 0}, {6, "Speakers", 2}};
  EXPECT_EQ(catalog_.allDevices(), expected);
  EXPECT_EQ(catalog_.channelCount(4, AudioScope::input), 1);
  // Inputs and outputs are summed separately: the four outputs of device 9 must not show up in its
  // input scope.
  EXPECT_EQ(catalog_.channelCount(9, AudioScope::input), 0);
}

TEST_F(CatalogTest, EqualDevicesHashAlikeAndEveryFieldCounts) {
  const AudioDevice device{5, "Speakers", 2};
  // Five entries, of which the second repeats the first. The other three each differ from it in
  // one field (channels, identifier, name), so four remain; ignoring a field in the comparison
  // would merge one more.
  const std::unordered_set<AudioDevice> set = {
      device, {5, "Speakers", 2}, {5, "Speakers", 1}, {6, "Speakers", 2}, {5, "Other", 2}};
  EXPECT_EQ(set.size(), 4u);
  // Equal values with different hashes could land in different buckets, and an unordered set would
  // then keep both.
  EXPECT_EQ(std::hash<AudioDevice>()(device), std::hash<AudioDevice>()({5, "Speakers", 2}));
}

// The two queries disagree on purpose about a device without a readable UID: realMics() keeps
// device 8, while isRealMic(8) answers false. Code that picks from the list cannot assume
// isRealMic() confirms the pick.
TEST_F(CatalogTest, RealMicsLeaveOutTheVirtualDevicesButKeepAnUnreadableUID) {
  system_.addDevice(mic(3, "usb-headset"));
  system_.addDevice(dev(5, "Quorell", "Quorell_UID", 1, 0));
  // The feed has an input channel too, so only its UID keeps it out of the list; the speakers
  // below drop out for having no inputs.
  system_.addDevice(dev(7, "Feed", "QuorellFeed_UID", 1, 1));
  system_.addDevice(dev(8, "Unknown", std::nullopt, 2, 0));
  system_.addDevice(dev(10, "Speakers", "spk", 0, 2));
  std::vector<uint32_t> ids;
  for (const auto& device : catalog_.realMics()) ids.push_back(device.id);
  EXPECT_EQ(ids, (std::vector<uint32_t>{3, 8}));

  EXPECT_TRUE(catalog_.isRealMic(3));
  EXPECT_FALSE(catalog_.isRealMic(5));
  EXPECT_FALSE(catalog_.isRealMic(7));
  EXPECT_FALSE(catalog_.isRealMic(8)) << "an unreadable UID is not a real microphone here";
  EXPECT_FALSE(catalog_.isRealMic(10));
  EXPECT_FALSE(catalog_.isRealMic(99));
}

TEST_F(CatalogTest, FallbackPrefersTheBuiltInMicrophone) {
  struct Case {
    const char* what;
    std::vector<MemoryAudioDevice> devices;
    std::optional<uint32_t> expected;
  };
  // Built in, but without inputs: a fallback that looked at the built-in flag alone would choose
  // the speakers.
  const MemoryAudioDevice speakers = dev(2, "Speakers", "spk", 0, 2, true);
  // A built-in microphone wins even when listed last (5 after 3). Without one, the first in server
  // order is taken, so 7 beats 3 although its number is higher. The virtual device 9 loses despite
  // being marked built in.
  const std::vector<Case> cases = {
      {"headset then built-in", {speakers, mic(3, "usb"), mic(5, "internal", true)}, 5},
      {"only the headset", {speakers, mic(3, "usb")}, 3},
      {"two headsets", {mic(7, "usb2"), mic(3, "usb")}, 7},
      {"no microphones", {speakers}, std::nullopt},
      {"built-in virtual microphone is not real",
       {dev(9, "Q", "Quorell_UID", 1, 0, true), mic(3, "usb")},
       3},
  };
  for (const auto& c : cases) {
    MemoryAudioSystem system;
    for (const auto& device : c.devices) system.addDevice(device);
    EXPECT_EQ(AudioDeviceCatalog(system, kOwnPID).fallback(), c.expected) << c.what;
  }
}

// Device 0 is listed with a readable UID, yet looking it up gives nothing, because zero is
// reserved for "no device". The same holds when the server reports 0 as the default input.
TEST_F(CatalogTest, IdentifierZeroMeansNoDevice) {
  system_.addDevice(dev(0, "Ghost", "ghost", 1, 0));
  system_.addDevice(mic(3, "usb"));
  EXPECT_EQ(catalog_.deviceForUID("usb"), 3u);
  EXPECT_EQ(catalog_.deviceForUID("ghost"), std::nullopt);
  EXPECT_EQ(catalog_.deviceForUID("no-such-uid"), std::nullopt);
  system_.setDefaultInputDirectly(0);
  EXPECT_EQ(catalog_.defaultInput(), std::nullopt);
  system_.setDefaultInputDirectly(3);
  EXPECT_EQ(catalog_.defaultInput(), 3u);
}

TEST_F(CatalogTest, AnUnreachableServerReadsAsNothing) {
  system_.addDevice(mic(3, "usb", true));
  auto speakers = dev(4, "Spk", "spk", 0, 2);
  speakers.running = true;
  speakers.sampleRate = 44100;
  system_.addDevice(speakers);
  system_.setDefaultInputDirectly(3);
  // Read before the server goes away, so that the 0.0 and false further down come from the lost
  // connection and not from fields left unset.
  EXPECT_EQ(catalog_.nominalSampleRate(4), 44100.0);
  EXPECT_TRUE(catalog_.isRunningSomewhere(4));
  // From here each query gives its neutral answer: an empty list, no value, zero or false. The
  // write, setDefaultInput(), reports failure the same way.
  system_.setUnreachable(true);
  EXPECT_TRUE(catalog_.allDevices().empty());
  EXPECT_TRUE(catalog_.realMics().empty());
  EXPECT_EQ(catalog_.fallback(), std::nullopt);
  EXPECT_EQ(catalog_.defaultInput(), std::nullopt);
  EXPECT_EQ(catalog_.channelCount(4, AudioScope::output), 0);
  EXPECT_EQ(catalog_.nominalSampleRate(4), 0.0);
  EXPECT_FALSE(catalog_.isRunningSomewhere(4));
  EXPECT_FALSE(catalog_.isBuiltIn(3));
  EXPECT_FALSE(catalog_.setDefaultInput(3));
  EXPECT_FALSE(catalog_.isRecordingFrom(3));
}

// kMic carries the virtual microphone's UID and kOther is an ordinary microphone, so a recorder
// can be placed on either.
class RecordingTest : public CatalogTest {
 protected:
  static constexpr uint32_t kMic = 5;
  static constexpr uint32_t kOther = 7;
  void SetUp() override {
    system_.addDevice(dev(kMic, "Quorell", "Quorell_UID", 1, 0));
    system_.addDevice(mic(kOther, "usb"));
  }
};

TEST_F(RecordingTest, CountsOnlyOtherProgramsRecordingFromTheDevice) {
  struct Case {
    const char* what;
    MemoryAudioProcess process;
    std::optional<std::string> application;
    bool expected;
  };
  // A process row gives its object ID, PID, whether it is recording, its input devices, then
  // application ID, name and binary. The wanted application must equal a whole value:
  // "org.example" does not match "org.example.Notes". No application and an empty one both accept
  // any program.
  const std::vector<Case> cases = {
      {"a recorder", {1, 100, true, {kMic}, "org.example.Notes"}, std::nullopt, true},
      {"our own capture", {1, kOwnPID, true, {kMic}, "quorell"}, std::nullopt, false},
      {"another device", {1, 100, true, {kOther}, "org.example.Notes"}, std::nullopt, false},
      {"paused recorder", {1, 100, false, {kMic}, "org.example.Notes"}, std::nullopt, false},
      {"unreadable PID still counts", {1, std::nullopt, true, {kMic}, "x"}, std::nullopt, true},
      {"the application's own ID", {1, 100, true, {kOther, kMic}, "org.example.Notes"},
       "org.example.Notes", true},
      {"its binary", {1, 100, true, {kMic}, std::nullopt, "Firefox", "firefox-esr"},
       "firefox-esr", true},
      {"an ID that only begins with the application's", {1, 100, true, {kMic}, "org.example.Notes"},
       "org.example", false},
      {"another application", {1, 100, true, {kMic}, "org.example.Notes"}, "com.other", false},
      {"a program that says nothing is no application's", {1, 100, true, {kMic}, std::nullopt},
       "com.other", false},
      {"empty application means any", {1, 100, true, {kMic}, "org.example.Notes"}, "", true},
  };
  for (const auto& c : cases) {
    // Only processes are added, no devices: the answer comes from the process list and does not
    // need kMic to be listed.
    MemoryAudioSystem system;
    system.addProcess(c.process);
    EXPECT_EQ(AudioDeviceCatalog(system, kOwnPID)
                  .isRecordingFrom(kMic, RecordingTarget(c.application, nullptr)),
              c.expected)
        << c.what;
  }
}

TEST_F(RecordingTest, ALaterMatchingProgramCountsAfterOneOfAnotherApplication) {
  MemoryApplicationIdentity identity;
  // Process 101 below calls itself just "Telegram", which does not equal the wanted ID. The match
  // has to come from its cgroup, where the Flatpak scope name holds org.telegram.desktop between
  // "app-flatpak-" and the PID.
  identity.setCgroup(101, "0::/user.slice/user-1000.slice/user@1000.service/app.slice/"
                          "app-flatpak-org.telegram.desktop-101.scope\n");
  const RecordingTarget telegram("org.telegram.desktop", &identity);
  // Our own capture and another application's recorder come first in the list, so the search must
  // pass over both and go on to the third process.
  system_.addProcess({1, kOwnPID, true, {kMic}, "quorell"});
  system_.addProcess({2, 100, true, {kMic}, "com.other"});
  EXPECT_FALSE(catalog_.isRecordingFrom(kMic, telegram));
  system_.addProcess({3, 101, true, {kMic}, std::nullopt, "Telegram", "Telegram"});
  EXPECT_TRUE(catalog_.isRecordingFrom(kMic, telegram));
  EXPECT_FALSE(catalog_.isRecordingFrom(kOther));
}

}  // namespace
}  // namespace quorell
