// A desktop notification that repeats the pairing prompt with its answers, for desktops where
// the prompt window cannot be kept above the user's work (GNOME on Wayland) and as a second way
// to answer on every Wayland desktop.
#pragma once

#include <functional>
#include <string>

namespace quorell {

struct PromptNotice {
  std::string summary;  // plain text: "Подключить «name»?"
  std::string body;     // plain text: the code and what to compare
  bool operator==(const PromptNotice&) const = default;
};

// Main thread only.
class PromptNotifier {
 public:
  static constexpr const char* kAcceptAction = "accept";
  static constexpr const char* kRefuseAction = "refuse";

  virtual ~PromptNotifier() = default;
  // Shows `notice` with the actions "Подключить" and "Отклонить", replacing one still shown.
  // `answer` runs on the main queue at most once, with true for "Подключить"; a notice the
  // user only closed gives no answer.
  virtual void show(const PromptNotice& notice, std::function<void(bool accept)> answer) = 0;
  // Takes the notice down (answered elsewhere, or the pairing ended); no answer follows.
  virtual void withdraw() = 0;
};

}  // namespace quorell
