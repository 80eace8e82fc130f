// The pairing prompt's states: hidden, asking (compare the codes) and waiting for the device
// after the user accepted.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/prompt_notifier.hpp"
#include "security/pairing_host.hpp"

namespace quorell {

struct PairingPromptView {
  std::string title;               // "Подключить «name»?"
  std::string code;                // as the pairing host gives it: "123 456"
  std::string codeAccessibleName;  // "Код 123 456"
  std::string hint;
  bool acceptEnabled = true;
  bool operator==(const PairingPromptView&) const = default;
};

// Main thread only.
class PairingPromptModel {
 public:
  enum class State { hidden, asking, waiting };
  // Every prompt's title starts so (the window's too): how the desktop tells it from our other
  // windows.
  static constexpr const char* kTitlePrefix = "Подключить «";
  static constexpr const char* kRefuse = "Отклонить";
  static constexpr const char* kAccept = "Подключить";
  static constexpr const char* kAskingHint = "Подключайте, только если на устройстве такой же код.";
  static constexpr const char* kWaitingHint = "Подтвердите код на устройстве.";

  static constexpr const char* kTitleEnd = "»?";
  static constexpr int kTitleLines = 2;

  // The title as at most two lines no wider than `room` as `width` measures one: broken at
  // spaces, inside a word only where one word is wider than a whole line (there the line is
  // filled first). A name too long even for
  // two lines is cut with "…" before the closing "»?", which always shows, so the user reads as
  // much of the name they confirm as fits and sees where it ends.
  static std::vector<std::string> titleLines(const std::string& title, int room,
                                             const std::function<int(const std::string&)>& width);

  // `decide` gets the user's answer (true = accept) with the pairing of the prompt answered.
  explicit PairingPromptModel(std::function<void(uint64_t pairing, bool accept)> decide);

  // A prompt starts asking afresh (also over an open one); none hides. Returns whether the
  // prompt is to be shown (and beep).
  bool show(const std::optional<PairingHost::Prompt>& prompt);
  // "Подключить": only while asking; the prompt stays until the pairing host ends pairing.
  void accept();
  // "Отклонить": hides at once, while asking or waiting.
  void refuse();

  State state() const { return state_; }
  // What the open prompt shows; meaningless while hidden.
  PairingPromptView view() const;
  // The same prompt as a desktop notification: the title, then the code and what to compare;
  // meaningful while asking.
  PromptNotice notice() const;

 private:
  std::function<void(uint64_t, bool)> decide_;
  State state_ = State::hidden;
  PairingHost::Prompt prompt_;
};

}  // namespace quorell
