// The poster of a real run: picks uinput or XTest, whichever can be used, and looks again
// while neither can.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/key_event_poster.hpp"

namespace quorell {

// Main thread only.
class SystemKeyEventPoster final : public KeyEventPoster {
 public:
  using Opener = std::function<std::unique_ptr<KeyEventPoster>()>;

  // `openers` are tried in order until one gives a poster; `showPermissionHelp` runs for a
  // prompting trust check while none does.
  SystemKeyEventPoster(std::vector<Opener> openers, std::function<void()> showPermissionHelp);
  SystemKeyEventPoster(const SystemKeyEventPoster&) = delete;
  SystemKeyEventPoster& operator=(const SystemKeyEventPoster&) = delete;

  // A permission granted while we run (a udev rule applied, the display back) is found here.
  bool isTrusted(bool prompt) override;
  // Without a usable backend events are dropped.
  void postKey(uint16_t keyCode, bool down, uint64_t flags) override;
  void postFlagsChanged(uint16_t keyCode, uint64_t flags) override;
  void postScroll(int32_t pixels) override;

 private:
  std::vector<Opener> openers_;
  std::function<void()> showPermissionHelp_;
  std::unique_ptr<KeyEventPoster> active_;
};

}  // namespace quorell
