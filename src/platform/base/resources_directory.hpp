// Where the application's bundled resources (the virtual microphone's drop-ins) lie: beside the
// installed program, or in the source tree of a build that was never installed.
#pragma once

#include <filesystem>
#include <optional>

namespace quorell {

// The first resources folder holding `probe` (a path relative to the folder), looking beside the
// executable (resources/, ../share/quorell/resources, ../resources), then in the source tree.
std::optional<std::filesystem::path> findResourcesDirectory(const std::filesystem::path& probe);

}  // namespace quorell
