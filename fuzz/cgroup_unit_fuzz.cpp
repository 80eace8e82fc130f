// Whatever /proc/PID/cgroup of a sound-server client holds (the client chooses its own unit
// names when it starts a scope), read as the application a launcher started.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "devices/recording_target.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorell;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Undoing escapes never makes a name longer.
  if (unescapeUnitName(text).size() > text.size()) std::abort();
  for (const auto& unit : {launchedUnit(text), applicationUnit(text)}) {
    if (!unit) continue;
    for (const auto& id : unit->applicationIDs) {
      if (id.empty() || id.size() > size) std::abort();
    }
  }
  return 0;
}
