// Installs, updates and removes the virtual microphone's drop-in in the running sound server's
// system-wide drop-in folder through one administrator task (the installed helper, or a shell
// command where there is none), then has the running server load the same devices so they
// appear at once.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "devices/audio_device_catalog.hpp"
#include "devices/virtual_mic_driver.hpp"
#include "platform/clock.hpp"
#include "platform/privileged_runner.hpp"
#include "platform/sound_server.hpp"

namespace quorell {

class DriverInstaller {
 public:
  struct Failure {
    enum class Kind { script, notBundled, launch };
    Kind kind = Kind::script;
    std::string message;  // the text for `script` and `launch`

    static Failure script(std::string text) { return {Kind::script, std::move(text)}; }
    static Failure notBundled() { return {Kind::notBundled, {}}; }
    static Failure launch(std::string text) { return {Kind::launch, std::move(text)}; }
    // The one sentence the user sees.
    std::string description() const;
    bool operator==(const Failure&) const = default;
  };

  // Where things are; tests point every folder into a temporary root.
  struct Paths {
    std::filesystem::path pulseDirectory{std::string(VirtualMicDriver::kPulseDropInDirectory)};
    std::filesystem::path pipewireDirectory{
        std::string(VirtualMicDriver::kPipeWireDropInDirectory)};
    // The application's resources folder; nullopt when the application has none.
    std::optional<std::filesystem::path> resources;
    // Owner given to the installed drop-in.
    std::string owner = "root:root";
  };

  // The files of one server's drop-in.
  struct Layout {
    std::filesystem::path directory;
    std::filesystem::path installed;
    std::filesystem::path former;
    std::optional<std::filesystem::path> bundled;  // nullopt: not among the resources
    bool operator==(const Layout&) const = default;
  };

  static constexpr const char* kCancelled = "Установка отменена.";
  static constexpr const char* kFailedWithoutText = "Не удалось установить микрофон.";
  static constexpr const char* kNotBundled =
      "В приложении нет драйвера микрофона. Пересоберите Quorell.";
  static constexpr const char* kNotShown =
      "Микрофон установлен, но звуковой сервер его пока не показывает. Перезагрузите компьютер.";
  // The installed helper's subcommand for the microphone: "mic install|remove SERVER". Its
  // polkit action shows "Quorell устанавливает свой микрофон." for installing and removing alike.
  static constexpr const char* kHelperSubcommand = "mic";
  // Where the installed package keeps the drop-ins; the helper copies only from here.
  static constexpr const char* kPackagedResources = "/usr/share/quorell/resources";
  static constexpr double kWaitSeconds = 8.0;
  static constexpr double kPollSeconds = 0.3;

  DriverInstaller(Paths paths, PrivilegedRunner& runner, SoundServer& server)
      : paths_(std::move(paths)), runner_(runner), server_(server) {}
  DriverInstaller(const DriverInstaller&) = delete;
  DriverInstaller& operator=(const DriverInstaller&) = delete;

  // The drop-in of the server that runs now (PulseAudio's when none answers).
  Layout layout() const;
  // The installed drop-in differs from the bundled one (false when either is missing).
  bool needsUpdate() const;
  // Both block until the user has answered the password prompt and the command has run.
  std::optional<Failure> install();
  std::optional<Failure> uninstall();
  std::optional<Failure> runPrivileged(const PrivilegedRunner::Task& task);

  std::string installCommand(const Layout& layout) const;
  std::string uninstallCommand(const Layout& layout) const;
  // The commands above with the helper's words when the helper does exactly the same: it only
  // knows the system's drop-in folders, copies the package's own drop-in and gives it to root.
  PrivilegedRunner::Task installTask(const Layout& layout) const;
  PrivilegedRunner::Task uninstallTask(const Layout& layout) const;

  // One shell word, whatever the text holds.
  static std::string shellQuote(std::string_view text);

  // Install (or remove), then wait up to 8 s, looking every 0.3 s, for the feed to appear (or
  // disappear). Gives the text to show, or nullopt when all went well. `sleep` waits the given
  // seconds (virtual time in tests).
  std::optional<std::string> installAndWait(bool uninstall, const AudioDeviceCatalog& catalog,
                                            const Clock& clock,
                                            const std::function<void(double)>& sleep);
  // Waits for the feed to be present (or absent); true when it is by the deadline.
  static bool waitForFeed(bool present, const AudioDeviceCatalog& catalog, const Clock& clock,
                          const std::function<void(double)>& sleep);

 private:
  // Has the running server drop the old devices and load the current ones (or only drop them).
  void applyToRunningServer(bool load);

  Paths paths_;
  PrivilegedRunner& runner_;
  SoundServer& server_;
};

}  // namespace quorell
