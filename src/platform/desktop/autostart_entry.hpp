// The login item as the XDG autostart convention has it: a desktop entry in
// $XDG_CONFIG_HOME/autostart that the session starts at login.
#pragma once

#include <filesystem>
#include <string>

#include "platform/login_item.hpp"

namespace quorell {

class AutostartEntry final : public LoginItem {
 public:
  static constexpr const char* kFileName = "quorell.desktop";

  // `directory` holds the entry; `program` is what the session runs (an absolute path).
  AutostartEntry(std::filesystem::path directory, std::filesystem::path program);
  // $XDG_CONFIG_HOME/autostart, starting the executable of this very process.
  static AutostartEntry forThisProgram();

  // The entry exists and is not hidden (Hidden=true is how a user turns an entry off).
  bool isEnabled() const override;
  std::optional<std::string> registerItem() override;
  std::optional<std::string> unregisterItem() override;

  const std::filesystem::path& path() const { return file_; }
  // The entry's text for `program`.
  static std::string entryText(const std::filesystem::path& program);
  // One Exec argument as it stands in the file: quoted and escaped so that it reaches the
  // program exactly as given.
  static std::string quoteExecArgument(const std::string& argument);

 private:
  std::filesystem::path file_;
  std::filesystem::path program_;
};

}  // namespace quorell
