// Whatever sway's IPC socket sends, read as frames and each payload as a command reply and as
// an event.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/wayland/sway_ipc.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorell;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (!rest.empty()) {
    auto decoded = decodeSwayFrame(rest);
    if (decoded.status != SwayFrameDecoding::Status::complete) {
      if (decoded.consumed != 0) std::abort();
      break;
    }
    if (decoded.consumed > rest.size() || decoded.consumed < kSwayIpcHeaderSize ||
        decoded.frame.payload.size() > kSwayIpcLongestPayload ||
        decoded.consumed != kSwayIpcHeaderSize + decoded.frame.payload.size()) {
      std::abort();
    }
    decodeSwayCommandReply(decoded.frame.payload);
    isSwayReloadEvent(decoded.frame);
    rest.remove_prefix(decoded.consumed);
  }
  // The payload alone too, so the JSON reader is reached without the fuzzer finding a header.
  decodeSwayCommandReply(std::string_view(reinterpret_cast<const char*>(data), size));
  isSwayReloadEvent(
      SwayFrame{kSwayWorkspaceEvent, std::string(reinterpret_cast<const char*>(data), size)});
  return 0;
}
