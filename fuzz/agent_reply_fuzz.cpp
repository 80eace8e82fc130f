// Feeds arbitrary agent replies and question texts to their decoders.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "link/payloads.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const quorell::ByteView bytes(data, size);
  if (const auto reply = quorell::decodeAgentReply(bytes)) {
    if (size < 2 || reply->id != data[0]) __builtin_trap();
    if (reply->choices.has_value() != (data[1] == 2)) __builtin_trap();
  }

  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto questions = quorell::decodeAgentQuestions(text)) {
    // What decodes must survive our own encoding unchanged.
    const auto again = quorell::decodeAgentQuestions(quorell::encodeAgentQuestions(*questions));
    if (!again || *again != *questions) __builtin_trap();
  }
  return 0;
}
