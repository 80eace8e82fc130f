// Whatever a peer claiming to be our KWin script sends as the window list.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/base/text.hpp"
#include "platform/shell/kwin_window_list.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorell;
  auto windows = parseKWinWindowList(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!windows) return 0;
  if (windows->size() > kMostKWinWindows) std::abort();
  for (const WindowReport& window : *windows) {
    if (!isValidUtf8(window.applicationID) || !isValidUtf8(window.windowClass) || window.pid < 0) {
      std::abort();
    }
  }
  return 0;
}
