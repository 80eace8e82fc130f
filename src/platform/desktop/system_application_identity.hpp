// Processes' units from /proc and applications from the XDG applications directories.
#pragma once

#include <filesystem>
#include <vector>

#include "platform/application_identity.hpp"

namespace quorell {

class SystemApplicationIdentity final : public ApplicationIdentity {
 public:
  // `procRoot` stands for /proc, so tests can give their own processes.
  SystemApplicationIdentity(std::vector<std::filesystem::path> applicationDirectories,
                            std::filesystem::path procRoot = "/proc");

  std::optional<std::string> processCgroup(int32_t processID) const override;
  std::optional<ApplicationEntryFacts> entryFacts(const std::string& entryID) const override;

 private:
  std::vector<std::filesystem::path> directories_;
  std::filesystem::path procRoot_;
};

}  // namespace quorell
