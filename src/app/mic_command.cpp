// The mic subcommand: parsing its one word and reporting in plain lines.
#include "app/mic_command.hpp"

#include <chrono>
#include <filesystem>
#include <thread>

#include "devices/audio_device_catalog.hpp"
#include "devices/virtual_mic_driver.hpp"
#include "platform/base/current_process.hpp"
#include "platform/base/resources_directory.hpp"
#include "platform/desktop/command_runner.hpp"
#include "platform/pulse/pulse_audio_system.hpp"

namespace quorell {
namespace {

void usage(std::ostream& out) {
  out << "usage: quorell mic install|remove|status\n"
         "  install  put the Quorell microphone into the sound server (asks for the\n"
         "           administrator password through polkit)\n"
         "  remove   take it out again\n"
         "  status   show whether it is installed and present\n";
}

const char* serverName(SoundServer::Kind kind) {
  switch (kind) {
    case SoundServer::Kind::pulseaudio:
      return "PulseAudio";
    case SoundServer::Kind::pipewire:
      return "PipeWire";
    case SoundServer::Kind::none:
      break;
  }
  return "none";
}

// Returns 0 whatever it finds, so a missing drop-in or an absent device shows in the printed text
// and not in the exit code.
int status(std::ostream& out, MicCommandEnvironment& env, const DriverInstaller& installer,
           const AudioDeviceCatalog& catalog) {
  const auto files = installer.layout();
  std::error_code error;
  out << "sound server: " << serverName(env.server.kind()) << "\n";
  out << "drop-in: " << files.installed.string() << " (";
  // The error_code overload reports a path that cannot be examined as false instead of throwing,
  // so such a path reads as "not installed" too.
  if (!std::filesystem::exists(files.installed, error)) {
    out << "not installed";
  } else if (installer.needsUpdate()) {
    out << "installed, differs from this version: run quorell mic install";
  } else {
    out << "installed";
  }
  out << ")\n";
  out << "bundled: "
      << (files.bundled ? files.bundled->string() : std::string("none (not among the resources)"))
      << "\n";
  // The two devices are looked up separately, so a pair of which only one half is there shows as
  // one present and one absent.
  for (const auto uid : {VirtualMicDriver::kFeedUID, VirtualMicDriver::kMicUID}) {
    out << (uid == VirtualMicDriver::kFeedUID ? "feed: " : "microphone: ") << uid << " "
        << (catalog.deviceForUID(uid) ? "present" : "absent") << "\n";
  }
  const auto input = catalog.defaultInput();
  out << "default input: ";
  if (input) {
    // A default input without a UID is still named, with "?" in the UID's place.
    out << catalog.deviceName(*input) << " (" << catalog.deviceUID(*input).value_or("?") << ")";
  } else {
    out << "none";
  }
  out << std::endl;
  return 0;
}

}  // namespace

int runMicCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                  MicCommandEnvironment& env) {
  // With {"mic", "status"} first is 1 and the size must be 2; with {"status"} first is 0 and the
  // size must be 1. A lone "mic" gives 1 against 2 and ends in the usage text, so args[first]
  // below is always in range.
  size_t first = !args.empty() && args.front() == "mic" ? 1 : 0;
  if (args.size() != first + 1) {
    usage(err);
    return 2;
  }
  const std::string& verb = args[first];
  // Help that was asked for goes to `out` with 0, while misuse sends the same text to `err` with
  // 2.
  if (verb == "--help" || verb == "-h" || verb == "help") {
    usage(out);
    return 0;
  }
  AudioDeviceCatalog catalog(env.audio, env.processID);
  DriverInstaller installer(env.paths, env.runner, env.server);
  if (verb == "status") return status(out, env, installer, catalog);
  // Unknown words have to stop here: below, whatever is not "remove" counts as an install.
  if (verb != "install" && verb != "remove") {
    err << "quorell mic: unknown command " << verb << "\n";
    usage(err);
    return 2;
  }
  const bool uninstall = verb == "remove";
  // Blocks until the installer is done, pausing through env.sleep. A message means failure and
  // holds the text for the user; an empty result means success.
  const auto message = installer.installAndWait(uninstall, catalog, env.clock, env.sleep);
  if (message) {
    err << *message << std::endl;
    return 1;
  }
  if (uninstall) {
    out << "mic: removed" << std::endl;
  } else {
    out << "mic: installed (" << installer.layout().installed.string() << ")" << std::endl;
  }
  return 0;
}

int runMicCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // These locals are handed on by reference in `env`, so they have to live until the inner call
  // returns.
  PulseAudioSystem audio;
  CommandRunner runner = CommandRunner::pkexec();
  DriverInstaller::Paths paths;
  paths.resources = findResourcesDirectory(std::string(VirtualMicDriver::kPulseResource));
  // The one PulseAudioSystem fills both the audio and the server slot. The environment needs a
  // name because the other overload takes it by non-const reference, which a temporary cannot bind
  // to.
  MicCommandEnvironment env{
      audio,
      audio,
      runner,
      paths,
      SystemClock::instance(),
      [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); },
      currentProcessID()};
  return runMicCommand(args, out, err, env);
}

}  // namespace quorell
