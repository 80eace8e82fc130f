// The gnome-extension subcommand: choosing the generation, copying its two files, enabling it.
#include "app/gnome_extension_command.hpp"

#include "platform/base/atomic_file.hpp"
#include "platform/base/resources_directory.hpp"
#include "platform/base/xdg_paths.hpp"
#include "platform/shell/gnome_shell_extensions.hpp"
#include "platform/shell/gnome_shell_workspace.hpp"

namespace quorell {
namespace {

constexpr const char* kExtensionFiles[] = {"metadata.json", "extension.js"};
constexpr size_t kMostExtensionFileBytes = 1 << 20;

void extensionUsage(std::ostream& out) {
  out << "usage: quorell gnome-extension install [SHELL_VERSION]|status\n"
         "  install  copy the Quorell extension made for the running GNOME Shell (or for\n"
         "           SHELL_VERSION, such as 48) into ~/.local/share/gnome-shell/extensions\n"
         "           and enable it\n"
         "  status   show what GNOME Shell says about the extension\n";
}

const char* extensionStateName(GnomeExtensionState state) {
  switch (state) {
    case GnomeExtensionState::active:
      return "active";
    case GnomeExtensionState::notInstalled:
      return "not installed";
    case GnomeExtensionState::needsNewLogin:
      return "installed, seen at the next login";
    case GnomeExtensionState::disabled:
      return "disabled";
    case GnomeExtensionState::outOfDate:
      return "out of date for this GNOME Shell";
    case GnomeExtensionState::failed:
      return "failed";
    case GnomeExtensionState::notAnswering:
      return "on, but not answering";
    case GnomeExtensionState::shellSilent:
      return "unknown: GNOME Shell does not answer";
  }
  return "unknown";
}

int statusCommand(std::ostream& out, const GnomeExtensionCommandEnvironment& env) {
  const GnomeShellExtensionReport report = env.read();
  // Whether it answers is the workspace's to know; the Shell's state is what this tells.
  GnomeExtensionStatus status = gnomeExtensionStatus(false, report, env.installed());
  if (report.state == gnome_shell_state::kEnabled) status.state = GnomeExtensionState::active;
  out << "shell: "
      << (report.shellAnswered ? "GNOME Shell " + report.shellVersion : std::string("none"))
      << "\nextension: " << extensionStateName(status.state);
  if (!status.error.empty()) out << " (" << status.error << ")";
  out << std::endl;
  return 0;
}

int installCommand(const std::vector<std::string>& words, std::ostream& out, std::ostream& err,
                   const GnomeExtensionCommandEnvironment& env) {
  const GnomeShellExtensionReport report = env.read();
  const std::string version = words.empty() ? report.shellVersion : words.front();
  if (version.empty()) {
    err << "quorell gnome-extension: GNOME Shell does not answer on the session bus; give its "
           "version: quorell gnome-extension install 48"
        << std::endl;
    return 1;
  }
  const auto variant = gnomeExtensionVariant(version);
  if (!variant) {
    err << "quorell gnome-extension: GNOME Shell " << version
        << " is not supported: the extension needs GNOME Shell 43 or later" << std::endl;
    return 1;
  }
  if (!env.resources) {
    err << "quorell gnome-extension: the extension's files are not among the resources"
        << std::endl;
    return 1;
  }
  const auto source =
      *env.resources / "gnome-shell" / *variant / GnomeShellWorkspace::kExtensionUUID;
  const auto target =
      env.dataHome / "gnome-shell" / "extensions" / GnomeShellWorkspace::kExtensionUUID;
  if (!makeDirectories(target, 0755)) {
    err << "quorell gnome-extension: cannot create " << target.string() << std::endl;
    return 1;
  }
  bool changed = false;
  for (const char* name : kExtensionFiles) {
    const auto content = readWholeFile(source / name, kMostExtensionFileBytes);
    if (!content) {
      err << "quorell gnome-extension: cannot read " << (source / name).string() << std::endl;
      return 1;
    }
    if (readWholeFile(target / name, kMostExtensionFileBytes) == content) continue;
    if (!replaceFileAtomically(target / name, *content, 0644)) {
      err << "quorell gnome-extension: cannot write " << (target / name).string() << std::endl;
      return 1;
    }
    changed = true;
  }
  const bool atLogin = env.enableAtNextLogin();
  const std::string generation =
      *variant == "45" ? "GNOME Shell 45 and later" : "GNOME Shell 43 and 44";
  out << "gnome-extension: installed the extension for " << generation << " in " << target.string()
      << std::endl;
  // A Shell loads an extension's code once: new files take effect only at its next start, and
  // a folder it did not see at its start stays unknown to it until then.
  const bool known = report.state.has_value() && *report.state != gnome_shell_state::kUninstalled;
  if (report.shellAnswered && known && !changed && env.enableNow()) {
    out << "gnome-extension: enabled" << std::endl;
    return 0;
  }
  if (!atLogin) {
    out << "gnome-extension: could not enable it in GNOME Shell's settings; after the next "
           "login run: gnome-extensions enable "
        << GnomeShellWorkspace::kExtensionUUID << std::endl;
    return 0;
  }
  out << "gnome-extension: enabled from the next login: log out and in again" << std::endl;
  return 0;
}

}  // namespace

int runGnomeExtensionCommand(const std::vector<std::string>& args, std::ostream& out,
                             std::ostream& err, const GnomeExtensionCommandEnvironment& env) {
  const size_t first = !args.empty() && args.front() == "gnome-extension" ? 1 : 0;
  const std::vector<std::string> words(
      args.begin() + static_cast<std::ptrdiff_t>(std::min(first, args.size())), args.end());
  if (words.empty()) {
    extensionUsage(err);
    return 2;
  }
  const std::string& verb = words.front();
  if (verb == "--help" || verb == "-h" || verb == "help") {
    extensionUsage(out);
    return 0;
  }
  if (verb == "status" && words.size() == 1) return statusCommand(out, env);
  if (verb == "install" && words.size() <= 2) {
    return installCommand(std::vector<std::string>(words.begin() + 1, words.end()), out, err, env);
  }
  err << "quorell gnome-extension: unknown command " << verb << "\n";
  extensionUsage(err);
  return 2;
}

int runGnomeExtensionCommand(const std::vector<std::string>& args, std::ostream& out,
                             std::ostream& err) {
  GnomeExtensionCommandEnvironment env{
      findResourcesDirectory(std::filesystem::path("gnome-shell") / "45" /
                             GnomeShellWorkspace::kExtensionUUID / "metadata.json"),
      dataHome(),
      [] { return GnomeShellExtensions::read(); },
      [] { return GnomeShellExtensions::enable(); },
      [] { return GnomeShellExtensions::enableAtNextLogin(); },
      [] { return GnomeShellWorkspace::isInstalled(); }};
  return runGnomeExtensionCommand(args, out, err, env);
}

}  // namespace quorell
