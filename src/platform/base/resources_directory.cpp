// Looking for the resources folder from the executable's own location outward.
#include "platform/base/resources_directory.hpp"

#include <system_error>
#include <vector>

namespace quorell {

std::optional<std::filesystem::path> findResourcesDirectory(const std::filesystem::path& probe) {
  std::vector<std::filesystem::path> candidates;
  std::error_code error;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    const auto bin = executable.parent_path();
    candidates.push_back(bin / "resources");
    candidates.push_back(bin.parent_path() / "share" / "quorell" / "resources");
    candidates.push_back(bin.parent_path() / "resources");
  }
#ifdef QUORELL_RESOURCES_DIR
  candidates.emplace_back(QUORELL_RESOURCES_DIR);
#endif
  // A build that was never installed runs from anywhere; this file's own place in the source
  // tree still knows where the resources are.
  // This file lies in src/platform/base/.
  candidates.push_back(
      std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().parent_path() /
      "resources");
  for (const auto& folder : candidates) {
    if (folder.is_absolute() && std::filesystem::is_regular_file(folder / probe, error)) {
      return folder;
    }
  }
  return std::nullopt;
}

}  // namespace quorell
