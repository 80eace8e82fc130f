// For tests that run against the private sound server an integration script starts: the names
// of its devices, a recording program, and waiting for the server to catch up.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace quorell::pulse_fixture {

// The devices tests/integration/pulse_devices.sh loads besides the virtual microphone's two.
inline constexpr const char* kSineMic = "MacMic";           // module-sine-source
inline constexpr const char* kBuiltInMic = "BuiltinMic";    // a remap source, form factor internal
inline constexpr const char* kLoopback = "BlackHole_Test";  // a second null sink
inline constexpr const char* kLoopbackName = "BlackHole-2ch";  // its description

// True when an integration script has pointed this process at a private server.
bool available();

// Polls `done` every 20 ms for up to `seconds` of real time: the server registers clients and
// devices asynchronously. This waits, it does not measure.
bool waitUntil(const std::function<bool()>& done, double seconds = 5.0);

// `pactl ARGS...`'s standard output with the trailing newline removed.
std::string pactl(const std::vector<std::string>& args);

// A program recording from a device (parec, output discarded) for the object's lifetime,
// describing itself with `properties` ("application.name=X") besides what libpulse fills in.
class Recorder {
 public:
  explicit Recorder(const std::string& device, const std::vector<std::string>& properties = {});
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;
  pid_t pid() const { return pid_; }
  // Ends the program and waits for it.
  void stop();

 private:
  pid_t pid_ = -1;
};

}  // namespace quorell::pulse_fixture
