// `quorell mic install|remove|status`: the virtual microphone from the command line, for users
// without a window.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "devices/driver_installer.hpp"
#include "platform/audio_system.hpp"
#include "platform/clock.hpp"
#include "platform/privileged_runner.hpp"
#include "platform/sound_server.hpp"

namespace quorell {

struct MicCommandEnvironment {
  AudioSystem& audio;
  SoundServer& server;
  PrivilegedRunner& runner;
  DriverInstaller::Paths paths;
  const Clock& clock;
  std::function<void(double)> sleep;
  int32_t processID = 0;
};

// `args` are the words after "mic" (a leading "mic" is skipped too). Install and remove do what
// the settings window's buttons do, waiting up to 8 s for the sound server to show the change;
// on failure the error text goes to `err`. Returns 0 on success, 1 on failure, 2 on misuse.
int runMicCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
// The same against given parts (tests, other sound servers).
int runMicCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                  MicCommandEnvironment& env);

}  // namespace quorell
