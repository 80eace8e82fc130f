// Feeds arbitrary bytes to the user-defaults file reader; whatever it accepts must write back
// and read again to the same values.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/base/json_user_defaults.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto values = quorell::JsonUserDefaults::decode(text);
  if (!values) return 0;
  auto again = quorell::JsonUserDefaults::decode(quorell::JsonUserDefaults::encode(*values));
  if (!again || *again != *values) std::abort();
  return 0;
}
