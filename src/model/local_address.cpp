/*
 * Keeps the first address in the caller's interface order that passes both the name and the
 * link-local test, so that order decides between several usable interfaces.
 */
#include "model/local_address.hpp"

namespace quorell {

static bool startsWith(const std::string& text, const char* prefix) {
  // Searching backwards from position 0 can match only at the start.
  return text.rfind(prefix, 0) == 0;
}

std::optional<std::string> localAddress(const std::vector<InterfaceAddress>& interfaces) {
  std::optional<std::string> remembered;
  for (const InterfaceAddress& entry : interfaces) {
    const bool candidate =
        startsWith(entry.name, "en") || startsWith(entry.name, "eth") || startsWith(entry.name, "wl");
    if (!remembered && candidate && !startsWith(entry.address, "169.254")) {
      remembered = entry.address;
    }
  }
  return remembered;
}

}  // namespace quorell
