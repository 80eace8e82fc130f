#include "platform/gnome_extension_status.hpp"

#include <charconv>

namespace quorell {

GnomeExtensionStatus gnomeExtensionStatus(bool answers, const GnomeShellExtensionReport& report,
                                          bool installed) {
  using State = GnomeExtensionState;
  GnomeExtensionStatus status;
  status.shellVersion = report.shellVersion;
  auto is = [&status](State state) {
    status.state = state;
    return status;
  };
  if (answers) return is(State::active);
  if (!report.shellAnswered) return is(installed ? State::shellSilent : State::notInstalled);
  if (!report.state) return is(installed ? State::needsNewLogin : State::notInstalled);
  namespace s = gnome_shell_state;
  switch (*report.state) {
    case s::kDisabled:
    case s::kInitialized:
    case s::kDisabling:
      return is(State::disabled);
    case s::kOutOfDate:
      return is(State::outOfDate);
    case s::kError:
      status.error = cleanShellError(report.error);
      return is(State::failed);
    case s::kUninstalled:
      return is(installed ? State::needsNewLogin : State::notInstalled);
    default:
      break;  // on, or on its way: it should answer
  }
  return is(State::notAnswering);
}

std::string cleanShellError(std::string_view error, size_t limit) {
  std::string out;
  bool space = false;
  for (const char c : error) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      space = true;
      continue;
    }
    if (c == ' ') {
      space = true;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    out += c;
  }
  // Counted in characters, not bytes: the Shell may write in the user's language.
  size_t characters = 0;
  size_t cut = std::string::npos;
  size_t lastSpace = std::string::npos;
  for (size_t i = 0; i < out.size(); ++i) {
    const auto byte = static_cast<unsigned char>(out[i]);
    if ((byte & 0xc0) == 0x80) continue;
    if (characters == limit) {
      cut = i;
      break;
    }
    if (out[i] == ' ') lastSpace = i;
    ++characters;
  }
  if (cut == std::string::npos) return out;
  if (lastSpace != std::string::npos && lastSpace > cut / 2) cut = lastSpace;
  out.resize(cut);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out + "…";
}

std::optional<std::string> gnomeExtensionVariant(std::string_view shellVersion) {
  int major = 0;
  const auto [end, error] =
      std::from_chars(shellVersion.data(), shellVersion.data() + shellVersion.size(), major);
  if (error != std::errc() || (end != shellVersion.data() + shellVersion.size() && *end != '.')) {
    return std::nullopt;
  }
  if (major >= 45) return "45";
  if (major >= 43) return "43";
  return std::nullopt;
}

}  // namespace quorell
