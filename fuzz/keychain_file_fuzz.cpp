// Feeds arbitrary bytes to the file keychain's reader; whatever it accepts must write back and
// read again to the same items.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/secrets/file_keychain.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto items = quorell::FileKeychain::decode(text);
  if (!items) return 0;
  auto again = quorell::FileKeychain::decode(quorell::FileKeychain::encode(*items));
  if (!again || *again != *items) std::abort();
  return 0;
}
